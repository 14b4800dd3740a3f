// A byte-scripted TCP peer on 127.0.0.1 (a port the OS chooses), in the test's
// own thread: it takes one connection, collects what the client sends, and
// writes or closes only when the test says so. For line protocols (the
// control port) it also answers by a table: each complete line received
// whose text begins with a key gets that key's answer.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class ScriptPeer : public QObject {
public:
    ScriptPeer() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                if (conn_) {
                    s->abort();
                    s->deleteLater();
                    continue;
                }
                conn_ = s;
                ++connections_;
                connect(s, &QTcpSocket::readyRead, this, [this] {
                    received_ += conn_->readAll();
                    answer();
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    const QByteArray& received() const { return received_; }
    int connections() const { return connections_; }
    bool connected() const { return conn_ != nullptr; }

    // The HTTP request is whole: its head and the body its Content-Length announces.
    bool requestComplete() const {
        const qsizetype end = received_.indexOf("\r\n\r\n");
        if (end < 0) return false;
        const QByteArray label = "Content-Length: ";
        const qsizetype at = received_.indexOf(label);
        if (at < 0 || at > end) return false;
        const int length = received_.mid(at + label.size(), received_.indexOf("\r\n", at) - at - label.size()).toInt();
        return received_.size() - (end + 4) >= length;
    }
    QByteArray head() const { return received_.left(received_.indexOf("\r\n\r\n") + 4); }
    QByteArray body() const { return received_.mid(received_.indexOf("\r\n\r\n") + 4); }

    // The complete lines received so far, without their line feeds.
    QList<QByteArray> lines() const {
        QList<QByteArray> out = received_.split('\n');
        out.removeLast();  // what follows the last line feed
        return out;
    }
    bool hasLine(const QByteArray& line) const { return lines().contains(line); }
    // Lines beginning with the prefix get the answer (written as it stands).
    void answerLines(const QByteArray& prefix, const QByteArray& answer) { answers_.append({prefix, answer}); }
    void clearAnswers() { answers_.clear(); }

    void write(const QByteArray& bytes) {
        conn_->write(bytes);
        conn_->flush();
    }
    void close() {
        if (conn_) conn_->disconnectFromHost();
    }

private:
    void answer() {
        const QList<QByteArray> all = lines();
        for (; answered_ < all.size(); ++answered_)
            for (const auto& [prefix, text] : answers_)
                if (all[answered_].startsWith(prefix)) {
                    write(text);
                    break;
                }
    }

    QTcpServer server_;
    QList<QPair<QByteArray, QByteArray>> answers_;
    qsizetype answered_ = 0;
    QPointer<QTcpSocket> conn_;
    QByteArray received_;
    int connections_ = 0;
};
