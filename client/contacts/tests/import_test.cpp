// Contact import against a real nvsock with its contact application, each
// call watched on the wire: batches of 20 that skip existing contacts, the
// undo's calls of 50 ids, a table of tricky texts from one user's export into
// another user's contacts, a Latin-1 file, an import the server breaks off,
// and a cancelled run.
#include "support/import_export_rig.h"

using contacts_test::fieldsOf;
using contacts_test::kServerWaitMs;

class ImportTest : public contacts_test::ImportExportRig {
    Q_OBJECT
private slots:
    void initTestCase() { start(); }
    void init() { reset(); }
    void cleanup() { server_.removeAll(bob_); }

    void importInBatches() {
        sid_ = bob_;
        ImportForm form(endpoint());
        const QString file = contactsFile("45.csv", 45, "Batch");
        QCOMPARE(runImport(form, file), QString("45 contacts of 45 lines were created."));
        QCOMPARE(counts(tap_->calls("contactImportContacts", "contacts", nullptr), false), (QList<int>{20, 20, 5}));
        QCOMPARE(form.created(), 45);
        QCOMPARE(form.dataLines(), 45);
        QCOMPARE(form.undoList().size(), 45);
        QVERIFY(form.undoButton()->isEnabled());
        const ContactObjectArray stored = server_.all(bob_);
        QCOMPARE(stored.size(), 45);
        QCOMPARE(stored[0].communications.value(0).number, QString("0521 500000"));
        QCOMPARE(server_.all(anna_).size(), 25 + 45);  // imported as public contacts

        // Again: every contact exists, nothing is created, nothing to undo.
        QCOMPARE(runImport(form, file), QString("0 contacts of 45 lines were created."));
        QCOMPARE(form.created(), 0);
        QVERIFY(form.undoList().isEmpty());
        QVERIFY(!form.undoButton()->isEnabled());
        QCOMPARE(server_.all(bob_).size(), 45);
    }

    void undoInCallsOfFifty() {
        sid_ = bob_;
        ImportForm form(endpoint());
        runImport(form, contactsFile("120.csv", 120, "Undo"));
        QCOMPARE(form.undoList().size(), 120);
        QCOMPARE(server_.all(bob_).size(), 120);
        tap_->clear();
        form.undo();
        QTRY_COMPARE_WITH_TIMEOUT(form.runMode(), int(ImportForm::Idle), kServerWaitMs);
        QCOMPARE(counts(tap_->calls("contactDeleteContacts", "ids", nullptr), false), (QList<int>{50, 50, 20}));
        QVERIFY(form.undoList().isEmpty());
        QVERIFY(!form.progressDialog());
        QCOMPARE(server_.all(bob_).size(), 0);
    }

    // What anna exports, bob imports: every field as it was, tricky texts too.
    void trickyTextsRoundTrip() {
        const QStringList tricky{QString::fromUtf8("Jürgen ä"), QString::fromUtf8("Preis 5 €"), "O'Neil",
                                 "Say \"cheese\"", "a;b", "line 1\nline 2"};
        ContactObjectArray contacts;
        for (int i = 0; i < tricky.size(); ++i) {
            ContactObject c(1, QString());
            c.name = "Tricky " + tricky[i];
            c.firstname = tricky[i];
            c.middlename = "M" + QString::number(i);
            c.title = "Dr. " + tricky[i];
            c.company = tricky[i];
            c.addCommunication("0521 " + QString::number(700 + i), false, "fon", "business", "", 0, 0);
            c.addCommunication("mail" + QString::number(i) + "@example.org", false, "email", "private", "", 0, 0);
            c.addCommunication(tricky[i], false, "info", "business", "", 0, 0);
            ContactObject::Address a;
            a.street = tricky[i];
            a.zip = "3361" + QString::number(i);
            a.city = tricky[i];
            a.country = "DE";
            a.province = "NRW";
            a.kind = "private";
            c.addresses << a;
            contacts << c;
        }
        const QStringList ids = server_.store(anna_, contacts, false);
        QCOMPARE(ids.size(), tricky.size());
        QMap<QString, QString> expected;  // by name
        for (const ContactObject& c : server_.all(anna_))
            if (c.name.startsWith("Tricky ")) expected.insert(c.name, fieldsOf(c));
        QCOMPARE(expected.size(), tricky.size());

        // Anna's export of every field, without a definition, with ";".
        ExportForm exporter(endpoint());
        exporter.getFieldInfo();
        QTRY_VERIFY_WITH_TIMEOUT(exporter.fieldList()->count() > 7, kServerWaitMs);
        exporter.selectAll();
        exporter.startExport();
        QTRY_VERIFY_WITH_TIMEOUT(exporter.request() == ExportForm::Finished, kServerWaitMs);
        const QString file = dir_.filePath("anna.csv");
        QVERIFY(exporter.saveTo(file));

        // Bob's import of that file.
        sid_ = bob_;
        ImportForm importer(endpoint());
        importer.fieldAssignWidget()->setFieldTypeNumComm(2);
        runImport(importer, file);
        QCOMPARE(importer.created(), 25 + tricky.size());
        QMap<QString, QString> got;
        for (const ContactObject& c : server_.all(bob_))
            if (c.name.startsWith("Tricky ")) got.insert(c.name, fieldsOf(c));
        QCOMPARE(got, expected);
        server_.call("contactDeleteContacts", [&](QnvSoapClient* c) {
            soapPutString(c->addParam("sid"), anna_);
            XMLRPC_VALUE array = c->addParam("ids");
            XMLRPC_SetIsVector(array, xmlrpc_vector_array);
            for (const QString& id : ids) XMLRPC_AddValueToVector(array, soapPutString(XMLRPC_CreateValueEmpty(), id));
        });
    }

