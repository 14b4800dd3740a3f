// The lookup tab in the main window against real peers: the server's
// contacts in nvsock, a slapd of the test, a contact store folder and
// nvsock's own directory. A name typed lists every source's contacts in
// source order and a double click dials through the PBX; a number is first
// shown unknown, then replaced by the first hit; internal numbers are never
// searched; the sources' page of the preferences dialog.
#include "client/baselib/action.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/contacts/lookup_tab.h"
#include "client/contacts/tests/support/slapd_fixture.h"
#include "client/contacts/vcard.h"
#include "client/contacts/whois_ldap.h"
#include "client/link/client_link.h"
#include "client/shell/client_widget.h"
#include "client/link/global_objects.h"
#include "client/app/lookup_views.h"
#include "client/link/tests/support/contact_import.h"
#include "client/link/tests/support/link_rig.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using contacts_test::SlapdFixture;

namespace {
// Upper limit for each wait on a server or a source. The QTRY macros return as soon as their
// condition holds, so the long value costs time only when a test fails.
constexpr int kWaitMs = 30000;

// The contact rows with their source, and the rows of the other kinds.
QStringList rows(QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        auto* item = list->topLevelItem(i);
        // The placeholder for an unknown number is a ContactItem as well and reads
        // "norvia:number_unknown". Only top-level rows are collected; a contact's numbers are
        // child rows and don't appear here.
        if (auto* c = dynamic_cast<ContactItem*>(item)) out << c->contact().source + ':' + item->text(0);
        else out << item->text(0);
    }
    return out;
}
}  // namespace

