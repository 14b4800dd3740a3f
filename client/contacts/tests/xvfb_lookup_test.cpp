// Screenshots on a real X server: the lookup tab with the answers of three
// sources (a slapd of the test, a contact store folder and a source with a
// table of its own) and the sources' preferences page; written to the build
// folder as lookup_tab.png and whois_prefs.png.
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/contacts/lookup_tab.h"
#include "client/contacts/vcard.h"
#include "client/contacts/whois_ldap.h"
#include "client/contacts/whois_outlook.h"
#include "support/slapd_fixture.h"
#include "support/table_source.h"
#include "tools/testkit/ports.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using contacts_test::SlapdFixture;

class XvfbLookupTest : public QObject {
    Q_OBJECT
private slots:
    // Builds the data of the sources first, then the settings that point to them, then the
    // windows. The directory and the folder hold one "Müller" each; the table source brings the
    // rest of the three rows awaited.
    void screenshots() {
        // Resources in a static library are not registered by themselves; without this call the
        // icons would be missing from the pictures.
        Q_INIT_RESOURCE(nvimages);
        // Checked before anything is started, so a machine without the tools skips the test
        // instead of failing it.
        if (!SlapdFixture::available()) QSKIP("the LDAP tools are not installed");
        QnvSettingsManager settings(false);
        SlapdFixture slapd;
        // Returns an empty text on success. The port asked for here is read back with slapd.port()
        // for the settings, so the number stands in one place.
        const QString error =
            slapd.start(SlapdFixture::person("1", "Müller", "Jürgen",
                                             "telephoneNumber: 0521 4711\nmobile: 0171 222\n"
                                             "facsimileTelephoneNumber: 0521 4712\no: Directory Ltd\n"),
                        nvtest::free_port_base() + 394);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTemporaryDir store;
        ContactObject card(0, "norvia");
        card.name = "Müller";
        card.firstname = "Hans";
        card.addCommunication("+49 521 9999", false, "fon", "private", QString(), 0, 0);
        QFile f(store.filePath("m.vcf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(vCardBytes({card}));
        // The file is closed before any source is made, so the card is complete on disk when the
        // folder is read.
        f.close();
        settings.writeString("outlook", "folder", store.path());
        settings.writeInt("outlook", "enable", 1);
        settings.writeString("ldap", "host", "127.0.0.1");
        settings.writeString("ldap", "port", QString::number(slapd.port()));
        settings.writeString("ldap", "args", "-x");
        settings.writeString("ldap", "base_dn", SlapdFixture::kBase);
        settings.writeInt("ldap", "enable", 1);
        {
            // The inner block ends the windows and the manager before the settings, the folder and
            // the directory they work with, since locals are destroyed in reverse order.
            WhoIsManager manager;
            WhoIsFactory::registerFactory(contacts_test::sampleServerSource(&settings));
            WhoIsFactory::registerFactory(new WhoIsOutlookFactory(&settings));
            WhoIsFactory::registerFactory(new WhoIsLDAPFactory(&settings));
            LookupTab tab(nullptr, &settings);
            tab.resize(640, 520);
            tab.show();
            QVERIFY(QTest::qWaitForWindowExposed(&tab));
            // No search is started by hand: setting the text alone has to bring the rows.
            tab.searchDialog()->simpleField()->setText("Müller");
            // Sources answer at different times, so the count is polled; the 30 seconds are an
            // upper limit, not a fixed wait.
            QTRY_COMPARE_WITH_TIMEOUT(tab.resultList()->topLevelItemCount(), 3, 30000);
            QTest::qWait(200);  // let the last rows paint
            QVERIFY(tab.grab().save(NV_BINARY_DIR "/lookup_tab.png"));

            // Made while the three factories are registered and with the same settings, so the
            // page shows the sources the search has just used.
            WhoIsPrefs prefs(&settings);
            prefs.resize(520, 640);
            prefs.show();
            QVERIFY(QTest::qWaitForWindowExposed(&prefs));
            QVERIFY(prefs.grab().save(NV_BINARY_DIR "/whois_prefs.png"));
        }
    }
};

QTEST_MAIN(XvfbLookupTest)
#include "xvfb_lookup_test.moc"
