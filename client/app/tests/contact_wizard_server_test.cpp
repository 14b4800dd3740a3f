// The contact wizard against a real nvsock with its contact application: a
// contact created for a number comes back with its new id, a number assigned
// to a contact found on the search page is stored with it, and a contact of
// the local contact store is imported as it is; the lookup tab opens the
// wizard through the main window; and a caller found by the ODBC source in
// an SQLite table of the test is named.
#include "client/baselib/settings.h"
#include "client/baselib/soap_client.h"
#include "client/contacts/contact_query_list.h"
#include "client/contacts/contact_wizard.h"
#include "client/contacts/lookup_tab.h"
#include "client/contacts/tests/support/odbc_fixture.h"
#include "client/contacts/vcard.h"
#include "client/contacts/whois_norvia.h"
#include "client/contacts/whois_odbc.h"
#include "client/contacts/whois_outlook.h"
#include "client/contacts/whois_search.h"
#include "client/link/client_link.h"
#include "client/shell/client_widget.h"
#include "client/app/lookup_views.h"
#include "client/link/tests/support/contact_import.h"
#include "client/link/tests/support/link_rig.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Upper limit of a single wait, 30 seconds; a wait ends as soon as its condition holds.
constexpr int kWaitMs = 30000;

// The contacts one server source query finds.
ContactObjectArray serverLookup(const ClientLink& link, const WhoIsSearchCondList& conditions) {
    WhoIsNorvia source(link.contactServer());
    ContactObjectArray found;
    bool done = false;
    // Connected before query() so that an answer given during the call is not missed. The done
    // flag is needed because an empty array is a valid answer and can't be told from no answer by
    // looking at found.
    QObject::connect(&source, &WhoIs::result, [&](ContactObjectArray& a) {
        found = a;
        done = true;
    });
    source.query(conditions);
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < kWaitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Empty when nothing matched and also when the time ran out; the callers compare the size with
    // 1, so both cases fail there.
    return found;
}

// Sorted, so that comparisons don't depend on the order in which the numbers are stored:
// 0405550000 followed by 0305550002 gives 0305550002, 0405550000.
QStringList numbers(const ContactObject& c) {
    QStringList out;
    for (const auto& m : c.communications) out << m.number;
    out.sort();
    return out;
}

}  // namespace

// The tests share one server, one settings manager and one link, set up in initTestCase(). Each
// test uses phone numbers of its own, so a contact stored by one is not mistaken for that of
// another.
class ContactWizardServerTest : public QObject {
    Q_OBJECT
private:
    // Declared in order of dependence: the link uses the settings and the secrets, so it comes
    // last and is destroyed first.
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;

