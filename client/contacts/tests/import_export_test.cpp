// Contact export and import against a real nvsock with its contact
// application, each call watched on the wire: the export's sets of 10, the
// files it writes by a definition (compared with golden files), the import's
// batches of 20 that skip existing contacts, the undo's calls of 50 ids, a
// table of tricky texts from one user's export into another user's contacts,
// and the messages that end a run which the server breaks off.
#include "client/contacts/export_form.h"
#include "client/contacts/import_export.h"
#include "client/contacts/import_export_definition.h"
#include "client/contacts/import_form.h"
#include "client/baselib/translator.h"
#include "support/contact_server.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using contacts_test::kServerWaitMs;

namespace {

// The 25 contacts of anna: every fifth with a second business number, every
// third with a private one; a business address each.
ContactObjectArray seedContacts() {
    ContactObjectArray out;
    for (int i = 0; i < 25; ++i) {
        ContactObject c(1, QString());
        // Padded to two digits, Name00 to Name24, so sorting by name keeps the order of creation.
        c.name = QString("Name%1").arg(i, 2, 10, QChar('0'));
        c.firstname = QString("First%1").arg(i);
        c.company = i % 2 ? "Firm" : "";
        c.addCommunication(QString("0521 %1").arg(100000 + i), false, "fon", "business", "", 0, 0);
        // Same type and kind as the number above, so it becomes index 1, the field fon_business_1.
        // Contacts 0, 5, 10, 15 and 20 get one; 0 and 15 get a private number too.
        if (i % 5 == 0) c.addCommunication(QString("0171 %1").arg(200000 + i), false, "fon", "business", "", 0, 0);
        if (i % 3 == 0) c.addCommunication(QString("030 %1").arg(300000 + i), false, "fon", "private", "", 0, 0);
        ContactObject::Address a;
        a.street = QString("Weg %1").arg(i);
        a.city = "Bielefeld";
        a.kind = "business";
        c.addresses << a;
        out << c;
    }
    return out;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives a text that stands out in the comparison, where an empty
    // result could pass for an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// The contact's stored fields as one text, for comparing two users' copies.
QString fieldsOf(const ContactObject& c) {
    QStringList comms;
    for (const auto& m : c.communications) comms << m.type + '/' + m.kind + '/' + m.number;
    comms.sort();  // the file's columns keep the field order, not the contact's
    QStringList parts{c.name, c.firstname, c.middlename, c.title, c.company};
    parts += comms;
    // Addresses are not sorted, so their order counts in the comparison.
    for (const auto& a : c.addresses)
        parts << a.kind + '/' + a.street + '/' + a.zip + '/' + a.city + '/' + a.country + '/' + a.province;
    return parts.join(" | ");
}

}  // namespace

// One server serves the whole run with two users: anna owns the 25 seeded contacts that the
// exports read, and bob receives the imports and is emptied after each test. The forms get their
// address and session from the lambdas of endpoint(), so a test changes the user through sid_, or
// ends the session through validCalls_, while a form is in use. The forms' calls go through tap_,
// which records them for counts(). Definition and session are put back in init().
class ImportExportTest : public QObject {
    Q_OBJECT
private:
    // Declared before tap_, so it is destroyed after the recorder that talks to it.
    contacts_test::ContactServer server_;
    // A pointer, because the recorder needs the port, which is known once the server has started.
    std::unique_ptr<contacts_test::SoapTap> tap_;
    QString anna_, bob_;
    QTemporaryDir dir_;
    // Which session the forms send (tests switch it).
    QString sid_;
    // A member, so that it lives as long as it is installed; the texts compared below are its
    // English ones.
    QnvTranslator translator_;
    // Calls left before the forms' session turns invalid (-1: never).
    int validCalls_ = -1;

    WhoIsNorvia::Endpoint endpoint() {
        // The lambdas hold this, so a form must not outlive the test object.
        return {[this] { return tap_->url(); },
                [this] {
                    // With validCalls_ at 1 the first call gets sid_ and lowers the count to 0;
                    // from then on calls get the invalid id. A count of -1 passes both conditions
                    // by and stays as it is.
                    if (validCalls_ == 0) return QString("00000000000000000000000000000000");
                    if (validCalls_ > 0) --validCalls_;
                    return sid_;
                }};
    }

    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return QString();
        return path;
    }
    void useDefinition(const QByteArray& text) {
        // Empty text means no definition. It has to be set before the form gets its field list or
        // file, since fields are preselected and columns named from it.
        if (text.isEmpty()) ImportExportDefinition::global().reset();
        else QVERIFY(ImportExportDefinition::global().parse(writeFile("def.map", text)));
    }