// The servers, the settings, the link and the window are built once in initTestCase and shared by
// all tests, which Qt Test runs in the order they are declared. preferencesPage comes last because
// it leaves the outlook source switched off; a test that needs the contact store has to stand
// before it.
class LookupServerTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;
    std::unique_ptr<ClientWidget> window_;
    SlapdFixture slapd_;
    QTemporaryDir store_;
    // Set from addLookupViews and never deleted by the test; null until initTestCase has built the
    // window.
    LookupTab* tab_ = nullptr;

    // Every call writes the whole set of keys, empty bind and password included, so nothing of an
    // earlier call stays behind. serverDirectory relies on this when it switches to another
    // directory and back. An empty bind stands for the anonymous user.
    void useLdap(const QString& host, int port, const QString& bind, const QString& password) {
        settings_->beginChange();
        settings_->writeInt("ldap", "enable", 1);
        settings_->writeString("ldap", "host", host);
        settings_->writeString("ldap", "port", QString::number(port));
        settings_->writeString("ldap", "args", "-x");
        settings_->writeString("ldap", "base_dn", SlapdFixture::kBase);
        settings_->writeString("ldap", "bind_dn", bind);
        settings_->writeString("ldap", "pwd", password);
        settings_->endChange();
    }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        // A skip in initTestCase skips every test of the class, so none of them has to ask for the
        // tools again.
        if (!SlapdFixture::available()) QSKIP("the LDAP tools are not installed");
        rig_ = std::make_unique<client_test::LinkRig>("clientlookup");
        rig_->ini_extra = "[app]\ncontact=1\n[variant]\nldap=1\n[contact]\nldap=1\n";
        // The directory's anonymous user sees the shared contacts.
        rig_->users_xml = QString(client_test::kLinkUsersXml)
                              .replace("</users>", "<user><name>#ldap</name><password></password></user>\n</users>")
                              .toStdString();
        const QString error = rig_->startAll();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The test's slapd listens at base + 391, beside nvsock's own directory, which
        // serverDirectory reaches at base + 389. The person's four numbers are the four child rows
        // that nameFromThreeSources counts.
        const QString started =
            slapd_.start(SlapdFixture::person("1", "Müller", "Jürgen",
                                              "telephoneNumber: 0521 4711\nmobile: 0171 222\nhomePhone: 0521 333\n"
                                              "facsimileTelephoneNumber: 0521 4712\n"),
                         rig_->base + 391);
        QVERIFY2(started.isEmpty(), qPrintable(started));

        settings_ = std::make_unique<QnvSettingsManager>(false);
        client_test::writeLinkSettings(*settings_, *rig_, "admin", client_test::kAdminPassword);
        settings_->writeString("preferences", "client", "11");
        settings_->writeInt("outlook", "enable", 1);
        settings_->writeString("outlook", "folder", store_.path());
        // Although made with "norvia", this contact is listed as "outlook:Store Müller" once it
        // has been read back from the folder. Its number matches none of the queries in numbers(),
        // so the store gives no hit there.
        ContactObject card(0, "norvia");
        card.name = "Müller";
        card.firstname = "Store";
        card.addCommunication("+49 521 9999", false, "fon", "business", QString(), 0, 0);
        QFile f(store_.filePath("m.vcf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(vCardBytes({card}));
        // Closing flushes the card to disk before the client, created below, can look into the
        // folder.
        f.close();
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_);
        useLdap("127.0.0.1", slapd_.port(), "", "");
        window_ = std::make_unique<ClientWidget>(link_.get());
        tab_ = addLookupViews(*window_, *link_);
        // The spy exists before start(), so a sessionReady that comes early is still counted.
        QSignalSpy ready(&link_->session(), &nvsock_session::sessionReady);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() >= 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(link_->manager().listener().isGreeted(), kWaitMs);

        // This contact goes in through the link's services, so the import has to wait until the
        // client is logged in.
        ContactObject server(1, QString());
        server.name = "Müller";
        server.firstname = "Server";
        server.addCommunication("0891234", true, "fon", "business", QString(), 0, 0);
        QVERIFY(client_test::importContacts(link_->services(), {server}, kWaitMs));
    }
    // Users go before what they use: the window holds the link, the link holds a plain pointer to
    // the settings, and the servers stop only when no client is left.
    void cleanupTestCase() {
        window_.reset();
        link_.reset();
        settings_.reset();
        rig_.reset();
    }

    // Typing a name: the server's, the store's and the directory's contacts,
    // in source order; a double click on the directory person's number dials.
    void nameFromThreeSources() {
        QCOMPARE(window_->firstTab(), static_cast<QWidget*>(tab_));
        QVERIFY(tab_->action("repeat")->toolButton()->menu());  // the redial menu
        QTest::keyClicks(tab_->searchDialog()->simpleField(), "M");
        tab_->searchDialog()->simpleField()->insert("üller");  // Qt Test types ASCII only
        // The sources answer at different times. The retry passes over lists that are still
        // incomplete and ends once all three rows stand in source order.
        QTRY_COMPARE_WITH_TIMEOUT(rows(tab_->resultList()),
                                  (QStringList{"norvia:Server Müller", "outlook:Store Müller", "ldap:Jürgen Müller"}),
                                  kWaitMs);
        QTreeWidgetItem* person = tab_->resultList()->topLevelItem(2);
        QCOMPARE(person->childCount(), 4);
        QCOMPARE(person->child(0)->text(0), QString("0521 4711"));
        // Commands sent earlier stay in the rig's list; the count taken here lets the test look
        // only at those that follow the double click.
        const int before = rig_->ctiCommands().size();
        QTest::qWait(0);
        tab_->resultList()->left_button_double_click(person->child(0));
        QTRY_VERIFY_WITH_TIMEOUT(rig_->ctiCommands().size() > before, kWaitMs);
        const QStringList sent = rig_->ctiCommands().mid(before);
        // The number shown as "0521 4711" has to be dialled without its blank.
        QVERIFY2(sent.last().endsWith("05214711"), qPrintable(sent.join(", ")));
    }

    // An unknown number shows at once and gives way to the first source's
    // hit; internal numbers start no search.
    void numbers() {
        auto* list = tab_->resultList();
        list->query({}, {{"number", "0521 4711"}});
        // A plain compare without waiting: the placeholder must be there when query() returns,
        // before any answer has been waited for.
        QCOMPARE(rows(list), QStringList{"norvia:number_unknown"});
        // Only the slapd person has this number. The list must hold exactly one row, so the hit
        // replaces the placeholder and is not added below it.
        QTRY_COMPARE_WITH_TIMEOUT(rows(list), QStringList{"ldap:Jürgen Müller"}, kWaitMs);
        QVERIFY(list->topLevelItem(0)->child(0)->isSelected());
        list->query({}, {{"number", "0521 0000"}});
        // The comma expression calls cleanUp() at each poll and then takes the count. Without this
        // wait the compare below would pass before any source had answered, and would prove
        // nothing.
        QTRY_VERIFY_WITH_TIMEOUT((WhoIsManager::instance()->cleanUp(), WhoIsManager::instance()->requestCount() == 0),
                                 kWaitMs);  // every source has answered
        QCOMPARE(rows(list), QStringList{"norvia:number_unknown"});
        list->query({}, {{"number", "#21"}});
        // A request id of -1 means that no search was started; the number itself is still shown as
        // the row's child.
        QCOMPARE(list->requestId(), -1);
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(list->topLevelItem(0)->child(0)->text(0), QString("#21"));
    }

    // nvsock's own directory, anonymous and with a user's bind.
    void serverDirectory_data() {
        QTest::addColumn<QString>("bind");
        QTest::addColumn<QString>("password");
        QTest::newRow("anonymous") << ""
                                   << "";
        QTest::newRow("user") << "uid=admin,dc=contact" << client_test::kAdminPassword;
    }
    void serverDirectory() {
        QFETCH(QString, bind);
        QFETCH(QString, password);
        useLdap("127.0.0.1", rig_->base + 389, bind, password);
        // A failing QCOMPARE or QTRY leaves the slot at once; the guard still puts the slapd
        // settings back for the tests that follow.
        auto restore = qScopeGuard([&] { useLdap("127.0.0.1", slapd_.port(), "", ""); });
        // The first pair names its type and the others take it over. "Mü" and "Ser" show that the
        // beginning of a value is enough and that both conditions apply to one contact. The
        // bracket in "Mü(ller" has a meaning in LDAP filters; the query must still be answered,
        // with no contact.
        for (const auto& [conditions, want] :
             {std::pair{WhoIsSearchCondList{{"name", "Müller"}}, QStringList{"Server Müller"}},
              {WhoIsSearchCondList{{"number", "0891234"}}, QStringList{"Server Müller"}},
              {WhoIsSearchCondList{{"sn", "Mü"}, {"givenName", "Ser"}}, QStringList{"Server Müller"}},
              {WhoIsSearchCondList{{"name", "Mü(ller"}}, QStringList{}}}) {
            // Each case has a source of its own, so a late answer to one query can't be counted
            // for the next.
            WhoIsLDAP source(link_->settings());
            QStringList got;
            bool done = false;
            connect(&source, &WhoIs::result, this, [&](ContactObjectArray& a) {
                for (const ContactObject& c : a) got << c.firstname + ' ' + c.name;
                // Set for an empty array too, which tells "answered, nothing found" from "not
                // answered yet".
                done = true;
            });
            source.query(conditions);
            QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
            QCOMPARE(got, want);
        }
    }

    // The preferences dialog holds the sources' page; its enable boxes are
    // written when the dialog is confirmed.
    void preferencesPage() {
        bool found = false;
        // The handler is connected before preferences() is called, since the dialog is looked at
        // and confirmed from inside this signal.
        connect(window_.get(), &ClientWidget::preferencesOpened, this, [&](QDialog* dialog) {
            auto* pages = dialog->findChild<QTabWidget*>("pages");
            for (int i = 0; pages && i < pages->count(); ++i)
                if (auto* prefs = qobject_cast<WhoIsPrefs*>(pages->widget(i))) {
                    // The server's own contacts have no enable box, so the page offers no way to
                    // switch them off.
                    found = prefs->enableBox("ldap") && prefs->enableBox("outlook") && !prefs->enableBox("norvia");
                    prefs->enableBox("outlook")->setChecked(false);
                }
            // accept() is queued instead of called inside the signal, so it runs when control is
            // back in an event loop with the dialog open.
            QTimer::singleShot(0, dialog, &QDialog::accept);
        });
        window_->preferences();
        QVERIFY(found);
        // The default is 1, so a 0 can only come from a value that was really written.
        QCOMPARE(settings_->readInt("outlook", "enable", 1), 0);
    }
};

QTEST_MAIN(LookupServerTest)
#include "lookup_server_test.moc"
