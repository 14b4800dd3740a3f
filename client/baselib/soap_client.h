// One SOAP 1.1 call to the server's "/soap" over HTTP; the result or fault
// goes to the receiver's soapResult/soapFault members, then the client
// deletes itself. A connection the server keeps open after a reply carries the next
// call to the same server.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <concepts>
#include <cstddef>
#include <functional>

#include <xmlrpc-epi/xmlrpc.h>

class QTcpSocket;
class my_connect;

class QnvSoapClient : public QObject {
    Q_OBJECT
public:
    enum ErrorKind { NoError = 0, OutOfMemory = 1, Network = 2, Invalid = 3, Fault = 4 };
    // How long a call may take from send() to its reply, by default.
    static constexpr int kDefaultTimeoutMs = 30000;
    // Bounds of a reply: its head, its body (the largest real replies are
    // lists with pictures: the extension list with every extension's
    // picture, contacts with pictures stored through the server's 8 MB
    // request bound), its elements and nesting (as the server bounds
    // requests), and its attributes, in all and in one element (the
    // library keeps each as a record of its own; a real reply has one or
    // two per element). Beyond any of them the call fails as invalid (kind 3)
    // with the connection closed, before anything is parsed.
    static constexpr qsizetype kMaxHead = 64 * 1024;
    static constexpr qint64 kMaxBody = 64 * 1024 * 1024;
    static constexpr int kMaxElements = 200000;
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxAttributes = 2 * kMaxElements;
    static constexpr int kMaxElementAttributes = 64;

    // receiver (may be null) gets result and fault through its members
    // soapResult(QnvSoapClient*) and soapFault(QnvSoapClient*), connected by
    // pointer to member (a receiver without them does not compile), and owns
    // the call: a call still unanswered when the receiver goes is deleted
    // with it.
    template <class Receiver>
    requires std::derived_from<Receiver, QObject> QnvSoapClient(const QUrl& url, const QString& method,
                                                                Receiver* receiver)
        : QnvSoapClient(url, method, nullptr) {
        if (!receiver) return;
        setParent(receiver);
        connect(this, qOverload<QnvSoapClient*>(&QnvSoapClient::result), receiver, &Receiver::soapResult);
        connect(this, &QnvSoapClient::fault, receiver, &Receiver::soapFault);
    }
    // A call nobody hears the end of (it deletes itself all the same).
    QnvSoapClient(const QUrl& url, const QString& method, std::nullptr_t);
    ~QnvSoapClient() override;

    // A named member of the call's parameters, to be filled by a put helper.
    XMLRPC_VALUE addParam(const char* name);
    // Writes the request now (else it is written once connected), so that
    // a caller can make the next call while the last one is answered and
    // send it at once; no parameter may be added after. False when it
    // cannot be written (the call has failed then: fault follows).
    bool prepare();
    void send();
    // A request of the method with the parameters (a struct, owned by the
    // request from here) as prepare() writes it; free it with
    // XMLRPC_RequestFree(request, 1).
    static XMLRPC_REQUEST newRequest(const char* method, XMLRPC_VALUE params);
    // Its envelope, as the library writes it (most calls are written
    // without it, byte for byte the same); false when it cannot be written.
    static bool requestText(XMLRPC_REQUEST request, QByteArray& out);
    // A call that has not completed after this many milliseconds fails as a
    // network error (kind 2, code 2).
    void setTimeout(int ms) { timeoutMs_ = ms; }

    // A reply body read as the client reads it: the bounds checked, then
    // parsed (to be freed with XMLRPC_RequestFree); null with the reason
    // reported to the user in error.
    static XMLRPC_REQUEST readReply(const QByteArray& body, QString& error);

