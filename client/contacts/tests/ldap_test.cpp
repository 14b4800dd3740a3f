// The LDAP source: the filter and the argument vector it builds, and real
// ldapsearch runs against a slapd of the test (names with umlauts, the
// attribute mapping, a bind whose password never shows in the process list,
// the size limit, a program that is missing or not ldapsearch, a directory
// that never answers).
#include "client/baselib/settings.h"
#include "client/contacts/whois_ldap.h"
#include "support/slapd_fixture.h"
#include "tools/testkit/ports.h"
#include "support/run_source.h"
#include "support/test_env.h"

#include <QApplication>
#include <QTcpServer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using contacts_test::SlapdFixture;

namespace {
// Joins the numbers in the order the source returned them, each as type/kind=number, for example
// "fon/private=0521 777". Numbers hold blanks themselves, so the result is fit for comparing, not
// for splitting again.
QString comms(const ContactObject& c) {
    QStringList out;
    for (const auto& m : c.communications) out << m.type + '/' + m.kind + '=' + m.number;
    return out.join(' ');
}
// A stand-in sealing: the stored form is marked, so a test sees it was sealed.
QString seal(const QString& plain) { return "sealed:" + plain; }
// The 7 is the length of "sealed:". Text without that mark opens as a null string, the case
// bindWithPassword() uses for a password stored in plain form.
QString open(const QString& stored) { return stored.startsWith("sealed:") ? stored.mid(7) : QString(); }
// The one text the source fills in.
class Texts : public QTranslator {
public:
    // A null string tells Qt that there is no translation, and tr() then returns the key itself.
    // So tr("no_answer") reads "no_answer" in these tests, while "exec_failed" gets a text whose
    // %1 takes the command line.
    QString translate(const char*, const char* key, const char*, int) const override {
        return QByteArray(key) == "exec_failed" ? "cannot run %1" : QString();
    }
    // The base class counts as empty until a translation file is loaded; these texts come from
    // code, so it has to be said here.
    bool isEmpty() const override { return false; }
};
}  // namespace

// One slapd, started in initTestCase(), serves all tests. Qt Test calls init() before each test
// function and each data row, which puts the connection settings back, so a test only writes what
// differs and then searches through run(). The sources are locals of the tests and are gone before
// settings_ and env_, to which they are given pointers.
class LdapTest : public QObject {
    Q_OBJECT
private:
    contacts_test::TestEnv env_;  // secrets sealed as "sealed:<text>"
    std::unique_ptr<QnvSettingsManager> settings_;
    SlapdFixture slapd_;
    // Start of this test's ports: slapd listens on base_ + 391, the silent server of
    // hungDirectory() on base_ + 392, and base_ + 393 is left without a listener for
    // unreachableServer().
    int base_ = 0;
    Texts texts_;

