/*
 * Takes a control-port link from background connect to parsed records. connect_to_nvsock prepares
 * an unconnected socket and keeps the login data; the connector then delivers a connected
 * descriptor, which connector_connected puts into that socket before it writes the login line.
 * From there socket_data_available cuts the stream into lines, and handleReceived takes the first
 * one as the greeting and passes later ones to the subclass hooks. greeted_ and answered_ together
 * decide how a close is reported, so both are reset for each new connection.
 */
#include "client/link/nvsock_connection.h"

#include "client/baselib/my_connect.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>

nvsock_connection::nvsock_connection() : connector_(new my_connect(this)) {
    connect(connector_, &my_connect::connected, this, &nvsock_connection::connector_connected);
    connect(connector_, &my_connect::error, this, &nvsock_connection::connector_error);
}

nvsock_connection::~nvsock_connection() {
    if (greeted_) write("quit\n");
    if (socket_) socket_->disconnect(this);  // its close is no news to anybody now
    delete socket_.data();
}

// Safe to call from a handler that runs inside socket_data_available: the old socket is only
// marked for deletion, and the read loop there notices that socket_ has changed and stops. The
// login data are stored because the login line can go out only when the connector reports back.
void nvsock_connection::connect_to_nvsock(const QString& host, int port, const QString& type, const QString& user,
                                          const QString& password) {
    host_ = host;
    port_ = port;
    qDebug().noquote() << QString("nvsock_connection::connect_to_nvsock: %1 %2 %3").arg(host).arg(port).arg(type);
    if (greeted_) write("quit\n");
    greeted_ = false;
    if (socket_) {
        // The old socket may be delivering the signal that led here.
        socket_->disconnect(this);
        socket_->deleteLater();
    }
    socket_ = new QTcpSocket(this);
    // Bytes left from the old stream would otherwise be put in front of the new server's greeting.
    pending_.clear();
    pendingPos_ = 0;
    // Qt reads no further ahead than this: beyond it the server waits.
    socket_->setReadBufferSize(readLimit_);
    connect(socket_, &QTcpSocket::readyRead, this, &nvsock_connection::socket_data_available);
    connect(socket_, &QTcpSocket::disconnected, this, &nvsock_connection::socket_closed);
    connect(socket_, &QTcpSocket::errorOccurred, this, &nvsock_connection::socket_error);
    connect(socket_, &QTcpSocket::bytesWritten, this, &nvsock_connection::outputTaken);
    user_ = user;
    password_ = password;
    type_ = type;
    connector_->connectToHost(host, port);
}

void nvsock_connection::write(const QString& line) {
    // Lines written while the connector is still at work are dropped, not queued, as the new
    // socket has no descriptor yet.
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return;
    socket_->write(toLatin9(line));
    socket_->flush();
}

void nvsock_connection::writeBuffered(const QString& line) { writeBufferedBytes(toLatin9(line)); }

void nvsock_connection::writeBufferedBytes(const QByteArray& line) {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return;
    socket_->write(line);
}

// Counts what Qt holds plus the unhandled tail of pending_: 100 bytes in the socket and 300 in
// pending_ with pendingPos_ at 250 give 150.
qsizetype nvsock_connection::bufferedBytes() const {
    return socket_ ? socket_->bytesAvailable() + pending_.size() - pendingPos_ : 0;
}

qint64 nvsock_connection::pendingOutput() const { return socket_ ? socket_->bytesToWrite() : 0; }

QString nvsock_connection::localAddress() const {
    if (!socket_) return QString();
    const QHostAddress a = socket_->localAddress();
    bool ok = false;
    // The conversion also accepts an IPv4 address mapped into IPv6, as a dual-stack socket reports
    // it, so building the address anew gives the plain dotted form.
    const quint32 v4 = a.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : QString();
}

void nvsock_connection::dispatchLine(ParamstrParser&, const QString&, const QString&) {}
void nvsock_connection::handleLine(ParamstrParser&) {}

// The socket stays open. With greeted_ cleared and answered_ already set by the greeting, a later
// close is not reported, so this signal is the only news the owner gets.
void nvsock_connection::protocolFailure(const QString& text) {
    greeted_ = false;
    emit nvsock_protocol_failed(text);
}

void nvsock_connection::connector_connected(int socket) {
    greeted_ = false;
    answered_ = false;
    refusalCode_ = 0;
    if (!socket_ || !socket_->setSocketDescriptor(socket)) {
        failed(ConnectFailed);
        return;
    }
    write(type_ + user_ + ':' + password_ + '\n');
}

void nvsock_connection::connector_error(int code) { failed(code); }

void nvsock_connection::socket_error() {
    if (socket_ && socket_->error() == QAbstractSocket::RemoteHostClosedError) return;  // reported as a close
    failed(ReadError);
}

void nvsock_connection::failed(int code) {
    // Cleared before the signal, so a disconnected signal that follows a read error after the
    // greeting finds greeted_ false and answered_ true and adds no second report.
    greeted_ = false;
    emit nvsock_error(code);
}

