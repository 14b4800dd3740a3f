// Definition files (".map"), the records of contact text files, the fields
// the assignment widget offers, assignments made by dropping between its two
// lists, and the values a row puts into a contact.
#include "client/baselib/dd_list_box.h"
#include "client/contacts/field_assign.h"
#include "client/contacts/import_export_definition.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

// No server and no translator are involved, so display texts appear as raw keys such as
// kind_business. Tests with rows come in pairs: the _data function builds the table and its
// partner reads it with QFETCH, so column names and types in both must agree. Together the tests
// follow the way of an import: a text is split into fields, a column is assigned to a
// ContactFieldInfo, and ContactFieldAssign puts the value into a contact.
class FieldAssignTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

    // Returns the full path, or an empty one when the file could not be written. The file is
    // closed on return, so a reader that opens the path sees all bytes.
    QString write(const QString& name, const QByteArray& bytes) {
        QFile f(dir_.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return QString();
        return f.fileName();
    }

    // Drops item from of list source onto item to of list target.
    static void drop(DDListBox* source, int from, DDListBox* target, int to) {
        // visualItemRect() is in viewport coordinates; an item scrolled out of view would have its
        // centre outside the viewport that gets the events.
        target->scrollToItem(target->item(to));
        QMimeData* data = DDListBox::dragData(source, from);
        const QPointF pos(target->visualItemRect(target->item(to)).center());
        QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target->viewport(), &enter);
        QDropEvent event(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target->viewport(), &event);
        // No QDrag owns the data here and the events only borrow it, so it is freed after both are
        // handled.
        delete data;
    }