    // Writes the values between beginChange() and endChange(), so that they belong to one change.
    // Keys not named keep their value, which lets a test lay a few settings over those of
    // useSlapd().
    void set(const QMap<QString, QString>& values) {
        settings_->beginChange();
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            settings_->writeString("ldap", it.key(), it.value());
        settings_->endChange();
    }
    // The starting point of each test: an anonymous simple bind (-x) to the test's slapd. Keys not
    // listed, such as fields_number or path, stay as the last test left them; a test that sets
    // another key must either put it back or be sure that later tests don't mind.
    void useSlapd() {
        set({{"enable", "1"},
             {"host", "127.0.0.1"},
             {"port", QString::number(slapd_.port())},
             {"args", "-x"},
             {"base_dn", SlapdFixture::kBase},
             {"filter", "(objectclass=person)"},
             {"bind_dn", ""},
             {"pwd", ""}});
        setProgram("");
    }
    // The program set on this desktop (the local settings).
    void setProgram(const QString& path) { settings_->writeString("system", "ldapsearch", path); }
    // Takes the caller's source, so that a test can ask it for processId() while it runs or for
    // failure() afterwards. The 30 seconds are the wait for an answer, apart from the source's own
    // deadline.
    ContactObjectArray run(WhoIsLDAP& source, const WhoIsSearchCondList& conditions) {
        bool answered = false;
        const ContactObjectArray found = contacts_test::runSource(source, conditions, 30000, &answered);
        // QVERIFY returns without a value when it fails, which a function with a result can't do;
        // the lambda takes that return. The test is marked as failed, yet run() goes on and hands
        // back what was found.
        [&] { QVERIFY(answered); }();
        return found;
    }
    ContactObjectArray run(const WhoIsSearchCondList& conditions) {
        WhoIsLDAP source(settings_.get(), &env_);
        return run(source, conditions);
    }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        QCoreApplication::installTranslator(&texts_);
        settings_ = std::make_unique<QnvSettingsManager>(false);
        env_.open = open;
        env_.seal = seal;
        base_ = nvtest::free_port_base();
        // A skip in initTestCase() skips all test functions, also those that only build filters or
        // arguments and need no server.
        if (!SlapdFixture::available()) QSKIP("the LDAP tools are not installed");
        QByteArray entries = SlapdFixture::person("1", "Müller", "Jürgen",
                                                  "telephoneNumber: 0521 12345\nhomePhone: 0521 777\n"
                                                  "mobile: 0171 555\nfacsimileTelephoneNumber: 0521 999\n"
                                                  "mail: jm@example.org\n");
        // Has both o and companyName: directory() expects "Mil(l) Works" as the company, so
        // companyName goes before o. The next entry has only o, and there that value is used.
        entries += SlapdFixture::person("2", "Milla", "Anna", "o: Plain Org\ncompanyName: Mil(l) Works\n");
        entries += SlapdFixture::person("3", "Wong", "Mei", "o: Wong Org\nl: Berlin\ntelephoneNumber: 030 4711\n");
        entries += SlapdFixture::person("4", "Star*", "Ben", "l: Bonn\n");
        // The account bindWithPassword() and hungDirectory() bind with, as uid=9,dc=contact.
        entries += SlapdFixture::person("9", "Operator", "", "userPassword: s3cret\n");
        const QString error = slapd_.start(entries, base_ + 391);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void init() {
        // hungDirectory() lowers this deadline to 3 seconds; without the reset the tests after it
        // would run with the short one.
        WhoIsRequest::setSourceTimeout(30000);
        useSlapd();
    }

    void filters_data() {
        QTest::addColumn<QString>("global");
        QTest::addColumn<QStringList>("conditions");  // key=value
        QTest::addColumn<QString>("want");
        const QString p = "(objectclass=person)";
        // Three characters are matched at the start of a field (Mil*), the longer names in the
        // rows below anywhere in it (*Miller*, *Hans*). The global filter is joined with & only if
        // it is set.
        QTest::newRow("short name") << p << QStringList{"name=Mil"}
                                    << "(&(objectclass=person)(|(cn=Mil*)(givenName=Mil*)(sn=Mil*)(o=Mil*)))";
        QTest::newRow("long name") << "" << QStringList{"name=Miller"}
                                   << "(|(cn=*Miller*)(givenName=*Miller*)(sn=*Miller*)(o=*Miller*))";
        // A comma separates parts that must all match, each in a field of its own choice, so the
        // order of first and last name doesn't matter.
        QTest::newRow("two parts") << "" << QStringList{"name=Mil, Hans"}
                                   << "(&(|(cn=Mil*)(givenName=Mil*)(sn=Mil*)(o=Mil*))"
                                      "(|(cn=*Hans*)(givenName=*Hans*)(sn=*Hans*)(o=*Hans*)))";
        // Numbers are compared whole, without a wildcard, after the blank at the end is cut.
        QTest::newRow("exact number") << "" << QStringList{"number=0521 "}
                                      << "(|(telephoneNumber=0521)(homePhone=0521)(mobile=0521)"
                                         "(facsimileTelephoneNumber=0521)(fax=0521)(physicalDeliveryOfficeName=0521))";
        // Single fields match at the start. The l term comes out before sn although it was given
        // second.
        QTest::newRow("complex") << "" << QStringList{"sn=Mil", "l=Berlin"} << "(&(l=Berlin*)(sn=Mil*))";
        QTest::newRow("complex one field") << p << QStringList{"sn= Wong "} << "(&(objectclass=person)(sn=Wong*))";
        QTest::newRow("escaped") << "" << QStringList{"sn=a(b)*c\\d"} << "(sn=a\\28b\\29\\2ac\\5cd*)";
        // Left as typed, this value would close the cn term and open one for uid.
        QTest::newRow("escaped name") << "" << QStringList{"name=x)(uid=*"}
                                      << "(|(cn=*x\\29\\28uid=\\2a*)(givenName=*x\\29\\28uid=\\2a*)"
                                         "(sn=*x\\29\\28uid=\\2a*)(o=*x\\29\\28uid=\\2a*))";
    }
    void filters() {
        QFETCH(QString, global);
        QFETCH(QStringList, conditions);
        QFETCH(QString, want);
        set({{"filter", global}});
        WhoIsSearchCondList c;
        // Splits at the first equals sign only: "name=x)(uid=*" gives the key name and the value
        // "x)(uid=*".
        for (const QString& pair : conditions) c[pair.section('=', 0, 0)] = pair.section('=', 1);
        QCOMPARE(WhoIsLDAP::filter(settings_.get(), c), want);
        QCOMPARE(WhoIsLDAP::arguments(settings_.get(), c, QString()).last(), want);
    }

