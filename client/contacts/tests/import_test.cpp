// Contact import against a real nvsock with its contact application, each
// call watched on the wire: batches of 20 that skip existing contacts, the
// undo's calls of 50 ids, a table of tricky texts from one user's export into
// another user's contacts, headers in either language read by clients of
// either language, a Latin-1 file, an import the server breaks off,
// and a cancelled run.
#include "support/import_export_rig.h"

using contacts_test::fieldsOf;
using contacts_test::kServerWaitMs;
using contacts_test::readAll;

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
        QCOMPARE(
            runImport(form, file),
            QString("0 contacts of 45 lines were created.\n45 contacts existed already and were not created again."));
        QCOMPARE(form.duplicates(), 45);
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
        // The finished undo says what it removed.
        QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QMessageBox*>("undo_done"), kServerWaitMs);
        QCOMPARE(form.findChild<QMessageBox*>("undo_done")->text(),
                 QString("The import was undone: 120 contacts were removed."));
        QCOMPARE(counts(tap_->calls("contactDeleteContacts", "ids", nullptr), false), (QList<int>{50, 50, 20}));
        QVERIFY(form.undoList().isEmpty());
        QVERIFY(!form.progressDialog());
        QCOMPARE(server_.all(bob_).size(), 0);
    }

    // What anna exports, bob imports: every field as it was, tricky texts too.
    void trickyTextsRoundTrip() {
        const QStringList tricky{QString::fromUtf8("Jürgen ä"),
                                 QString::fromUtf8("Preis 5 €"),
                                 "O'Neil",
                                 "Say \"cheese\"",
                                 "a;b",
                                 "line 1\nline 2"};
        ContactObjectArray contacts;
        for (int i = 0; i < tricky.size(); ++i) {
            ContactObject c(1, QString());
            c.name = "Tricky " + tricky[i];
            c.firstname = tricky[i];
            c.middlename = "M" + QString::number(i);
            c.title = "Dr. " + tricky[i];
            c.company = tricky[i];
            c.position = "Pos " + tricky[i];
            c.birthday = QString("1970-12-%1").arg(10 + i);
            c.addCommunication("0521 " + QString::number(700 + i), false, "fon", "business", "", 0, 0);
            c.addCommunication("mail" + QString::number(i) + "@example.org", false, "email", "private", "", 0, 0);
            c.addCommunication(tricky[i], false, "info", "business", "", 0, 0);
            ContactObject::Address a;
            a.street = tricky[i];
            a.zip = "3361" + QString::number(i);
            a.city = tricky[i];
            a.country = "DE";
            a.province = "NRW";
            a.description = "Note " + tricky[i];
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
        // Without a definition the header names the fields as the forms show them.
        QVERIFY2(readAll(file).startsWith("Name;First name;Middle name;Title;Company;Position;Birthday;"),
                 readAll(file).left(200).constData());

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
        const QString text =
            runImport(form, writeFile("broken.csv", "Alpha;A\n\n\"Beta;B\nGamma;G\n\r\n\"Delta\"x;D\nEpsilon;\"E\"\n"));
        QStringList names;
        for (const ContactObject& c : server_.all(bob_)) names << c.name;
        names.sort();
        QCOMPARE(names, (QStringList{"Alpha", "Epsilon", "Gamma"}));
        QCOMPARE(form.skippedLines(), 4);
        QCOMPARE(form.brokenLines(), (QList<int>{3, 6}));
        QCOMPARE(text, QString("3 contacts of 7 lines were created.\n4 lines were skipped:\n"
                               "Lines without values: 2, 5\nLines with unbalanced quotes, not imported: 3, 6"));
    }

    // Every line that makes no contact is counted with its reason: lines of
    // separators only, lines without a name, duplicates; values beyond the
    // last column are dropped and said so.
    void skippedLinesAndWhy() {
        sid_ = bob_;
        ImportForm form(endpoint());
        const QString text = runImport(form, writeFile("rows.csv",
                                                       "contact_name;contact_firstname;contact_company;fon_business\n"
                                                       "Alpha;A;;0521 1\n"
                                                       ";;;;;;;\n"
                                                       ";;;0521 2\n"
                                                       "Beta;B;;0521 3;extra;more\n"
                                                       "Alpha;A;;0521 4\n"
                                                       ";;Firm only\n"
                                                       "Gamma\n"));
        QStringList names;
        for (const ContactObject& c : server_.all(bob_)) names << c.name + '/' + c.company;
        names.sort();
        QCOMPARE(names, (QStringList{"/Firm only", "Alpha/", "Beta/", "Gamma/"}));
        QCOMPARE(form.created(), 4);
        QCOMPARE(form.duplicates(), 1);
        QCOMPARE(form.skippedLines(ImportForm::Blank), (QList<int>{3}));
        QCOMPARE(form.skippedLines(ImportForm::NoName), (QList<int>{4}));
        QCOMPARE(form.longLines(), (QList<int>{5}));
        QCOMPARE(text,
                 QString("4 contacts of 7 lines were created.\n"
                         "1 contact existed already and was not created again.\n"
                         "2 lines were skipped:\n"
                         "Lines without values: 3\n"
                         "Lines without name, first name or company, not imported: 4\n"
                         "Lines with more values than columns (the values beyond the last column were dropped): 5"));
    }

    // Control characters copied into fields from other programs (and a
    // byte Windows-1252 leaves undefined) are dropped, the lines named, and
    // every other line and field imports; the server is never sent what XML
    // cannot hold, so no parser message reaches the user. A field of blanks
    // only is stored empty; one contact and one line are named in the singular.
    void controlCharactersDropped() {
        sid_ = bob_;
        QStringList messages;
        const QnvSoapMessageReporter previous =
            qnvSetSoapMessageReporter([&](const QString& text) { messages << text; });
        ImportForm form(endpoint());
        form.setFile(writeFile("controls.csv",
                               "contact_name;contact_firstname;contact_company;fon_business\n"
                               "Alpha;A;;0521 1\n"
                               "Be\x01ta;B\x1b[0m;Firm\x0b;0521\x07 2\n"
                               "Gamma;G;;0521 3\n"
                               "Del\x81ta;D\x7f;;0521 4\n"
                               "   ;Epsilon;   ;0521 5\n"
                               "Zeta;\"Z\r\nz\";;0521 6\n"));
        QCOMPARE(form.encoding(), QString("Windows-1252"));
        const QString text = runImport(form, form.fileName());
        QCOMPARE(form.controlLines(), (QList<int>{3, 5}));
        QVERIFY2(text.contains("6 contacts of 6 lines were created.\n"
                               "Lines with control characters, which were dropped (the rest of each line was "
                               "imported): 3, 5"),
                 qPrintable(text));
        QStringList got;
        for (const ContactObject& c : server_.all(bob_))
            got << QStringList{c.name, c.firstname, c.company, c.communications.value(0).number}.join('|');
        got.sort();
        QCOMPARE(got, (QStringList{"Alpha|A||0521 1", "Beta|B[0m|Firm|0521 2", "Delta|D||0521 4", "Gamma|G||0521 3",
                                   "Zeta|Z\r\nz||0521 6", "|Epsilon||0521 5"}));
        QCoreApplication::processEvents();  // a message would be shown from the event loop
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
        qnvSetSoapMessageReporter(previous);

        QCOMPARE(runImport(form, writeFile("one.csv", "contact_name\nSolo\n")),
                 QString("1 contact of 1 line was created."));
        QCOMPARE(form.undoButton()->text(), QString("Undo the import (1 contact)"));
    }

    // A header that names no known field says so, and the import does not
    // start.
    void headerWithoutKnownColumn() {
        sid_ = bob_;
        ImportForm form(endpoint());
        form.show();
        form.setFile(writeFile("unknown.csv", "Nom;Prenom\nDupont;Jean\n"));
        QVERIFY(form.columnsNote()->isVisible());
        form.import();
        QVERIFY(form.findChild<QMessageBox*>("import_no_fields"));
        QCOMPARE(form.runMode(), int(ImportForm::Idle));
        QVERIFY(tap_->calls("contactImportContacts", nullptr, nullptr).isEmpty());
        form.findChild<QMessageBox*>("import_no_fields")->close();
        // Once a field is assigned the note goes.
        form.setFile(writeFile("known.csv", "Name;Prenom\nDupont;Jean\n"));
        QVERIFY(!form.columnsNote()->isVisible());
    }

    // A header names its columns by field keys or by the fields as the forms
    // show them in any language the client ships, letter case aside: a file
    // exported by a client in one language is read whole by a client in
    // another.
    void headerInAnyLanguage_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("language");  // the client's
        const QList<std::pair<const char*, QString>> headers{
            {"keys",
             "contact_name;contact_firstname;contact_company;contact_birthday;fon_business;fon_business_1;"
             "email_private;address_street_private;address_city_private;Remark"},
            {"English names",
             "Name;First name;Company;Birthday;Phone (business);Phone (business) [2];"
             "E-mail (private);Street (private);City (private);Remark"},
            {"German names", QString::fromUtf8("Name;Vorname;Firma;Geburtstag;Telefon (geschäftlich);"
                                               "Telefon (geschäftlich) [2];E-Mail (privat);Straße (privat);"
                                               "Ort (privat);Remark")},
            {"mixed, letter case changed",
             QString::fromUtf8("CONTACT_NAME;vorname;company;GEBURTSTAG;TELEFON (GESCHÄFTLICH);phone (business) [2];"
                               "Email_Private;straße (PRIVAT);City (private);Remark")}};
        for (const auto& [what, header] : headers)
            for (const char* language : {"en", "de"})
                QTest::newRow(qPrintable(QString("%1, %2 client").arg(what, language))) << header << language;
    }
    void headerInAnyLanguage() {
        QFETCH(QString, header);
        QFETCH(QString, language);
        QnvTranslator german;
        if (language == "de") {
            QVERIFY(german.load(NV_BINARY_DIR "/server/nvsock/nvdesk_de.lng"));
            QCoreApplication::installTranslator(&german);
        }
        const auto removeGerman = qScopeGuard([&german] { QCoreApplication::removeTranslator(&german); });
        sid_ = bob_;
        ImportForm form(endpoint());
        form.fieldAssignWidget()->setFieldTypeNumComm(2);
        form.setFile(writeFile("header.csv", (header + QString::fromUtf8("\nMeier;Jana;Nordwerk;24.12.1970;0521 1;"
                                                                         "0521 2;jana@example.org;Hauptstraße 1;"
                                                                         "Bielefeld;ignored\n"))
                                                 .toUtf8()));
        QStringList keys;
        for (const ColumnAssignment& column : form.fieldAssignWidget()->columns()) keys << column.second.indexedKey();
        QCOMPARE(keys, (QStringList{"contact_name", "contact_firstname", "contact_company", "contact_birthday",
                                    "fon_business", "fon_business_1", "email_private", "address_street_private",
                                    "address_city_private", ""}));
        runImport(form, form.fileName());
        const ContactObjectArray stored = server_.all(bob_);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(fieldsOf(stored[0]),
                 QString::fromUtf8("Meier | Jana |  |  | Nordwerk |  | 1970-12-24 | email/private/jana@example.org | "
                                   "fon/business/0521 1 | fon/business/0521 2 | private/Hauptstraße 1//Bielefeld///"));
    }

    // The file's encoding: recognised (byte order mark, UTF-8, UTF-16 by
    // its zero bytes), else Windows-1252 offered; shown and changeable
    // before the import.
    void encodings_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("note");  // a part of the note shown
        const QByteArray header = "contact_name;contact_company\n";
        QTest::newRow("Windows-1252") << header + "\x84Nord\x93 \x96 M\xfcller;Preis 5 \x80\n"
                                      << "Windows-1252"
                                      << "is not UTF-8";
        QTest::newRow("UTF-8") << header +
                                      "\xe2\x80\x9eNord\xe2\x80\x9c \xe2\x80\x93 M\xc3\xbcller;Preis 5 \xe2\x82\xac\n"
                               << "UTF-8"
                               << "valid UTF-8";
        const QString text = QString::fromUtf8("contact_name;contact_company\n„Nord“ – Müller;Preis 5 €\n");
        QByteArray le("\xff\xfe"), be;
        for (QChar c : text) {
            le += char(c.unicode() & 0xff);
            le += char(c.unicode() >> 8);
            be += char(c.unicode() >> 8);
            be += char(c.unicode() & 0xff);
        }
        QTest::newRow("UTF-16LE with BOM") << le << "UTF-16LE"
                                           << "byte order mark";
        QTest::newRow("UTF-16BE without BOM") << be << "UTF-16BE"
                                              << "zero bytes";
        // Tab-separated, as a spreadsheet saves "Unicode text": the separator is found.
        QByteArray tabs("\xff\xfe");
        const QString tabbed = QString(text).replace(';', '\t');
        for (QChar c : tabbed) {
            tabs += char(c.unicode() & 0xff);
            tabs += char(c.unicode() >> 8);
        }
        QTest::newRow("UTF-16LE with tabs") << tabs << "UTF-16LE"
                                            << "byte order mark";
    }

    void encodings() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, encoding);
        QFETCH(QString, note);
        sid_ = bob_;
        ImportForm form(endpoint());
        form.setFile(writeFile("encoded.csv", bytes));
        QCOMPARE(form.encodingBox()->currentText(), encoding);
        QVERIFY2(form.encodingNote()->text().contains(note), qPrintable(form.encodingNote()->text()));
        QVERIFY(!form.encodingNote()->text().contains("control characters"));
        QCOMPARE(form.fieldAssignWidget()->columns().size(), 2);
        runImport(form, form.fileName());
        const ContactObjectArray stored = server_.all(bob_);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].name, QString::fromUtf8("„Nord“ – Müller"));
        QCOMPARE(stored[0].company, QString::fromUtf8("Preis 5 €"));
    }

    // A wrong choice shows what it does to the text; the right one reads it.
    void encodingChosenByTheUser() {
        sid_ = bob_;
        ImportForm form(endpoint());
        form.setFile(writeFile("cp1252.csv", "contact_name\n\x84Nord\x93\n"));
        form.setEncoding("ISO-8859-1");
        QVERIFY2(form.encodingNote()->text().contains("control characters"), qPrintable(form.encodingNote()->text()));
        form.setEncoding("UTF-8");
        QVERIFY2(form.encodingNote()->text().contains("not valid UTF-8"), qPrintable(form.encodingNote()->text()));
        // The note says what is read, not what would have been assumed.
        QVERIFY2(form.encodingNote()->text().contains("read in the encoding chosen here, UTF-8") &&
                     !form.encodingNote()->text().contains("Windows-1252 is assumed"),
                 qPrintable(form.encodingNote()->text()));
        form.setEncoding("Windows-1252");
        QVERIFY(!form.encodingNote()->text().contains("control characters"));
        form.reload();  // the choice stays for the same file
        QCOMPARE(form.encoding(), QString("Windows-1252"));
        runImport(form, form.fileName());
        QCOMPARE(server_.all(bob_).value(0).name, QString::fromUtf8("„Nord“"));
    }

    // A server that stores a batch but whose answer never comes: the message
    // says what happened and what was stored; the undo asks the server what
    // the import created and removes all of it.
    void stallThenUndoRemovesEverything() {
        sid_ = bob_;
        ImportForm form(endpoint());
        form.setCallTimeout(2000);
        form.setFile(contactsFile("stall.csv", 60, "Stall"));
        tap_->withholdRepliesAfter(2);  // the third batch is stored, its answer held back
        form.import();
        QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QMessageBox*>("import_failed"), kServerWaitMs);
        const QString text = form.findChild<QMessageBox*>("import_failed")->text();
        QVERIFY2(text.contains("did not answer in time") && text.contains("from line 42") &&
                     text.contains("40 contacts were created") &&
                     text.contains("the 20 contacts of the unanswered call"),
                 qPrintable(text));
        QCOMPARE(form.undoList().size(), 40);
        QVERIFY(form.unanswered());
        QVERIFY(form.undoButton()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(server_.all(bob_).size(), 60, kServerWaitMs);
        form.findChild<QMessageBox*>("import_failed")->close();
        tap_->withholdRepliesAfter(-1);
        form.undo();
        QTRY_COMPARE_WITH_TIMEOUT(form.runMode(), int(ImportForm::Idle), kServerWaitMs);
        QVERIFY(!form.findChild<QMessageBox*>("undo_failed"));
        QCOMPARE(server_.all(bob_).size(), 0);
        QVERIFY(!form.undoButton()->isEnabled());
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
        // Once the file is read the first batch is in flight: the cancel
        // follows at once, before its answer can come.
        QElapsedTimer waited;
        waited.start();
        while (form.progressDialog() && form.progressDialog()->labelText() != "Lines sent" &&
               waited.elapsed() < kServerWaitMs)
            QCoreApplication::processEvents();
        QCOMPARE(form.progressDialog()->labelText(), QString("Lines sent"));
        form.progressDialog()->cancel();  // the batch in flight still counts
        QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QMessageBox*>("import_result"), kServerWaitMs);
        QCOMPARE(form.findChild<QMessageBox*>("import_result")->text(),
                 QString("The import was cancelled.\n20 contacts of 45 lines were created."));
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
        QCOMPARE(exporter.result().rowCount(), 0);
    }
};

QTEST_MAIN(ImportTest)
#include "import_test.moc"
