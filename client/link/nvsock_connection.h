// The base of every control-port connection of the client (services cti,
// ses, cfg, dis): connects in the background, sends the login line
// "<service><user>:<password>", checks the greeting (ok, id "nvsock",
// version "3."), splits the stream into lines and hands each one, parsed,
// to the subclass; relayed lines "||@from|to|text" go to the dispatch hook.
// It never reconnects by itself; its owner does. A received line longer than
// kLineLimit closes the connection as a read error, and so does a full read
// buffer (the read limit: lines came faster than they were handled, as
// while a handler waited); a close before any answer to the login line is
// reported as a failed connect.
#pragma once

#include "client/link/paramstr.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QTcpSocket;
class my_connect;

class nvsock_connection : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kLineLimit = 64 * 1024;
    // The most bytes read ahead and not yet handled (a call list of
    // thousands of legs is a few MB).
    static constexpr qsizetype kReadLimit = 16 * 1024 * 1024;
    // Error codes of nvsock_error: connect failed, host not found, read error.
    enum { ConnectFailed = 0, HostNotFound = 1, ReadError = 2 };

    nvsock_connection();
    ~nvsock_connection() override;

    void connect_to_nvsock(const QString& host, int port, const QString& type, const QString& user,
                           const QString& password);
    // Writes a line (with its line feed) as Latin-9; nothing without a socket.
    void write(const QString& line);
    // The same, left in the socket's buffer until the event loop runs (or
    // the next write): the lines of a burst go out in one send.
    void writeBuffered(const QString& line);
    // The same for a line already in Latin-9.
    void writeBufferedBytes(const QByteArray& line);

    bool isGreeted() const { return greeted_; }
    const QString& serviceType() const { return type_; }
    const QString& host() const { return host_; }
    int port() const { return port_; }
    const QString& oem() const { return oem_; }
    const QStringList& apps() const { return apps_; }
    // The error code of the server's answer to the last login line when it
    // refused it (20: user or password wrong), else 0.
    int refusalCode() const { return refusalCode_; }
    // The dotted local IPv4 address of the link to the server ("" without one).
    QString localAddress() const;
    // The read limit of the next connection (tests shorten it; at least
    // twice kLineLimit), and the bytes read ahead and not yet handled.
    void setReadLimit(qsizetype bytes) { readLimit_ = qMax(bytes, 2 * kLineLimit); }
    qsizetype bufferedBytes() const;
    // The bytes written and not yet taken by the system.
    qint64 pendingOutput() const;

signals:
    void nvsock_closed();
    void nvsock_error(int code);
    void nvsock_login_state(const QString& text, int state);
    void nvsock_protocol_failed(const QString& text);
    void nvsock_login_ok();
    void forceUpdateCheck();
    // The system took bytes of the output.
    void outputTaken();

protected:
    virtual void dispatchLine(ParamstrParser& params, const QString& from, const QString& to);
    virtual void handleLine(ParamstrParser& params);
    virtual void connected(ParamstrParser& greeting) = 0;
    // A reply the subclass cannot use: the connection counts as not greeted.
    void protocolFailure(const QString& text);

private slots:
    void connector_connected(int socket);
    void connector_error(int code);
    void socket_error();
    void socket_closed();
    void socket_data_available();

private:
    void failed(int code);
    // Closes the connection for a stream it does not take: logged, a read error.
    void refuseStream(QTcpSocket& socket, const QString& why);
    void handleReceived(const QString& line);

    QString host_;
    int port_ = 0;
    QString type_, user_, password_;
    QPointer<QTcpSocket> socket_;
    my_connect* connector_;
    bool greeted_ = false;
    bool answered_ = false;  // a line came after the login line
    int refusalCode_ = 0;
    qsizetype readLimit_ = kReadLimit;
    // Bytes taken from the socket: the lines from pendingPos_ on are not yet handled.
    QByteArray pending_;
    qsizetype pendingPos_ = 0;
    QString oem_;
    QStringList apps_;
};
