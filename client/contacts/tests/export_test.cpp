// Contact export against a real nvsock with its contact application, each
// call watched on the wire: the sets of 10 and the empty reply that ends
// them, the files written by a definition (compared with golden files), an
// export the server breaks off, and the window's definitions.
#include "support/import_export_rig.h"

using contacts_test::kServerWaitMs;
using contacts_test::readAll;

// A test sets up the process-wide definition, ImportExportDefinition::global(), builds a form or
// the whole window on endpoint() and starts a request. A QTRY_ macro then runs the event loop
// until the form reports Finished or a message box appears. After that the form's rows are
// compared with the item counts of the calls that tap_ recorded.
class ExportTest : public contacts_test::ImportExportRig {
    Q_OBJECT
private slots:
    void initTestCase() { start(); }
    void init() { reset(); }
    // Qt Test calls this after a failed test too, so what fieldListAfterImport() imports as bob
    // does not reach the next test.
    void cleanup() { server_.removeAll(bob_); }

    void exportInSetsOfTen() {
        ExportForm form(endpoint());
        runExport(form);
        QVERIFY(!form.progressDialog());
        // Without a definition nothing is preselected: no columns, yet every contact a row.
        QCOMPARE(form.result().rowCount(), 25);
        QCOMPARE(form.total(), 25);
        // The 25 contacts arrive as 10, 10 and 5; a short set does not end the run, so a fourth
        // call follows and its empty reply counts as -1.
        QCOMPARE(counts(tap_->calls("contactExport", nullptr, "contacts"), true), (QList<int>{10, 10, 5, -1}));
        // Two business numbers at most, one private: offered are index 0 and 1, and 0.
        QStringList comms;
        for (const ContactFieldInfo& f : form.offeredFields())
            if (f.group == ContactFieldInfo::Communication) comms << f.indexedKey();
        comms.sort();
        QCOMPARE(comms, (QStringList{"fon_business", "fon_business_1", "fon_private"}));

        // Field information that answers while an export runs leaves the export alone.
        tap_->clear();
        // Both requests go out before the event loop runs again, so the field information is
        // answered while the export is already under way.
        form.getFieldInfo();
        form.startExport();
        QTRY_VERIFY_WITH_TIMEOUT(form.request() == ExportForm::Finished, kServerWaitMs);
        QCOMPARE(form.result().rowCount(), 25);
        QCOMPARE(counts(tap_->calls("contactExport", nullptr, "contacts"), true), (QList<int>{10, 10, 5, -1}));
    }

    void exportFiles_data() {
        QTest::addColumn<QByteArray>("definition");
        QTest::addColumn<QStringList>("alsoSelect");  // fields the definition does not name
        QTest::addColumn<bool>("fieldNamesForDb");
        QTest::addColumn<QString>("golden");
        const QByteArray key = "#info:Key\n#sep:;\n#mode:key\n#header:1\ncontact_name=Name\nfon_business=Telefon\n";
        QTest::newRow("key mode") << key << QStringList{} << true << "export_key.csv";
        QTest::newRow("key mode, column titles") << key << QStringList{} << false << "export_key_titles.csv";
        // mobile_business is not among the fields offered in exportInSetsOfTen(), so its position
        // has no field behind it, while Company is selected without having a position in the
        // definition.
        QTest::newRow("pos mode with gaps")
            << QByteArray(
                   "#info:Pos\n#sep:;\n#mode:pos\n#header:1\ncontact_firstname=Vorname\ncontact_name=Name\n"
                   "mobile_business=Handy\nfon_business=Telefon\n")
            << QStringList{"Company"} << true << "export_pos.csv";
        QTest::newRow("<tab>") << QByteArray(
                                      "#info:Tab\n#sep:<tab>\n#header:0\ncontact_name=Name\n"
                                      "address_street_business=Strasse\n")
                               << QStringList{} << true << "export_tab.csv";
        QTest::newRow("two business numbers")
            << QByteArray("#info:Two\n#sep:,\ncontact_name=Name\nfon_business=Tel 1\nfon_business_1=Tel 2\n")
            << QStringList{} << true << "export_two_numbers.csv";
    }

