// Outgoing TCP connect without blocking the GUI thread: the name lookup and the
// connect run in a short-lived worker thread whose end is signalled to the
// GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>

// One attempt: looks the host up (IPv4) and connects, bounded to 15 s.
class QnvConnectWorker : public QThread {
    Q_OBJECT
public:
    QnvConnectWorker(const QString& host, int port);
    // Closes a connected descriptor nobody took.
    ~QnvConnectWorker() override;

    bool failed() const { return error_; }
    int errorCode() const { return code_; }
    // Hands the connected descriptor over; the caller owns it from then on.
    int takeSocket();

protected:
    void run() override;

private:
    QByteArray host_;
    int port_;
    int socket_ = -1;
    int code_ = 0;
    bool error_ = false;
};

class my_connect : public QObject {
    Q_OBJECT
public:
    // Error codes, the numbers of the socket error codes.
    enum { ConnectFailed = 0, HostNotFound = 1 };

    explicit my_connect(QObject* parent);
    ~my_connect() override;

    // Starts an attempt; the outcome comes only as a signal, from the event loop.
    void connectToHost(const QString& host, int port);

public slots:
    void checkThread();

signals:
    // A connected, blocking TCP socket; the receiver owns it.
    void connected(int socket);
    void error(int code);

private:
    void dropWorker();

    QnvConnectWorker* worker_ = nullptr;
};