    void latin1File() {
        sid_ = bob_;
        useDefinition("#info:Pos\n#mode:pos\n#header:0\ncontact_name=Nachname\ncontact_firstname=Vorname\n");
        ImportForm form(endpoint());
        form.setFile(writeFile("latin1.csv", "\"M\xfcller\";J\xfcrgen;extra\n"));
        const ColumnAssignmentList columns = form.fieldAssignWidget()->columns();
        QCOMPARE(columns.size(), 3);
        QCOMPARE(columns[1].first, QString("Vorname"));  // without a header: the definition's name
        QCOMPARE(columns[1].second.indexedKey(), QString("contact_firstname"));
        QCOMPARE(columns[2].first, QString());
        QCOMPARE(columns[2].second.group, 0);
        runImport(form, form.fileName());
        const ContactObjectArray stored = server_.all(bob_);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].name, QString::fromUtf8("Müller"));
        QCOMPARE(stored[0].firstname, QString::fromUtf8("Jürgen"));
    }

    // Blank lines make no contact; a line with unbalanced quotes is skipped
    // without swallowing the next one, and the result names its number.
    void blankAndBrokenLines() {
        sid_ = bob_;
        useDefinition("#info:Pos\n#mode:pos\n#header:0\ncontact_name=Nachname\ncontact_firstname=Vorname\n");
        ImportForm form(endpoint());
        const QString text = runImport(
            form, writeFile("broken.csv", "Alpha;A\n\n\"Beta;B\nGamma;G\n\r\n\"Delta\"x;D\nEpsilon;\"E\"\n"));
        QStringList names;
        for (const ContactObject& c : server_.all(bob_)) names << c.name;
        names.sort();
        QCOMPARE(names, (QStringList{"Alpha", "Epsilon", "Gamma"}));
        QCOMPARE(form.skippedLines(), 4);
        QCOMPARE(form.brokenLines(), (QList<int>{3, 6}));
        QCOMPARE(text, QString("3 contacts of 7 lines were created.\n4 lines were skipped (blank or broken).\n"
                               "Lines with unbalanced quotes, not imported: 3, 6"));
    }

    void importFaultEndsWithMessage() {
        sid_ = bob_;
        validCalls_ = 1;  // the first batch only
        ImportForm form(endpoint());
        form.setFile(contactsFile("fault.csv", 45, "Fault"));
        form.import();
        QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QMessageBox*>("import_failed"), kServerWaitMs);
        QVERIFY(!form.progressDialog());
        QCOMPARE(form.runMode(), int(ImportForm::Idle));
        QCOMPARE(form.undoList().size(), 20);  // what was created stays undoable
        QVERIFY(form.undoButton()->isEnabled());
        QVERIFY(!form.findChild<QMessageBox*>("import_result"));
        validCalls_ = -1;
        form.findChild<QMessageBox*>("import_failed")->close();
        form.undo();
        QTRY_COMPARE_WITH_TIMEOUT(form.runMode(), int(ImportForm::Idle), kServerWaitMs);
        QCOMPARE(server_.all(bob_).size(), 0);
    }

    void cancelKeepsWhatCame() {
        sid_ = bob_;
        ImportForm form(endpoint());
        form.setFile(contactsFile("cancel.csv", 45, "Cancel"));
        form.import();
        QVERIFY(form.progressDialog());
        form.progressDialog()->cancel();  // the batch in flight still counts
        QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QMessageBox*>("import_result"), kServerWaitMs);
        QCOMPARE(form.created(), 20);
        QCOMPARE(server_.all(bob_).size(), 20);

        sid_ = anna_;
        ExportForm exporter(endpoint());
        exporter.getFieldInfo();
        QTRY_VERIFY_WITH_TIMEOUT(exporter.fieldList()->count() > 7, kServerWaitMs);
        exporter.startExport();
        QVERIFY(exporter.progressDialog());
        exporter.progressDialog()->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(exporter.request() == ExportForm::Finished, kServerWaitMs);
        QVERIFY(!exporter.progressDialog());
        QCOMPARE(exporter.resultTable()->topLevelItemCount(), 0);
    }
};

QTEST_MAIN(ImportTest)
#include "import_test.moc"
