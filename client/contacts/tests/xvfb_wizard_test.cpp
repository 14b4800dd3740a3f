// Screenshots on a real X server of the contact wizard's four pages and of
// the ODBC source's dialogs (settings with a column assignment, the data
// source and table choice, its page in the sources' preferences); written to
// the build folder as wizard_*.png and odbc_*.png.
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/contacts/contact_query_list.h"
#include "client/contacts/contact_wizard.h"
#include "client/contacts/odbc_data_source.h"
#include "client/contacts/whois_norvia.h"
#include "client/contacts/whois_odbc.h"
#include "client/contacts/whois_search.h"
#include "support/odbc_fixture.h"
#include "support/table_source.h"

#include <QAbstractButton>
#include <QApplication>
#include <QRadioButton>
#include <QLineEdit>
#include <QListWidget>
#include <QTcpServer>
#include <QtTest>

namespace {
constexpr int kWaitMs = 30000;

// The caller must have shown the widget, or the wait for exposure fails. A failure leaves only
// this helper, so the remaining pictures are still attempted.
void shot(QWidget& w, const char* file) {
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(200);  // let the last rows paint
    QVERIFY(w.grab().save(QString(NV_BINARY_DIR "/") + file));
}
}  // namespace

class XvfbWizardTest : public QObject {
    Q_OBJECT
private:
    // A member because the application keeps only a pointer to an installed translator.
    QnvTranslator texts_;

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        QVERIFY(texts_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&texts_);
    }

    // Walks both branches of the wizard in one go: action page, form, back to the action page,
    // then the assign option with search and link page.
    void wizardPages() {
        QnvSettingsManager settings(false);
        QTcpServer probe;
        // Without a port argument the system picks a free one. The probe is then closed, so the
        // address given to the wizard normally has no listener and requests to it are refused
        // quickly.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        // The port is captured by value, so the function stays valid wherever the endpoint is
        // kept.
        const WhoIsNorvia::Endpoint server{[port] { return QUrl(QString("http://127.0.0.1:%1/soap").arg(port)); },
                                           [] { return QString("sid"); }};
        {
            WhoIsManager manager;
            WhoIsFactory::registerFactory(contacts_test::sampleServerSource(&settings));
            ContactObject own = ContactObject::forNumber("0521 4711");
            ContactWizard w(own, 0, server, nullptr, QString(), true, &settings);
            w.resize(560, 440);
            w.show();
            shot(w, "wizard_action.png");
            w.next();
            w.edit("name")->setText("Schmidt");
            w.edit("firstname")->setText("Eva");
            shot(w, "wizard_form.png");
            // Going back is needed because the branch is chosen on the first page; the name typed
            // into the form only serves its picture.
            w.back();
            w.assignOption()->setChecked(true);
            w.next();
            w.searchDialog()->simpleField()->setText("Mül");
            w.searchDialog()->startSearch();
            // The cast gives null both for an empty list and for a first row that is not a
            // contact, so this waits for a real hit and not merely for some row.
            QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<ContactItem*>(w.resultList()->topLevelItem(0)), kWaitMs);
            w.resultList()->setCurrentItem(w.resultList()->topLevelItem(0));
            shot(w, "wizard_search.png");
            w.next();
            // The button has to become enabled although no server answers at the probed port; the
            // picture is taken in that final state.
            QTRY_VERIFY_WITH_TIMEOUT(w.button(QWizard::FinishButton)->isEnabled(), kWaitMs);
            shot(w, "wizard_db_link.png");
        }
    }

    // Each dialog gets a block of its own, so it is gone before the next one opens. The settings
    // written first feed the settings dialog and the preferences page.
    void odbcDialogs() {
        if (!contacts_test::OdbcFixture::available()) QSKIP("the SQLite ODBC driver or sqlite3 is not installed");
        contacts_test::OdbcFixture odbc;
        // The columns of "people" are the ones named in the assignment below; "firms" gives the
        // table list a second entry.
        const QString error = odbc.sql(
            "create table people(last text, first text, phone text, town text);\n"
            "create table firms(name text, fax text);\n");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QnvSettingsManager settings(false);
        ContactFieldInfo name = ContactFieldInfo::make("contact_name", 1);
        ContactFieldInfo phone = ContactFieldInfo::make("fon", 2, "fon", "business");
        settings.writeString("odbc", "dsn", "contacts");
        settings.writeString("odbc", "table", "people");
        // Pairs each column with its field, in table order. A default ContactFieldInfo leaves the
        // column unassigned, so the picture shows both cases: "last" and "phone" with a field,
        // "first" and "town" without.
        settings.writeBytes(
            "odbc", "assignment",
            WhoIsODBC::assignmentBytes(
                {{"last", name}, {"first", ContactFieldInfo()}, {"phone", phone}, {"town", ContactFieldInfo()}}));
        {
            ODBCSettings dialog(&settings);
            dialog.show();
            shot(dialog, "odbc_settings.png");
        }
        {
            ODBCDataSource dialog;
            const auto items = dialog.sourceList()->findItems("contacts", Qt::MatchExactly);
            // Ends the slot here if the data source is not listed, before items.first() would be
            // called on an empty list.
            QCOMPARE(items.size(), 1);
            // The source is selected before the table, because the tables listed are those of the
            // selected source.
            dialog.sourceList()->setCurrentItem(items.first());
            dialog.tableList()->setCurrentRow(0);
            dialog.show();
            shot(dialog, "odbc_data_source.png");
        }
        {
            WhoIsManager manager;
            WhoIsFactory::registerFactory(new WhoIsODBCFactory(&settings));
            // Written before the preferences page is built, so that the page starts with the
            // source switched on.
            settings.writeInt("odbc", "enable", 1);
            WhoIsPrefs prefs(&settings);
            prefs.resize(480, 360);
            prefs.show();
            shot(prefs, "odbc_prefs.png");
        }
    }
};

QTEST_MAIN(XvfbWizardTest)
#include "xvfb_wizard_test.moc"
