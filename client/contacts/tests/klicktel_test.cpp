// The phone-directory source against the phone-directory server of
// platform/phonedir (a real TCP peer that records every line it reads): the
// cut-digit search, the result request, hidden entries, error lines, a
// dropped connection, queries while connecting, values with line breaks, a
// hung directory beside the ODBC source in one lookup.
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/contacts/whois_klicktel.h"
#include "client/contacts/whois_odbc.h"
#include "tools/testkit/ports.h"
#include "support/odbc_fixture.h"
#include "support/run_source.h"
#include "support/test_env.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QStringList errors;
QString digits(const QString& n) {
    QString out;
    for (QChar c : n)
        if (c.isDigit()) out += c;
    return out;
}
QJsonArray entry(const QString& first, const QString& last, const QString& area, const QString& no,
                 const QString& denied = "0") {
    return QJsonArray{first, last, area, no, "", "Main St", "5", "33602", "Bielefeld", denied};
}
}  // namespace

// A receiver of who-is reports: per report the names found, whether the
// request ended, and the sources named as failed.
class Reports : public QObject {
    Q_OBJECT
public:
    QStringList lines;
public slots:
    void whoIsResult(WhoIsRequest* r) {
        QStringList names;
        for (const ContactObject& c : r->results()) names << c.name;
        lines << QString("%1;%2;%3").arg(names.join(',')).arg(int(r->finished())).arg(r->failures().join(','));
    }
};

class KlickTelTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QnvSettingsManager> settings_;
    contacts_test::TestEnv env_;
    std::unique_ptr<WhoIsKlickTelFactory> factory_;
    QTemporaryDir dir_;
    QProcess server_;
    int port_ = 0;

    // The lines the server read since the last call ("<connection>:<line>").
    QStringList received() {
        QFile f(dir_.filePath("lines.log"));
        QStringList lines;
        if (f.open(QIODevice::ReadOnly)) lines = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
        f.close();
        f.remove();
        return lines;
    }
    // The phone numbers the queries sent.
    QStringList sentNumbers() {
        QStringList out;
        for (const QString& l : received())
            if (l.section(':', 1).startsWith("FIELD_Phone_No=")) out << l.section('=', 1);
        return out;
    }
    ContactObjectArray run(const WhoIsSearchCondList& c) {
        WhoIsKlickTel source(settings_.get());
        bool answered = false;
        const ContactObjectArray found = contacts_test::runSource(source, c, 10000, &answered);
        [&] { QVERIFY(answered); }();
        return found;
    }
    void setKlick(const QString& key, int value) { settings_->writeInt("klicktel", key, value); }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        settings_ = std::make_unique<QnvSettingsManager>(false);
        env_.errorLog = [](const QString& text, int cls) { errors << QString("%1 %2").arg(cls).arg(text); };
        env_.parameters = {{"contact:mobile_codes", "016,017"}};
        ContactObject::setNumberForms({digits, digits, nullptr});
        QJsonArray entries{entry("", "Firm", "0521", "1234"), entry("", "Seven", "0431", "123"),
                           entry("Hidden", "Person", "0521", "5555", "1")};
        for (int i = 0; i < 45; ++i)
            entries.append(entry(QString::number(i), "Meier", "030", QString::number(100 + i)));
        QJsonObject config{
            {"session", 42},
            {"entries", entries},
            {"errors",
             QJsonObject{{"Broken", "no such table"}, {"0999123456", "License expired"}, {"0888123456", "busy"}}},
            {"row_errors", QJsonObject{{"Firm", "row trouble"}}},
            {"drop", QJsonArray{"Drop"}},
            {"hang", QJsonArray{"Hang"}}};
        QFile f(dir_.filePath("config.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(config).toJson());
        f.close();
        port_ = nvtest::free_port_base() + 393;
        server_.start("python3", {QString(NV_SOURCE_DIR) + "/platform/phonedir/phonedir_server.py", "--config",
                                  f.fileName(), "--port", QString::number(port_), "--log", dir_.filePath("lines.log")});
        QVERIFY(server_.waitForStarted(10000));
        QVERIFY(server_.waitForReadyRead(20000));
        QVERIFY(server_.readAllStandardOutput().contains("listening"));
        settings_->writeString("klicktel", "host", "127.0.0.1");
        settings_->writeInt("klicktel", "port", port_);
        settings_->writeInt("klicktel", "enable", 1);
        factory_ = std::make_unique<WhoIsKlickTelFactory>(settings_.get(), &env_);
    }
    void cleanupTestCase() {
        factory_.reset();
        server_.terminate();
        if (!server_.waitForFinished(10000)) server_.kill();
        ContactObject::setNumberForms({});
    }
    void init() {
        setKlick("ddi_search", 1);
        received();
        errors.clear();
    }

    void cutDigits_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("ddi");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("found");  // name|image|numbers
        QTest::newRow("two digits cut") << "0521123456" << 1 << QStringList{"0521123456", "052112345$", "05211234$"}
                                        << QStringList{"Firm - 56|klicktel_ip|05211234,0521123456"};
        QTest::newRow("nine digits") << "043112345" << 1 << QStringList{"043112345", "04311234$", "0431123$"}
                                     << QStringList{"Seven - 043112345|klicktel|0431123,043112345"};
        QTest::newRow("whole number") << "05211234" << 1 << QStringList{"05211234"}
                                      << QStringList{"Firm|klicktel|05211234"};
        QTest::newRow("mobile") << "01711234567" << 1 << QStringList{"01711234567"} << QStringList{};
        QTest::newRow("no cut wanted") << "0521123456" << 0 << QStringList{"0521123456"} << QStringList{};
        QTest::newRow("code") << "#21" << 1 << QStringList{} << QStringList{};
        QTest::newRow("too short") << "12345" << 1 << QStringList{} << QStringList{};
        QTest::newRow("hidden owner") << "05215555" << 1 << QStringList{"05215555"} << QStringList{};
    }
    void cutDigits() {
        QFETCH(QString, number);
        QFETCH(int, ddi);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, found);
        setKlick("ddi_search", ddi);
        QStringList got;
        for (const ContactObject& c : run({{"number", number}})) {
            QStringList numbers;
            for (const auto& m : c.communications) numbers << m.number;
            const QString image =
                c.image.pixmap().toImage() == qnvImage("klicktel_ip.png").toImage() ? "klicktel_ip" : "klicktel";
            got << c.name + '|' + image + '|' + numbers.join(',');
        }
        QCOMPARE(got, found);
        QCOMPARE(sentNumbers(), sent);
    }

    void resultRequest() {
        const ContactObjectArray found = run({{"name", "Meier"}});
        QCOMPARE(found.size(), 31);
        const QStringList lines = received();
        QVERIFY(lines.filter(QRegularExpression(":END=30$")).size() == 1);
        QVERIFY(lines.filter("FIELD_Phone_No").isEmpty());
        QVERIFY(lines.filter("PARAM_PHONE_NO").isEmpty());
        // A hidden owner is shown for a name search.
        QCOMPARE(run({{"name", "Person"}}).size(), 1);
        // Complex mode: name and city, no phone line.
        QCOMPARE(run({{"name", "Firm"}, {"city", "Biele"}}).size(), 1);
        const QStringList complex = received();
        QVERIFY(complex.filter(":FIELD_Last_Name=Firm").size() == 1);
        QVERIFY(complex.filter(":FIELD_City=Biele").size() == 1);
    }

    void errorLines() {
        QVERIFY(run({{"name", "Broken"}}).isEmpty());
        QCOMPARE(errors, QStringList{"1 KlickTel: no such table"});
        errors.clear();
        QCOMPARE(run({{"name", "Firm"}}).size(), 1);  // the row error is logged, the rows kept
        QCOMPARE(errors, QStringList{"1 KlickTel: row trouble"});
        // In the hit count of a cut-digit query only licence errors are logged.
        errors.clear();
        QVERIFY(run({{"number", "0888123456"}}).isEmpty());
        QVERIFY(errors.isEmpty());
        QVERIFY(run({{"number", "0999123456"}}).isEmpty());
        QCOMPARE(errors, QStringList{"1 KlickTel: License expired"});
    }

    // Values with line breaks cannot add protocol lines.
    void lineBreaks() {
        run({{"name", "Mei\r\n.\r\nRESULTS"}, {"city", "X"}});
        const QStringList lines = received();
        QVERIFY2(lines.filter(QRegularExpression(":FIELD_Last_Name=Mei\\.RESULTS$")).size() == 1,
                 qPrintable(lines.join('\n')));
        QCOMPARE(lines.filter(QRegularExpression(":\\.$")).size(), 1);
    }

    // A dropped connection answers the running and the waiting queries; the
    // next query connects again.
    void droppedConnection() {
        WhoIsKlickTel first(settings_.get()), second(settings_.get());
        int answers = 0;
        for (WhoIsKlickTel* s : {&first, &second})
            connect(s, &WhoIs::result, this, [&](ContactObjectArray& a) { answers += a.isEmpty() ? 1 : 100; });
        first.query({{"name", "Drop"}});
        second.query({{"name", "Firm"}});
        QTRY_COMPARE_WITH_TIMEOUT(answers, 2, 10000);
        QCOMPARE(run({{"name", "Firm"}}).size(), 1);
    }

    // Queries made while the session connects wait for the greeting: one
    // connection serves them one after another.
    void queriesWhileConnecting() {
        settings_->writeInt("klicktel", "port", port_);  // a settings change: a new session
        received();
        WhoIsKlickTel a(settings_.get()), b(settings_.get());
        ContactObjectArray gotA, gotB;
        bool doneA = false, doneB = false;
        connect(&a, &WhoIs::result, this, [&](ContactObjectArray& r) { gotA = r, doneA = true; });
        connect(&b, &WhoIs::result, this, [&](ContactObjectArray& r) { gotB = r, doneB = true; });
        a.query({{"name", "Firm"}});
        b.query({{"name", "Seven"}});
        QTRY_VERIFY_WITH_TIMEOUT(doneA && doneB, 10000);
        QCOMPARE(gotA.size(), 1);
        QCOMPARE(gotB.size(), 1);
        QSet<QString> connections;
        for (const QString& l : received()) connections << l.section(':', 0, 0);
        QCOMPARE(connections.size(), 1);
        QCOMPARE(KlickTelSession::instance()->sessionNumber(), 42);
    }

    // A settings change drops the waiting queries with an empty answer.
    void settingsChange() {
        WhoIsKlickTel source(settings_.get());
        bool answered = false;
        connect(&source, &WhoIs::result, this, [&] { answered = true; });
        source.query({{"name", "Firm"}});
        setKlick("ddi_search", 0);
        QVERIFY(answered);
        setKlick("enable", 0);
        QVERIFY(run({{"name", "Firm"}}).isEmpty());
        setKlick("enable", 1);
    }

    void refusedConnection() {
        settings_->writeInt("klicktel", "port", port_ + 1);
        QVERIFY(run({{"name", "Firm"}}).isEmpty());
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].startsWith("2 "));
        settings_->writeInt("klicktel", "port", port_);
    }

    // A hostile directory (a fake peer: the client is what is attacked):
    // far more rows than were asked for, or a line without end. The rows
    // kept stay at those asked for; the endless line closes the connection
    // and the query is answered empty.
    void hostileDirectory_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("found");
        QByteArray rows = "5000\n.\n";
        for (int i = 0; i < 5000; ++i)
            rows += "A|Meier|030|" + QByteArray::number(1000 + i) + "||Main St|5|33602|Bielefeld|0\n";
        QTest::newRow("5,000 rows") << rows + ".\n" << KlickTelSession::kMaxEnd + 1;
        QTest::newRow("a line without end") << QByteArray(1024 * 1024, 'x') << 0;
    }
    void hostileDirectory() {
        QFETCH(QByteArray, answer);
        QFETCH(int, found);
        QTcpServer hostile;
        QVERIFY(hostile.listen(QHostAddress::LocalHost, 0));
        QPointer<QTcpSocket> peer;
        bool closedByClient = false, sent = false;
        connect(&hostile, &QTcpServer::newConnection, this, [&] {
            peer = hostile.nextPendingConnection();
            peer->write("7\n.\n");
            connect(peer, &QTcpSocket::disconnected, this, [&] { closedByClient = true; });
            connect(peer, &QTcpSocket::readyRead, this, [&] {
                // Everything at the end of the query's first block.
                if (peer->readAll().contains(".\n") && !sent) {
                    sent = true;
                    peer->write(answer);
                }
            });
        });
        settings_->writeInt("klicktel", "port", hostile.serverPort());
        QCOMPARE(run({{"name", "Meier"}}).size(), found);
        if (found == 0) QTRY_VERIFY_WITH_TIMEOUT(closedByClient, 10000);
        settings_->writeInt("klicktel", "port", port_);
    }

    // A lookup in the lookup tab's mode over a directory that hangs and the
    // ODBC source (unixODBC, SQLite): the ODBC answer is reported as it
    // comes, the directory is named when its deadline passes.
    void hungDirectoryBesideOdbc() {
        if (!contacts_test::OdbcFixture::available()) QSKIP("the SQLite ODBC driver or sqlite3 is not installed");
        contacts_test::OdbcFixture odbc;
        const QString error = odbc.sql(
            "create table people(last text, phone text);\n"
            "insert into people values('Hangar', '0521 77');\n");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        ContactFieldInfo last, phone;
        last.name = "contact_name";
        last.group = 1;
        phone.name = phone.type = "fon";
        phone.group = 2;
        phone.kind = "business";
        settings_->writeInt("odbc", "enable", 1);
        settings_->writeString("odbc", "dsn", "contacts");
        settings_->writeString("odbc", "table", "people");
        settings_->writeBytes("odbc", "assignment", WhoIsODBC::assignmentBytes({{"last", last}, {"phone", phone}}));

        // The directory's factory stays the test's: the registry gets one
        // that makes its sources on the test's session.
        struct Directory : WhoIsFactory {
            explicit Directory(QnvSettingsManager* s) : WhoIsFactory("klicktel", s) {}
            WhoIs* create() override { return new WhoIsKlickTel(settings()); }
            QString displayName() const override { return "Directory"; }
            QPixmap icon() const override { return QPixmap(); }
            QList<Field> fields() const override { return {}; }
            void setEnabled(bool) override {}
            bool isEnabled() const override { return true; }
        };
        WhoIsManager manager;
        WhoIsFactory::registerFactory(new Directory(settings_.get()));
        WhoIsFactory::registerFactory(new WhoIsODBCFactory(settings_.get(), &env_));
        const int deadline = WhoIsRequest::sourceTimeout();
        WhoIsRequest::setSourceTimeout(8000);
        const auto restore = qScopeGuard([&] {
            WhoIsRequest::setSourceTimeout(deadline);
            settings_->writeInt("odbc", "enable", 0);
            settings_->writeInt("klicktel", "port", port_);  // a new session: the hung one goes
        });
        Reports receiver;
        manager.query(&receiver, {{"name", "Hang"}}, {}, WhoIsRequest::Each);
        QTRY_VERIFY_WITH_TIMEOUT(!receiver.lines.isEmpty(), 15000);
        QCOMPARE(receiver.lines[0], QString("Hangar;0;"));  // before the deadline, nobody named yet
        QTRY_COMPARE_WITH_TIMEOUT(receiver.lines.size(), 2, 15000);
        QCOMPARE(receiver.lines[1], ";1;Directory: " + WhoIsRequest::tr("no_answer"));
    }
};

QTEST_MAIN(KlickTelTest)
#include "klicktel_test.moc"