private slots:
    void definitionFiles_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("header");
        QTest::addColumn<QStringList>("lines");  // "line:key=column" of every assignment
        // Lines left out fall back to defaults: separator ;, mode key, header true.
        QTest::newRow("no #header: line") << QByteArray("#info:Plain\ncontact_name=Name\n") << ";"
                                          << "key" << true << QStringList{"0:contact_name=Name"};
        QTest::newRow("#header:0") << QByteArray("#info:x\n#header:0\n#sep:,\n") << ","
                                   << "key" << false << QStringList{};
        // Kept are contact_name with its empty column and fon_business; a=b=c, the comment, the
        // blank line and the line without = are dropped. The numbers count kept assignments, so
        // fon_business is 1 and not its place in the file.
        QTest::newRow("empty column, two =, comments")
            << QByteArray(
                   "#info:x\r\ncontact_name=\r\na=b=c\r\n# fon_business=Tel\r\n\r\nno assignment\r\n"
                   "fon_business=Tel\r\n")
            << ";"
            << "key" << true << QStringList{"0:contact_name=", "1:fon_business=Tel"};
        QTest::newRow("<tab> and pos") << QByteArray(
                                              "#info:Tab\n#sep:<tab>\n#mode:pos\n#header:1\n"
                                              "contact_name=Name\ncontact_firstname=Vorname\n")
                                       << "\t"
                                       << "pos" << true
                                       << QStringList{"0:contact_name=Name", "1:contact_firstname=Vorname"};
        // The byte df opens a two-byte UTF-8 sequence that e cannot continue, so the file is read
        // as Latin-1. The literals are split because \xdfe would be taken as one longer hex
        // escape.
        QTest::newRow("Latin-1 file") << QByteArray(
                                             "#info:Stra\xdf"
                                             "e\naddress_street_business=Stra\xdf"
                                             "e\n")
                                      << ";"
                                      << "key" << true
                                      << QStringList{QString::fromUtf8("0:address_street_business=Straße")};
    }
    void definitionFiles() {
        QFETCH(QByteArray, file);
        QFETCH(QString, separator);
        QFETCH(QString, mode);
        QFETCH(bool, header);
        QFETCH(QStringList, lines);
        const QString path = write("def.map", file);
        ImportExportDefinition def;
        // A value the file does not contain, to show that parse() starts from the defaults and not
        // from what was set before.
        def.setSeparator("|");
        QVERIFY(def.parse(path));
        QCOMPARE(def.separator(), separator);
        QCOMPARE(def.mode(), mode);
        QCOMPARE(def.header(), header);
        QStringList got;
        for (int n = 0; n < def.count(); ++n) {
            const QString key = def.fieldOfLine(n), column = def.columnOfLine(n);
            got << QString("%1:%2=%3").arg(n).arg(key, column);
            // Key, column and line lead to one another in both directions; this holds because no
            // key or column occurs twice within a row.
            QCOMPARE(def.lineOfField(key), n);
            QCOMPARE(def.lineOfColumn(column), n);
            QCOMPARE(def.fieldOfColumn(column), key);
            QCOMPARE(def.columnOfField(key), column);
        }
        QCOMPARE(got, lines);
        // Cuts the name out by hand: the six characters of #info: are skipped and the line feed
        // ends it, so for Plain it stands at 11 and 11 - 6 = 5 characters remain. The CR of the CR
        // LF row is removed.
        QCOMPARE(ImportExportDefinition::readInfo(path),
                 QString::fromLatin1(file.mid(6, file.indexOf('\n') - 6)).remove('\r'));
    }

    void unreadableDefinition() {
        ImportExportDefinition def;
        def.setSeparator(",");
        QVERIFY(!def.parse(dir_.filePath("missing.map")));
        QCOMPARE(def.separator(), QString(";"));  // the defaults stay in force
        QCOMPARE(ImportExportDefinition::readInfo(dir_.filePath("missing.map")), QString());
    }

    void definitionFolders() {
        QTemporaryDir data, program;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        ImportExportDefinition::setProgramFolder(program.path());
        QVERIFY(QDir().mkpath(data.filePath("Olvek/maps")));
        // outlookx.map lies in both folders with different names inside, which tells whose copy is
        // used; the other two exist once each.
        for (const auto& [path, info] :
             {std::pair{program.filePath("outlookx.map"), "program"}, std::pair{program.filePath("b.map"), "program b"},
              std::pair{data.filePath("Olvek/maps/outlookx.map"), "user"},
              std::pair{data.filePath("Olvek/maps/A.map"), "user A"}}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("#info:") + info + "\n");
        }
        QStringList got;
        for (const auto& [name, path] : ImportExportDefinition::definitionFiles())
            got << name + "=" + ImportExportDefinition::readInfo(path);
        // The user's outlookx.map hides the program's, and b.map between two files of the user
        // shows one list sorted by file name, not folder after folder.
        QCOMPARE(got, (QStringList{"A.map=user A", "b.map=program b", "outlookx.map=user"}));
        QCOMPARE(ImportExportDefinition::findFile("b.map"), program.filePath("b.map"));
        QCOMPARE(ImportExportDefinition::findFile("none.map"), QString());
        ImportExportDefinition::setProgramFolder(QString());
        qunsetenv("XDG_DATA_HOME");
    }

    void records_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QList<QStringList>>("records");
        // The ; before the line feed opens one more, empty part: four parts, not three.
        QTest::newRow("plain, empty parts kept") << "a;;b;\nc"
                                                 << ";" << QList<QStringList>{{"a", "", "b", ""}, {"c"}};
        QTest::newRow("quoted Smith") << "\"Smith\";x\r\n"
                                      << ";" << QList<QStringList>{{"Smith", "x"}};
        // Within quotes the separator and the line feed are text and a doubled quote stands for
        // one. The line feed after the closing quote ends the record, and the bare pair of quotes
        // is an empty part.
        QTest::newRow("separator, quotes and line feed inside")
            << "\"a;b\";\"say \"\"hi\"\"\";\"line 1\nline 2\"\n\"\";z"
            << ";" << QList<QStringList>{{"a;b", "say \"hi\"", "line 1\nline 2"}, {"", "z"}};
        QTest::newRow("CR LF inside quotes kept") << "\"x\r\ny\"\r\nnext"
                                                  << "," << QList<QStringList>{{"x\r\ny"}, {"next"}};
        // A quote counts as a delimiter only at the start of a part; after 5 it is an ordinary
        // character.
        QTest::newRow("tab, quote inside a bare field") << "O'Neil\t5\" disk\n"
                                                        << "\t" << QList<QStringList>{{"O'Neil", "5\" disk"}};
        QTest::newRow("two-character separator") << "a::b:c"
                                                 << "::" << QList<QStringList>{{"a", "b:c"}};
    }
    void records() {
        QFETCH(QString, text);
        QFETCH(QString, separator);
        QFETCH(QList<QStringList>, records);
        QList<QStringList> got;
        // readRecord() moves pos past the record and its line end, which is why the loop has no
        // step of its own. A final line end must not yield one more empty record.
        for (qsizetype pos = 0; pos < text.size();) got << contact_text::readRecord(text, pos, separator);
        QCOMPARE(got, records);
        QList<QStringList> all;
        for (const contact_text::Record& r : contact_text::readRecords(text, separator, false)) all << r.fields;
        QCOMPARE(all, records);
        QCOMPARE(contact_text::readRecords(text, separator, true).size(), records.size() - 1);
        // Written back field by field, each record reads as it was.
        QString written;
        // The text written may differ from the one read, for instance in its line ends, but the
        // parts must come back equal. quoted() is given the same separator as join(), since it
        // decides by it what needs quotes.
        for (const QStringList& r : records) {
            QStringList parts;
            for (const QString& f : r) parts << contact_text::quoted(f, separator);
            written += parts.join(separator) + '\n';
        }
        got.clear();
        for (qsizetype pos = 0; pos < written.size();) got << contact_text::readRecord(written, pos, separator);
        QCOMPARE(got, records);
    }

    void quoting() {
        QCOMPARE(contact_text::quoted("O'Neil", ";"), QString("O'Neil"));  // bare, as before
        QCOMPARE(contact_text::quoted(QString::fromUtf8("Müller €"), ";"), QString::fromUtf8("Müller €"));
        QCOMPARE(contact_text::quoted("a;b", ";"), QString("\"a;b\""));
        QCOMPARE(contact_text::quoted("a;b", "\t"), QString("a;b"));
        QCOMPARE(contact_text::quoted("5\" disk", ";"), QString("\"5\"\" disk\""));
        QCOMPARE(contact_text::quoted("x\ny", ","), QString("\"x\ny\""));
    }

    void decoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("encoding");  // recognised, "" when not
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("text");
        using contact_text::Found;
        const QString mueller = QString::fromUtf8("Müller €");
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xef\xbb\xbfM\xc3\xbcller \xe2\x82\xac") << "UTF-8"
                                        << int(Found::ByteOrderMark) << mueller;
        QTest::newRow("UTF-8") << QByteArray("M\xc3\xbcller \xe2\x82\xac") << "UTF-8" << int(Found::ValidUtf8)
                               << mueller;
        // The length is given because the bytes contain zeros, at which a plain literal would end:
        // 2 for the byte order mark and 8 characters of 2 bytes make 18.
        QTest::newRow("UTF-16LE with BOM") << QByteArray("\xff\xfeM\0\xfc\0l\0l\0e\0r\0 \0\xac\x20", 18) << "UTF-16LE"
                                           << int(Found::ByteOrderMark) << mueller;
        QTest::newRow("UTF-16BE with BOM") << QByteArray("\xfe\xff\0M\0\xfc\0l\0l\0e\0r\0 \x20\xac", 18) << "UTF-16BE"
                                           << int(Found::ByteOrderMark) << mueller;
        // Without the mark the zero bytes give it away: the high byte is 0 in seven of the eight
        // characters, € being the exception.
        QTest::newRow("UTF-16LE without BOM") << QByteArray("M\0\xfc\0l\0l\0e\0r\0 \0\xac\x20", 16) << "UTF-16LE"
                                              << int(Found::Utf16ZeroBytes) << mueller;
        // Not UTF-8: read as Windows-1252, whose quotes and dashes are no
        // control characters.
        QTest::newRow("Windows-1252") << QByteArray("\x80 \x84Nord\x93 \x96 M\xfcller") << ""
                                      << int(Found::NotRecognised) << QString::fromUtf8("€ „Nord“ – Müller");
        QTest::newRow("Latin-1") << QByteArray("M\xfcller \xa4") << "" << int(Found::NotRecognised)
                                 << QString::fromUtf8("Müller ¤");
    }

    void decoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, encoding);
        QFETCH(int, how);
        QFETCH(QString, text);
        const contact_text::Recognised found = contact_text::recognise(bytes);
        QCOMPARE(found.encoding, encoding);
        QCOMPARE(int(found.how), how);
        const QString decoded = contact_text::decode(bytes);
        QCOMPARE(decoded, text);
        QVERIFY(!contact_text::hasControlCharacters(decoded));
    }

    // A file read in the wrong encoding says so: invalid bytes, or the
    // control characters that Windows-1252's quotes become in Latin-1.
    void wrongEncoding() {
        QString text;
        QVERIFY(!contact_text::decodeAs("M\xfcller", "UTF-8", text));
        // Latin-1 has a character for every byte, so this cannot fail; 84 and 93 turn into control
        // characters, and the check below is what reveals the wrong choice.
        QVERIFY(contact_text::decodeAs("\x84Nord\x93", "ISO-8859-1", text));
        QVERIFY(contact_text::hasControlCharacters(text));
        QVERIFY(!contact_text::decodeAs("x", "no-such-encoding", text));
        for (const QString& name : contact_text::encodings())
            QVERIFY2(contact_text::decodeAs("abc", name, text), qPrintable(name));
    }

    void birthdays_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("stored");
        QTest::newRow("German date") << "24.12.1970"
                                     << "1970-12-24";
        // Day first: 1.2.1950 is the first of February.
        QTest::newRow("short day and month") << "1.2.1950"
                                             << "1950-02-01";
        QTest::newRow("ISO date with time") << "1970-12-24 00:00:00"
                                            << "1970-12-24";
        // A date that does not exist is kept as it was typed, neither dropped nor moved into
        // March.
        QTest::newRow("no such day") << "31.02.1970"
                                     << "31.02.1970";
        QTest::newRow("free text") << " spring 1970 "
                                   << "spring 1970";
        QTest::newRow("empty") << ""
                               << "";
    }

    void birthdays() {
        QFETCH(QString, value);
        QFETCH(QString, stored);
        QCOMPARE(ContactFieldAssign::birthdayText(value), stored);
    }

    void fieldTexts() {
        // The index counts from 0: 1 is the second number, written as _1 in the keys and as [2]
        // for the user.
        const ContactFieldInfo fon =
            ContactFieldInfo::make("fon", ContactFieldInfo::Communication, "fon", "business", 1);
        QCOMPARE(fon.key(), QString("fon_business"));
        QCOMPARE(fon.indexedKey(), QString("fon_business_1"));
        QCOMPARE(fon.persistentKey(), QString("2:fon_fon|business_1"));
        QCOMPARE(fon.displayText(), QString("fon (kind_business) [2]"));
        const ContactFieldInfo name = ContactFieldInfo::make("contact_name", ContactFieldInfo::Contact);
        QCOMPARE(name.indexedKey(), QString("contact_name"));
        QCOMPARE(name.displayText(), QString("contact_name"));
        QCOMPARE(ContactFieldInfo().displayText(), QString("---"));

        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            writeColumnAssignment(out, "Telefon", fon);
        }
        QDataStream in(bytes);
        QString column;
        ContactFieldInfo back;
        readColumnAssignment(in, column, back);
        QCOMPARE(column, QString("Telefon"));
        QCOMPARE(back.persistentKey(), fon.persistentKey());
        QCOMPARE(back.label, fon.label);
        QCOMPARE(in.status(), QDataStream::Ok);
        // Reading must use up exactly what was written, or assignments stored one after another
        // would run into each other.
        QVERIFY(in.atEnd());
    }

    void offeredFields() {
        FieldAssignWidget w;
        const int one = w.fieldList()->count();
        // Seven contact fields, twelve communications, twelve address fields and the entry for
        // none: 32.
        QCOMPARE(one, 7 + 12 + 12 + 1);
        QCOMPARE(w.fieldList()->item(one - 1)->text(), QString("---"));
        w.setFieldTypeNumComm(2);
        QCOMPARE(w.fieldList()->count(), one + 12);
        // After the index-0 communications come those of index 1.
        QCOMPARE(w.fieldList()->item(7 + 12)->text(), QString("fon (kind_business) [2]"));
        QCOMPARE(w.fieldByKey("fon_business_1").index, 1);
        QCOMPARE(w.fieldByKey("fon_business").index, 0);
        // Beyond the offered numbers: the field of the kind, for its value.
        QCOMPARE(w.fieldByKey("mobile_private_7").key(), QString("mobile_private"));
        // Plain contact fields have no numbered form, so unlike mobile_private_7 this finds
        // nothing and gives group 0.
        QCOMPARE(w.fieldByKey("contact_name_1").group, 0);
        QCOMPARE(w.fieldByKey("Telefon").group, 0);
        w.setFieldTypeNumAddr(3);
        // Three addresses are two more than the first, so 2 * 12 = 24 entries are added: 68.
        QCOMPARE(w.fieldList()->count(), one + 12 + 24);
    }

    void dropsBothWays() {
        FieldAssignWidget w;
        w.resize(900, 400);
        w.show();
        // The positions that drop() computes come from laid-out list items, so the window has to
        // be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.setColumns({{"Name", {}}, {"Tel", {}}}), 2);
        QCOMPARE(w.columnList()->item(1)->text(), QString("Tel (---)"));
        const int fonBusiness = 7;  // the first communication field
        QCOMPARE(w.fieldList()->item(fonBusiness)->text(), QString("fon (kind_business)"));
        drop(w.columnList(), 1, w.fieldList(), fonBusiness);  // a column onto a field
        QCOMPARE(w.columns()[1].second.indexedKey(), QString("fon_business"));
        QCOMPARE(w.columnList()->item(1)->text(), QString("Tel (fon (kind_business))"));
        QCOMPARE(w.columnList()->currentRow(), 1);
        drop(w.fieldList(), 0, w.columnList(), 0);  // a field onto a column
        QCOMPARE(w.columns()[0].second.indexedKey(), QString("contact_name"));
        QCOMPARE(w.columns()[1].second.indexedKey(), QString("fon_business"));
        drop(w.fieldList(), w.fieldList()->count() - 1, w.columnList(), 1);  // "---" removes it
        QCOMPARE(w.columns()[1].second.group, 0);
        // Column 0 holds contact_name, so a drop that was not ignored would give column 1 a group
        // other than 0.
        drop(w.columnList(), 0, w.columnList(), 1);  // within one list: nothing
        QCOMPARE(w.columns()[1].second.group, 0);
    }

    void assignValues() {
        FieldAssignWidget w;
        w.setFieldTypeNumAddr(2);
        ContactObject c(0, "norvia");
        ContactFieldAssign assign(c);
        const auto put = [&](const QString& key, const QString& value) {
            const ContactFieldInfo f = w.fieldByKey(key);
            // "nothing" is the one key that may be unknown; its field has group 0 and assign() has
            // to pass over it. QVERIFY2 returns from the lambda alone, so a value whose key fails
            // here is not assigned.
            QVERIFY2(f.group != 0 || key == "nothing", qPrintable(key));
            assign.assign(f, value);
        };
        put("contact_name", "Miller");
        put("contact_birthday", "1970-01-01");
        put("address_city_private", "Bonn");
        put("address_street_business", "First 1");
        put("address_street_business_1", "Second 2");  // the same business address: the later wins
        put("fon_business", "0521 1");
        put("fon_business", "");  // an empty number adds nothing
        put("email_private", "m@example.org");
        put("nothing", "x");
        put("contact_title", "");
        assign.flush();
        QCOMPARE(c.name, QString("Miller"));
        QCOMPARE(c.birthday, QString("1970-01-01"));
        // The number and the e-mail; the empty number and the unknown key add nothing.
        QCOMPARE(c.communications.size(), 2);
        QCOMPARE(c.communications[0].number, QString("0521 1"));
        QCOMPARE(c.communications[1].type + "/" + c.communications[1].kind, QString("email/private"));
        // Three address values make two addresses, one per kind, and their order is fixed by kind:
        // private came first but stands second.
        QCOMPARE(c.addresses.size(), 2);
        QCOMPARE(c.addresses[0].kind, QString("business"));  // business before private
        QCOMPARE(c.addresses[0].street, QString("Second 2"));
        QCOMPARE(c.addresses[1].city, QString("Bonn"));
    }
};

QTEST_MAIN(FieldAssignTest)
#include "field_assign_test.moc"