    // Runs the wizard's last page to the server's answer.
    void finish(ContactWizard& w, const char* text) {
        // A failed check returns from this helper only, and the calling test carries on with its
        // next line, although Qt already counts it as failed.
        QCOMPARE(w.currentId(), int(ContactWizard::DbLinkPage));
        QTRY_COMPARE_WITH_TIMEOUT(w.statusLabel()->text(), QString(text), kWaitMs);
        // Once the server has answered, the change is stored there, so the page can only be
        // finished, not gone back from or cancelled.
        QVERIFY(w.button(QWizard::FinishButton)->isEnabled());
        QVERIFY(!w.button(QWizard::BackButton)->isEnabled());
        QVERIFY(!w.button(QWizard::CancelButton)->isEnabled());
    }

private slots:
    void initTestCase() {
        // Registers the compiled-in images explicitly, as Qt requires for resources that are
        // linked in from a static library.
        Q_INIT_RESOURCE(nvimages);
        // Fills rig_ and settings_ and returns an error text, which is empty on success.
        const QString error =
            client_test::startContactRig(rig_, settings_, "clientwizard", "admin", client_test::kAdminPassword);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        settings_->writeString("preferences", "client", "11");
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_);
        // The spy has to exist before start(), or a signal sent early would not be counted. At
        // least one is asked for, so a repeated signal does no harm.
        QSignalSpy ready(&link_->session(), &nvsock_session::sessionReady);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() >= 1, kWaitMs);
    }
    void cleanupTestCase() {
        // The link goes first, while the settings it points to and the server it talks to still
        // exist.
        link_.reset();
        settings_.reset();
        rig_.reset();
    }

    void createGivesTheNewId() {
        // The wizard writes its result back into own, which the checks below read; own is
        // therefore declared before the wizard and outlives it.
        ContactObject own = ContactObject::forNumber("0305550001");
        ContactWizard w(own, 0, link_->contactServer());
        w.show();
        // Leaves the start page with its preset choice, which leads to the edit fields; the second
        // next() leads to the last page, as finish() checks.
        w.next();
        w.edit("name")->setText("Wizard");
        w.edit("firstname")->setText("Wanda");
        w.edit("title")->setText("Dr.");
        // The ampersand must come back from the server exactly as typed.
        w.edit("company")->setText("Wiz & Co");
        w.next();
        finish(w, "contact_created");
        QVERIFY(own.id != "-1");
        QCOMPARE(own.source, QString("norvia"));
        QCOMPARE(own.notStored, 0);
        QCOMPARE(own.name, QString("Wizard"));
        // Asks the server by the new id, so that the stored contact is checked and not the
        // wizard's own copy.
        const ContactObjectArray stored = serverLookup(*link_, {{"id", own.id}});
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().firstname, QString("Wanda"));
        QCOMPARE(stored.first().title, QString("Dr."));
        QCOMPARE(stored.first().company, QString("Wiz & Co"));
        QCOMPARE(numbers(stored.first()), QStringList{"0305550001"});
    }

    void assignAddsTheNumber() {
        ContactObject target(1, QString());
        target.name = "Assignee";
        target.firstname = "Ada";
        target.addCommunication("0405550000", true, "fon", "business", "", 0, 0);
        // The target must be on the server before the wizard searches for it.
        QVERIFY(client_test::importContacts(link_->services(), {target}, kWaitMs));

        ContactObject own = ContactObject::forNumber("0305550002");
        ContactWizard w(own, 0, link_->contactServer());
        w.show();
        w.assignOption()->setChecked(true);
        w.next();
        QCOMPARE(w.currentId(), int(ContactWizard::SearchPage));
        // No contact is selected yet, so the search page can't be left.
        QVERIFY(!w.button(QWizard::NextButton)->isEnabled());
        w.searchDialog()->simpleField()->setText("Assignee");
        w.searchDialog()->startSearch();
        ContactItem* item = nullptr;
        // The assignment sits inside the condition so that item is fetched anew on each poll. The
        // cast gives null while the list is empty or its first row is not a contact, and the name
        // check waits for the right one.
        QTRY_VERIFY_WITH_TIMEOUT((item = dynamic_cast<ContactItem*>(w.resultList()->topLevelItem(0))) != nullptr &&
                                     item->contact().name == "Assignee",
                                 kWaitMs);
        w.resultList()->setCurrentItem(item);
        QTRY_VERIFY_WITH_TIMEOUT(w.button(QWizard::NextButton)->isEnabled(), kWaitMs);
        // Selecting the contact has already put its id into own, before the last page runs.
        const QString id = own.id;
        QVERIFY(id != "-1");
        w.next();
        finish(w, "number_assigned");
        const ContactObjectArray stored = serverLookup(*link_, {{"id", id}});
        QCOMPARE(stored.size(), 1);
        // The assigned number is added to the one the contact had and does not replace it; the
        // expected list is in the sorted order of numbers().
        QCOMPARE(numbers(stored.first()), (QStringList{"0305550002", "0405550000"}));
    }

    void storeContactImportedUnchanged() {
        QTemporaryDir store;
        ContactObject card(1, QString());
        card.name = "Store";
        card.firstname = "Stella";
        // A semicolon separates fields in a vCard, so this name comes through whole only if it is
        // escaped on writing and unescaped on reading.
        card.company = "Shop; Ltd";
        card.addCommunication("0405550003", true, "fon", "business", "", 0, 0);
        card.addCommunication("01715550003", true, "mobile", "business", "", 0, 0);
        {
            // Leaving this block closes the file and flushes it to disk before the source reads
            // the folder.
            QFile f(store.filePath("store.vcf"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(vCardBytes({card}));
        }
        settings_->writeString("outlook", "folder", store.path());
        settings_->writeInt("outlook", "enable", 1);
        WhoIsOutlook source(settings_.get());
        ContactObjectArray found;
        connect(&source, &WhoIs::result, this, [&](ContactObjectArray& a) { found = a; });
        source.query({{"name", "Store"}});
        QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, kWaitMs);
        // The settings are shared, so the source is switched off again for the tests that follow.
        settings_->writeInt("outlook", "enable", 0);

        ContactObject own = found.first();
        // A copy for the comparison at the end, since the wizard changes own.
        const ContactObject before = own;
        ContactWizard w(own, -1, link_->contactServer());
        w.show();
        // Import is the preset choice for this contact and index, and a single next() then leads
        // straight to the last page, with no fields to edit.
        QVERIFY(w.importOption()->isChecked());
        w.next();
        finish(w, "contact_created");
        QVERIFY(own.id != "-1");
        QCOMPARE(own.source, QString("norvia"));
        const ContactObjectArray stored = serverLookup(*link_, {{"id", own.id}});
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().name, before.name);
        QCOMPARE(stored.first().firstname, before.firstname);
        QCOMPARE(stored.first().company, before.company);
        QCOMPARE(numbers(stored.first()), numbers(before));
    }

    void windowOpensTheWizard() {
        ClientWidget window(link_.get());
        LookupTab* tab = addLookupViews(window, *link_);
        QString opened;
        // The reject is queued so that the dialog is closed from the event loop and not in the
        // middle of the signal that announces it. Another kind of dialog would leave opened empty
        // and fail the comparison.
        connect(&window, &ClientWidget::contactWizardOpened, this, [&](QDialog* dialog) {
            if (auto* w = qobject_cast<ContactWizard*>(dialog)) opened = w->number();
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        });
        tab->entrySelected(ContactObject::forNumber("0305550004"), 0);
        tab->editContact();
        // Compared without waiting, so the wizard must have been announced before editContact()
        // returned. It holds the number in canonical form, not as it was entered.
        QCOMPARE(opened, ContactObject::canonicalNumber("0305550004"));
    }

    void callerNamedFromOdbc() {
        if (!contacts_test::OdbcFixture::available()) QSKIP("the SQLite ODBC driver or sqlite3 is not installed");
        contacts_test::OdbcFixture odbc;
        QString error = odbc.sql(
            "create table callers(nachname text, vorname text, telefon text);\n"
            "create index callers_telefon on callers(telefon);\n"
            "insert into callers values('Odbcmann', 'Otto', '0305559999');\n");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Ties table columns to contact fields: nachname to the contact name and telefon to a
        // business phone number. The column vorname gets an empty field description, and the name
        // expected below is "Odbcmann" without "Otto".
        ContactFieldInfo name, phone;
        name.name = "contact_name";
        name.group = 1;
        phone.name = phone.type = "fon";
        phone.kind = "business";
        phone.group = 2;
        settings_->writeInt("odbc", "enable", 1);
        settings_->writeString("odbc", "dsn", "contacts");
        settings_->writeString("odbc", "table", "callers");
        settings_->writeBytes(
            "odbc", "assignment",
            WhoIsODBC::assignmentBytes({{"nachname", name}, {"vorname", ContactFieldInfo()}, {"telefon", phone}}));
        // As start-up registers it when odbc.ini lies beside the program.
        WhoIsFactory::registerFactory(new WhoIsODBCFactory(settings_.get()));
        // The result of this first call is ignored, as the name need not be known yet; the next
        // line repeats the call until the lookup has delivered it.
        link_->callerName("0305559999");
        QTRY_COMPARE_WITH_TIMEOUT(link_->callerName("0305559999"), QString("Odbcmann"), kWaitMs);
        settings_->writeInt("odbc", "enable", 0);
    }
};

// The class is declared in a .cpp file, so the moc output for it has to be included below.
QTEST_MAIN(ContactWizardServerTest)
#include "contact_wizard_server_test.moc"
