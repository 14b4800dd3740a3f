// A real nvsock with its contact application for the contact tests: the
// users anna and bob, SOAP calls made and awaited (sessions, stored
// contacts), and a tap between client and server that keeps each call's
// request and reply as they went over the wire.
#pragma once

#include "client/baselib/soap_client.h"
#include "client/baselib/tests/support/nvsock_process.h"
#include "client/contacts/contact_object.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace contacts_test {

constexpr int kServerWaitMs = 30000;

// Runs the event loop until done() holds or ms have passed.
template <class F>
bool waitFor(F done, int ms = kServerWaitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class ContactServer {
public:
    // An empty text when it serves, else what went wrong.
    QString start() {
        return process_.start(
            {{"users.xml",
              "<users><user><name>admin</name><password>adminpw</password></user>"
              "<user><name>anna</name><password>secret</password><right name=\"phone\">#21#</right></user>"
              "<user><name>bob</name><password>bobpw</password><right name=\"phone\">#22#</right></user>"
              "</users>"},
             {"nvsock.ini", "[variant]\nsoap=1\n[app]\ncontact=1\n"}});
    }
    QUrl url() const { return QUrl(QString("http://127.0.0.1:%1/soap").arg(process_.webPort())); }
    quint16 webPort() const { return process_.webPort(); }
    QString output() const { return process_.output(); }

    // One call, awaited; fill adds the parameters, done reads the result.
    // False (with the reason in error) on a fault or a time-out.
    bool call(const QString& method, const std::function<void(QnvSoapClient*)>& fill,
              const std::function<void(XMLRPC_VALUE)>& done = {}, QString* error = nullptr, int ms = 120000) {
        auto* client = new QnvSoapClient(url(), method, nullptr);
        client->setTimeout(ms);
        if (fill) fill(client);
        int state = 0;
        QString why;
        using Signal = void (QnvSoapClient::*)(QnvSoapClient*);
        QObject context;
        QObject::connect(client, static_cast<Signal>(&QnvSoapClient::result), &context, [&](QnvSoapClient* c) {
            if (done) done(c->result());
            state = 1;
        });
        QObject::connect(client, &QnvSoapClient::fault, &context, [&](QnvSoapClient* c) {
            why = c->errorText();
            state = 2;
        });
        client->send();
        waitFor([&] { return state != 0; }, ms + 5000);
        if (error) *error = state == 0 ? QString("no answer") : why;
        return state == 1;
    }

    // A session of the user ("" when refused).
    QString session(const QString& user, const QString& password) {
        QString sid;
        call(
            "norviaCreateSession",
            [&](QnvSoapClient* c) {
                soapPutString(c->addParam("user"), user);
                soapPutString(c->addParam("pwd"), password);
            },
            [&](XMLRPC_VALUE r) { soapGetString(soapReplyMember(r, "sid"), sid); });
        return sid;
    }

    // Stores contacts as they are; the ids of the new ones.
    QStringList store(const QString& sid, const ContactObjectArray& contacts, bool shared, QString* error = nullptr) {
        QStringList ids;
        call(
            "contactImportContacts",
            [&](QnvSoapClient* c) {
                soapPutString(c->addParam("sid"), sid);
                contactArrayToSoap(c->addParam("contacts"), contacts);
                soapPutBool(c->addParam("checkdup"), false);
                soapPutBool(c->addParam("create_public"), shared);
            },
            [&](XMLRPC_VALUE r) {
                for (XMLRPC_VALUE s : soapElements(soapReplyMember(r, "status"))) {
                    QString id;
                    soapGetString(soapMember(s, "id"), id);
                    ids << id;
                }
            },
            error);
        return ids;
    }

    // Every contact the session's user may see, in the server's order.
    ContactObjectArray all(const QString& sid) {
        ContactObjectArray out;
        if (!call("contactExportStart", [&](QnvSoapClient* c) {
                soapPutString(c->addParam("sid"), sid);
                soapPutInt(c->addParam("max_in_set"), 500);
            }))
            return out;
        for (;;) {
            ContactObjectArray set;
            if (!call(
                    "contactExport", [&](QnvSoapClient* c) { soapPutString(c->addParam("sid"), sid); },
                    [&](XMLRPC_VALUE r) { contactArrayFromSoap(soapReplyMember(r, "contacts"), set); }) ||
                set.isEmpty())
                return out;
            out += set;
        }
    }

    void removeAll(const QString& sid) {
        QStringList ids;
        for (const ContactObject& c : all(sid)) ids << c.id;
        if (ids.isEmpty()) return;
        call("contactDeleteContacts", [&](QnvSoapClient* c) {
            soapPutString(c->addParam("sid"), sid);
            XMLRPC_VALUE array = c->addParam("ids");
            XMLRPC_SetIsVector(array, xmlrpc_vector_array);
            for (const QString& id : ids) XMLRPC_AddValueToVector(array, soapPutString(XMLRPC_CreateValueEmpty(), id));
        });
    }

private:
    NvsockProcess process_;
};

// A relay between the client and the server's web port that keeps, for
// every connection (one SOAP call each), the bytes sent and received.
class SoapTap : public QObject {
public:
    struct Exchange {
        QByteArray request, reply;
        bool closed = false;
    };
    // One call as it went over the wire: the method, the number of elements
    // of a named array parameter of the request, and of the reply's member
    // (-1 where there is none).
    struct Call {
        QString method;
        int requestItems = -1, replyItems = -1;
        bool fault = false;
    };

    explicit SoapTap(quint16 target) : target_(target) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* in = server_.nextPendingConnection()) relay(in);
        });
    }
    QUrl url() const { return QUrl(QString("http://127.0.0.1:%1/soap").arg(server_.serverPort())); }
    void clear() {
        exchanges_.clear();
        allowed_ = -1;
        passReplies_ = -1;
    }
    // Lets n more calls through; later connections are closed unanswered,
    // as by a server that went away (-1: all go through).
    void allow(int n) { allowed_ = n; }
    // Passes n more replies on; the server's later replies are held back,
    // as by a server that stalls after storing (-1: all are passed on).
    void withholdRepliesAfter(int n) { passReplies_ = n; }
    int openCount() const {
        int open = 0;
        for (const auto& e : exchanges_)
            if (!e->closed) ++open;
        return open;
    }

    // The bodies of the finished replies to a method, in the order of the calls.
    QList<QByteArray> replyBodies(const QString& method) const {
        QList<QByteArray> out;
        for (const auto& e : exchanges_) {
            XMLRPC_REQUEST request = e->closed ? parse(e->request) : nullptr;
            if (!request) continue;
            if (method == QString::fromUtf8(XMLRPC_RequestGetMethodName(request)))
                out << e->reply.mid(e->reply.indexOf("\r\n\r\n") + 4);
            XMLRPC_RequestFree(request, 1);
        }
        return out;
    }

    // The finished calls of a method, with the array parameter counted in the
    // request and the member counted in the reply.
    QList<Call> calls(const QString& method, const char* requestArray, const char* replyMember) const {
        QList<Call> out;
        for (const auto& e : exchanges_) {
            if (!e->closed) continue;
            Call call;
            XMLRPC_REQUEST request = parse(e->request);
            if (!request) continue;
            call.method = QString::fromUtf8(XMLRPC_RequestGetMethodName(request));
            if (call.method == method) {
                XMLRPC_VALUE array = requestArray ? soapMember(XMLRPC_RequestGetData(request), requestArray) : nullptr;
                if (array) call.requestItems = XMLRPC_VectorSize(array);
                if (XMLRPC_REQUEST reply = parse(e->reply)) {
                    XMLRPC_VALUE data = XMLRPC_RequestGetData(reply);
                    call.fault = XMLRPC_ResponseIsFault(reply) || soapMember(data, "faultcode");
                    XMLRPC_VALUE member = replyMember ? soapReplyMember(data, replyMember) : nullptr;
                    if (member && XMLRPC_GetValueType(member) == xmlrpc_vector)
                        call.replyItems = XMLRPC_VectorSize(member);
                    XMLRPC_RequestFree(reply, 1);
                }
                out << call;
            }
            XMLRPC_RequestFree(request, 1);
        }
        return out;
    }

