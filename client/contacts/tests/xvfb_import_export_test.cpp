// The import/export window on X11 against a real nvsock: the import tab
// with a file's columns and their fields, the export tab after an export;
// the result of an import; with NV_SHOT_DIR set, they are saved there as
// pictures.
#include "client/baselib/dd_list_box.h"
#include "client/baselib/translator.h"
#include "client/contacts/export_form.h"
#include "client/contacts/import_export.h"
#include "client/contacts/import_export_definition.h"
#include "client/contacts/import_form.h"
#include "support/contact_server.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

// Both slots share one server and one login. initTestCase() logs in and stores three contacts, and
// window() counts on exactly those three when it checks the rows of the export.
class XvfbImportExportTest : public QObject {
    Q_OBJECT
private:
    contacts_test::ContactServer server_;
    QnvTranslator translator_;
    QTemporaryDir dir_;
    // Set once by initTestCase(); the window gets it through a function, not as a copy.
    QString sid_;

    // A failed QVERIFY in here leaves only this helper: the failure is recorded, but the calling
    // slot goes on.
    void shot(QWidget& w, const QString& name) {
        const QString folder = qEnvironmentVariable("NV_SHOT_DIR");
        if (folder.isEmpty()) return;
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(w.grab().save(folder + "/" + name + ".png"));
    }

private slots:
    void initTestCase() {
        QVERIFY(translator_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_de.lng"));
        // installTranslator() does not take ownership, so the translator is a member and lives
        // until the application has finished with it. The German texts compared in window() depend
        // on it.
        QCoreApplication::installTranslator(&translator_);
        QLocale::setDefault(QLocale("de_DE"));  // as the client sets it for its language
        const QString error = server_.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        sid_ = server_.session("anna", "secret");
        QVERIFY(!sid_.isEmpty());
        ContactObjectArray contacts;
        // The apostrophe here and the quotes and semicolon in the company are characters with a
        // meaning of their own in SQL or in a delimited file, so storing and exporting have to
        // carry them as plain text.
        for (const char* name : {"Müller", "O'Neil", "Schmidt"}) {
            ContactObject c(1, QString());
            c.name = QString::fromUtf8(name);
            c.firstname = "Anna";
            c.company = "Firma \"Nord\"; Süd";
            c.addCommunication("0521 12345", false, "fon", "business", "", 0, 0);
            c.addCommunication("0171 555", false, "mobile", "private", "", 0, 0);
            ContactObject::Address a;
            a.street = "Weg 1";
            a.city = "Bielefeld";
            a.kind = "business";
            c.addresses << a;
            contacts << c;
        }
        QCOMPARE(server_.store(sid_, contacts, false).size(), 3);
        // On Linux QStandardPaths takes the user's data folder from this variable, so files kept
        // there land in the temporary folder and not in the home of whoever runs the test.
        qputenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8());
        ImportExportDefinition::setProgramFolder(NV_SOURCE_DIR "/client/contacts/maps");
    }

