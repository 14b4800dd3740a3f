// `nvdesk --dde` as a process against the client's command socket, and the
// client taking "System" commands.
#include "client/baselib/dde_server.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

constexpr int kWaitMs = 30000;
const QString kNvdesk = QStringLiteral(NV_BINARY_DIR "/client/app/nvdesk");

// Runs `nvdesk --dde <topic> <command>` while the test's event loop keeps
// serving the socket; its exit code, or -1 after the time-out (and what it
// wrote to standard error into errors), in the environment env.
int send(const QString& topic, const QString& command, QByteArray* errors = nullptr,
         const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess sender;
    sender.setProcessEnvironment(env);
    sender.start(kNvdesk, {"--dde", topic, command});
    if (!sender.waitForStarted(kWaitMs)) return -1;
    QElapsedTimer waited;
    waited.start();
    while (sender.state() != QProcess::NotRunning && waited.elapsed() < kWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        sender.waitForFinished(20);
    }
    if (sender.state() != QProcess::NotRunning) {
        sender.kill();
        sender.waitForFinished(kWaitMs);
        return -1;
    }
    if (errors) *errors = sender.readAllStandardError();
    return sender.exitStatus() == QProcess::NormalExit ? sender.exitCode() : -1;
}

}  // namespace

class DdeProgramTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir runtime_;
    QString socket_;

private slots:
    void initTestCase() {
        qputenv("NV_RUNTIME_DIR", (runtime_.path() + "/run").toUtf8());
        // The clients read their settings (and find no server) here.
        qputenv("XDG_CONFIG_HOME", (runtime_.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (runtime_.path() + "/data").toUtf8());
        socket_ = runtime_.path() + "/run/nvphone";
    }

    void exitCodes() {
        QCOMPARE(send("System", "dial,1"), 2);  // nobody listens
        DdeServer server("nvphone");
        QVERIFY(server.isListening());
        QStringList seen;
        server.addTopic(
            [&](const QString& text) {
                seen << text;
                return text.startsWith("dial") ? 1 : 0;
            },
            "System");
        QCOMPARE(send("System", "dial,0521123456"), 0);
        QCOMPARE(send("System", "refused"), 1);
        QCOMPARE(send("Unknown", "dial,1"), 1);
        // Nothing to dial in it, or longer than the PBX takes: refused with
        // the reason, never sent.
        for (const QString& bad : {QString("dial,abc"), QString("dial,!"), "dial," + QString(32, '1')}) {
            QByteArray errors;
            QCOMPARE(send("System", bad, &errors), 1);
            QVERIFY2(errors.contains("not dialled"), errors.constData());
        }
        QCOMPARE(send("System", "dial," + QString(31, '1')), 0);
        QCOMPARE(seen, QStringList({"dial,0521123456", "refused", "dial," + QString(31, '1')}));
        // The client's reason for refusing reaches the sender.
        server.addTopic([](const QString&, QString& why) { return why = "busy", 0; }, "Reason");
        QByteArray errors;
        QCOMPARE(send("Reason", "dial,7", &errors), 1);
        QCOMPARE(errors, QByteArray("nvdesk: the client refused \"dial,7\": busy\n"));
    }

    // The reasons come in the user's language.
    void germanReasons() {
        QProcessEnvironment german = QProcessEnvironment::systemEnvironment();
        german.insert("LC_ALL", "de_DE.UTF-8");
        german.insert("LANGUAGE", "de");
        QByteArray errors;
        QCOMPARE(send("System", "dial,abc", &errors, german), 1);
        QCOMPARE(QString::fromUtf8(errors),
                 QString::fromUtf8("nvdesk: nicht gewählt: \"abc\" enthält keine wählbare Nummer\n"));
        QCOMPARE(send("System", "dial,1", &errors, german), 2);
        QCOMPARE(QString::fromUtf8(errors), QString::fromUtf8("nvdesk: es läuft kein Client\n"));
    }

    // The client takes "System" commands; a socket left by a
    // killed client is replaced by the next one, a live one is not.
    void clientTakesCommandsAndLeftSocketsAreReplaced() {
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(kNvdesk, {"-S", "-o"});
        QVERIFY(client.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket_), kWaitMs);
        QCOMPARE(send("System", "dial,0521123456"), 0);
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += client.readAll()).contains("ddeSystemTopic: dial,0521123456"), kWaitMs);
        {
            DdeServer second("nvphone");
            QVERIFY(!second.isListening());  // the live client keeps its socket
        }
        // A second dial within the dial lock's 10 s is refused, with the reason.
        QByteArray errors;
        QCOMPARE(send("System", "dial,2", &errors), 1);
        QVERIFY2(errors.contains("\"dial,2\": a dial is under way"), errors.constData());

        ::kill(static_cast<pid_t>(client.processId()), SIGKILL);
        QVERIFY(client.waitForFinished(kWaitMs));
        QVERIFY(QFileInfo::exists(socket_));  // left behind
        QCOMPARE(send("System", "dial,3"), 2);
        DdeServer next("nvphone");
        QVERIFY2(next.isListening(), qPrintable(next.errorString()));
        next.addTopic([](const QString&) { return 1; }, "System");
        QCOMPARE(send("System", "dial,4"), 0);
    }

    // A client that does not answer (stopped here) gets the command late:
    // nvdesk --dde gives up after 10 s with "not taken" (1), and the client
    // does not run it when it resumes; it takes the next command as before.
    void notTakenIsNotRunWhenTheClientResumes() {
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(kNvdesk, {"-S", "-o"});
        QVERIFY(client.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket_), kWaitMs);
        QCOMPARE(send("System", "dial,1"), 0);
        const auto pid = static_cast<pid_t>(client.processId());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        const int late = send("System", "dial,5");
        ::kill(pid, SIGCONT);
        QCOMPARE(late, 1);
        // The first dial's lock (10 s) has run out while the sender waited;
        // the resumed client may still be on its way to the lock's timer
        // (a busy machine), so a dial refused as locked is asked again.
        QByteArray errors;
        QElapsedTimer asked;
        asked.start();
        int taken = send("System", "dial,6", &errors);
        while (taken == 1 && errors.contains("a dial is under way") && asked.elapsed() < kWaitMs) {
            QTest::qWait(100);
            taken = send("System", "dial,6", &errors);
        }
        QVERIFY2(taken == 0, errors.constData());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += client.readAll()).contains("ddeSystemTopic: dial,6"), kWaitMs);
        QVERIFY2(!output.contains("dial,5"), output.constData());
        client.kill();
        QVERIFY(client.waitForFinished(kWaitMs));
    }
};

QTEST_MAIN(DdeProgramTest)
#include "dde_program_test.moc"