    void exportFiles() {
        QFETCH(QByteArray, definition);
        QFETCH(QStringList, alsoSelect);
        QFETCH(bool, fieldNamesForDb);
        QFETCH(QString, golden);
        useDefinition(definition);
        ExportForm form(endpoint());
        // The box is only ever cleared here, so the rows with true rely on it being checked in a
        // new form.
        if (!fieldNamesForDb) form.findChild<QCheckBox*>("fieldnames_for_db")->setChecked(false);
        runExport(form, alsoSelect);
        const QString out = dir_.filePath(golden);
        QVERIFY(form.saveTo(out));
        const QString goldenPath = NV_SOURCE_DIR "/client/contacts/tests/golden/" + golden;
        // With NV_UPDATE_GOLDEN set the fresh output replaces the golden file and the comparison
        // below then reads the same bytes twice, so such a run passes whatever was written.
        // Closing g at the end of the block flushes it before that read.
        if (qEnvironmentVariableIsSet("NV_UPDATE_GOLDEN")) {
            QFile g(goldenPath);
            QVERIFY(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
            g.write(readAll(out));
        }
        QCOMPARE(QString::fromUtf8(readAll(out)), QString::fromUtf8(readAll(goldenPath)));
    }

    void unwritableFile() {
        ExportForm form(endpoint());
        QVERIFY(!form.saveTo(dir_.filePath("no/such/folder/out.csv")));
        auto* box = form.findChild<QMessageBox*>("error_file_open");
        QVERIFY(box);
        box->close();
    }

    void exportFaultEndsWithMessage() {
        tap_->allow(3);  // field info, start, first set; then the server is gone
        ExportForm form(endpoint());
        form.getFieldInfo();
        // Seven is the number of plain contact fields, so a longer list means that the server's
        // field information has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(form.fieldList()->count() > 7, kServerWaitMs);
        form.fieldList()->item(0)->setSelected(true);
        form.startExport();
        QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QMessageBox*>("export_failed"), kServerWaitMs);
        QVERIFY(!form.progressDialog());
        QCOMPARE(form.request(), int(ExportForm::Finished));
        QCOMPARE(form.result().rowCount(), 10);  // the first set stays
        QVERIFY(form.findChild<QMessageBox*>("export_failed")->text().contains("Socket"));
    }

    // The window: its definitions, the separator and the preselected fields.
    void window() {
        QTemporaryDir data;
        // Set before the window is built, so that it finds own.map in the temporary folder and not
        // definitions of the person running the test.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        ImportExportDefinition::setProgramFolder(NV_SOURCE_DIR "/client/contacts/maps");
        QVERIFY(QDir().mkpath(data.filePath("Olvek/maps")));
        QFile own(data.filePath("Olvek/maps/own.map"));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("#info:Own\n#sep:<tab>\n#mode:pos\n#header:0\ncontact_name=Name\nfon_business=Tel\n");
        own.close();
        ImportExport w(endpoint());
        QVERIFY(!w.findChild<QMessageBox*>("error_read_map"));
        const QString shipped = ImportExportDefinition::global().info();
        QVERIFY(!shipped.isEmpty());
        QCOMPARE(w.definitions()->currentText(), shipped);
        // The shipped definition, Own and the entry for none: another file in client/contacts/maps
        // changes this count and the index below.
        QCOMPARE(w.definitions()->count(), 3);
        QCOMPARE(w.definitions()->itemText(2), QString("No definition"));
        QCOMPARE(w.separators()->currentText(), QString(";"));
        QTRY_VERIFY_WITH_TIMEOUT(w.exportForm()->fieldList()->count() > 7, kServerWaitMs);
        QVERIFY(w.exportForm()->fieldList()->findItems("Name", Qt::MatchExactly)[0]->isSelected());

        const QString file = writeFile("own.txt", "Smith\t0521 1\n");
        w.importForm()->setFile(file);
        // The file is already loaded under the former separator, so two columns show that choosing
        // a definition splits it again: Smith and 0521 1. Without a header line the column names
        // come from the definition.
        w.mfSelected("Own");
        QCOMPARE(w.separators()->currentText(), QString("<tab>"));
        QVERIFY(!w.fieldNames()->isChecked());
        QCOMPARE(w.importForm()->fieldAssignWidget()->columns().size(), 2);
        QCOMPARE(w.importForm()->fieldAssignWidget()->columns()[1].first, QString("Tel"));
        QList<QListWidgetItem*> selected = w.exportForm()->fieldList()->selectedItems();
        // Own names two fields; a field left selected from the shipped definition would push the
        // count above 2.
        QCOMPARE(selected.size(), 2);

        w.separators()->setEditText(",");
        QCOMPARE(ImportExportDefinition::global().separator(), QString(","));
        QCOMPARE(w.importForm()->fieldAssignWidget()->columns().size(), 1);  // no comma in the line
        w.fieldNames()->setChecked(true);
        QVERIFY(ImportExportDefinition::global().header());

        w.mfSelected("No definition");
        QCOMPARE(ImportExportDefinition::global().info(), QString());
        QCOMPARE(ImportExportDefinition::global().count(), 0);
        // Folder and environment belong to the whole process, so they are put back for the tests
        // that follow.
        ImportExportDefinition::setProgramFolder(QString());
        qunsetenv("XDG_DATA_HOME");
    }