private:
    static XMLRPC_REQUEST parse(const QByteArray& message) {
        const qsizetype body = message.indexOf("\r\n\r\n");
        if (body < 0) return nullptr;
        const QByteArray xml = message.mid(body + 4);
        STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options{};
        options.xml_elem_opts.encoding = "UTF-8";
        return XMLRPC_REQUEST_FromXML(xml.constData(), static_cast<int>(xml.size()), &options);
    }

    // Takes one HTTP message (head and a body of its length, the length
    // header in either spelling) from the front of buffer; false while it is
    // not whole.
    static bool takeMessage(QByteArray& buffer, QByteArray& message) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return false;
        const QByteArray head = buffer.left(end + 2).toLower();
        const qsizetype at = head.indexOf("\r\ncontent-length:");
        if (at < 0) return false;
        const qsizetype lineEnd = head.indexOf("\r\n", at + 2);
        const int length = head.mid(at + 17, lineEnd - at - 17).trimmed().toInt();
        if (buffer.size() < end + 4 + length) return false;
        message = buffer.left(end + 4 + length);
        buffer.remove(0, end + 4 + length);
        return true;
    }

    // Relays one connection, which may carry one call after the other: each
    // call is an exchange of its own, finished with its whole reply.
    void relay(QTcpSocket* in) {
        if (allowed_ == 0) {
            in->abort();
            in->deleteLater();
            return;
        }
        in->setParent(this);
        auto* out = new QTcpSocket(this);
        auto pending = std::make_shared<QByteArray>();
        auto requests = std::make_shared<QByteArray>(), replies = std::make_shared<QByteArray>();
        auto waiting = std::make_shared<QList<std::shared_ptr<Exchange>>>();
        auto ended = std::make_shared<bool>(false);
        const auto finish = [in, out, waiting, replies, ended] {
            if (*ended) return;
            *ended = true;
            for (const auto& e : *waiting) {
                e->reply += *replies;
                replies->clear();
                e->closed = true;
            }
            waiting->clear();
            in->disconnectFromHost();
            out->disconnectFromHost();
            in->deleteLater();
            out->deleteLater();
        };
        connect(in, &QTcpSocket::readyRead, this, [=, this] {
            *requests += in->readAll();
            QByteArray message;
            while (!*ended && takeMessage(*requests, message)) {
                if (allowed_ == 0) {
                    // The server is gone: the call is never answered.
                    in->abort();
                    finish();
                    return;
                }
                if (allowed_ > 0) --allowed_;
                auto exchange = std::make_shared<Exchange>();
                exchange->request = message;
                exchanges_ << exchange;
                waiting->append(exchange);
                if (out->state() == QAbstractSocket::ConnectedState) out->write(message);
                else *pending += message;
            }
        });
        connect(out, &QTcpSocket::connected, this, [=] {
            out->write(*pending);
            pending->clear();
        });
        connect(out, &QTcpSocket::readyRead, this, [=, this] {
            const QByteArray bytes = out->readAll();
            *replies += bytes;
            // While replies may be held back they go on whole, one by one.
            if (passReplies_ < 0) in->write(bytes);
            QByteArray message;
            while (!waiting->isEmpty() && takeMessage(*replies, message)) {
                if (passReplies_ > 0) {
                    --passReplies_;
                    in->write(message);
                }
                waiting->first()->reply = message;
                waiting->takeFirst()->closed = true;
            }
        });
        connect(out, &QTcpSocket::disconnected, this, [=, this] {
            const QByteArray rest = out->readAll();
            *replies += rest;
            if (passReplies_ < 0) in->write(rest);
            in->flush();
            finish();
        });
        connect(in, &QTcpSocket::disconnected, this, finish);
        connect(out, &QTcpSocket::errorOccurred, this, [=](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError) finish();
        });
        out->connectToHost(QHostAddress::LocalHost, target_);
    }

    QTcpServer server_;
    quint16 target_;
    int allowed_ = -1;
    int passReplies_ = -1;
    QList<std::shared_ptr<Exchange>> exchanges_;
};

}  // namespace contacts_test
