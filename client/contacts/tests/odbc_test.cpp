// The ODBC source against unixODBC with the SQLite ODBC driver on a file of
// the test: the statement it builds per search, rows read into contacts
// through bound values, quoted table names, failures in the error log, the
// data-source list and dialog, the stored column assignment and its rebuild
// when the table changes.
#include "client/baselib/settings.h"
#include "client/contacts/odbc_data_source.h"
#include "client/contacts/whois_odbc.h"
#include "support/odbc_fixture.h"
#include "support/run_source.h"
#include "support/test_env.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using contacts_test::OdbcFixture;

namespace {

// The limit for one lookup to answer. It is generous because a driver has to be loaded and a
// database opened.
constexpr int kWaitMs = 30000;

// In group 2, the communications, the type repeats the field name, as in "fon" or "mobile". The
// other groups leave it empty. A default ContactFieldInfo stands for a column without an
// assignment.
ContactFieldInfo field(const QString& name, int group, const QString& kind = QString()) {
    ContactFieldInfo f;
    f.name = name;
    f.group = group;
    f.type = group == 2 ? name : QString();
    f.kind = kind;
    return f;
}

// last -> name, first -> first name, phone -> business phone, cell -> mobile,
// town -> business city; note unassigned.
ODBCAssignment peopleAssignment() {
    // The order of the entries is the order of the columns in the SELECT, which statement_data()
    // compares literally.
    return {{"last", field("contact_name", 1)},
            {"first", field("contact_firstname", 1)},
            {"phone", field("fon", 2, "business")},
            {"cell", field("mobile", 2, "business")},
            {"town", field("address_city", 3, "business")},
            {"note", ContactFieldInfo()}};
}

// Gives one line such as "fon=+49301234567", so that a missing or an additional communication
// shows in a single comparison.
QString comms(const ContactObject& c) {
    QStringList out;
    for (const auto& m : c.communications) out << m.type + '=' + m.number;
    return out.join(' ');
}

}  // namespace