    // Runs import tab, export tab and import result in one window, in that order. In the CSV
    // bytes, FC is "ü" and 84 and 93 are the low and high double quotes of Windows-1252; FC
    // followed by "l" is not valid UTF-8, which rules that encoding out.
    void window() {
        // Written in Windows-1252: not UTF-8, so that encoding is offered.
        const QByteArray csv =
            "Name;First name;Company;Phone work;Mobile home;Street work;City work;Unknown\n"
            "M\xfcller;Jan;\x84Nord\x93;0521 1;0171 2;Weg 2;Bonn;x\n";
        QFile f(dir_.filePath("contacts.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(csv);
        // Closing flushes the bytes to disk before setFile() gets the name.
        f.close();

        ImportExport w({[this] { return server_.url(); }, [this] { return sid_; }});
        w.resize(1280, 720);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.importForm()->setFile(f.fileName());
        FieldAssignWidget* assign = w.importForm()->fieldAssignWidget();
        // One entry per header name, in file order: index 0 is "Name", 4 is "Mobile home" and 7 is
        // "Unknown", which matches no field and so keeps group 0.
        QCOMPARE(assign->columns().size(), 8);
        QCOMPARE(assign->columns()[0].second.indexedKey(), QString("contact_name"));
        QCOMPARE(assign->columns()[4].second.indexedKey(), QString("mobile_private"));
        QCOMPARE(assign->columns()[7].second.group, 0);
        // isVisible() is true only when all parents are shown too, so these checks need the window
        // on screen with the import tab in front.
        QVERIFY(assign->columnList()->isVisible());
        QVERIFY(assign->columnList()->width() <= 300);
        QVERIFY(assign->fieldList()->width() >= 450);
        QVERIFY(w.importForm()->startButton()->isEnabled());
        QCOMPARE(w.importForm()->encodingBox()->currentText(), QString("Windows-1252"));
        QVERIFY(w.importForm()->encodingBox()->isVisible());
        QVERIFY(w.importForm()->encodingNote()->isVisible());
        QVERIFY(w.importForm()->encodingNote()->text().contains("Windows-1252"));
        QVERIFY(!w.importForm()->columnsNote()->isVisible());
        QCOMPARE(w.definitions()->currentText(), QString::fromUtf8("Kontaktliste mit Spaltennamen (Semikolon)"));
        // The number boxes stand beside the column list once it has taken its new width.
        const QSpinBox* numbers = assign->findChild<QSpinBox*>("comm_fields");
        QTRY_VERIFY_WITH_TIMEOUT(assign->columnList()->geometry().right() < numbers->geometry().left(),
                                 contacts_test::kServerWaitMs);
        QVERIFY(numbers->geometry().right() < assign->fieldList()->geometry().left());
        shot(w, "import_tab");

        w.tabs()->setCurrentWidget(w.exportForm());
        // The field list is filled with a delay after the tab change, so the export starts only
        // once more than seven fields are there.
        QTRY_VERIFY_WITH_TIMEOUT(w.exportForm()->fieldList()->count() > 7, contacts_test::kServerWaitMs);
        w.exportForm()->startExport();
        QTRY_VERIFY_WITH_TIMEOUT(w.exportForm()->request() == ExportForm::Finished, contacts_test::kServerWaitMs);
        QCOMPARE(w.exportForm()->result().rowCount(), 3);
        QVERIFY(w.exportForm()->result().columnCount() >= 3);  // preselected by the shipped definition
        // "Müller" was stored first and also sorts first, so this holds for either order of the
        // rows.
        QCOMPARE(w.exportForm()->result().text(0, 0), QString::fromUtf8("Müller"));
        shot(w, "export_tab");

        // The result of an import whose second line holds a control
        // character, as the German user sees it.
        QFile controls(dir_.filePath("controls.csv"));
        QVERIFY(controls.open(QIODevice::WriteOnly));
        controls.write("Name;First name\nNeu;Eins\nZwei\x01;Zwei\n");
        controls.close();
        w.tabs()->setCurrentWidget(w.importForm());
        w.importForm()->setFile(controls.fileName());
        w.importForm()->import();
        QTRY_VERIFY_WITH_TIMEOUT(w.importForm()->findChild<QMessageBox*>("import_result"),
                                 contacts_test::kServerWaitMs);
        // The wait above only tests that the box exists, so it is looked up again by its object
        // name to get the pointer.
        QMessageBox* box = w.importForm()->findChild<QMessageBox*>("import_result");
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY2(box->text().contains(QString::fromUtf8("Zeilen mit Steuerzeichen, die entfernt wurden (der Rest "
                                                        "jeder Zeile wurde importiert): 3")),
                 qPrintable(box->text()));
        shot(*box, "import_result");
        box->close();
    }
};

// A Q_OBJECT class defined in a .cpp needs its moc output included at the end of the same file;
// without it the program does not link.
QTEST_MAIN(XvfbImportExportTest)
#include "xvfb_import_export_test.moc"