    // The reply's data value; valid inside the slot that receives result.
    XMLRPC_VALUE result() const { return result_; }
    // "<error text>\n\nmethod: <method>".
    QString errorText() const;
    int errorKind() const { return kind_; }
    int errorCode() const { return code_; }
    const QString& errorMessage() const { return message_; }
    const QString& method() const { return method_; }
    int state() const { return state_; }
    // Bytes of the reply taken from the connection so far.
    qint64 bytesReceived() const { return received_; }

public slots:
    void connector_connected(int socket);
    void receiveBytes();
    void error(int code);
    void destroyClient();

signals:
    void connected();
    // The reply's bytes are all here; it is parsed and handed on (result or
    // fault) right after, so that a receiver may send its next call first.
    void replyReceived(QnvSoapClient* client);
    void result(QnvSoapClient* client);
    void fault(QnvSoapClient* client);

private:
    void socketClosed();
    // "host:port" of the call.
    QString server() const;
    // Sends the call again over a new connection when a kept one was closed
    // before any reply came; false when that does not apply.
    bool retryOnNewConnection();
    void parseReply();
    void tooLarge(const char* what, qint64 limit);
    void fail(int kind, int code, const QString& text);
    void finish(bool ok);
    void scheduleDeletion();

    QUrl url_;
    QString method_;
    XMLRPC_VALUE params_ = nullptr;
    XMLRPC_REQUEST reply_ = nullptr;
    XMLRPC_VALUE result_ = nullptr;
    my_connect* connector_;
    QTcpSocket* socket_;
    QTimer timeout_;
    int timeoutMs_ = kDefaultTimeoutMs;
    QByteArray head_;
    QByteArray body_;
    qint64 contentLength_ = -1;
    qint64 bodyCount_ = 0;
    qint64 received_ = 0;
    int state_ = 0;
    int kind_ = NoError;
    int code_ = 0;
    QString message_;
    bool done_ = false;
    bool deletionScheduled_ = false;
    QByteArray request_;  // the call's bytes once written
    int idleFd_ = -1;     // a kept connection taken, until the event loop hands it on
    bool reused_ = false;
};

// The diagnostic messages of the XML library (the parse error a reply carries)
// reach the user through one reporter: by default a critical box "XML-Parser".
// It is called from the event loop, never inside a socket handler. Returns the
// reporter it replaces.
using QnvSoapMessageReporter = std::function<void(const QString&)>;
QnvSoapMessageReporter qnvSetSoapMessageReporter(QnvSoapMessageReporter reporter);
// Formats a message (cut to 1023 bytes) and hands it to the reporter.
void qnvSoapMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Value helpers.
XMLRPC_VALUE soapAddMember(XMLRPC_VALUE parent, const char* name);
XMLRPC_VALUE soapMember(XMLRPC_VALUE parent, const char* name);
// Arrays: a new unnamed struct appended to an array, a named array appended
// to a struct, and the elements of an array (none for a value that is no array).
XMLRPC_VALUE soapAddStruct(XMLRPC_VALUE array);
XMLRPC_VALUE soapAddArray(XMLRPC_VALUE parent, const char* name);
QList<XMLRPC_VALUE> soapElements(XMLRPC_VALUE array);
// The named member of a reply's data, also inside a "response" struct; the
// data itself when it is an array (a reply whose value is the array).
XMLRPC_VALUE soapReplyMember(XMLRPC_VALUE data, const char* name);
XMLRPC_VALUE soapPutCString(XMLRPC_VALUE value, const char* text);
// Whether XML 1.0 can hold the character: tab, line feed, carriage return and
// everything from U+0020 on but the surrogates, U+FFFE and U+FFFF.
bool soapXmlChar(char32_t c);
// The text without the characters XML cannot hold (other control characters,
// U+FFFE, U+FFFF, unpaired surrogates); changed tells whether any was dropped.
QString soapXmlText(const QString& text, bool* changed = nullptr);
// A text value, written without the characters XML cannot hold (a request
// that held one would not parse at the server).
XMLRPC_VALUE soapPutString(XMLRPC_VALUE value, const QString& text);
XMLRPC_VALUE soapGetString(XMLRPC_VALUE value, QString& text);
XMLRPC_VALUE soapPutInt(XMLRPC_VALUE value, int number);
XMLRPC_VALUE soapGetInt(XMLRPC_VALUE value, int& number);
XMLRPC_VALUE soapPutBool(XMLRPC_VALUE value, bool flag);
XMLRPC_VALUE soapPutBytes(XMLRPC_VALUE value, const QByteArray& bytes);
XMLRPC_VALUE soapGetBytes(XMLRPC_VALUE value, QByteArray& bytes);
XMLRPC_VALUE soapPutDateTime(XMLRPC_VALUE value, const QDateTime& time);
XMLRPC_VALUE soapGetDateTime(XMLRPC_VALUE value, QDateTime& time);