    void argumentVector_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("bind");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("want");  // all but the filter, joined by |
        QTest::newRow("host and port") << "dir.example"
                                       << "3389"
                                       << ""
                                       << "-x"
                                       << "ldapsearch|-L|-z|30|-H|ldap://dir.example:3389|-b|dc=contact|-x";
        // Without a host there is no -H at all, even with a port set. The two blanks between the
        // options yield no empty argument.
        QTest::newRow("no host") << ""
                                 << "389"
                                 << ""
                                 << "-x  -LLL"
                                 << "ldapsearch|-L|-z|30|-b|dc=contact|-x|-LLL";
        // An IPv6 address needs brackets in the URI, or its colons would be read as the start of a
        // port.
        QTest::newRow("ipv6, no port") << "::1"
                                       << ""
                                       << ""
                                       << ""
                                       << "ldapsearch|-L|-z|30|-H|ldap://[::1]|-b|dc=contact";
        QTest::newRow("bind") << "h"
                              << "1"
                              << "cn=a,dc=b"
                              << "-x"
                              << "ldapsearch|-L|-z|30|-H|ldap://h:1|-D|cn=a,dc=b|-y|/tmp/pw|-b|dc=contact|-x";
        // Options from the settings kept on the server: only those the
        // client knows, built again.
        QTest::newRow("unknown options left out")
            << "h"
            << "1"
            << ""
            << "-x -H ldap://evil -f /etc/passwd -o nettimeout=1 -Y EXTERNAL -z 5 -l x -ZZ"
            << "ldapsearch|-L|-z|30|-H|ldap://h:1|-b|dc=contact|-x|-z|5|-ZZ";
    }
    void argumentVector() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, bind);
        QFETCH(QString, args);
        QFETCH(QString, want);
        set({{"host", host}, {"port", port}, {"bind_dn", bind}, {"args", args}});
        QStringList got =
            WhoIsLDAP::arguments(settings_.get(), {{"name", "x"}}, bind.isEmpty() ? QString() : "/tmp/pw");
        // The filter comes last and is checked by filters(); the table leaves it out.
        got.removeLast();
        QCOMPARE(got.first(), QStandardPaths::findExecutable("ldapsearch"));
        // The resolved path differs between machines, so the plain name takes its place before the
        // comparison.
        got.first() = "ldapsearch";
        QCOMPARE(got.join('|'), want);
    }

    // The same searches through the real ldapsearch.
    void directory_data() {
        QTest::addColumn<QStringList>("conditions");
        QTest::addColumn<QStringList>("want");  // name,firstname,company sorted
        // ldapsearch prints values outside ASCII in base64, so this row also covers the decoding.
        QTest::newRow("umlaut name") << QStringList{"name=Müller"} << QStringList{"Müller,Jürgen,"};
        QTest::newRow("short name") << QStringList{"name=Mil"} << QStringList{"Milla,Anna,Mil(l) Works"};
        QTest::newRow("number") << QStringList{"number=0521 777"} << QStringList{"Müller,Jürgen,"};
        QTest::newRow("two parts") << QStringList{"name=Mei, Wong"} << QStringList{"Wong,Mei,Wong Org"};
        QTest::newRow("complex") << QStringList{"sn=Wo", "l=Berlin"} << QStringList{"Wong,Mei,Wong Org"};
        QTest::newRow("asterisk is literal") << QStringList{"sn=Star*"} << QStringList{"Star*,Ben,"};
        // The only value with "Mil(l" is a companyName, which is not among the fields a name
        // search looks in.
        QTest::newRow("parenthesis is literal") << QStringList{"name=Mil(l"} << QStringList{};
        QTest::newRow("nobody") << QStringList{"name=Nobody"} << QStringList{};
    }
    void directory() {
        QFETCH(QStringList, conditions);
        QFETCH(QStringList, want);
        WhoIsSearchCondList c;
        for (const QString& pair : conditions) c[pair.section('=', 0, 0)] = pair.section('=', 1);
        QStringList got;
        for (const ContactObject& contact : run(c)) {
            got << contact.name + ',' + contact.firstname + ',' + contact.company;
            QCOMPARE(contact.source, QString("ldap"));
            QCOMPARE(contact.notStored, 0);
        }
        // A directory promises no order of its entries.
        got.sort();
        QCOMPARE(got, want);
    }

    void attributeMapping() {
        set({{"fields_number", "telephoneNumber,homePhone,mobile,facsimileTelephoneNumber"}});
        const ContactObjectArray found = run({{"name", "Jürgen"}});
        QCOMPARE(found.size(), 1);
        // The address is reported, and first, although fields_number doesn't name mail; the
        // numbers follow in the order of that setting. homePhone becomes the private number.
        QCOMPARE(comms(found[0]), QString("email/business=jm@example.org fon/business=0521 12345 "
                                          "fon/private=0521 777 mobile/business=0171 555 fax/business=0521 999"));
    }

    void bindWithPassword() {
        set({{"bind_dn", "uid=9,dc=contact"}, {"pwd", seal("s3cret")}});
        QCOMPARE(run({{"name", "Wong"}}).size(), 1);
        set({{"pwd", "s3cret"}});  // stored before sealing: taken as it stands
        QCOMPARE(run({{"name", "Wong"}}).size(), 1);
        set({{"pwd", seal("wrong")}});
        // The count of 1 above would also come from an anonymous search; only the empty result for
        // a wrong password shows that the bind takes place.
        QCOMPARE(run({{"name", "Wong"}}).size(), 0);
    }

    // ldapsearch ends with exit code 4 at the size limit: the entry it
    // printed still counts.
    void sizeLimit() {
        set({{"args", "-x -z 1"}});
        // Both Müller and Milla match sn=M*. The -z 1 from the settings follows the built-in -z 30
        // and wins, so one entry arrives before the limit ends the search.
        QCOMPARE(run({{"sn", "M"}}).size(), 1);
    }

    void programs() {
        setProgram("/nonexistent/ldapsearch");
        ContactObjectArray found = run({{"name", "Wong"}});
        // A program that can't be started gives one contact that is no entry: its name carries the
        // message with the command line, and notStored is 2, where directory() sees 0 for real
        // entries.
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].notStored, 2);
        QVERIFY2(found[0].name.startsWith("cannot run /nonexistent/ldapsearch -L -z 30 "), qPrintable(found[0].name));
        setProgram("/bin/sh");
        QVERIFY(run({{"name", "Wong"}}).isEmpty());
        // The setting is a program, not a command line: with options in it there is neither a
        // result nor the error contact of the missing path above.
        setProgram("ldapsearch -x");
        QVERIFY(run({{"name", "Wong"}}).isEmpty());
        setProgram("/usr/bin/ldapsearch");
        QCOMPARE(run({{"name", "Wong"}}).size(), 1);
        setProgram("ldapsearch");
        QCOMPARE(run({{"name", "Wong"}}).size(), 1);
        // A program named in the settings kept on the server is never run:
        // the system's ldapsearch answers.
        setProgram("");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString script = dir.filePath("ldapsearch");
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // When run, the script leaves a file named after itself with ".ran" added, which is what
        // the check below looks for.
        f.write("#!/bin/sh\ntouch \"$0.ran\"\n");
        f.close();
        // Without the execute right the script could not run in any case, and the missing mark
        // would prove nothing.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        set({{"path", script}});
        QCOMPARE(run({{"name", "Wong"}}).size(), 1);
        QVERIFY(!QFile::exists(script + ".ran"));
        set({{"path", ""}, {"enable", "0"}});
        QVERIFY(run({{"name", "Wong"}}).isEmpty());
    }

    // A directory that accepts and never answers: the child is killed at the
    // deadline; while it runs the password is in a private file, not on its
    // command line, and the file is gone afterwards.
    void hungDirectory() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, static_cast<quint16>(base_ + 392)));
        set({{"port", QString::number(base_ + 392)}, {"bind_dn", "uid=9,dc=contact"}, {"pwd", seal("s3cret")}});
        // Well below the 30 seconds run() waits, so the source's own deadline ends the search; the
        // 10 second check below tells the two apart.
        WhoIsRequest::setSourceTimeout(3000);
        WhoIsLDAP source(settings_.get(), &env_);
        QString cmdline;
        QString file;
        // The child's command line once it has become ldapsearch (right
        // after the fork it is still a copy of this test program).
        QTimer look;
        // The timer fires because the event loop turns while run() waits. Short steps catch the
        // child soon after its start.
        look.setInterval(5);
        connect(&look, &QTimer::timeout, this, [&] {
            QFile f(QString("/proc/%1/cmdline").arg(source.processId()));
            // No process to read yet: the next tick tries again.
            if (!f.open(QIODevice::ReadOnly)) return;
            // The kernel separates the arguments with zero bytes; blanks make them searchable and
            // let split() find the word after -y.
            const QString seen = QString::fromUtf8(f.readAll()).replace(QChar(0), ' ');
            if (!seen.contains("ldapsearch")) return;
            look.stop();
            cmdline = seen;
            const QStringList words = cmdline.split(' ');
            const int y = words.indexOf("-y");
            if (y >= 0 && y + 1 < words.size()) file = words[y + 1];
        });
        look.start();
        QElapsedTimer t;
        t.start();
        const ContactObjectArray found = run(source, {{"name", "Wong"}});
        QVERIFY(found.isEmpty());
        QVERIFY(t.elapsed() < 10000);
        QVERIFY2(cmdline.contains("-y"), qPrintable(cmdline));
        QVERIFY(!cmdline.contains("s3cret"));
        // An empty name would let the next check pass without having looked at a password file.
        QVERIFY(!file.isEmpty());
        QVERIFY(!QFile::exists(file));
        QCOMPARE(source.failure(), WhoIsLDAP::tr("no_answer"));
    }

    // A server that cannot be reached: the source says so with ldapsearch's
    // own words; one that answers leaves no failure.
    void unreachableServer() {
        set({{"port", QString::number(base_ + 393)}});
        WhoIsLDAP dead(settings_.get(), &env_);
        QVERIFY(run(dead, {{"name", "Wong"}}).isEmpty());
        QVERIFY2(dead.failure().contains("Can't contact LDAP server"), qPrintable(dead.failure()));
        // Brings back slapd's port, so that the second source shows a failure text belongs to a
        // dead server and not to each search.
        useSlapd();
        WhoIsLDAP alive(settings_.get(), &env_);
        QCOMPARE(run(alive, {{"name", "Wong"}}).size(), 1);
        QCOMPARE(alive.failure(), QString());
    }
};

QTEST_MAIN(LdapTest)
#include "ldap_test.moc"