void nvsock_connection::socket_closed() {
    // The flag is copied and cleared first, so a slot that reconnects at once sees the link as
    // down. A close after a refused login matches neither branch: nvsock_login_state has already
    // told the reason.
    const bool was = greeted_;
    greeted_ = false;
    if (was) emit nvsock_closed();
    // A close without any answer to the login (a refused login is answered
    // first) is a failed connect, so that the owner retries.
    else if (!answered_) failed(ConnectFailed);
}

void nvsock_connection::socket_data_available() {
    // The socket may be replaced by a handler (a reconnect); read from this
    // one only. Everything the socket holds is taken at once and cut into
    // lines here: one read a pass of the event loop, not one a line.
    QPointer<QTcpSocket> socket = socket_;
    while (socket && socket == socket_) {
        const qsizetype nl = pending_.indexOf('\n', pendingPos_);
        if (nl < 0) {
            const qsizetype partial = pending_.size() - pendingPos_;
            if (partial > kLineLimit) {
                refuseStream(*socket, QString("line over %1 bytes").arg(kLineLimit));
                return;
            }
            const qint64 available = socket->bytesAvailable();
            // At least kLineLimit bytes must be waiting for this to hold, since partial is at most
            // 64 KB here and the limit at least twice that. With the default limit of 16777216 and
            // a partial line of 1000 bytes, it takes 16776216 waiting bytes.
            if (partial + available >= readLimit_) {
                refuseStream(*socket, QString("%1 bytes read and not handled").arg(readLimit_));
                return;
            }
            if (available == 0) return;
            // Handled bytes are cut off only here, once per read, so just the partial line is
            // moved and not the whole buffer for every line.
            pending_.remove(0, pendingPos_);
            pendingPos_ = 0;
            pending_ += socket->readAll();
            continue;
        }
        // A long line can arrive complete in one read and so miss the check above. 65536 bytes
        // before the line feed pass, 65537 do not.
        if (nl - pendingPos_ > kLineLimit) {
            refuseStream(*socket, QString("line over %1 bytes").arg(kLineLimit));
            return;
        }
        // The line with its line feed (converted before the handler runs: a
        // new connection clears pending_).
        const QString line =
            fromLatin9(QByteArray::fromRawData(pending_.constData() + pendingPos_, nl + 1 - pendingPos_));
        // Must move before the handler runs: a handler that waits in its own event loop can bring
        // control back here, which then goes on with the next line, and a reconnect sets the
        // position to 0, which must stand.
        pendingPos_ = nl + 1;
        handleReceived(line);
    }
}

void nvsock_connection::refuseStream(QTcpSocket& socket, const QString& why) {
    qWarning().noquote() << "nvsock_connection:" << why << "from" << type_;
    // Disconnected first, because abort would otherwise reach socket_closed and report a close
    // besides the read error.
    socket.disconnect(this);
    socket.abort();
    failed(ReadError);
}

void nvsock_connection::handleReceived(const QString& line) {
    if (!greeted_) {
        answered_ = true;
        ParamstrParser greeting;
        greeting.parse(line);
        if (greeting.command() != "ok" || greeting.value("id") != "nvsock") {
            // The server's reason: its text, else its code, else the line itself.
            const QString code = greeting.value("code");
            // Never 0, which means not refused: "err" with code 20 gives 20, "err" without a
            // number gives 1, and so does any other unusable greeting.
            refusalCode_ = greeting.command() == "err" ? qMax(code.toInt(), 1) : 1;
            QString reason = greeting.value("info");
            if (reason.isEmpty()) reason = code.isEmpty() ? QString(line).trimmed() : "code " + code;
            emit nvsock_login_state(reason, 0);
            return;
        }
        greeted_ = true;
        oem_ = greeting.value("oem");
        apps_ = greeting.value("apps").split('|', Qt::SkipEmptyParts);
        connected(greeting);
        const QString version = greeting.value("version");
        // The dot belongs to the test: "3.1" passes, "30.1" does not.
        if (version.startsWith("3.")) {
            emit nvsock_login_state(version, 1);
            emit nvsock_login_ok();
        } else {
            emit nvsock_login_state("server incompatible", 0);
            if (type_ == "cti") emit forceUpdateCheck();
        }
        return;
    }
    if (line.startsWith("||")) {
        // "||" from "|" to "|" text: the text keeps any "|" of its own.
        const qsizetype a = line.indexOf('|', 2);
        // For "||a|b|x|y" a is 3 and b is 5, giving from "a", to "b" and text "x|y". A line with
        // too few bars is dropped.
        const qsizetype b = a < 0 ? -1 : line.indexOf('|', a + 1);
        if (b >= 0) {
            const qsizetype end = line.endsWith('\n') ? line.size() - 1 : line.size();
            const QString from = line.mid(2, a - 2);
            const QString to = line.mid(a + 1, b - a - 1);
            ParamstrParser record;
            record.parse(line.mid(b + 1, end - b - 1));
            dispatchLine(record, from, to);
        }
        return;
    }
    ParamstrParser record;
    record.parse(line);
    handleLine(record);
}
