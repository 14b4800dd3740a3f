// The SOAP client against a byte-scripted TCP peer, and against a real nvsock
// that serves "/soap" with the users and contacts of the server's SOAP tests.
#include "client/baselib/soap_client.h"
#include "support/nvsock_process.h"
#include "support/script_peer.h"
#include "support/tools.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace {

// NV_SOURCE_DIR must be a string literal from the build, as it is joined to the path at compile
// time. The closing slash is needed because golden() appends the file name directly.
const QString kGolden = QStringLiteral(NV_SOURCE_DIR "/server/webapps/tests/soap_golden/");
// An upper bound in milliseconds for one wait, not a delay: the QTRY macros return as soon as
// their condition holds, so a large value costs time only when a test fails.
constexpr int kWaitMs = 10000;

// A file that cannot be opened gives an empty array, so a wrong name shows up as a failed
// comparison. Tests that would misread an empty body check for it themselves.
QByteArray golden(const QString& name) {
    QFile f(kGolden + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// lengthLine is the header name with its colon and space, to which the body's size in bytes is
// added; an empty one leaves the header out. The default spelling, with a small "l" in "length",
// matters: the client takes it as the length, while the framing case with "Content-Length: "
// relies on that one not being taken.
QByteArray httpReply(const QByteArray& body, const QByteArray& lengthLine = "Content-length: ") {
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"UTF-8\"\r\n";
    if (!lengthLine.isEmpty()) head += lengthLine + QByteArray::number(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

// What the tests read from a result: the items of a list (or of the member
// "callerlist" of a struct) with their names, whether each has a first name,
// the descriptions of their communications and the last picture; and the
// members missed and sid.
struct Decoded {
    // -1 means that nothing was read, which keeps it apart from 0, an empty list.
    int items = -1;
    QStringList names, firstnames, descriptions;
    QByteArray image;
    int missed = -1;
    QString sid;

    // Takes both shapes of reply: a look-up's result is the list itself, a caller list is a struct
    // that holds the list in a member beside "missed". A session reply is a struct too, of which
    // only "sid" matters here.
    void read(XMLRPC_VALUE r) {
        const bool isStruct =
            XMLRPC_GetValueType(r) == xmlrpc_vector && XMLRPC_GetVectorType(r) == xmlrpc_vector_struct;
        XMLRPC_VALUE list = isStruct ? soapMember(r, "callerlist") : r;
        soapGetInt(soapMember(r, "missed"), missed);
        soapGetString(soapMember(r, "sid"), sid);
        items = XMLRPC_VectorSize(list);
        // The position of the walk is kept in the vector itself, so one vector cannot be walked
        // twice at the same time. The inner loop is fine because it walks another vector, the
        // item's communications.
        for (XMLRPC_VALUE item = XMLRPC_VectorRewind(list); item; item = XMLRPC_VectorNext(list)) {
            // New for each item, so the name of the item before cannot stand in for one that is
            // missing.
            QString text;
            soapGetString(soapMember(item, "name"), text);
            names << text;
            // Records whether the member is there, not what it holds: a NULL column is left out of
            // the reply, which is something other than an empty first name.
            firstnames << (soapMember(item, "firstname") ? "present" : "absent");
            soapGetBytes(soapMember(item, "image"), image);
            XMLRPC_VALUE comms = soapMember(item, "communications");
            for (XMLRPC_VALUE m = XMLRPC_VectorRewind(comms); m; m = XMLRPC_VectorNext(comms)) {
                soapGetString(soapMember(m, "description"), text);
                descriptions << text;
            }
        }
    }
};

// The raw bytes serve twice: as the picture installed for the real server and as what a decoded
// picture must equal. As with golden(), a missing file gives an empty array.
QByteArray fixture(const QString& name) {
    QFile f(QStringLiteral(NV_SOURCE_DIR "/server/webapps/tests/fixtures/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}


// A value tree written out with everything the client's readers ask of it:
// type, vector kind (of a vector), name and content, the members in order.
QString describe(XMLRPC_VALUE v) {
    // A null value gets a mark of its own, so a reply without an error or without data differs
    // from one that carries an empty value there.
    if (!v) return "-";
    const bool vector = XMLRPC_GetValueType(v) == xmlrpc_vector;
    // Scalars get -1 as their vector kind. An int 2 named "a" thus becomes its type number
    // followed by "/-1 'a' i=2". A value without a name shows "(none)", which keeps it apart from
    // one whose name is empty.
    QString out = QString("%1/%2 '%3'")
                      .arg(int(XMLRPC_GetValueType(v)))
                      .arg(vector ? int(XMLRPC_GetVectorType(v)) : -1)
                      .arg(QString::fromUtf8(XMLRPC_GetValueID(v) ? XMLRPC_GetValueID(v) : "(none)"));
    switch (XMLRPC_GetValueType(v)) {
    // The length is passed on so that a text with a NUL byte inside is shown whole and not cut at
    // the NUL.
    case xmlrpc_string: out += " s=" + QString::fromUtf8(XMLRPC_GetValueString(v), XMLRPC_GetValueStringLen(v)); break;
    // Hex keeps binary content readable in the message of a failed comparison: the bytes 0, 1, 2,
    // 255 become 000102ff.
    case xmlrpc_base64: out += " b=" + QByteArray(XMLRPC_GetValueBase64(v), XMLRPC_GetValueStringLen(v)).toHex(); break;
    case xmlrpc_int: out += QString(" i=%1").arg(XMLRPC_GetValueInt(v)); break;
    case xmlrpc_boolean: out += QString(" t=%1").arg(XMLRPC_GetValueBoolean(v)); break;
    case xmlrpc_double: out += QString(" d=%1").arg(XMLRPC_GetValueDouble(v)); break;
    case xmlrpc_datetime: out += QString(" dt=%1").arg(XMLRPC_GetValueDateTime(v)); break;
    case xmlrpc_vector:
        out += " [";
        // Members are written by recursion and in their stored order, so two trees with the same
        // members in another order do not compare equal.
        for (XMLRPC_VALUE m = XMLRPC_VectorRewind(v); m; m = XMLRPC_VectorNext(v)) out += describe(m) + "; ";
        out += "]";
        break;
    default: break;
    }
    return out;
}

// A parsed reply as above, with its kind, method and parse error.
QString describe(XMLRPC_REQUEST r) {
    if (!r) return "no request";
    // Null when the request carries no method name; it is written as an empty text, since QString
    // cannot be given a null pointer here in a useful way.
    const char* method = XMLRPC_RequestGetMethodName(r);
    return QString("type %1 method '%2' error %3 data %4")
        .arg(int(XMLRPC_RequestGetRequestType(r)))
        .arg(method ? method : "")
        .arg(describe(XMLRPC_RequestGetError(r)))
        .arg(describe(XMLRPC_RequestGetData(r)));
}

}  // namespace

// The receiver slots every caller of the client declares.
class Receiver : public QObject {
    Q_OBJECT
public:
    // Counters and not flags, so a call that reports twice is noticed: the tests compare results +
    // faults with 1.
    int results = 0;
    int faults = 0;
    // As the cases below show, 0 is a result, 2 a failure of the connection, 3 a reply that could
    // not be read or was over a bound, and 4 a fault sent by the server. -1 means that no slot has
    // run.
    int kind = -1;
    // Filled by soapFault() only and so still -1 after a result, which is why tests compare it
    // just for kinds other than 0.
    int code = -1;
    QString message;
    QString text;
    // Set when the result is a single int, as in the reply to "add"; a fault or another kind of
    // result leaves it at -1.
    int sum = -1;
    Decoded decoded;
    // How many parser reports had arrived at the moment the fault slot ran. It stays -1 if that
    // slot never ran or had no list to look at.
    int reportsSeenInSlot = -1;
    // Not owned; points to the reports_ of the test object when a test wants the order of slot and
    // report checked.
    QStringList* reports = nullptr;
    bool done() const { return results + faults > 0; }

public slots:
    // Copies out what the tests need while the slot runs. The client deletes itself once the call
    // is over, so neither it nor its result may be kept for later.
    void soapResult(QnvSoapClient* client) {
        ++results;
        kind = client->errorKind();
        XMLRPC_VALUE r = client->result();
        // A bare int is the answer to "add" and goes to sum; anything else is decoded as a list or
        // a struct.
        if (XMLRPC_GetValueType(r) == xmlrpc_int) soapGetInt(r, sum);
        else decoded.read(r);
    }
    // Like soapResult(), it takes copies of the values, because the tests look at them after the
    // client is gone.
    void soapFault(QnvSoapClient* client) {
        ++faults;
        kind = client->errorKind();
        code = client->errorCode();
        message = client->errorMessage();
        text = client->errorText();
        if (reports) reportsSeenInSlot = static_cast<int>(reports->size());
    }
};

// Qt Test runs the private slots in the order they are declared; a slot named with _data fills the
// table for the slot of the same name, which then runs once per row. The typical case starts a
// peer, sends one call, plays a reply and checks two things: what the Receiver got, and that the
// client has deleted itself.
class SoapTest : public QObject {
    Q_OBJECT
private:
    // Messages that the client's reporter hands over, emptied by init() before each test and each
    // row, so a test may count them from zero.
    QStringList reports_;
    // The reporter that was installed before; cleanupTestCase() must put it back, because the one
    // set here captures this object.
    QnvSoapMessageReporter previous_;
    NvsockProcess server_;  // started by the first real-server case

    // Builds a call of add(2, 3) without sending it, so that a test can still set a time-out or
    // connect signals. The path in the URL is there to show that it has no effect: the request
    // test expects "/soap". The caller must not delete the client, which does so itself after the
    // call, and should hold it in a QPointer.
    static QnvSoapClient* addCall(quint16 port, Receiver* receiver, const QString& host = "127.0.0.1") {
        auto* client =
            new QnvSoapClient(QUrl(QString("http://%1:%2/ignored/path").arg(host).arg(port)), "add", receiver);
        // The order of a and b counts, as the request is compared byte by byte with a golden file.
        // The golden reply carries 5.
        soapPutInt(client->addParam("a"), 2);
        soapPutInt(client->addParam("b"), 3);
        return client;
    }

private slots:
    void initTestCase() {
        previous_ = qnvSetSoapMessageReporter([this](const QString& text) { reports_ << text; });
    }
    void cleanupTestCase() { qnvSetSoapMessageReporter(previous_); }
    void init() { reports_.clear(); }

    // The request: the exact head and a well-formed body that matches the
    // shared golden request.
    void request() {
        ScriptPeer peer;
        Receiver receiver;
        // The QPointer turns null when the client is destroyed, which is how these tests observe
        // that it deletes itself.
        QPointer<QnvSoapClient> client = addCall(peer.port(), &receiver);
        bool connectedSignal = false;
        connect(client, &QnvSoapClient::connected, this, [&] { connectedSignal = true; });
        client->send();
        QTRY_VERIFY_WITH_TIMEOUT(peer.requestComplete(), kWaitMs);
        QVERIFY(connectedSignal);
        const QByteArray body = peer.body();
        // The whole head is compared as one string, so the order and spelling of the headers and
        // the empty SOAPAction are fixed too. The length is computed from the body that came in,
        // so head and body must agree.
        const QByteArray expectedHead =
            "POST /soap HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
            QByteArray::number(peer.port()) +
            "\r\n"
            "Connection: Keep-Alive\r\n"
            "User-Agent: nvSoap 0.01\r\n"
            "Content-Type: text/xml; charset=\"UTF-8\"\r\n"
            "SOAPAction:\r\n"
            "Content-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n";
        QCOMPARE(peer.head(), expectedHead);
        // The dash makes xmllint read the body from its standard input; --noout leaves just the
        // check that it is well-formed, told by the exit code.
        const ToolResult lint = runTool("xmllint", {"--noout", "-"}, body);
        QVERIFY(lint.finished);
        QVERIFY2(lint.exitCode == 0, lint.err.constData());
        QCOMPARE(body, golden("add.request.xml"));
        peer.write(httpReply(golden("add.reply.xml")));
        QTRY_VERIFY_WITH_TIMEOUT(receiver.done(), kWaitMs);
        QCOMPARE(receiver.results, 1);
        QCOMPARE(receiver.sum, 5);
        QTRY_VERIFY_WITH_TIMEOUT(client.isNull(), kWaitMs);
        // Looked at again after the client has gone, so that a second report made late in its life
        // would be noticed.
        QCOMPARE(receiver.results + receiver.faults, 1);
    }

    // A text with characters XML cannot hold (control characters, U+FFFE,
    // a lone surrogate) is sent without them, a well-formed request that
    // xmllint reads; a carriage return goes as a reference and comes back
    // as it was, a surrogate pair whole.
    void textsXmlCannotHold() {
        ScriptPeer peer;
        Receiver receiver;
        auto* client = new QnvSoapClient(QUrl(QString("http://127.0.0.1:%1/soap").arg(peer.port())), "echo", &receiver);
        // The literal is split after \x01 because a hex escape takes as many hex digits as follow:
        // "\x01b" would be the single character 0x1b. U+FFFE and the lone surrogate 0xD800 are
        // appended as QChars, since a surrogate has no valid UTF-8 form to decode.
        const QString text = QString::fromUtf8(
                                 "a\x01"
                                 "b\x1b[0m\x0b\tc\r\nd ") +
                             QChar(0xfffe) + QChar(0xd800) + "e" + QString::fromUtf8("😀");
        soapPutString(client->addParam("text"), text);
        client->send();
        QTRY_VERIFY_WITH_TIMEOUT(peer.requestComplete(), kWaitMs);
        const QByteArray body = peer.body();
        // Step by step: 0x01, 0x1b and 0x0b fall out and leave "ab[0m", the tab stays, the
        // carriage return becomes &#13;, U+FFFE and the surrogate fall out, and the emoji is four
        // bytes of UTF-8. The angle brackets pin both ends, so nothing else may stand in the
        // element.
        QVERIFY2(body.contains(">ab[0m\tc&#13;\nd e\xf0\x9f\x98\x80<"), body.constData());
        // Reads the text back through an XML parser. A carriage return written raw before a line
        // feed would be lost here, because XML turns that pair into one line feed; the reference
        // survives.
        const ToolResult lint = runTool("xmllint", {"--xpath", "string(//text)", "-"}, body);
        QVERIFY(lint.finished);
        QVERIFY2(lint.exitCode == 0, lint.err.constData());
        QCOMPARE(QString::fromUtf8(lint.out).chopped(1),
                 QString::fromUtf8("ab[0m\tc\r\nd e😀"));  // xmllint ends with a line break
        // The content of the reply does not matter to this test; it ends the call while the
        // receiver and the peer still exist.
        peer.write(httpReply(golden("add.reply.xml")));
        QTRY_VERIFY_WITH_TIMEOUT(receiver.done(), kWaitMs);
    }

    // Calls in a row to one server go over one connection while the server
    // keeps it open; one it has closed meanwhile is not used, and a call
    // whose kept connection closes before any reply goes again on a new one.
    void keptConnection() {
        QTcpServer server;
        // Port 0 lets the system choose a free port, which serverPort() then tells.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // One entry for each connection made, in order; its size tells whether a call reused a
        // connection or opened a new one.
        QList<QTcpSocket*> accepted;
        bool closeAfterReply = false, closeUnanswered = false;
        const QByteArray reply = httpReply(golden("add.reply.xml"));
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* c = server.nextPendingConnection();
            accepted << c;
            // Each connection needs a buffer that outlives the single readyRead, since a request
            // may come in pieces and several requests follow one another. It is freed when its
            // socket is destroyed.
            auto* buffer = new QByteArray;
            connect(c, &QObject::destroyed, this, [buffer] { delete buffer; });
            connect(c, &QTcpSocket::readyRead, c, [&, c, buffer] {
                *buffer += c->readAll();
                // Nothing is answered until the head and the announced body are there; until then
                // the handler returns and the bytes wait in the buffer.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                const QByteArray head = buffer->left(end);
                const qsizetype at = head.indexOf("Content-Length: ");
                // 16 is the length of "Content-Length: ". The value is cut at the carriage return,
                // or runs to the end of the head when it is the last header.
                const int length = head.mid(at + 16).split('\r').first().toInt();
                if (buffer->size() < end + 4 + length) return;
                // Takes out just this request (the head, the 4 bytes of the separator and the
                // body), so the next one on the same connection starts at the front of the buffer.
                buffer->remove(0, end + 4 + length);
                if (closeUnanswered) {
                    // Cleared before the close, so that the same call sent again on a new
                    // connection gets its reply.
                    closeUnanswered = false;
                    c->close();
                    return;
                }
                c->write(reply);
                // disconnectFromHost() closes only after the pending bytes are written, so the
                // reply still goes out whole.
                if (closeAfterReply) c->disconnectFromHost();
            });
        });
        // Makes one complete call and gives its sum. Both a wait that runs out and a fault give
        // -1, so a 5 stands for a good reply.
        const auto call = [&]() -> int {
            Receiver receiver;
            addCall(server.serverPort(), &receiver)->send();
            return QTest::qWaitFor([&] { return receiver.done(); }, kWaitMs) ? receiver.sum : -1;
        };
        QCOMPARE(call(), 5);
        QCOMPARE(call(), 5);
        QCOMPARE(call(), 5);
        QCOMPARE(accepted.size(), 1);

        closeAfterReply = true;  // the server says nothing but closes
        QCOMPARE(call(), 5);
        closeAfterReply = false;
        // The call before went over the first connection, which the server then closed. The wait
        // makes sure the close is complete, so the next call meets a connection that is really
        // gone.
        QTRY_VERIFY_WITH_TIMEOUT(accepted.last()->state() == QAbstractSocket::UnconnectedState, kWaitMs);
        QCOMPARE(call(), 5);
        // The first connection and one new one: the closed connection was not tried in a way the
        // caller could notice.
        QCOMPARE(accepted.size(), 2);

        // This call goes out on the second connection, is read there and dropped; the client
        // repeats it on a third, and the caller sees just the sum.
        closeUnanswered = true;  // closed with the call read, before a reply
        QCOMPARE(call(), 5);
        QCOMPARE(accepted.size(), 3);
        // Deletes the sockets, and with them their buffers, while the flags and the reply that
        // their handlers refer to still exist. Left to the server, they would go later than those
        // locals.
        qDeleteAll(accepted);
    }

    // Framing of the reply: chunks written one after the other, each taken by
    // the client before the next goes out.
    void framing_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("sum");
        const QByteArray whole = httpReply(golden("add.reply.xml"));
        // The start of the blank line; the body begins at sep + 4.
        const qsizetype sep = whole.indexOf("\r\n\r\n");
        QTest::newRow("all in one read") << QList<QByteArray>{whole} << false << 0 << -1 << 5;
        // Cuts before, inside and after the four bytes of "\r\n\r\n". With k = 2 the first chunk
        // ends in "\r\n" and the second starts with "\r\n"; with k = 4 the head is complete and
        // the second chunk is the body alone.
        for (int k = 0; k <= 4; ++k)
            QTest::newRow(qPrintable(QString("separator split at +%1").arg(k)))
                << QList<QByteArray>{whole.left(sep + k), whole.mid(sep + k)} << false << 0 << -1 << 5;
        // The first cut lies 6 bytes into the body (sep + 10), the next one 50 bytes further on,
        // so the client must gather the body over several reads.
        QTest::newRow("body in three pieces")
            << QList<QByteArray>{whole.left(sep + 10), whole.mid(sep + 10, 50), whole.mid(sep + 60)} << false << 0 << -1
            << 5;
        // The added element would make the document ill-formed if it were parsed with the rest, so
        // a sum of 5 shows that reading stops at the announced length.
        QTest::newRow("extra bytes after the body are not read")
            << QList<QByteArray>{whole + "<garbage/>"} << false << 0 << -1 << 5;
        // The reply is complete as soon as the head is, and the empty body then fails in the
        // parser: kind 3, not a network error.
        QTest::newRow("Content-length: 0 fails to parse") << QList<QByteArray>{httpReply("")} << false << 3 << 0 << -1;
        // Needs closeAfter: without a length that the client accepts, nothing but the close tells
        // it that the reply is complete.
        QTest::newRow("Content-Length is no length: the reply ends at the close")
            << QList<QByteArray>{httpReply(golden("add.reply.xml"), "Content-Length: ")} << true << 0 << -1 << 5;
        QTest::newRow("no length line: the reply ends at the close")
            << QList<QByteArray>{httpReply(golden("add.reply.xml"), "")} << true << 0 << -1 << 5;
        // 20 bytes short of the announced length. The part that did arrive is not parsed; the call
        // fails as a network error, kind 2 with code 2.
        QTest::newRow("a close before the announced length")
            << QList<QByteArray>{whole.left(whole.size() - 20)} << true << 2 << 2 << -1;
        // With no chunks the loop in framing() does nothing and the peer just closes. A connection
        // opened for this call is not tried again, unlike the kept one in keptConnection().
        QTest::newRow("a close before any reply") << QList<QByteArray>{} << true << 2 << 2 << -1;
        QTest::newRow("a fault") << QList<QByteArray>{httpReply(golden("contactGetScratch_invalid_login.reply.xml"))}
                                 << false << 4 << -32500 << -1;
    }
    void framing() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, closeAfter);
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(int, sum);
        ScriptPeer peer;
        Receiver receiver;
        QPointer<QnvSoapClient> client = addCall(peer.port(), &receiver);
        client->send();
        QTRY_VERIFY_WITH_TIMEOUT(peer.requestComplete(), kWaitMs);
        // Counts the bytes of head and body together, to be compared with bytesReceived(), which
        // covers both as well.
        qint64 sent = 0;
        for (const QByteArray& chunk : chunks) {
            peer.write(chunk);
            sent += chunk.size();
            // Waiting for the client to take each chunk keeps two writes from melting into one
            // read, which would defeat the split. The client may finish and be deleted during the
            // wait, so isNull() has to be asked before bytesReceived().
            QTRY_VERIFY_WITH_TIMEOUT(client.isNull() || receiver.done() || client->bytesReceived() >= sent, kWaitMs);
        }
        if (closeAfter) peer.close();
        QTRY_VERIFY_WITH_TIMEOUT(receiver.done(), kWaitMs);
        QCOMPARE(receiver.results + receiver.faults, 1);
        QCOMPARE(receiver.kind, kind);
        // The Receiver has no code after a result, so the column says nothing for kind 0.
        if (kind != 0) QCOMPARE(receiver.code, code);
        QCOMPARE(receiver.sum, sum);
        if (kind == 4) {
            QCOMPARE(receiver.message, QString("invalid login"));
            // The longer text is the message, an empty line and the method. "add" comes from the
            // call, as the golden file used for the reply belongs to another method.
            QCOMPARE(receiver.text, QString("invalid login\n\nmethod: add"));
        }
        if (kind == 2) QCOMPARE(receiver.message, QString("SOAP Network: Socket Error 2"));
        QTRY_VERIFY_WITH_TIMEOUT(client.isNull(), kWaitMs);
    }

    // An unparsable reply: kind 3, and the parser's message reaches the
    // reporter only after the socket handler (and the receiver's slot) returned.
    void unparsableReplyReportsAfterTheHandler() {
        ScriptPeer peer;
        Receiver receiver;
        // Lets the fault slot note how many reports exist when it runs.
        receiver.reports = &reports_;
        QPointer<QnvSoapClient> client = addCall(peer.port(), &receiver);
        client->send();
        QTRY_VERIFY_WITH_TIMEOUT(peer.requestComplete(), kWaitMs);
        peer.write(httpReply("<a><b></a>"));
        QTRY_VERIFY_WITH_TIMEOUT(receiver.done(), kWaitMs);
        QCOMPARE(receiver.kind, 3);
        QCOMPARE(receiver.message, QString("SOAP: Error Parsing Response"));
        // 0 and not -1: the slot ran, had the list, and found it still empty. The report then
        // comes from a later turn of the event loop, hence the wait below.
        QCOMPARE(receiver.reportsSeenInSlot, 0);
        QTRY_COMPARE_WITH_TIMEOUT(reports_.size(), 1, kWaitMs);
        QVERIFY2(reports_.first().contains("not well formed"), qPrintable(reports_.first()));
        QVERIFY2(reports_.first().contains("line 1"), qPrintable(reports_.first()));
    }

    // Hostile replies: deep nesting, too many elements or attributes, a head
    // without end, a huge announced length, a body without length that never
    // ends. Each fails as invalid with the connection closed, is reported,
    // and the client stays small (the real replies of the golden cases pass).
    void hostileReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("report");
        const QByteArray open =
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>";
        const QByteArray close = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        QTest::newRow("100,000 nested elements")
            << httpReply(open + QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000) + close)
            << "nested too deep";
        // Flat, so the depth stays small and the bound on the number of elements is the one that
        // must act.
        QTest::newRow("250,000 elements")
            << httpReply(open + "<r>" + QByteArray("<a/>").repeated(250000) + "</r>" + close) << "too many elements";
        QByteArray crowded = "<a";
        // The loop runs to the bound inclusive, which makes one attribute too many. The names are
        // numbered because a repeated attribute would make the element ill-formed and fail for
        // another reason.
        for (int i = 0; i <= QnvSoapClient::kMaxElementAttributes; ++i)
            crowded += " a" + QByteArray::number(i) + "=\"\"";
        QTest::newRow("one attribute over the bound in an element")
            << httpReply(open + crowded + "/>" + close) << "too many attributes in an element";
        // Elements each with as many attributes as one may carry, one over the bound in all.
        QByteArray full = "<a";
        // Here the loop stops short of the bound, so a single element is still allowed and only
        // the sum over the elements can be too large.
        for (int i = 0; i < QnvSoapClient::kMaxElementAttributes; ++i) full += " a" + QByteArray::number(i) + "=\"\"";
        full += "/>";
        // The division plus one gives the first number of full elements that exceeds the total.
        // With bounds of, say, 1000 in all and 100 per element it gives 11 elements, so 1100
        // attributes.
        const int elements = QnvSoapClient::kMaxAttributes / QnvSoapClient::kMaxElementAttributes + 1;
        // The opening parenthesis in the expected text tells this message from the one about a
        // single element.
        QTest::newRow("one attribute over the bound in all")
            << httpReply(open + "<r>" + full.repeated(elements) + "</r>" + close) << "too many attributes (";
        // Thousands of header lines and never a blank one, so the client has to give up on the
        // size of the head alone.
        QTest::newRow("a head without end")
            << "HTTP/1.1 200 OK\r\n" + QByteArray("X-Pad: aaaaaaaaaaaaaaaaaaaaaaaa\r\n").repeated(4000)
            << "its head is larger";
        // 5368709120 is 5 * 1024^3 and does not fit in 32 bits, where it would shrink to 1 GB.
        // Only three bytes of body follow, so the refusal must come from the announced number.
        QTest::newRow("Content-length of 5 GB")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-length: 5368709120\r\n\r\n<a>") << "its body is larger";
        // Without a length line and without a close, the body is three bytes ("<a>") over
        // kMaxBody; the client must stop on the amount it has received.
        QTest::newRow("no length, a body without end")
            << httpReply(QByteArray("<a>") + QByteArray(QnvSoapClient::kMaxBody, 'x'), "") << "its body is larger";
    }
    void hostileReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, report);
        ScriptPeer peer;
        Receiver receiver;
        QPointer<QnvSoapClient> client = addCall(peer.port(), &receiver);
        client->send();
        QTRY_VERIFY_WITH_TIMEOUT(peer.requestComplete(), kWaitMs);
        peer.write(reply);
        QTRY_VERIFY_WITH_TIMEOUT(receiver.done(), kWaitMs);
        QCOMPARE(receiver.faults, 1);
        // Kind 3 although the client itself ends the connection: breaking a bound counts as an
        // invalid reply, not as a network error.
        QCOMPARE(receiver.kind, 3);
        QTRY_VERIFY_WITH_TIMEOUT(client.isNull(), kWaitMs);
        // The report follows the fault slot, as in unparsableReplyReportsAfterTheHandler(), so it
        // has to be waited for. Exactly one is expected for each reply.
        QTRY_COMPARE_WITH_TIMEOUT(reports_.size(), 1, kWaitMs);
        QVERIFY2(reports_.first().contains(report), qPrintable(reports_.first()));
    }
    // A server that accepts and never answers: the call ends after its time-out.
    void silentPeerTimesOut() {
        ScriptPeer peer;
        Receiver receiver;
        QPointer<QnvSoapClient> client = addCall(peer.port(), &receiver);
        // In milliseconds and far below kWaitMs, so the client's own time-out ends the call and
        // not the wait of the test.
        client->setTimeout(300);
        client->send();
        QTRY_VERIFY_WITH_TIMEOUT(receiver.done(), kWaitMs);
        // The request had arrived in full, so the time ran out while waiting for the reply and not
        // while connecting.
        QVERIFY(peer.requestComplete());
        QCOMPARE(receiver.kind, 2);
        // The same code as for a connection closed too early; callers cannot tell the two apart by
        // it.
        QCOMPARE(receiver.code, 2);
        QTRY_VERIFY_WITH_TIMEOUT(client.isNull(), kWaitMs);
    }

    void connectFailures_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("code");
        QTest::newRow("refused port") << "127.0.0.1" << 0;
        // Names under .invalid are reserved and never resolve, so this fails in the look-up and
        // the port does not matter.
        QTest::newRow("unknown host") << "nonexistent.invalid" << 1;
    }
    void connectFailures() {
        QFETCH(QString, host);
        QFETCH(int, code);
        quint16 port;
        {
            // The probe finds a free port and gives it up at the end of the block, so nothing
            // listens there when the client connects and the connection is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        Receiver receiver;
        QPointer<QnvSoapClient> client = addCall(port, &receiver, host);
        client->send();
        // Longer than kWaitMs, because a failing name look-up may take the resolver several
        // seconds for each try.
        QTRY_VERIFY_WITH_TIMEOUT(receiver.done(), 20000);
        QCOMPARE(receiver.faults, 1);
        QCOMPARE(receiver.kind, 2);
        QCOMPARE(receiver.code, code);
        QCOMPARE(receiver.message, QString("SOAP Network: Socket Error %1").arg(code));
        QTRY_VERIFY_WITH_TIMEOUT(client.isNull(), kWaitMs);
    }

    void nullReceiverStillDeletesItself() {
        ScriptPeer peer;
        // With no receiver there is nothing to count; that the client goes away after the reply is
        // the one thing to observe.
        QPointer<QnvSoapClient> client = addCall(peer.port(), nullptr);
        client->send();
        QTRY_VERIFY_WITH_TIMEOUT(peer.requestComplete(), kWaitMs);
        peer.write(httpReply(golden("add.reply.xml")));
        QTRY_VERIFY_WITH_TIMEOUT(client.isNull(), kWaitMs);
    }

    // The client writes the golden request of a look-up as it stands.
    void lookupRequestMatchesTheGoldenFile() {
        ScriptPeer peer;
        auto* client =
            new QnvSoapClient(QUrl(QString("http://127.0.0.1:%1/").arg(peer.port())), "contactLookupByNumber", nullptr);
        soapPutString(client->addParam("user"), "anna");
        soapPutString(client->addParam("pwd"), "secret");
        soapPutString(client->addParam("number"), "0891234");
        // Taken before send(), since the raw pointer must not be used once the client may have
        // deleted itself.
        QPointer<QnvSoapClient> guard = client;
        client->send();
        QTRY_VERIFY_WITH_TIMEOUT(peer.requestComplete(), kWaitMs);
        QCOMPARE(peer.body(), golden("contactLookupByNumber_client.request.xml"));
        // No reply is sent: the failed call must delete the client just as a finished one does.
        peer.close();
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);
    }

    // The server's golden replies decode to the values they carry: UTF-8
    // texts, pictures, arrays of none and of three items, members of NULL
    // columns left out, and faults with their codes.
    void goldenRepliesDecode_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        // The code is not compared for kind 0; the 0 only fills the column.
        QTest::newRow("look-up by id with picture") << "contactLookupById" << 0 << 0;
        QTest::newRow("three contacts") << "contactLookupByNumber" << 0 << 0;
        QTest::newRow("no contact") << "contactLookupByNumber_empty" << 0 << 0;
        QTest::newRow("NULL columns") << "contactLookupByName_null_columns" << 0 << 0;
        QTest::newRow("caller list") << "contactGetCallerList" << 0 << 0;
        QTest::newRow("invalid login") << "contactLookupByName_invalid_login" << 4 << -32500;
        QTest::newRow("unknown method") << "unknown_method" << 4 << -32601;
        QTest::newRow("session required") << "contactExportStart_without_sid" << 4 << -32500;
    }
    void goldenRepliesDecode() {
        QFETCH(QString, file);
        QFETCH(int, kind);
        QFETCH(int, code);
        ScriptPeer peer;
        Receiver receiver;
        // The reply is chosen by the file and not by the call, so any method name serves.
        auto* client = new QnvSoapClient(QUrl(QString("http://127.0.0.1:%1/").arg(peer.port())), "x", &receiver);
        client->send();
        QTRY_VERIFY_WITH_TIMEOUT(peer.requestComplete(), kWaitMs);
        const QByteArray body = golden(file + ".reply.xml");
        // An empty body would come out as a parse error, kind 3, and hide that the file is
        // missing.
        QVERIFY(!body.isEmpty());
        peer.write(httpReply(body));
        QTRY_VERIFY_WITH_TIMEOUT(receiver.done(), kWaitMs);
        QCOMPARE(receiver.kind, kind);
        if (kind != 0) {
            QCOMPARE(receiver.code, code);
            return;
        }
        const Decoded& d = receiver.decoded;
        // Each row with kind 0 has its branch here, chosen by the file name; a new row without one
        // would have only its kind checked.
        if (file == "contactLookupById") {
            QCOMPARE(d.names, QStringList{QString::fromUtf8("Müller")});
            QVERIFY(d.descriptions.contains(QString::fromUtf8("€ Zentrale")));
            // The picture has gone through base64 in the reply and must equal the raw file byte
            // for byte.
            QCOMPARE(d.image, fixture("con_1.img"));
        } else if (file == "contactLookupByNumber") {
            QCOMPARE(d.items, 3);
        } else if (file == "contactLookupByNumber_empty") {
            QCOMPARE(d.items, 0);
        } else if (file == "contactLookupByName_null_columns") {
            QCOMPARE(d.names, QStringList{"Nullmann"});
            QCOMPARE(d.firstnames, QStringList{"absent"});
        } else if (file == "contactGetCallerList") {
            QVERIFY(d.items > 0);
            QVERIFY(d.missed >= 0);
        }
    }

    // The request reaches the server as soon as the client has written it,
    // not when the event loop next comes round: a caller that goes on with
    // other work right after (the import makes its next batch) does not hold
    // it back. The peer is a plain socket read without the event loop.
    void requestLeavesAtOnce() {
        // SOCK_CLOEXEC keeps the descriptor out of the programs that other cases start.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address was zeroed, so its port is 0 and the system picks one; getsockname() below
        // reads it back.
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        // From here on the kernel completes a connection by itself. The client can therefore
        // connect and write while this thread has not yet called accept4().
        QVERIFY(::listen(listener, 1) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        Receiver receiver;
        QPointer<QnvSoapClient> client = addCall(ntohs(address.sin_port), &receiver);
        client->send();
        QElapsedTimer waited;
        waited.start();
        // Events only until the request is written (state 3), then none.
        while (client && client->state() != 3 && waited.elapsed() < kWaitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        // From this point no events are processed. What poll() and recv() find must already have
        // been handed to the kernel, not be waiting in the socket's write buffer for the event
        // loop.
        QVERIFY(client && client->state() == 3);
        pollfd waiting{listener, POLLIN, 0};
        QCOMPARE(::poll(&waiting, 1, kWaitMs), 1);
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        QVERIFY(peer >= 0);
        pollfd readable{peer, POLLIN, 0};
        const int ready = ::poll(&readable, 1, kWaitMs);
        char bytes[16] = {};
        // One byte less than the array, which was zeroed, so the text is always terminated for the
        // QByteArray below. 15 bytes are enough for "POST /soap", which has 10.
        const ssize_t got = ready == 1 ? ::recv(peer, bytes, sizeof bytes - 1, 0) : -1;
        ::close(peer);
        ::close(listener);
        // Checked only after both descriptors are closed, because a failing check returns from the
        // function at once.
        QCOMPARE(ready, 1);
        QVERIFY(got > 0);
        QVERIFY(QByteArray(bytes).startsWith("POST /soap"));
    }

    // The client reads a reply in one pass; whatever it reads, the values are
    // those the library's own SOAP reading makes of the same bytes: every
    // golden reply of the server, and replies of the shapes the library reads
    // in its own ways (items typed by their array, scalars of every kind, a
    // single value as the reply, faults, and the shapes left to the library).
    void replyReadAsTheLibraryReadsIt_data() {
        QTest::addColumn<QByteArray>("body");
        const QDir dir(kGolden);
        // Lists the folder, so a golden reply added later is covered without a change here. The
        // sort by name keeps the order of rows stable.
        for (const QString& name : dir.entryList({"*.reply.xml"}, QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(name)) << golden(name);
        const QByteArray open =
            "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\" "
            "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body>";
        const QByteArray close = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        // Wraps the content in an element whose name ends in "Response", which marks a reply. The
        // rows that need another name or an empty element build their document by hand.
        const auto reply = [&](const QByteArray& inner) {
            return open + "<ns:xResponse>" + inner + "</ns:xResponse>" + close;
        };
        // The items carry no type of their own and must become ints through the arrayType of their
        // parent; the next two rows take away one of the two attributes each.
        QTest::newRow("items typed by the array")
            << reply("<a SOAP-ENC:arrayType=\"xsd:int[2]\" xsi:type=\"SOAP-ENC:Array\"><i>1</i><i>2</i></a>");
        QTest::newRow("an array type without the array")
            << reply("<a SOAP-ENC:arrayType=\"xsd:int[2]\"><i>1</i><i>2</i></a>");
        QTest::newRow("an array without an array type")
            << reply("<a xsi:type=\"SOAP-ENC:Array\"><i>1</i><xsd:int>2</xsd:int><i xsi:type=\"xsd:string\">x</i></a>");
        // Among these are base64 for the bytes 00 01 02 ff, a type with an unknown name, an empty
        // string, an untyped text with outer blanks and entities, and two members with the same
        // name "k".
        QTest::newRow("scalars of every kind") << reply(
            "<s><t xsi:type=\"xsd:boolean\">1</t><d xsi:type=\"xsd:double\">2.5</d>"
            "<f xsi:type=\"xsd:float\">-1</f><n xsi:type=\"xsi:null\"/><b xsi:type=\"SOAP-ENC:base64\">"
            "AAEC/w==</b><dt xsi:type=\"xsd:timeInstant\">19980717T14:08:55</dt><u xsi:type=\"x:y\">z</u>"
            "<e xsi:type=\"xsd:string\"></e><w>  a &amp; &#xe9;&lt; </w><m xsi:type=\"x:Type\"><k>v</k></m>"
            "<k>first</k><k>second</k></s>");
        QTest::newRow("one value as the reply") << reply("<count xsi:type=\"xsd:int\">7</count>");
        QTest::newRow("a call") << open + "<ns:method><p>1</p></ns:method>" + close;
        QTest::newRow("a fault") << open +
                                        "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>no"
                                        "</faultstring></SOAP-ENV:Fault>" +
                                        close;
        QTest::newRow("a header") << QByteArray(open).replace("<SOAP-ENV:Body>",
                                                              "<SOAP-ENV:Header><h>1</h>"
                                                              "</SOAP-ENV:Header><SOAP-ENV:Body>") +
                                         "<ns:xResponse><a>1</a></ns:xResponse>" + close;
        QTest::newRow("must understand") << reply("<a SOAP-ENV:mustUnderstand=\"1\">1</a>");
        QTest::newRow("two values") << reply("<a>1</a><b>2</b>");
        QTest::newRow("an empty reply element") << open + "<ns:xResponse/>" + close;
        QTest::newRow("a reply told apart by letter case") << open + "<ns:xRESPONSE><a>1</a></ns:xRESPONSE>" + close;
        QTest::newRow("another document element") << QByteArray("<methodResponse><params/></methodResponse>");
        // Both readers must fail on this one; the test then asks only that ours gives an error
        // text.
        QTest::newRow("not well-formed") << reply("<a>1</b>");
    }
    void replyReadAsTheLibraryReadsIt() {
        QFETCH(QByteArray, body);
        QVERIFY(!body.isEmpty());
        QString error;
        XMLRPC_REQUEST ours = QnvSoapClient::readReply(body, error);
        STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options{};
        // Makes the library hand out its texts in UTF-8, which is how describe() reads them.
        options.xml_elem_opts.encoding = "UTF-8";
        XMLRPC_REQUEST library = XMLRPC_REQUEST_FromXML(body.constData(), static_cast<int>(body.size()), &options);
        // The library tells a failure in two ways, by no request at all or by a request that
        // carries an error. readReply() has only the first, so both are mapped to it.
        const bool libraryFailed = !library || XMLRPC_RequestGetError(library);
        QCOMPARE(ours == nullptr, libraryFailed);
        if (ours) QCOMPARE(describe(ours), describe(library));
        else QVERIFY(!error.isEmpty());
        // The 1 frees the values along with the request.
        if (ours) XMLRPC_RequestFree(ours, 1);
        if (library) XMLRPC_RequestFree(library, 1);
    }

    // A request is written byte for byte as the library writes it, whatever
    // its parameters: those the client's calls hold (an import's batch:
    // strings, ints, booleans, arrays of structs with arrays of structs,
    // empty ones, texts with markup and every script) and any other, which
    // the library writes itself.
    void requestWrittenAsTheLibraryWritesIt() {
        // A length of 0 lets the library measure the text itself, which works for texts without a
        // NUL; the last case passes its length for that reason.
        const auto text = [](XMLRPC_VALUE to, const char* id, const char* value) {
            XMLRPC_VectorAppendString(to, id, value, 0);
        };
        const auto array = [](XMLRPC_VALUE to, const char* id) {
            XMLRPC_VALUE a = XMLRPC_CreateVector(id, xmlrpc_vector_array);
            XMLRPC_AddValueToVector(to, a);
            return a;
        };
        // Items of an array have no name, hence the null id.
        const auto item = [](XMLRPC_VALUE to) {
            XMLRPC_VALUE s = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
            XMLRPC_AddValueToVector(to, s);
            return s;
        };
        // Each function fills the parameters of one request. A failure is reported with its index
        // in this array, counted from 0.
        const std::function<void(XMLRPC_VALUE)> cases[] = {
            [&](XMLRPC_VALUE p) {
                text(p, "sid", "0123");
                XMLRPC_VALUE contacts = array(p, "contacts");
                // The contacts get 0, 1 and 2 communications, so an empty array, one with a single
                // struct and one with two are all written.
                for (int i = 0; i < 3; ++i) {
                    XMLRPC_VALUE c = item(contacts);
                    // Two, three and four byte UTF-8 next to the characters that have a meaning in
                    // markup, including both kinds of quotes.
                    text(c, "name", "M\xc3\xbcller & <S\xc3\xb6hne> \"'\xe4\xb8\xad\xf0\x9f\x98\x80");
                    text(c, "firstname", "");
                    // Blanks alone must neither be dropped nor turned into an empty element.
                    text(c, "company", "  \t\n ");
                    XMLRPC_VectorAppendInt(c, "permissions", -3);
                    XMLRPC_VALUE comms = array(c, "communications");
                    for (int k = 0; k < i; ++k) {
                        XMLRPC_VALUE m = item(comms);
                        text(m, "number", "0521 1");
                        // k % 2 gives 0 and 1, so the third contact shows both values of a
                        // boolean.
                        XMLRPC_VectorAppendBoolean(m, "standard", k % 2);
                    }
                    array(c, "addresses");
                    XMLRPC_AddValueToVector(c, XMLRPC_CreateVector("empty", xmlrpc_vector_struct));
                }
                XMLRPC_VALUE ids = array(p, "ids");
                // "]]>" may not stand in XML text as it is, so its last character has to be
                // escaped.
                for (const char* id : {"1", "22", "a]]>b"})
                    XMLRPC_AddValueToVector(ids, soapPutString(XMLRPC_CreateValueEmpty(), id));
                XMLRPC_VectorAppendBoolean(p, "checkdup", 1);
            },
            [&](XMLRPC_VALUE p) { XMLRPC_VectorAppendInt(p, "a", 2); },
            // written by the library: an array of many items, of mixed or
            // other types, a double, base64, an item without a name, an
            // empty call, a text with a NUL
            [&](XMLRPC_VALUE p) {
                XMLRPC_VALUE many = array(p, "many");
                // 60 structs followed by one string: the items look alike for a long way and the
                // odd one comes last.
                for (int i = 0; i < 60; ++i) item(many);
                XMLRPC_AddValueToVector(many, XMLRPC_CreateValueString(nullptr, "x", 0));
            },
            [&](XMLRPC_VALUE p) {
                XMLRPC_VALUE mixed = array(p, "mixed");
                item(mixed);
                XMLRPC_AddValueToVector(mixed, XMLRPC_CreateValueString(nullptr, "x", 0));
            },
            [&](XMLRPC_VALUE p) {
                // An array of ints, where the import's arrays hold structs or strings.
                XMLRPC_VALUE ints = array(p, "ints");
                XMLRPC_AddValueToVector(ints, XMLRPC_CreateValueInt(nullptr, 1));
            },
            [&](XMLRPC_VALUE p) { XMLRPC_VectorAppendDouble(p, "d", 1.5); },
            [&](XMLRPC_VALUE p) { XMLRPC_VectorAppendBase64(p, "b", "GIF", 3); },
            [&](XMLRPC_VALUE p) { XMLRPC_AddValueToVector(p, XMLRPC_CreateValueString(nullptr, "x", 0)); },
            [&](XMLRPC_VALUE) {},
            [&](XMLRPC_VALUE p) { XMLRPC_VectorAppendString(p, "nul", "a\0b", 3); },
        };
        int n = 0;
        for (const auto& fill : cases) {
            XMLRPC_VALUE params = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
            fill(params);
            // The request takes over params; both are freed together by XMLRPC_RequestFree()
            // below.
            XMLRPC_REQUEST request = QnvSoapClient::newRequest("contactImportContacts", params);
            QByteArray ours;
            QVERIFY(QnvSoapClient::requestText(request, ours));
            int length = 0;
            // The library writes the same request object that requestText() has just written, so a
            // difference can only come from the writing. The buffer is the caller's and came from
            // malloc, hence std::free().
            char* xml = XMLRPC_REQUEST_ToXML(request, &length);
            // Copied by length before the buffer is freed.
            const QByteArray library(xml, length);
            std::free(xml);
            XMLRPC_RequestFree(request, 1);
            QVERIFY2(ours == library, qPrintable(QString("case %1:\n%2\n%3").arg(n).arg(ours, library)));
            ++n;
        }
    }

    // The same client against a real nvsock: a login, contact searches and
    // faults, each call on its own connection, each client deleting itself.
    void realServer_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("params");  // name, value, name, value...
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("login") << "norviaCreateSession" << QStringList{"user", "anna", "pwd", "secret"} << 0 << 0
                               << QStringList{};
        // A wrong password is no fault here: the call succeeds with kind 0, and only the session
        // id tells, which realServer() checks.
        QTest::newRow("login with a wrong password")
            << "norviaCreateSession" << QStringList{"user", "anna", "pwd", "wrong"} << 0 << 0 << QStringList{};
        // The first two letters are enough to find "Müller", and the umlaut has to survive the way
        // there and back.
        QTest::newRow("contact search by name")
            << "contactLookupByName" << QStringList{"user", "anna", "pwd", "secret", "name", QString::fromUtf8("Mü")}
            << 0 << 0 << QStringList{QString::fromUtf8("Müller")};
        QTest::newRow("contact search by number")
            << "contactLookupByNumber" << QStringList{"user", "anna", "pwd", "secret", "number", "0891234"} << 0 << 0
            << QStringList{QString::fromUtf8("Müller")};
        QTest::newRow("no contact found")
            << "contactLookupByNumber" << QStringList{"user", "anna", "pwd", "secret", "number", "0000"} << 0 << 0
            << QStringList{};
        QTest::newRow("fault: invalid login")
            << "contactLookupByName" << QStringList{"user", "anna", "pwd", "wrong", "name", "M"} << 4 << -32500
            << QStringList{};
        QTest::newRow("fault: unknown method")
            << "contactFrobnicate" << QStringList{"user", "anna", "pwd", "secret"} << 4 << -32601 << QStringList{};
    }
    void realServer() {
        QFETCH(QString, method);
        QFETCH(QStringList, params);
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(QStringList, names);
        // 0 until the server has been started, so the first row to run starts it and fills the
        // database, and the later rows reuse both. This also works when a single row is run on its
        // own.
        if (server_.portBase() == 0) {
            const QString error = server_.start(
                {{"users.xml",
                  "<users><user><name>admin</name><password>adminpw</password></user>"
                  "<user><name>anna</name><password>secret</password><right name=\"phone\">#21#</right></user>"
                  "<user><name>bob</name><password>bobpw</password><right name=\"phone\">#22#</right></user>"
                  "</users>"},
                 {"nvsock.ini", "[variant]\nsoap=1\n[app]\ncontact=1\n"},
                 {"images/con_1.img", fixture("con_1.img")}});
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // The server made contact.db at its start; the fixture's rows go in.
            const ToolResult sql = runTool("sqlite3", {"-batch", server_.folder() + "/dbf/contact.db"},
                                           ".read '" NV_SOURCE_DIR "/server/webapps/tests/fixtures/contacts.sql'\n");
            QVERIFY(sql.finished);
            // Output on the error channel counts as a failure too, because sqlite3 goes on after a
            // failed statement unless told to stop.
            QVERIFY2(sql.exitCode == 0 && sql.err.isEmpty(), sql.err.constData());
        }
        Receiver receiver;
        QPointer<QnvSoapClient> client =
            new QnvSoapClient(QUrl(QString("http://127.0.0.1:%1/").arg(server_.webPort())), method, &receiver);
        // Steps over pairs of name and value; the i + 1 in the condition keeps params[i + 1] in
        // range even for an odd number of entries.
        for (qsizetype i = 0; i + 1 < params.size(); i += 2)
            soapPutString(client->addParam(params[i].toLatin1()), params[i + 1]);
        client->send();
        QTRY_VERIFY_WITH_TIMEOUT(receiver.done(), kWaitMs);
        QCOMPARE(receiver.results + receiver.faults, 1);
        // Shows the client's message when the kind is wrong, which says more than the two numbers.
        QVERIFY2(receiver.kind == kind, qPrintable(QString("kind %1: %2").arg(receiver.kind).arg(receiver.message)));
        QTRY_VERIFY_WITH_TIMEOUT(client.isNull(), kWaitMs);
        if (kind != 0) {
            QCOMPARE(receiver.code, code);
            if (code == -32500) QVERIFY2(receiver.message.contains("invalid login"), qPrintable(receiver.message));
            return;
        }
        const Decoded& d = receiver.decoded;
        // params.value(3) is the password, after "user", "anna" and "pwd". Both sides must agree:
        // 32 digits for "secret", and no such id for "wrong".
        if (method == "norviaCreateSession") {
            // A session only for the right password.
            QCOMPARE(QRegularExpression("^[0-9]{32}$").match(d.sid).hasMatch(), params.value(3) == "secret");
            return;
        }
        QCOMPARE(d.names, names);
        // The contact found must come with its communications too; the search without a hit has
        // none to look at.
        if (!names.isEmpty()) QVERIFY(d.descriptions.contains(QString::fromUtf8("€ Zentrale")));
    }

    void valueHelpers() {
        XMLRPC_VALUE s = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
        soapPutString(soapAddMember(s, "text"), QString::fromUtf8("Grüße"));
        soapPutCString(soapAddMember(s, "plain"), "abc");
        soapPutInt(soapAddMember(s, "n"), -7);
        soapPutBool(soapAddMember(s, "flag"), true);
        // The length is given because the data starts with a NUL, where a plain C string would end
        // at once.
        soapPutBytes(soapAddMember(s, "bytes"), QByteArray("\x00\x01\x02", 3));
        soapPutDateTime(soapAddMember(s, "when"), QDateTime(QDate(2024, 2, 29), QTime(13, 5, 9)));
        QString text;
        soapGetString(soapMember(s, "text"), text);
        QCOMPARE(text, QString::fromUtf8("Grüße"));
        // text still holds the greeting from above, so the empty result shows that reading a value
        // of another type as a string clears the target.
        soapGetString(soapMember(s, "n"), text);
        QCOMPARE(text, QString(""));
        soapGetString(soapMember(s, "when"), text);
        // A date is the exception and can be read as text, in ISO form with padded fields:
        // 13:05:09 for QTime(13, 5, 9).
        QCOMPARE(text, QString("2024-02-29T13:05:09"));
        int n = 0;
        soapGetInt(soapMember(s, "n"), n);
        QCOMPARE(n, -7);
        QCOMPARE(XMLRPC_GetValueBoolean(soapMember(s, "flag")), 1);
        // Unlike soapGetString(), soapGetBytes() leaves its target alone when the value is not
        // binary.
        QByteArray bytes = "unchanged";
        soapGetBytes(soapMember(s, "text"), bytes);
        QCOMPARE(bytes, QByteArray("unchanged"));
        soapGetBytes(soapMember(s, "bytes"), bytes);
        QCOMPARE(bytes, QByteArray("\x00\x01\x02", 3));
        QDateTime when;
        soapGetDateTime(soapMember(s, "when"), when);
        QCOMPARE(when, QDateTime(QDate(2024, 2, 29), QTime(13, 5, 9)));
        // when held a valid date from the read before, so a null result shows that a missing
        // member resets it.
        soapGetDateTime(soapMember(s, "missing"), when);
        QVERIFY(when.isNull());
        XMLRPC_VALUE scalar = XMLRPC_CreateValueEmpty();
        // Adding a member to an empty value turns that value into a struct.
        soapAddMember(scalar, "m");
        QCOMPARE(XMLRPC_GetVectorType(scalar), xmlrpc_vector_struct);
        // The two roots belong to this test and to no request, so each is released here, its
        // members with it.
        XMLRPC_CleanupValue(scalar);
        XMLRPC_CleanupValue(s);
    }
};

QTEST_MAIN(SoapTest)
#include "soap_test.moc"
