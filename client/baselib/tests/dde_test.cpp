// The command socket on a real local socket: lines, answers, modes, limits.
#include "client/baselib/dde_server.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// One budget covers a whole exchange: exchange() starts its clock before connecting, and the waits
// for answers and for the close run against that same clock.
constexpr int kWaitMs = 10000;

// The mask leaves only the permission bits, so a socket and a directory compare alike. A path that
// cannot be examined gives 0, which matches neither mode the tests expect.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

}  // namespace

// Drives a DdeServer living in this thread through real local connections. Each test builds its
// own server on a shared temporary runtime folder, sends raw lines with exchange() or commands
// with ddeSend, and compares the answers with what the topic handlers recorded. The same service
// name is used again and again, so a server has to be gone, with its socket, before the next test
// can listen.
class DdeTest : public QObject {
    Q_OBJECT
private:
    // A member, so that the folder outlives the servers of all tests; it is removed with the test
    // object.
    QTemporaryDir runtime_;

    // Sends lines on one connection and collects the answers until the
    // server (in this thread) has answered `expected` lines or closed.
    static QByteArray exchange(const QString& path, const QByteArray& lines, int expected, bool* closed = nullptr) {
        QLocalSocket peer;
        peer.connectToServer(path);
        QElapsedTimer waited;
        waited.start();
        // Server and peer share this thread, so a blocking wait on the peer would keep the server
        // from running. Processing events serves both sides.
        while (peer.state() == QLocalSocket::ConnectingState && waited.elapsed() < kWaitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (peer.state() != QLocalSocket::ConnectedState) return "no connection";
        peer.write(lines);
        QByteArray answers;
        // Answers are counted by their line feeds: two expected answers mean "1\n1\n". A close by
        // the server ends the loop early.
        while (answers.count('\n') < expected && peer.state() == QLocalSocket::ConnectedState &&
               waited.elapsed() < kWaitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            answers += peer.readAll();
        }
        // Picks up bytes that arrived in the same pass as the disconnect, after which the loop
        // does not run again.
        answers += peer.readAll();
        // Waited for only on request: on a connection the server keeps open this would use up the
        // rest of the budget.
        if (closed) {
            while (peer.state() == QLocalSocket::ConnectedState && waited.elapsed() < kWaitMs)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            *closed = peer.state() != QLocalSocket::ConnectedState;
        }
        return answers;
    }

private slots:
    // Has to be set before the first server is built. The "run" folder does not exist yet, so the
    // server has to create it, and modes() can check the permissions it gave.
    void initTestCase() { qputenv("NV_RUNTIME_DIR", (runtime_.path() + "/run").toUtf8()); }

    void lines_data() {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QByteArray>("answers");
        QTest::addColumn<QStringList>("handled");
        QTest::addColumn<bool>("closes");
        QTest::newRow("a number to dial")
            << QByteArray("System\tdial,0521123456\n") << QByteArray("1\n") << QStringList{"dial,0521123456"} << false;
        // The handler must see "dial,3" without the CR.
        QTest::newRow("a CR before the line feed")
            << QByteArray("System\tdial,3\r\n") << QByteArray("1\n") << QStringList{"dial,3"} << false;
        QTest::newRow("UTF-8 text") << QByteArray("System\tM\xc3\xbcller\n") << QByteArray("1\n")
                                    << QStringList{QString::fromUtf8("M\xc3\xbcller")} << false;
        QTest::newRow("unknown topic") << QByteArray("Other\tdial,1\n") << QByteArray("0\n") << QStringList{} << false;
        QTest::newRow("handler returns 0")
            << QByteArray("Refuse\tanything\n") << QByteArray("0\n") << QStringList{"refused anything"} << false;
        // The handler's reason is "busy:\tline\n1"; tab and line feed each arrive as a space, so
        // the answer stays one line with one tab after the 0.
        QTest::newRow("refused with a reason") << QByteArray("Reason\tdial,1\n") << QByteArray("0\tbusy: line 1\n")
                                               << QStringList{"reason dial,1"} << false;
        QTest::newRow("no tab") << QByteArray("System dial,1\n") << QByteArray("0\n") << QStringList{} << false;
        QTest::newRow("two lines on one connection")
            << QByteArray("System\tdial,1\nSystem\tdial,2\n") << QByteArray("1\n1\n") << QStringList{"dial,1", "dial,2"}
            << false;
        // Seven bytes of "System\t" and 2000 more: the line is refused with 0, reaches no handler,
        // and the connection is closed.
        QTest::newRow("a line of 2000 bytes") << "System\t" + QByteArray(2000, 'x') + "\n"
                                              << QByteArray("0\n") << QStringList{} << true;
        // "System\t" takes 7 bytes, so the line without its line feed is exactly kLineLimit long
        // and must still be taken.
        QTest::newRow("the longest line taken")
            << "System\t" + QByteArray(DdeServer::kLineLimit - 7, 'y') + "\n"
            << QByteArray("1\n") << QStringList{QString(DdeServer::kLineLimit - 7, 'y')} << false;
    }
    void lines() {
        QFETCH(QByteArray, lines);
        QFETCH(QByteArray, answers);
        QFETCH(QStringList, handled);
        QFETCH(bool, closes);
        DdeServer server("nvphone");
        QVERIFY2(server.isListening(), qPrintable(server.errorString()));
        QStringList seen;
        server.addTopic(
            [&](const QString& text) {
                seen << text;
                return 1;
            },
            "System");
        server.addTopic(
            [&](const QString& text) {
                seen << "refused " + text;
                return 0;
            },
            "Refuse");
        // A handler with a second parameter can give a reason, which follows the 0 in the answer.
        server.addTopic(
            [&](const QString& text, QString& why) {
                seen << "reason " + text;
                why = "busy:\tline\n1";  // tab and line feed cannot pass
                return 0;
            },
            "Reason");
        bool closed = false;
        QCOMPARE(
            exchange(server.socketPath(), lines, static_cast<int>(answers.count('\n')), closes ? &closed : nullptr),
            answers);
        QCOMPARE(seen, handled);
        if (closes) QVERIFY(closed);
    }

    // A sender that gives up before the client answers (the client is busy:
    // here its event loop does not run while ddeSend waits) reports "not
    // taken"; the command is not run when the client gets to it later.
    void notTakenIsNotRunLater() {
        DdeServer server("nvphone");
        QVERIFY(server.isListening());
        QStringList seen;
        server.addTopic(
            [&](const QString& text) {
                seen << text;
                return 1;
            },
            "System");
        QString why;
        // Nothing runs the event loop during these 200 ms, so no answer can come. The result is 1,
        // and the reason stays empty because no server gave one.
        QCOMPARE(ddeSend("nvphone", "System", "dial,9", 200, &why), 1);
        QCOMPARE(why, QString());
        // This runs the event loop for the first time since the abandoned command, giving the
        // server its chance to meet both. Only "dial,10" may reach the handler.
        QCOMPARE(exchange(server.socketPath(), "System\tdial,10\n", 1), QByteArray("1\n"));
        QCOMPARE(seen, QStringList({"dial,10"}));
    }

    void modes() {
        DdeServer server("nvphone");
        QVERIFY(server.isListening());
        QCOMPARE(server.socketPath(), runtime_.path() + "/run/nvphone");
        QCOMPARE(modeOf(server.socketPath()), mode_t(0600));
        QCOMPARE(modeOf(runtime_.path() + "/run"), mode_t(0700));
    }

    // A second server of the same service leaves a live one alone; the socket
    // goes with its server.
    void liveSocketIsKept() {
        // Held by pointer so that it can be destroyed before the end of the test, while its path
        // is still to be checked.
        auto first = std::make_unique<DdeServer>("nvphone");
        first->addTopic([](const QString&) { return 1; }, "System");
        QVERIFY(first->isListening());
        DdeServer second("nvphone");
        QVERIFY(!second.isListening());
        // Had the second server replaced or removed the socket file, this line would not reach the
        // first one's handler.
        QCOMPARE(exchange(first->socketPath(), "System\tx\n", 1), QByteArray("1\n"));
        const QString path = first->socketPath();
        first.reset();
        QVERIFY(!QFileInfo::exists(path));
    }

    // The name would lead out of the runtime folder. The server does not listen, and ddeSend
    // returns 2, distinct from the 1 of a command not taken.
    void badServiceName() {
        DdeServer server("../elsewhere");
        QVERIFY(!server.isListening());
        QCOMPARE(ddeSend("../elsewhere", "System", "x"), 2);
    }
};

QTEST_MAIN(DdeTest)
#include "dde_test.moc"