// The database, the settings and the number forms are made once and shared by all tests; just the
// collected errors are emptied before each. Settings therefore outlast a test, and each one that
// reads them first calls configure().
class OdbcTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<OdbcFixture> odbc_;
    std::unique_ptr<QnvSettingsManager> settings_;
    // Filled by the error log callback of env_, each entry as the error class, a colon and the
    // text.
    QStringList errors_;
    contacts_test::TestEnv env_;

    // Writes every ODBC setting the lookups here depend on, so that nothing is left over from the
    // test before. A test that wants another dsn or a switched-off source has to write it after
    // this call, which sets "contacts" and 1.
    void configure(const QString& table, const ODBCAssignment& assignment, int toUpper = 0, int canonize = 0) {
        settings_->writeInt("odbc", "enable", 1);
        settings_->writeString("odbc", "dsn", "contacts");
        settings_->writeString("odbc", "table", table);
        settings_->writeInt("odbc", "to_upper", toUpper);
        settings_->writeInt("odbc", "canonize", canonize);
        settings_->writeBytes("odbc", "assignment", WhoIsODBC::assignmentBytes(assignment));
    }
    // Each call builds a new source, so settings written just before it take effect. The failure
    // text is fetched before the source goes out of scope, and a caller that passes no pointer
    // does without it.
    ContactObjectArray lookup(const WhoIsSearchCondList& conditions, QString* failure = nullptr) {
        WhoIsODBC source(settings_.get(), &env_);
        bool answered = false;
        ContactObjectArray found = contacts_test::runSource(source, conditions, kWaitMs, &answered);
        if (!answered) qWarning("the ODBC source did not answer");
        if (failure) *failure = source.failure();
        return found;
    }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        // A QSKIP in initTestCase() skips all tests of the class, so none of them needs its own
        // check for the driver.
        if (!OdbcFixture::available()) QSKIP("the SQLite ODBC driver or sqlite3 is not installed");
        odbc_ = std::make_unique<OdbcFixture>();
        // Quotes are doubled by the SQL rules: the stored name is O'Brien and the second table is
        // called my "contacts". The phone numbers are stored in different forms on purpose,
        // national, international and with separators, for numberSearch(). The table staff shares
        // the columns phone and last with people, in another order, for
        // changedTableKeepsAssignments().
        const QString error = odbc_->sql(
            "create table people(last text, first text, phone text, cell text, town text, note text);\n"
            "insert into people values('O''Brien', 'Pat', '+49301234567', '', 'Dublin', 'x');\n"
            "insert into people values('Miller', 'Ann', '+49401111', '+49171222', 'Hamburg', '');\n"
            "insert into people values('Obermann', 'Udo', '030999', '', '', '');\n"
            "insert into people values('Blank', 'Bo', '06221 123456', '', '', '');\n"
            "insert into people values('Joined', 'Jo', '062211234', '', '', '');\n"
            "insert into people values('Spaced', 'Sy', '+49 (711) 98-765', '', '', '');\n"
            "create table \"my \"\"contacts\"\"\"(last text, first text, phone text);\n"
            "insert into \"my \"\"contacts\"\"\" values('Quote', 'Table', '0815');\n"
            "create table staff(phone text, last text, city text);\n");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        settings_ = std::make_unique<QnvSettingsManager>(false);
        // The class goes in front of the text, so a test can check both at once with the prefix
        // "2:ODBC: ".
        env_.errorLog = [this](const QString& text, int errorClass) {
            errors_ << QString("%1:%2").arg(errorClass).arg(text);
        };
        // The client's number forms: canonical drops all but digits, the
        // international form of a national number begins with +49.
        ContactObject::setNumberForms(
            {[](const QString& n) {
                 // A plus is kept along with the digits: "+49 (711) 98-765" becomes "+4971198765".
                 // The second form then turns "0301234" into "+49301234" and leaves a number that
                 // begins with 00 or a plus as it is.
                 QString d;
                 for (QChar c : n)
                     if (c.isDigit() || c == '+') d += c;
                 return d;
             },
             [](const QString& n) { return n.startsWith('0') && !n.startsWith("00") ? "+49" + n.mid(1) : n; },
             nullptr});
    }
    // Runs before each data row too, so a count of one error means one in this very case.
    void init() { errors_.clear(); }
    // The forms were set through a static call and are not tied to this object, so they are taken
    // back by hand.
    void cleanupTestCase() { ContactObject::setNumberForms({}); }

    void statement_data() {
        QTest::addColumn<QStringList>("conditions");  // key=value pairs
        QTest::addColumn<QStringList>("assigned");    // columns kept of peopleAssignment()
        QTest::addColumn<int>("toUpper");
        QTest::addColumn<int>("canonize");
        // Chooses the second form of a number search, in which the separators are taken out of
        // both sides. "06221 123-456" is bound as "06221123456%" and the column is wrapped in
        // REPLACE calls, while a name condition in the same statement stays as it was.
        QTest::addColumn<bool>("withoutBlanks");
        QTest::addColumn<QString>("sql");
        // One value per question mark, in the order of the marks. The searched text appears here
        // and never in the SQL itself. Blanks in the expected SQL count as well, since the whole
        // string is compared.
        QTest::addColumn<QStringList>("values");
        const QStringList all{"last", "first", "phone", "cell", "town", "note"};
        // The column note has no assignment and is therefore missing from the SELECT. A name
        // condition covers both name columns, so the same value is bound twice.
        QTest::newRow("name over name and first name")
            << QStringList{"name=Mil"} << all << 0 << 0 << false
            << "SELECT \"last\", \"first\", \"phone\", \"cell\", \"town\" FROM \"people\" WHERE  (\"last\" LIKE ? OR "
               "\"first\" LIKE ?) "
            << QStringList{"Mil%", "Mil%"};
        QTest::newRow("number over fon and mobile")
            << QStringList{"number=0301"} << all << 0 << 0 << false
            << "SELECT \"last\", \"first\", \"phone\", \"cell\", \"town\" FROM \"people\" WHERE  (\"phone\" LIKE ? OR "
               "\"cell\" LIKE ?) "
            << QStringList{"0301%", "0301%"};
        // "030 / 1234" is first reduced to "0301234" and then brought into international form,
        // "+49301234", before the percent sign is added. With cell unassigned the group has one
        // column left.
        QTest::newRow("canonized number, only fon assigned")
            << QStringList{"number=030 / 1234"} << QStringList{"last", "phone"} << 0 << 1 << false
            << "SELECT \"last\", \"phone\" FROM \"people\" WHERE  (\"phone\" LIKE ?) " << QStringList{"+49301234%"};
        // Both sides are raised, the column by UPPER() and the value before it is bound. The
        // apostrophe needs no doubling, because the value is not part of the SQL text.
        QTest::newRow("upper case") << QStringList{"name=o'b"} << QStringList{"last"} << 1 << 0 << false
                                    << "SELECT \"last\" FROM \"people\" WHERE  (UPPER(\"last\") LIKE ?) "
                                    << QStringList{"O'B%"};
        // address_city sorts before name, so the group for town and its value come first although
        // the name was given first.
        QTest::newRow("groups in key order joined by AND")
            << QStringList{"name=M", "address_city=Ham"} << all << 0 << 0 << false
            << "SELECT \"last\", \"first\", \"phone\", \"cell\", \"town\" FROM \"people\" WHERE  (\"town\" LIKE ?)  "
               "AND  (\"last\" LIKE ? OR \"first\" LIKE ?) "
            << QStringList{"Ham%", "M%", "M%"};
        QTest::newRow("a key without a column leaves an empty group")
            << QStringList{"contact_company=A"} << QStringList{"last"} << 0 << 0 << false
            << "SELECT \"last\" FROM \"people\" WHERE  () " << QStringList{};
        // The second try of a number: both sides without blanks and separators.
        QTest::newRow("number without blanks")
            << QStringList{"number=06221 123-456", "name=B"} << QStringList{"last", "phone"} << 0 << 0 << true
            << "SELECT \"last\", \"phone\" FROM \"people\" WHERE  (\"last\" LIKE ?)  AND  "
               "(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(\"phone\", ' ', ''), '-', ''), '/', ''), '(', ''), ')', '') "
               "LIKE ?) "
            << QStringList{"B%", "06221123456%"};
    }
    void statement() {
        QFETCH(QStringList, conditions);
        QFETCH(QStringList, assigned);
        QFETCH(int, toUpper);
        QFETCH(int, canonize);
        QFETCH(bool, withoutBlanks);
        QFETCH(QString, sql);
        QFETCH(QStringList, values);
        WhoIsSearchCondList c;
        // The key is the part before the first equals sign and the value all that follows, so a
        // value could itself contain one.
        for (const QString& pair : conditions) c[pair.section('=', 0, 0)] = pair.section('=', 1);
        ODBCAssignment a;
        // A column that is not wanted keeps its place with an empty field record instead of being
        // dropped, which is how an unassigned column appears in a stored assignment too.
        for (const auto& entry : peopleAssignment())
            a.append({entry.first, assigned.contains(entry.first) ? entry.second : ContactFieldInfo()});
        {
            // The block ends the life of db before removeDatabase() is called. Qt wants no handle
            // to a connection left at that point and warns about one still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(WhoIsODBC::kDriver, "statement");
            db.setDatabaseName("contacts");
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QStringList bound;
            // The open connection's driver is passed in, since the quoting of names depends on it.
            // bound is filled by the call and is valid only after it.
            QCOMPARE(WhoIsODBC::statement(c, a, "people", toUpper, canonize, *db.driver(), bound, withoutBlanks), sql);
            QCOMPARE(bound, values);
            db.close();
        }
        QSqlDatabase::removeDatabase("statement");
    }

    void quotedNames() {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(WhoIsODBC::kDriver, "quote");
            db.setDatabaseName("contacts");
            QVERIFY(db.open());
            const QSqlDriver& d = *db.driver();
            // The inner quotes are doubled and one pair is put around the whole, so my "contacts"
            // stays a single table name.
            QCOMPARE(WhoIsODBC::quoted(d, "my \"contacts\"", true), QString("\"my \"\"contacts\"\"\""));
            // A name that begins with the quote is quoted as well, not taken as quoted already.
            QCOMPARE(WhoIsODBC::quoted(d, "\"people\" WHERE 1=1 --", true), QString("\"\"\"people\"\" WHERE 1=1 --\""));
            db.close();
        }
        QSqlDatabase::removeDatabase("quote");
    }

    void rowsBecomeContacts() {
        configure("people", peopleAssignment());
        // The apostrophe in the search text would end a literal in the SQL; as a bound value it
        // reaches the database unchanged.
        const ContactObjectArray found = lookup({{"name", "O'Bri"}});
        QCOMPARE(found.size(), 1);
        const ContactObject& c = found.first();
        QCOMPARE(c.name, QString("O'Brien"));
        QCOMPARE(c.firstname, QString("Pat"));
        QCOMPARE(c.source, QString("odbc"));
        QCOMPARE(c.notStored, 0);
        // The cell column of this row is empty and gives no communication, so there is no
        // "mobile=" entry.
        QCOMPARE(comms(c), QString("fon=+49301234567"));
        // The address exists because of the town alone; no other address column is assigned.
        QCOMPARE(c.addresses.size(), 1);
        QCOMPARE(c.addresses.first().city, QString("Dublin"));
        QVERIFY(errors_.isEmpty());
    }

    void numberSearch_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("canonize");
        QTest::addColumn<QStringList>("names");
        // Just Obermann's number is stored with 030 at the start. O'Brien's begins with +4930,
        // which is not found without the international form.
        QTest::newRow("as typed") << "030" << 0 << QStringList{"Obermann"};
        // "030 1234" becomes "+49301234", the beginning of O'Brien's +49301234567. Obermann's
        // 030999 does not begin with it.
        QTest::newRow("international form") << "030 1234" << 1 << QStringList{"O'Brien"};
        // Miller's number is in the cell column and his phone begins with +4940, so the match has
        // to come from the second number column.
        QTest::newRow("mobile column") << "+49171" << 0 << QStringList{"Miller"};
        // Stored with blanks and separators: found as stored, in one piece,
        // written otherwise or in international form.
        QTest::newRow("stored with blanks, searched as stored") << "06221 123456" << 0 << QStringList{"Blank"};
        // Searched as it stands this finds nothing, since the stored number has a blank after
        // 06221. The second try takes the blank out of the column and then matches.
        QTest::newRow("stored with blanks") << "06221123456" << 0 << QStringList{"Blank"};
        QTest::newRow("stored with blanks, searched with others") << "06221 123-456" << 0 << QStringList{"Blank"};
        // Needs both steps: the typed number becomes "+4971198765", and the stored "+49 (711)
        // 98-765" gives the same once blanks, brackets and the hyphen are taken out.
        QTest::newRow("stored international with blanks") << "0711 98765" << 1 << QStringList{"Spaced"};
        // A number found as it stands is the answer: the numbers without
        // blanks ("06221123456" would match too) are not searched.
        QTest::newRow("found as it stands") << "062211234" << 0 << QStringList{"Joined"};
        QTest::newRow("nothing either way") << "0999" << 0 << QStringList{};
    }
    void numberSearch() {
        QFETCH(QString, number);
        QFETCH(int, canonize);
        QFETCH(QStringList, names);
        // The assignment covers phone and cell, so each number is looked for in both columns.
        configure("people", peopleAssignment(), 0, canonize);
        QStringList got;
        for (const ContactObject& c : lookup({{"number", number}})) got << c.name;
        QCOMPARE(got, names);
    }

    void upperCase() {
        configure("people", peopleAssignment(), 1);
        QStringList got;
        // The value is bound as "O'B%" and compared with UPPER("last"), which gives O'BRIEN for
        // this row.
        for (const ContactObject& c : lookup({{"name", "o'b"}})) got << c.name;
        QCOMPARE(got, QStringList{"O'Brien"});
    }

    void quotedTable() {
        // This table has neither a cell nor a town column, so the assignment names just the
        // columns it uses. Selecting a column that does not exist would fail the statement.
        configure("my \"contacts\"", {{"last", field("contact_name", 1)}, {"phone", field("fon", 2, "business")}});
        const ContactObjectArray found = lookup({{"number", "08"}});
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().name, QString("Quote"));
        QVERIFY(errors_.isEmpty());
    }

    void failuresGoToTheErrorLog() {
        // Here the data source opens and the statement fails; further down the data source itself
        // cannot be opened. Both have to end in an empty result, a failure text and a single log
        // entry.
        configure("missing_table", peopleAssignment());
        QString failure;
        QVERIFY(lookup({{"name", "M"}}, &failure).isEmpty());
        QVERIFY(failure.contains("missing_table"));
        QCOMPARE(errors_.size(), 1);
        QVERIFY2(errors_.first().startsWith("2:ODBC: ") && errors_.first().contains("missing_table"),
                 qPrintable(errors_.first()));
        // init() does not run between the two halves of one test, so the first error is cleared by
        // hand.
        errors_.clear();
        configure("people", peopleAssignment());
        settings_->writeString("odbc", "dsn", "no_such_dsn");
        QVERIFY(lookup({{"name", "M"}}, &failure).isEmpty());
        QVERIFY(!failure.isEmpty());
        QCOMPARE(errors_.size(), 1);
        QVERIFY2(errors_.first().startsWith("2:ODBC: "), qPrintable(errors_.first()));
        // The source must not leave a connection behind under Qt's default name, where other code
        // using that name would pick it up.
        QVERIFY(!QSqlDatabase::contains(QSqlDatabase::defaultConnection));
    }

    // A data source kept on the server that is a connection string or a file
    // data source names a driver library itself: it is refused, logged, and
    // no library is loaded.
    void connectionStringsLoadNothing_data() {
        QTest::addColumn<QString>("dsn");  // %1 the library, %2 the database, %3 a file data source
        QTest::newRow("driver path") << "DRIVER=%1;DATABASE=%2;";
        QTest::newRow("driver in braces") << "DSN=contacts;DRIVER={%1};DATABASE=%2";
        QTest::newRow("server form") << "SERVER=x;DRIVER=%1;DATABASE=%2";
        QTest::newRow("file data source") << "%3";
    }
    void connectionStringsLoadNothing() {
        QFETCH(QString, dsn);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString library = dir.filePath("libprobe_odbc.so");
        // A copy of the working driver under a path of its own. It could be loaded if someone
        // tried, and its path would then be unmistakable among the mapped files.
        QVERIFY(QFile::copy(OdbcFixture::driverPath(), library));
        const QString fileDsn = dir.filePath("probe.dsn");
        QFile f(fileDsn);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file names an existing driver and database, so a refusal cannot be due to a broken
        // file.
        f.write(QString("[ODBC]\nDRIVER=%1\nDATABASE=%2\n").arg(library, odbc_->database()).toUtf8());
        f.close();
        configure("people", peopleAssignment());
        // Replaces all three placeholders in the fetched copy; a row that lacks one of them is not
        // affected by that call.
        settings_->writeString("odbc", "dsn",
                               dsn.replace("%1", library).replace("%2", odbc_->database()).replace("%3", fileDsn));
        QString failure;
        QVERIFY(lookup({{"name", "Mil"}}, &failure).isEmpty());
        // The text shows that the name was refused for its form. An error from the driver would
        // mean that the value had already been passed on.
        QVERIFY2(failure.contains("not a data source name"), qPrintable(failure));
        QCOMPARE(errors_.size(), 1);
        QVERIFY2(errors_.first().startsWith("2:ODBC: "), qPrintable(errors_.first()));
        // Linux lists here each file mapped into the process, shared libraries included. It is
        // read after the lookup, so a library loaded during the lookup and still mapped would
        // appear with its path.
        QFile maps("/proc/self/maps");
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains(library.toUtf8()));
        QVERIFY(!QSqlDatabase::contains(QSqlDatabase::defaultConnection));
    }

    void disabledOpensNothing() {
        configure("people", peopleAssignment());
        // A data source that cannot be opened serves as the detector: any attempt to open it would
        // leave an entry in errors_.
        settings_->writeString("odbc", "dsn", "no_such_dsn");
        settings_->writeInt("odbc", "enable", 0);
        QVERIFY(lookup({{"name", "M"}}).isEmpty());
        QVERIFY(errors_.isEmpty());
        QVERIFY(!QSqlDatabase::contains(QSqlDatabase::defaultConnection));
        settings_->writeInt("odbc", "enable", 1);
        // The source is switched on again and its dsn is still the bad one, so the empty error log
        // shows that a search without conditions does not open the data source either.
        QVERIFY(lookup({}).isEmpty());
        QVERIFY(errors_.isEmpty());
    }

    void dataSourceList() {
        ODBCDataSourceList list;
        QStringList names;
        // An empty name ends the walk through first() and next(), so it cannot stand for a data
        // source.
        for (QString n = list.first(ODBCDataSourceList::All); !n.isEmpty(); n = list.next()) names << n;
        QVERIFY2(names.contains("contacts"), qPrintable(names.join(',')));
        // The text comes from the last next() of the loop, the one that returned the empty name.
        // Reaching the end is reported in the same place as an error.
        QCOMPARE(list.errorText(), QString("No more DSNs to enumerate"));
        // 7 is not one of the known kinds. The list answers with an empty name right away, and the
        // error text and the code tell this from a list that has simply ended.
        QVERIFY(list.first(7).isEmpty());
        QCOMPARE(list.errorText(), QString("Unknown DSN type"));
        QCOMPARE(list.lastCode(), short(-1));
    }

    void dataSourceDialog() {
        ODBCDataSource dialog;
        const auto items = dialog.sourceList()->findItems("contacts", Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        // A data source alone is not enough, and at this point neither it nor a table has been
        // chosen.
        QVERIFY(!dialog.okButton()->isEnabled());
        // Choosing the data source fills the table list, which the loop below reads without
        // waiting.
        dialog.sourceList()->setCurrentItem(items.first());
        QStringList tables;
        for (int i = 0; i < dialog.tableList()->count(); ++i) tables << dialog.tableList()->item(i)->text();
        QVERIFY2(tables.contains("people") && tables.contains("staff"), qPrintable(tables.join(',')));
        dialog.tableList()->setCurrentItem(dialog.tableList()->findItems("staff", Qt::MatchExactly).first());
        QVERIFY(dialog.okButton()->isEnabled());
        QCOMPARE(dialog.dsn(), QString("contacts"));
        QCOMPARE(dialog.table(), QString("staff"));
    }

    void storedAssignmentForm() {
        // Qt 3 stream form, big-endian: count, then version 1, the column
        // (byte length and UTF-16), version 1 and the field record.
        const QByteArray bytes = WhoIsODBC::assignmentBytes({{"ab", field("fon", 2, "business")}});
        // The hex text reads 00000001 for the count, 00000001 for the version, 00000004 for the
        // length in bytes, 0061 0062 for "ab" and 00000001 for the version of the field record.
        // That makes 20 bytes.
        QCOMPARE(bytes.left(20).toHex(), QByteArray("0000000100000001000000040061006200000001"));
        // Reading stops at the end of the data even when the count says more.
        QByteArray truncated = bytes;
        // Byte 3 is the lowest byte of the big-endian count, so the count now says three while the
        // data holds one entry.
        truncated[3] = 3;
        const ODBCAssignment back = WhoIsODBC::assignmentFromBytes(truncated);
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.first().first, QString("ab"));
        QCOMPARE(back.first().second.name, QString("fon"));
        QCOMPARE(back.first().second.kind, QString("business"));
        QCOMPARE(back.first().second.group, 2);
        // No stored bytes at all give an empty assignment, as when nothing has been set up yet.
        QVERIFY(WhoIsODBC::assignmentFromBytes(QByteArray()).isEmpty());
    }

    void searchFields() {
        configure("people", {{"last", field("contact_name", 1)}, {"cell", field("mobile", 2, "business")}});
        QStringList keys;
        // The searchable fields follow from the stored assignment. The column assigned to "mobile"
        // is offered under the key "number", because a number search covers the communication
        // columns together.
        for (const auto& f : WhoIsODBCFactory(settings_.get()).fields()) keys << f.key + '/' + f.generic;
        QCOMPARE(keys, (QStringList{"contact_name/name", "number/number"}));
    }

    void changedTableKeepsAssignments() {
        // to_upper is set to 1 here so that the check further down can show that the change of
        // table leaves it alone.
        configure("people", peopleAssignment(), 1, 0);
        ODBCSettings dialog(settings_.get());
        QCOMPARE(dialog.sourceLabel()->text(), QString("contacts.people"));
        QVERIFY(dialog.setSource("contacts", "staff", true));
        // Only accept() stores the new table and the assignment rebuilt by setSource().
        dialog.accept();
        QCOMPARE(settings_->readString("odbc", "table"), QString("staff"));
        QCOMPARE(settings_->readInt("odbc", "to_upper"), 1);
        QStringList got;
        for (const auto& [column, info] : WhoIsODBC::storedAssignment(settings_.get())) got << column + '=' + info.name;
        // The rebuilt list has the columns of staff in their own order. phone and last keep their
        // fields because the names match, city is new and unassigned, and first, cell, town and
        // note are gone with the old table.
        QCOMPARE(got, (QStringList{"phone=fon", "last=contact_name", "city="}));
        // A data source that does not open leaves the settings as they were.
        QVERIFY(!dialog.setSource("no_such_dsn", "staff", true));
        // The failed call must not half replace the source: the dialog still names the table
        // chosen before it.
        QCOMPARE(dialog.table(), QString("staff"));
    }
};

QTEST_MAIN(OdbcTest)
#include "odbc_test.moc"