    // Fetches the field information and runs one export to its end.
    void runExport(ExportForm& form, const QStringList& alsoSelect = {}) {
        form.getFieldInfo();
        // More than the seven plain contact fields: the field information is there. Selecting
        // earlier would miss the fields it brings.
        QTRY_VERIFY_WITH_TIMEOUT(form.fieldList()->count() > 7, kServerWaitMs);
        for (const QString& text : alsoSelect) {
            const auto items = form.fieldList()->findItems(text, Qt::MatchExactly);
            QVERIFY2(items.size() == 1, qPrintable(text));
            items[0]->setSelected(true);
        }
        form.startExport();
        // Finished is reached by a failed export too, as exportFaultEndsWithMessage() shows, so
        // callers check the rows or the file as well.
        QTRY_VERIFY_WITH_TIMEOUT(form.request() == ExportForm::Finished, kServerWaitMs);
    }

    // Runs an import of a file to its result box (closed here): the box's text.
    QString runImport(ImportForm& form, const QString& file) {
        form.setFile(file);
        // QVERIFY contains a plain return, which a function returning QString does not allow; the
        // lambda takes it. A failed check therefore leaves the lambda and not runImport().
        [&] { QVERIFY(form.startButton()->isEnabled()); }();
        form.import();
        QString text;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QMessageBox*>("import_result"), kServerWaitMs);
            auto* box = form.findChild<QMessageBox*>("import_result");
            text = box->text();
            QCOMPARE(form.runMode(), int(ImportForm::Idle));
            QVERIFY(!form.progressDialog());
            box->close();
            // The box has to be gone before the form runs again, or the next search would find
            // this one with its old text.
            QTRY_VERIFY_WITH_TIMEOUT(!form.findChild<QMessageBox*>("import_result"), kServerWaitMs);
        }();
        return text;
    }

    static QList<int> counts(const QList<contacts_test::SoapTap::Call>& calls, bool reply) {
        QList<int> out;
        for (const auto& c : calls) out << (reply ? c.replyItems : c.requestItems);
        return out;
    }

    // A file of n contacts for the import, with a header line.
    QString contactsFile(const QString& name, int n, const QString& prefix) {
        // The header consists of field keys, so the columns find their fields without a
        // definition. For Batch the first line is Batch0;Imp;0521 500000.
        QByteArray text = "contact_name;contact_firstname;fon_business\n";
        for (int i = 0; i < n; ++i) text += QString("%1%2;Imp;0521 %3\n").arg(prefix).arg(i).arg(500000 + i).toUtf8();
        return writeFile(name, text);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(translator_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&translator_);
        // start() returns the reason of a failure, empty when it worked. A check that fails in
        // this function makes Qt Test skip the tests.
        const QString error = server_.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        anna_ = server_.session("anna", "secret");
        bob_ = server_.session("bob", "bobpw");
        QVERIFY(!anna_.isEmpty() && !bob_.isEmpty());
        tap_ = std::make_unique<contacts_test::SoapTap>(server_.webPort());
        QString why;
        // Stored once for the run, so a test that adds contacts to anna has to remove them again.
        QCOMPARE(server_.store(anna_, seedContacts(), false, &why).size(), 25);
    }
    // Undoes what the tests change: the session, its count of calls and the process-wide
    // definition. Runs before each data row as well.
    void init() {
        tap_->clear();
        validCalls_ = -1;
        sid_ = anna_;
        ImportExportDefinition::global().reset();
    }
    // Also called after a failed test. Anna sees bob's public contacts too, so leftovers would
    // change the counts of both users.
    void cleanup() { server_.removeAll(bob_); }

    void exportInSetsOfTen() {
        ExportForm form(endpoint());
        runExport(form);
        QVERIFY(!form.progressDialog());
        // Without a definition nothing is preselected: no columns, yet every contact a row.
        QCOMPARE(form.resultTable()->topLevelItemCount(), 25);
        QCOMPARE(form.total(), 25);
        // A set of 5 does not end the export: the form asks until a reply comes without contacts,
        // counted as -1.
        QCOMPARE(counts(tap_->calls("contactExport", nullptr, "contacts"), true), (QList<int>{10, 10, 5, -1}));
        // Two business numbers at most, one private: offered are index 0 and 1, and 0.
        QStringList comms;
        for (const ContactFieldInfo& f : form.offeredFields())
            if (f.group == ContactFieldInfo::Communication) comms << f.indexedKey();
        comms.sort();
        QCOMPARE(comms, (QStringList{"fon_business", "fon_business_1", "fon_private"}));

        // Field information that answers while an export runs leaves the export alone.
        tap_->clear();
        form.getFieldInfo();
        form.startExport();
        QTRY_VERIFY_WITH_TIMEOUT(form.request() == ExportForm::Finished, kServerWaitMs);
        QCOMPARE(form.resultTable()->topLevelItemCount(), 25);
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
        // No seeded contact has a mobile number, so the third position has no field to fill it;
        // Company is selected although the definition gives it no position.
        QTest::newRow("pos mode with gaps")
            << QByteArray("#info:Pos\n#sep:;\n#mode:pos\n#header:1\ncontact_firstname=Vorname\ncontact_name=Name\n"
                          "mobile_business=Handy\nfon_business=Telefon\n")
            << QStringList{"Company"} << true << "export_pos.csv";
        QTest::newRow("<tab>") << QByteArray("#info:Tab\n#sep:<tab>\n#header:0\ncontact_name=Name\n"
                                             "address_street_business=Strasse\n")
                               << QStringList{} << true << "export_tab.csv";
        // Five of the 25 contacts have a second number; for the other 20 the last column has no
        // value. #header: is left out and so counts as set.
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
        if (!fieldNamesForDb) form.findChild<QCheckBox*>("fieldnames_for_db")->setChecked(false);
        runExport(form, alsoSelect);
        const QString out = dir_.filePath(golden);
        QVERIFY(form.saveTo(out));
        const QString goldenPath = NV_SOURCE_DIR "/client/contacts/tests/golden/" + golden;
        // Writes the new output over the golden file, after which the comparison cannot fail; look
        // over the changed files before keeping them. g is closed, and so flushed, at the end of
        // the block.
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

    void importInBatches() {
        sid_ = bob_;
        ImportForm form(endpoint());
        const QString file = contactsFile("45.csv", 45, "Batch");
        QCOMPARE(runImport(form, file), QString("45 contacts of 45 lines were created."));
        // 45 = 20 + 20 + 5; unlike the export, the import knows its size and sends no empty call
        // at the end.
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
        // created() and undoList() belong to the last run, so the 45 contacts of the first can no
        // longer be undone by this form.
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
        // Leaves the import's calls out, so that the undo's stand alone: 120 = 50 + 50 + 20.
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
            // The prefix picks these contacts out again among the seeded ones, and the text behind
            // it makes the name a unique key for the maps below.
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
        // Filled from what the server returns and not from the objects above, so a change made on
        // storing is on both sides of the comparison.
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
        // The exported file has a column fon_business_1, and the widget offers one number per kind
        // unless told otherwise. Set before the file is loaded, because the columns are assigned
        // then.
        importer.fieldAssignWidget()->setFieldTypeNumComm(2);
        runImport(importer, file);
        // Nothing is skipped as existing, so the seeded and the tricky contacts add up: 25 + 6 =
        // 31.
        QCOMPARE(importer.created(), 25 + tricky.size());
        QMap<QString, QString> got;
        for (const ContactObject& c : server_.all(bob_))
            if (c.name.startsWith("Tricky ")) got.insert(c.name, fieldsOf(c));
        QCOMPARE(got, expected);
        // cleanup() empties bob alone, so anna's six contacts are deleted here, to leave her with
        // the 25 that other tests rely on.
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
        // Byte fc is ü in Latin-1 and does not occur in UTF-8, so the file is recognised as not
        // UTF-8. Its third part has no line in the definition and so gets neither name nor field.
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

    void exportFaultEndsWithMessage() {
        tap_->allow(3);  // field info, start, first set; then the server is gone
        ExportForm form(endpoint());
        form.getFieldInfo();
        QTRY_VERIFY_WITH_TIMEOUT(form.fieldList()->count() > 7, kServerWaitMs);
        form.fieldList()->item(0)->setSelected(true);
        form.startExport();
        QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QMessageBox*>("export_failed"), kServerWaitMs);
        QVERIFY(!form.progressDialog());
        QCOMPARE(form.request(), int(ExportForm::Finished));
        QCOMPARE(form.resultTable()->topLevelItemCount(), 10);  // the first set stays
        QVERIFY(form.findChild<QMessageBox*>("export_failed")->text().contains("Socket"));
    }

    void importFaultEndsWithMessage() {
        sid_ = bob_;
        validCalls_ = 1;  // the first batch only
        ImportForm form(endpoint());
        form.setFile(contactsFile("fault.csv", 45, "Fault"));
        // Calls import() directly, because runImport() would wait for import_result, which a
        // failed run does not show.
        form.import();
        QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QMessageBox*>("import_failed"), kServerWaitMs);
        QVERIFY(!form.progressDialog());
        QCOMPARE(form.runMode(), int(ImportForm::Idle));
        QCOMPARE(form.undoList().size(), 20);  // what was created stays undoable
        QVERIFY(form.undoButton()->isEnabled());
        QVERIFY(!form.findChild<QMessageBox*>("import_result"));
        // The undo sends its calls with the same session, so it has to be valid again first.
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
        // Cancelled before the event loop runs again, so the first batch is on its way and the
        // second has not been sent: 20 of 45.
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
        // An export starts with a call that brings no contacts yet, so a cancel at this point
        // leaves no row.
        exporter.progressDialog()->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(exporter.request() == ExportForm::Finished, kServerWaitMs);
        QVERIFY(!exporter.progressDialog());
        QCOMPARE(exporter.resultTable()->topLevelItemCount(), 0);
    }

    // The window: its definitions, the separator and the preselected fields.
    void window() {
        QTemporaryDir data;
        // Read when the window looks for definitions, so it has to be set first; the temporary
        // folder keeps the user's own files out of the count.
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
        QCOMPARE(w.definitions()->count(), 3);
        QCOMPARE(w.definitions()->itemText(2), QString("No definition"));
        QCOMPARE(w.separators()->currentText(), QString(";"));
        QTRY_VERIFY_WITH_TIMEOUT(w.exportForm()->fieldList()->count() > 7, kServerWaitMs);
        QVERIFY(w.exportForm()->fieldList()->findItems("Name", Qt::MatchExactly)[0]->isSelected());

        const QString file = writeFile("own.txt", "Smith\t0521 1\n");
        w.importForm()->setFile(file);
        // Splits the loaded file again: with the tab, Smith and 0521 1 are two columns, and
        // without a header line their names come from the definition.
        w.mfSelected("Own");
        QCOMPARE(w.separators()->currentText(), QString("<tab>"));
        QVERIFY(!w.fieldNames()->isChecked());
        QCOMPARE(w.importForm()->fieldAssignWidget()->columns().size(), 2);
        QCOMPARE(w.importForm()->fieldAssignWidget()->columns()[1].first, QString("Tel"));
        QList<QListWidgetItem*> selected = w.exportForm()->fieldList()->selectedItems();
        QCOMPARE(selected.size(), 2);

        // Typing is enough: the text goes to the shared definition and the file is split again at
        // once.
        w.separators()->setEditText(",");
        QCOMPARE(ImportExportDefinition::global().separator(), QString(","));
        QCOMPARE(w.importForm()->fieldAssignWidget()->columns().size(), 1);  // no comma in the line
        w.fieldNames()->setChecked(true);
        QVERIFY(ImportExportDefinition::global().header());

        w.mfSelected("No definition");
        QCOMPARE(ImportExportDefinition::global().info(), QString());
        QCOMPARE(ImportExportDefinition::global().count(), 0);
        ImportExportDefinition::setProgramFolder(QString());
        qunsetenv("XDG_DATA_HOME");
    }
};

// Supplies main() with an application object. The moc include after it holds the code for
// Q_OBJECT, which is needed here because the class lives in a .cpp file.
QTEST_MAIN(ImportExportTest)
#include "import_export_test.moc"
