// nvdesk as a program in a folder of its own beside a server folder
// ("../nvserver" with nvsock and nvmedia): one client per user, the private
// server of -s at the first free port base from 30000 (logged in as its
// administrator, stopped when the client quits; a new server folder gets the
// client's own administrator account), and the private server's
// process object with a server that ends by itself, is killed or ignores its
// stop event.
#include "client/link/nvsock_proc.h"
#include "client/link/tests/support/program_files.h"
#include "tools/testkit/ports.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

using client_test::place;
using client_test::writeFile;

constexpr int kWaitMs = 30000;

bool answers(int port) {
    QTcpSocket probe;
    probe.connectToHost("127.0.0.1", static_cast<quint16>(port));
    return probe.waitForConnected(1000);
}

// Ends every process whose program lies in the folder (a server left by a
// failed test or orphaned by a killed parent, and its nvmedia).
void endProcessesIn(const QString& folder) {
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const int id = pid.toInt(&number);
        if (!number || id == getpid()) continue;
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QByteArray program = cmdline.readAll().split('\0').value(0);
        if (program.startsWith(QFile::encodeName(folder) + '/')) ::kill(id, SIGKILL);
    }
}

const char* kUsers = R"(<?xml version="1.0"?>
<users>
<user><name>admin</name><password>adminpw</password><number>1</number><right name="admin">1</right><right name="phone">*</right></user>
</users>
)";

}  // namespace

class ProgramTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir root_{NV_BINARY_DIR "/client/app/programXXXXXX"};
    QString client_, server_;

    // The environment of a client whose settings and key lie in home.
    QProcessEnvironment environment(const QString& home = QString()) const {
        const QString h = home.isEmpty() ? root_.path() : home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", h + "/config");
        env.insert("XDG_DATA_HOME", h + "/data");
        env.insert("NV_RUNTIME_DIR", h + "/run");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    // nvdesk of the installation in home (home/client beside home/nvserver).
    void startClient(QProcess& p, const QStringList& args, const QString& home = QString()) {
        const QString h = home.isEmpty() ? root_.path() : home;
        p.setProcessEnvironment(environment(home));
        p.setWorkingDirectory(h);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(h + "/client/nvdesk", args);
    }
    // Lays out an installation in home: the client beside a server folder
    // with nvsock and nvmedia, and the client's settings naming the host.
    static bool install(const QString& home) {
        return QDir().mkpath(home + "/client") && QDir().mkpath(home + "/nvserver") &&
               QDir().mkpath(home + "/config/Olvek") &&
               place(NV_BINARY_DIR "/client/app/nvdesk", home + "/client/nvdesk") &&
               place(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng", home + "/client/nvdesk_en.lng") &&
               place(NV_BINARY_DIR "/server/nvsock/nvsock", home + "/nvserver/nvsock") &&
               place(NV_BINARY_DIR "/media/transport/nvmedia", home + "/nvserver/nvmedia") &&
               writeFile(home + "/nvserver/nvsock.ini", "[variant]\nnoui=1\n[device]\ninterface=serial,a,COM1\n") &&
               writeFile(home + "/config/Olvek/nvclient.conf", "server:host=127.0.0.1\n");
    }
    // `nvdesk --store-password` with the private server's administrator
    // password; what it printed to standard output into printed.
    int storePassword(QByteArray* printed = nullptr) {
        QProcess store;
        store.setProcessEnvironment(environment());
        store.start(client_ + "/nvdesk", {"--store-password"});
        if (!store.waitForStarted(kWaitMs)) return -1;
        store.write("adminpw\n");
        store.closeWriteChannel();
        if (!store.waitForFinished(kWaitMs)) return -1;
        if (printed) *printed = store.readAllStandardOutput();
        return store.exitCode();
    }
    static bool finish(QProcess& p) {
        if (p.state() == QProcess::NotRunning) return true;
        p.terminate();
        if (p.waitForFinished(kWaitMs)) return true;
        p.kill();
        p.waitForFinished(kWaitMs);
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY(root_.isValid());
        client_ = root_.path() + "/client";
        server_ = root_.path() + "/nvserver";
        QVERIFY(install(root_.path()));
        QVERIFY(writeFile(server_ + "/users.xml", kUsers));
        // The private server's administrator password, sealed as the client
        // keeps it, with nothing printed.
        QByteArray printed;
        QCOMPARE(storePassword(&printed), 0);
        QVERIFY2(printed.isEmpty(), printed.constData());
    }

    void cleanup() { endProcessesIn(root_.path()); }

    // A second client of the user finds the command socket taken and ends with 0.
    void secondInstanceExitsZero() {
        QProcess first;
        startClient(first, {"-S", "-o"});
        QVERIFY(first.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(root_.path() + "/run/nvphone"), kWaitMs);
        QProcess second;
        startClient(second, {"-o"});
        QVERIFY(second.waitForFinished(kWaitMs));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second.readAll().contains("The Norvia Client is running already."), "no message");
        QVERIFY(first.state() == QProcess::Running);
        QVERIFY(finish(first));
        QCOMPARE(first.exitCode(), 0);
    }

    // A first start (no server host) stores the defaults of the group server
    // and opens the preferences, unless -o; -i shows how to bring the client back.
    void firstStart() {
        for (bool noPreferences : {false, true}) {
            QFile::remove(root_.path() + "/config/Olvek/nvclient.conf");
            QProcess desk;
            startClient(desk, noPreferences ? QStringList{"-S", "-o", "-i"} : QStringList{"-S"});
            QVERIFY(desk.waitForStarted(kWaitMs));
            QByteArray output;
            QTRY_VERIFY_WITH_TIMEOUT(
                (output += desk.readAll()).contains("nvsock_connection::connect_to_nvsock: 127.0.0.1"), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(root_.path() + "/config/Olvek/nvclient.conf"), kWaitMs);
            QVERIFY(finish(desk));
            output += desk.readAll();
            QCOMPARE(output.contains("ClientWidget: preferences"), !noPreferences);
            QFile conf(root_.path() + "/config/Olvek/nvclient.conf");
            QVERIFY(conf.open(QIODevice::ReadOnly));
            const QByteArray text = conf.readAll();
            QVERIFY2(text.contains("server:host=127.0.0.1\n") && text.contains("server:user=admin\n"),
                     text.constData());
        }
        // Back to the folder's settings for the private server.
        QVERIFY(writeFile(root_.path() + "/config/Olvek/nvclient.conf", "server:host=127.0.0.1\n"));
        QCOMPARE(storePassword(), 0);
    }

    // -s: 30000 is taken (a listener here), the server runs at the next free
    // base, the client logs in as its administrator; quitting stops it.
    void privateServerAtTheFirstFreeBase() {
        QTcpServer busy;
        busy.listen(QHostAddress::LocalHost, 30080);  // when it fails someone else holds it: busy all the same
        // The first base above the taken one whose four ports a listener can
        // take now; a test running beside this one may take one of its ports
        // before the client looks, which only moves the client further up.
        const int firstFree = findFreePortBase({81, 80, 10, 1}, 31000, 50000, 1000);
        QVERIFY(firstFree > 0);
        QElapsedTimer started;
        started.start();
        QProcess desk;
        startClient(desk, {"-S", "-s", "-o"});
        QVERIFY(desk.waitForStarted(kWaitMs));
        QByteArray output;
        const QRegularExpression usedLine("using portbase (\\d+)\n");
        QRegularExpressionMatch used;
        QTRY_VERIFY_WITH_TIMEOUT((used = usedLine.match(QString::fromLatin1(output += desk.readAll()))).hasMatch(),
                                 kWaitMs);
        const int expected = used.captured(1).toInt();
        QVERIFY2(expected >= firstFree && expected % 1000 == 0, output.constData());
        QTRY_VERIFY2_WITH_TIMEOUT((output += desk.readAll()).contains("connected to Norvia Server 3.3.20 as admin"),
                                  output.right(3000).constData(), kWaitMs);
        qInfo() << "nvdesk -s to its first login:" << started.elapsed() << "ms (with the first login's 5000 ms delay)";
        QVERIFY(answers(expected + 81));
        QVERIFY(QFile::exists(root_.path() + "/run/nvsocksastopevent." + QByteArray::number(expected) + ".event"));
        QVERIFY(finish(desk));
        output += desk.readAll();
        QVERIFY2(desk.exitCode() == 0, output.right(6000).constData());
        QTRY_VERIFY_WITH_TIMEOUT(!answers(expected + 81), kWaitMs);
    }

    // -s with a new server folder (no users.xml) and no password stored: the
    // client makes the administrator's account (only the password's hash in
    // the file, the password sealed in its settings) and logs in, at once
    // and at the next start.
    void privateServerAccountMade() {
        const QString home = root_.path() + "/fresh";
        QVERIFY(install(home));
        for (int run = 0; run < 2; ++run) {
            QProcess desk;
            startClient(desk, {"-S", "-s", "-o"}, home);
            QVERIFY(desk.waitForStarted(kWaitMs));
            QByteArray output;
            QTRY_VERIFY2_WITH_TIMEOUT((output += desk.readAll()).contains("connected to Norvia Server 3.3.20 as admin"),
                                      output.right(3000).constData(), kWaitMs);
            QVERIFY(finish(desk));
            QFile users(home + "/nvserver/users.xml");
            QVERIFY(users.open(QIODevice::ReadOnly));
            const QByteArray text = users.readAll();
            QVERIFY2(text.contains("<name>admin</name>") && text.contains("<password_hash>$argon2") &&
                         !text.contains("<password>"),
                     text.constData());
            QFile conf(home + "/config/Olvek/nvclient.conf");
            QVERIFY(conf.open(QIODevice::ReadOnly));
            const QByteArray settings = conf.readAll();
            QVERIFY2(QRegularExpression("server:local_password=[A-Za-z0-9+/=]{40,}\n")
                         .match(QString::fromLatin1(settings))
                         .hasMatch(),
                     settings.constData());
        }
    }

    // The process object: a server asked to stop ends "ok", one killed
    // reports an error; one that ignores its stop event is terminated, and
    // killed when it ignores that too. The client's own folder stays.
    void serverProcessEnds() {
        qputenv("NV_RUNTIME_DIR", (root_.path() + "/run").toUtf8());
        const int base = nvtest::free_port_base();
        QVERIFY(base > 0);
        const QString cwd = QDir::currentPath();
        {
            nvsock_proc proc(server_, base);
            QSignalSpy ok(&proc, &nvsock_proc::processExitOk), error(&proc, &nvsock_proc::processExitError);
            QVERIFY(proc.startup());
            QCOMPARE(proc.arguments(), (QStringList{"-d", "-e", "-b", QString::number(base)}));
            QCOMPARE(QDir::currentPath(), cwd);
            QTRY_VERIFY_WITH_TIMEOUT(answers(base + 81), kWaitMs);
            QVERIFY(proc.shutdown());
            QVERIFY(proc.shutdown());  // a second time changes nothing
            QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 1, kWaitMs);
            QCOMPARE(error.count(), 0);
        }
        {
            nvsock_proc proc(server_, base);
            QSignalSpy error(&proc, &nvsock_proc::processExitError);
            QVERIFY(proc.startup());
            QTRY_VERIFY_WITH_TIMEOUT(answers(base + 81), kWaitMs);
            ::kill(static_cast<pid_t>(proc.processId()), SIGKILL);
            QTRY_COMPARE_WITH_TIMEOUT(error.count(), 1, kWaitMs);
        }
        // A "server" that ignores the event and SIGTERM.
        QTemporaryDir stubborn;
        QVERIFY(writeFile(stubborn.path() + "/nvsock",
                          "#!/bin/sh\ntrap '' TERM\necho started\nwhile :; do read -r line || sleep 1; done\n"));
        QVERIFY(QFile::setPermissions(stubborn.path() + "/nvsock", QFile::ReadOwner | QFile::ExeOwner));
        nvsock_proc proc(stubborn.path(), base);
        proc.setDeadlines({300, 300});
        QSignalSpy ok(&proc, &nvsock_proc::processExitOk);
        QVERIFY(proc.startup());
        proc.shutdown();
        QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 1, kWaitMs);
        QCOMPARE(proc.exitStatus(), QProcess::CrashExit);
    }
};

QTEST_MAIN(ProgramTest)
#include "program_test.moc"