    // A definition shows its name in the language of the user interface
    // where it has one, and is chosen by it.
    void definitionNamesInTheUiLanguage() {
        QTemporaryDir data;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        ImportExportDefinition::setProgramFolder(NV_SOURCE_DIR "/client/contacts/maps");
        // A default-built QLocale copies the current default, so it has to be taken before
        // setDefault().
        const QLocale before;
        QLocale::setDefault(QLocale("de_DE"));
        {
            ImportExport w(endpoint());
            const QString german = QString::fromUtf8("Kontaktliste mit Spaltennamen (Semikolon)");
            QCOMPARE(w.definitions()->itemText(0), german);
            // Leaves entry 0 first, so that picking it below is a real change.
            w.mfSelected("No definition");
            w.definitions()->setCurrentIndex(0);  // as the user picks it
            // QComboBox emits activated() for a user's choice and not for setCurrentIndex(), so
            // the slot is called by hand with the text shown.
            w.mfSelected(w.definitions()->currentText());
            // The definition keeps its own untranslated name; German is only what the window
            // displays.
            QCOMPARE(ImportExportDefinition::global().info(), QString("Contact list with column names (semicolon)"));
            QCOMPARE(w.definitions()->currentText(), german);
            QVERIFY(w.exportForm()->findChild<QCheckBox*>("fieldnames_for_db")->text().contains(german));
        }
        QLocale::setDefault(before);
        ImportExport english(endpoint());
        QCOMPARE(english.definitions()->itemText(0), QString("Contact list with column names (semicolon)"));
        ImportExportDefinition::setProgramFolder(QString());
        qunsetenv("XDG_DATA_HOME");
    }

    // The export's field list follows an import in the same window.
    void fieldListAfterImport() {
        sid_ = bob_;
        ImportExport w(endpoint());
        QTRY_VERIFY_WITH_TIMEOUT(w.exportForm()->fieldList()->count() > 7, kServerWaitMs);
        const auto offered = [&] {
            return !w.exportForm()->fieldList()->findItems("Web (private)", Qt::MatchExactly).isEmpty();
        };
        // Bob has no contact with a web address yet, so the field is not offered.
        QVERIFY(!offered());
        w.importForm()->setFile(writeFile("one.csv", "contact_name;web_private\nNeu;example.org\n"));
        w.importForm()->import();
        QTRY_VERIFY_WITH_TIMEOUT(w.importForm()->findChild<QMessageBox*>("import_result"), kServerWaitMs);
        // The list may change only after the result box is up, so it gets a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(offered(), kServerWaitMs);
    }
};

QTEST_MAIN(ExportTest)
#include "export_test.moc"
