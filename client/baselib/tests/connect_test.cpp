// The background connect against real listeners and closed ports.
#include "client/baselib/my_connect.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 20000;

int openDescriptors() {
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

int peerPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

// Accepts connections and notes when the client side closes one.
struct Listener {
    Listener() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++accepted;
                QObject::connect(s, &QTcpSocket::disconnected, [this] { ++closed; });
            }
        });
    }
    QTcpServer server;
    int accepted = 0;
    int closed = 0;
};

}  // namespace

class ConnectTest : public QObject {
    Q_OBJECT
private slots:
    void connectsOnlyAtAPoll() {
        Listener listener;
        my_connect connector(nullptr);
        QSignalSpy connected(&connector, &my_connect::connected);
        QSignalSpy failed(&connector, &my_connect::error);
        connector.connectToHost("127.0.0.1", listener.server.serverPort());
        QCOMPARE(connected.size(), 0);  // never inside connectToHost
        QVERIFY(connected.wait(kWaitMs));
        QCOMPARE(failed.size(), 0);
        const int fd = connected.first().first().toInt();
        QCOMPARE(peerPort(fd), static_cast<int>(listener.server.serverPort()));
        ::close(fd);
    }

    void failures_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("code");
        QTest::newRow("closed port") << "127.0.0.1" << 0;
        QTest::newRow("unknown host") << "nonexistent.invalid" << 1;
        QTest::newRow("empty host") << "" << 1;
    }
    void failures() {
        QFETCH(QString, host);
        QFETCH(int, code);
        my_connect connector(nullptr);
        QSignalSpy connected(&connector, &my_connect::connected);
        QSignalSpy failed(&connector, &my_connect::error);
        connector.connectToHost(host, closedPort());
        QVERIFY(failed.wait(kWaitMs));
        QCOMPARE(failed.first().first().toInt(), code);
        QCOMPARE(connected.size(), 0);
    }

    // Two attempts in a row: only the second reports; the first one's socket
    // is closed, and no descriptor is left behind.
    void onlyTheNewestAttemptReports() {
        const int before = openDescriptors();
        {
            Listener first, second;
            my_connect connector(nullptr);
            QSignalSpy connected(&connector, &my_connect::connected);
            QSignalSpy failed(&connector, &my_connect::error);
            connector.connectToHost("127.0.0.1", first.server.serverPort());
            connector.connectToHost("127.0.0.1", second.server.serverPort());
            QVERIFY(connected.wait(kWaitMs));
            const int fd = connected.first().first().toInt();
            QCOMPARE(peerPort(fd), static_cast<int>(second.server.serverPort()));
            ::close(fd);
            // The abandoned attempt is not cancelled: it reaches its listener
            // and its socket is closed once it ends. Waiting for both (not for
            // "accepted == closed", true before the attempt even got through)
            // makes sure its thread is gone before the descriptors are counted.
            QTRY_COMPARE_WITH_TIMEOUT(first.accepted, 1, kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(first.closed, 1, kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(second.closed, 1, kWaitMs);
            QCOMPARE(connected.size(), 1);
            QCOMPARE(failed.size(), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), before, kWaitMs);
    }

    // A connector destroyed during an attempt reports nothing and leaks nothing.
    void destroyedDuringAnAttempt() {
        const int before = openDescriptors();
        Listener listener;
        {
            my_connect connector(nullptr);
            connector.connectToHost("127.0.0.1", listener.server.serverPort());
        }
        // The attempt goes on after the connector is gone: wait until it has
        // reached the listener and its socket is closed, so that its thread
        // has ended before the descriptors are counted.
        QTRY_COMPARE_WITH_TIMEOUT(listener.accepted, 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(listener.closed, 1, kWaitMs);
        listener.server.close();
        QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), before, kWaitMs);
    }
};

QTEST_MAIN(ConnectTest)
#include "connect_test.moc"
