#include "client/baselib/soap_client.h"

#include "client/baselib/my_connect.h"

#include <QCoreApplication>
#include <QHash>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTcpSocket>

#include <expat.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <xmlrpc-epi/base64.h>
}

namespace {

QnvSoapMessageReporter& reporter() {
    static QnvSoapMessageReporter current = [](const QString& text) {
        QMessageBox::critical(nullptr, "XML-Parser", text, QMessageBox::Ok);
    };
    return current;
}

// The value of the first "Content-length: " line of the head (that spelling
// only, as the server writes it); -1 when there is none, more than any bound
// when it has too many digits.
qint64 contentLength(const QByteArray& head) {
    static const QByteArray label = "Content-length: ";
    qsizetype at = head.indexOf(label);
    if (at < 0) return -1;
    qsizetype start = at + label.size(), end = start;
    while (end < head.size() && head[end] >= '0' && head[end] <= '9') ++end;
    if (end == start) return -1;
    if (end - start > 15) return std::numeric_limits<qint64>::max();
    return head.mid(start, end - start).toLongLong();
}

// The elements of a reply, their nesting and attributes (in all and in one
// element), counted in one pass over its bytes that builds nothing: false
// (with the reason) beyond the bounds, so that the library's parser, which
// recurses per level and keeps each attribute, never sees such a reply.
// Comments, CDATA sections and processing instructions hold no elements; a
// document type declaration, which could make elements of entities, is
// refused (no server writes one). Where the bytes are not well-formed the
// count may go wrong from there on, but the library's parser stops there too.
bool withinXmlBounds(const QByteArray& body, QString& reason) {
    const char* p = body.constData();
    const char* const end = p + body.size();
    const auto skipPast = [&](QByteArrayView close) {
        const qsizetype at = QByteArrayView(p, end - p).indexOf(close);
        p = at < 0 ? end : p + at + close.size();
    };
    int depth = 0, elements = 0;
    qint64 attributes = 0;
    const char* exceeded = nullptr;
    while (!exceeded && p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        if (!p || ++p == end) break;
        const QByteArrayView rest(p, end - p);
        if (rest.startsWith("!--")) {
            skipPast("-->");
        } else if (rest.startsWith("![CDATA[")) {
            skipPast("]]>");
        } else if (*p == '?') {
            skipPast("?>");
        } else if (*p == '!') {
            exceeded = "a document type declaration";
        } else if (*p == '/') {
            --depth;
            skipPast(">");
        } else {
            if (++depth > QnvSoapClient::kMaxDepth) exceeded = "elements nested too deep";
            else if (++elements > QnvSoapClient::kMaxElements) exceeded = "too many elements";
            int equals = 0;
            char quote = 0, last = 0;
            for (; p < end && !exceeded; ++p) {
                const char c = *p;
                if (quote) {
                    if (c == quote) quote = 0;
                    else if (c == '<') break;  // not well-formed: the parser stops here
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++equals > QnvSoapClient::kMaxElementAttributes) exceeded = "too many attributes in an element";
                    else if (++attributes > QnvSoapClient::kMaxAttributes) exceeded = "too many attributes";
                } else if (c == '>') {
                    if (last == '/') --depth;
                    ++p;
                    break;
                } else if (c == '<') {
                    break;
                }
                last = c;
            }
        }
    }
    if (!exceeded) return true;
    reason = QString("%1 (at most %2 elements, %3 levels, %4 attributes, %5 in an element)")
                 .arg(exceeded)
                 .arg(QnvSoapClient::kMaxElements)
                 .arg(QnvSoapClient::kMaxDepth)
                 .arg(QnvSoapClient::kMaxAttributes)
                 .arg(QnvSoapClient::kMaxElementAttributes);
    return false;
}

// A SOAP reply read in one pass of expat straight into the library's values:
// the library's own reading builds an element tree first, copies every text
// through a character-set conversion (UTF-8 to UTF-8) and then walks the
// tree. The values are made by the same calls in the same order as the
// library's SOAP reading makes them, so that every reader of a reply sees
// what it saw before. Replies of another shape than the envelope the
// server writes (another document element, a header that must be
// understood, an element whose kind of reply the library's two tests for
// "response" would tell apart, an envelope, body or reply element without
// child elements) are left to the library (null here), as are those that
// are not well-formed, hold a document type declaration or go beyond the
// bounds of a reply, which the library's path refuses with its reasons.
class ReplyReader {
public:
    static XMLRPC_REQUEST read(const QByteArray& body) {
        ReplyReader reader;
        XML_Parser parser = XML_ParserCreate(nullptr);
        if (!parser) return nullptr;
        reader.parser_ = parser;
        reader.frames_.reserve(QnvSoapClient::kMaxDepth);
        XML_SetUserData(parser, &reader);
        XML_SetElementHandler(parser, &ReplyReader::start, &ReplyReader::end);
        XML_SetCharacterDataHandler(parser, &ReplyReader::text);
        XML_SetStartDoctypeDeclHandler(parser, [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
            static_cast<ReplyReader*>(data)->leave();
        });
        reader.request_ = XMLRPC_RequestNew();
        const bool parsed = reader.request_ && XML_Parse(parser, body.constData(), static_cast<int>(body.size()),
                                                         XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(parser);
        if (!parsed || reader.left_ || !reader.top_ || !reader.frames_.empty()) return nullptr;
        XMLRPC_RequestSetData(reader.request_, std::exchange(reader.top_, nullptr));
        STRUCT_XMLRPC_REQUEST_OUTPUT_OPTIONS output = *XMLRPC_RequestGetOutputOptions(reader.request_);
        output.version = xmlrpc_version_soap_1_1;
        XMLRPC_RequestSetOutputOptions(reader.request_, &output);
        return std::exchange(reader.request_, nullptr);
    }

    ~ReplyReader() {
        // Values not yet in their parent's vector, then the reply's own.
        for (Frame& f : frames_)
            if (f.own) XMLRPC_CleanupValue(f.value);
        if (top_) XMLRPC_CleanupValue(top_);
        if (request_) XMLRPC_RequestFree(request_, 1);
    }

private:
    // The types the library tells apart, by their names; any other name is
    // Other (a vector of mixed kind, a value left empty).
    enum class Type { None, String, Int, Boolean, Double, Null, DateTime, Base64, Struct, Array, Other };
    static Type typeNamed(std::string_view name) {
        static constexpr std::pair<std::string_view, Type> kNames[] = {
            {"xsd:string", Type::String},        {"xsd:int", Type::Int},
            {"xsd:boolean", Type::Boolean},      {"xsd:double", Type::Double},
            {"xsd:float", Type::Double},         {"xsi:null", Type::Null},
            {"xsd:timeInstant", Type::DateTime}, {"SOAP-ENC:base64", Type::Base64},
            {"xsd:struct", Type::Struct},        {"SOAP-ENC:Array", Type::Array}};
        for (const auto& [text, type] : kNames)
            if (name == text) return type;
        return Type::Other;
    }

    struct Frame {
        XMLRPC_VALUE value = nullptr;
        bool own = false;       // made for this element, added to the parent's vector at its end
        bool through = false;   // its child elements fill the same value
        bool compound = false;  // has child elements
        bool arrayType = false;
        Type type = Type::None;
        Type kidsType = Type::None;  // from the array type, for children without a type of their own
        Type inherited = Type::None;
        bool kidsTyped = false;
        std::string text;
    };

    static bool soapType(const char* name) { return std::strstr(name, "SOAP-ENC:") || std::strstr(name, "xsd:"); }

    void leave() {
        left_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    // The first child element makes the element a vector of the library's
    // kind. The envelope, the body and a reply element hand their one value
    // down (a second child of theirs is left to the library).
    void becomeVector(Frame& f) {
        f.compound = true;
        f.text.clear();
        XMLRPC_VECTOR_TYPE kind = xmlrpc_vector_mixed;
        if (f.type == Type::None || f.type == Type::Struct) {
            kind = xmlrpc_vector_struct;
        } else if (f.type == Type::Array || f.arrayType) {
            kind = xmlrpc_vector_array;
            f.kidsTyped = f.arrayType;
        }
        XMLRPC_SetIsVector(f.value, kind);
    }

    static void XMLCALL start(void* data, const XML_Char* name, const XML_Char** attrs) {
        static_cast<ReplyReader*>(data)->startElement(name, attrs);
    }
    static void XMLCALL end(void* data, const XML_Char*) { static_cast<ReplyReader*>(data)->endElement(); }
    static void XMLCALL text(void* data, const XML_Char* s, int length) {
        auto* reader = static_cast<ReplyReader*>(data);
        if (reader->frames_.empty()) return;
        Frame& f = reader->frames_.back();
        if (!f.compound) f.text.append(s, static_cast<std::size_t>(length));
    }

    void startElement(const char* name, const char** attrs) {
        if (left_) return;
        const int depth = static_cast<int>(frames_.size()) + 1;
        // Beyond the bounds of a reply it is the library's path that refuses it.
        int attributes = 0;
        for (const char** a = attrs; a && *a; a += 2) ++attributes;
        attributes_ += attributes;
        if (depth > QnvSoapClient::kMaxDepth || ++elements_ > QnvSoapClient::kMaxElements ||
            attributes > QnvSoapClient::kMaxElementAttributes || attributes_ > QnvSoapClient::kMaxAttributes)
            return leave();
        Frame* parent = frames_.empty() ? nullptr : &frames_.back();
        if (!parent && std::strcmp(name, "SOAP-ENV:Envelope") != 0) return leave();
        if (parent && parent->compound && parent->through) return leave();
        if (parent && !parent->compound) becomeVector(*parent);
        Frame f;
        if (parent && parent->kidsTyped) f.inherited = parent->kidsType;
        bool inArray = false;
        if (!parent) {
            f.value = top_ = XMLRPC_CreateValueEmpty();
        } else if (parent->through) {
            f.value = parent->value;
        } else {
            f.value = XMLRPC_CreateValueEmpty();
            f.own = true;
            inArray = XMLRPC_GetVectorType(parent->value) == xmlrpc_vector_array;
        }
        if (!f.value) return leave();
        const char* id = nullptr;
        if (soapType(name)) {
            f.type = typeNamed(name);
        } else if (!inArray) {
            id = name;
        }
        for (const char** a = attrs; a && *a; a += 2) {
            if (std::strcmp(a[0], "xsi:type") == 0) {
                f.type = typeNamed(a[1]);
            } else if (std::strcmp(a[0], "SOAP-ENC:arrayType") == 0) {
                f.arrayType = true;
                // The children's type: the text before "[", as the library
                // keeps it (at most 127 bytes).
                std::string_view type(a[1]);
                type = type.substr(0, std::min(type.find('['), std::string_view::size_type(127)));
                f.kidsType = type.empty() ? Type::None : typeNamed(type);
            } else if (std::strcmp(a[0], "SOAP-ENV:mustUnderstand") == 0) {
                return leave();
            }
        }
        if (id) XMLRPC_SetValueID_Case(f.value, id, 0, xmlrpc_case_exact);
        bool response = false;
        if (depth == 3) {
            response = std::strstr(name, "esponse") != nullptr;
            if (response != (strcasestr(name, "response") != nullptr)) return leave();
            XMLRPC_RequestSetRequestType(request_, response ? xmlrpc_request_response : xmlrpc_request_call);
            if (!response) {
                const char* colon = std::strchr(name, ':');
                XMLRPC_RequestSetMethodName(request_, colon ? colon + 1 : name);
            }
        }
        f.through = depth <= 2 || response;
        frames_.push_back(std::move(f));
    }

    void endElement() {
        if (left_ || frames_.empty()) return;
        Frame& f = frames_.back();
        if (!f.compound) {
            if (f.through) return leave();
            const char* text = f.text.c_str();
            const Type type = f.type != Type::None ? f.type : f.inherited;
            XMLRPC_VALUE value = f.value;
            const bool scalar = type == Type::None || type == Type::String || type == Type::Int ||
                                type == Type::Boolean || type == Type::Double || type == Type::DateTime ||
                                type == Type::Base64;
            if (scalar && !f.own) {
                // The reply's one value, a vector of the levels above: the
                // library turns it into the scalar and leaves its vector
                // record behind; here a value of its own takes its place.
                value = XMLRPC_CreateValueEmpty();
                if (const char* id = XMLRPC_GetValueID(top_)) XMLRPC_SetValueID_Case(value, id, 0, xmlrpc_case_exact);
                XMLRPC_CleanupValue(std::exchange(top_, value));
            }
            switch (type) {
            case Type::None:
            case Type::String: XMLRPC_SetValueString(value, text, static_cast<int>(f.text.size())); break;
            case Type::Int: XMLRPC_SetValueInt(value, std::atoi(text)); break;
            case Type::Boolean: XMLRPC_SetValueBoolean(value, std::atoi(text)); break;
            case Type::Double: XMLRPC_SetValueDouble(value, std::atof(text)); break;
            case Type::DateTime: XMLRPC_SetValueDateTime_ISO8601(value, text); break;
            case Type::Base64: {
                buffer_st decoded;
                base64_decode(&decoded, text, static_cast<int>(f.text.size()));
                XMLRPC_SetValueBase64(value, decoded.data, decoded.offset);
                buffer_delete(&decoded);
                break;
            }
            default: break;  // a null or a type the library does not read: the value stays as it is
            }
        }
        if (f.own) {
            XMLRPC_VALUE value = std::exchange(f.value, nullptr);
            f.own = false;
            XMLRPC_AddValueToVector(frames_[frames_.size() - 2].value, value);
        }
        frames_.pop_back();
    }

    XML_Parser parser_ = nullptr;
    XMLRPC_REQUEST request_ = nullptr;
    XMLRPC_VALUE top_ = nullptr;
    std::vector<Frame> frames_;
    int elements_ = 0;
    qint64 attributes_ = 0;
    bool left_ = false;
};

// The library's own text for a fault code, which starts the fault string it
// writes ("application error." for -32500), followed by a blank line and the
// handler's text.
QString libraryFaultText(int code) {
    XMLRPC_VALUE fault = XMLRPC_UtilityCreateFault(code, "");
    const char* text = XMLRPC_VectorGetStringWithID(fault, "faultString");
    QString prefix = QString::fromUtf8(text ? text : "").trimmed();
    XMLRPC_CleanupValue(fault);
    return prefix;
}

// A SOAP fault as the library reads it: a struct "SOAP-ENV:Fault" with the
// members faultcode and faultstring. The library writes no number for the
// code ("SOAP-ENV:Server"), so the code comes from a numeric faultcode, else
// from the library text that starts the fault string; the text handed on is
// the handler's text after that.
bool soapFault(XMLRPC_VALUE data, int& code, QString& text) {
    if (!data || XMLRPC_GetValueType(data) != xmlrpc_vector) return false;
    const QByteArray id = XMLRPC_GetValueID(data) ? QByteArray(XMLRPC_GetValueID(data)) : QByteArray();
    if (id != "Fault" && !id.endsWith(":Fault")) return false;
    XMLRPC_VALUE codeValue = XMLRPC_VectorGetValueWithID_Case(data, "faultcode", xmlrpc_case_insensitive);
    XMLRPC_VALUE textValue = XMLRPC_VectorGetValueWithID_Case(data, "faultstring", xmlrpc_case_insensitive);
    if (!codeValue && !textValue) return false;
    QString codeText;
    soapGetString(codeValue, codeText);
    if (codeValue && XMLRPC_GetValueType(codeValue) == xmlrpc_int)
        codeText = QString::number(XMLRPC_GetValueInt(codeValue));
    soapGetString(textValue, text);
    bool numeric = false;
    code = codeText.trimmed().toInt(&numeric);
    static const QList<QPair<int, QString>> kLibraryTexts = [] {
        QList<QPair<int, QString>> table;
        for (int c : {-32700, -32701, -32702, -32600, -32601, -32602, -32603, -32500, -32400, -32300})
            table.append({c, libraryFaultText(c)});
        return table;
    }();
    for (const auto& [candidate, prefix] : kLibraryTexts) {
        if (prefix.isEmpty() || !text.startsWith(prefix)) continue;
        if (!numeric) code = candidate;
        text = text.mid(prefix.size());
        while (text.startsWith('\n')) text.remove(0, 1);
        break;
    }
    return true;
}

}  // namespace

QnvSoapMessageReporter qnvSetSoapMessageReporter(QnvSoapMessageReporter next) {
    return std::exchange(reporter(), std::move(next));
}

void qnvSoapMessage(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    const QString text = QString::fromUtf8(buffer);
    // Shown from the event loop, so that a modal box never runs inside the
    // handler that found the message.
    QTimer::singleShot(0, QCoreApplication::instance(), [text] {
        if (reporter()) reporter()(text);
    });
}

// ---------------------------------------------------------------- client

namespace {

// Connections a complete reply left open, by "host:port": the next call to
// the same server goes over one of them instead of connecting anew. Kept
// shorter than the server keeps an idle connection.
constexpr qint64 kIdleMs = 10000;
// The most idle connections kept for one server: calls at once beyond that
// close theirs at the end instead of keeping every one.
constexpr qsizetype kIdleMax = 4;
struct IdleConnection {
    int fd;
    qint64 since;
};
QHash<QString, QList<IdleConnection>>& idleConnections() {
    thread_local QHash<QString, QList<IdleConnection>> pool;
    return pool;
}

// An idle connection to the server, or -1. One the server has closed (or that
// holds stray bytes) reads as ready and is dropped.
int takeIdleConnection(const QString& server) {
    QList<IdleConnection>& list = idleConnections()[server];
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!list.isEmpty()) {
        const IdleConnection c = list.takeLast();
        pollfd p{c.fd, POLLIN, 0};
        if (now - c.since < kIdleMs && ::poll(&p, 1, 0) == 0) return c.fd;
        ::close(c.fd);
    }
    return -1;
}

// Keeps a connection for the next call to the server: the connections kept
// longer than the server keeps them are closed first, and the oldest when
// kIdleMax are kept already, so that a burst of calls leaves no descriptors
// behind.
void keepIdleConnection(const QString& server, int fd) {
    QList<IdleConnection>& list = idleConnections()[server];
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        if (now - list[i].since >= kIdleMs) ::close(list.takeAt(i).fd);
    while (list.size() >= kIdleMax) ::close(list.takeFirst().fd);
    list.append({fd, now});
}

}  // namespace

QnvSoapClient::QnvSoapClient(const QUrl& url, const QString& method, std::nullptr_t)
    : QObject(nullptr),
      url_(url),
      method_(method),
      params_(XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct)),
      connector_(new my_connect(this)),
      socket_(new QTcpSocket(this)) {
    connect(connector_, &my_connect::connected, this, &QnvSoapClient::connector_connected);
    connect(connector_, &my_connect::error, this, &QnvSoapClient::error);
    // Qt reads no further ahead than this: what a reply holds is bounded here.
    socket_->setReadBufferSize(1024 * 1024);
    connect(socket_, &QTcpSocket::readyRead, this, &QnvSoapClient::receiveBytes);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError) socketClosed();
        else error(2);
    });
    connect(socket_, &QTcpSocket::disconnected, this, &QnvSoapClient::socketClosed);
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] { error(2); });
}

QnvSoapClient::~QnvSoapClient() {
    if (idleFd_ >= 0) ::close(idleFd_);
    if (params_) XMLRPC_CleanupValue(params_);
    if (reply_) XMLRPC_RequestFree(reply_, 1);
}

XMLRPC_VALUE QnvSoapClient::addParam(const char* name) { return soapAddMember(params_, name); }

void QnvSoapClient::send() {
    if (reply_) {
        XMLRPC_RequestFree(reply_, 1);
        reply_ = nullptr;
        result_ = nullptr;
    }
    state_ = 1;
    if (timeoutMs_ > 0) timeout_.start(timeoutMs_);
    idleFd_ = takeIdleConnection(server());
    if (idleFd_ >= 0) {
        // As from the connector: from the event loop, never inside send().
        QTimer::singleShot(0, this, [this] {
            reused_ = true;
            connector_connected(std::exchange(idleFd_, -1));
        });
        return;
    }
    connector_->connectToHost(url_.host(), url_.port(80));
}

QString QnvSoapClient::server() const { return QString("%1:%2").arg(url_.host()).arg(url_.port(80)); }

QString QnvSoapClient::errorText() const { return QString("%1\n\nmethod: %2").arg(message_, method_); }

void QnvSoapClient::connector_connected(int socket) {
    if (done_) {
        ::close(socket);
        return;
    }
    if (!socket_->setSocketDescriptor(socket)) {
        ::close(socket);
        error(0);
        return;
    }
    emit connected();
    state_ = 2;
    // Made here unless prepared, or kept from a kept connection the server
    // had closed.
    if (request_.isEmpty() && !prepare()) return;
    socket_->write(request_);
    // Handed to the system now rather than when the event loop next comes
    // round: a caller that makes its next call meanwhile (the import builds
    // its next batch) would otherwise hold this one back for that long.
    socket_->flush();
    state_ = 3;
    body_.clear();
}

namespace {

// The request envelope written straight, byte for byte as the library
// writes it (SOAP 1.1, one element a line, a blank of indentation a level):
// for the parameters of a call made of strings, ints, booleans, structs and
// arrays of structs or of strings, which is every call the client makes.
// The library writes any other (false: not written here); writing a batch
// of the import through it took twice as long as making the batch.
class RequestWriter {
public:
    bool write(const char* method, XMLRPC_VALUE params, QByteArray& out) {
        if (!method || !*method || !params || XMLRPC_GetValueTypeEasy(params) != xmlrpc_type_struct ||
            !XMLRPC_VectorRewind(params))
            return false;
        text_.clear();
        text_ +=
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\" "
            "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\" "
            "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
            "xmlns:si=\"http://soapinterop.org/xsd\" xmlns:ns6=\"http://testuri.org\" "
            "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
            "<SOAP-ENV:Body>\n <";
        text_ += method;
        text_ += ">\n";
        for (XMLRPC_VALUE v = XMLRPC_VectorRewind(params); v; v = XMLRPC_VectorNext(params))
            if (!value(v, 2, true)) return false;
        text_ += " </";
        text_ += method;
        text_ += ">\n</SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
        out = QByteArray(text_.data(), static_cast<qsizetype>(text_.size()));
        return true;
    }

private:
    // The library looks at the first items of an array for their type.
    static constexpr int kMaxItems = 50;

    void indent(int depth) { text_.append(static_cast<std::size_t>(depth), ' '); }

    // The markup characters as the library escapes them; false for a NUL,
    // where the library's text ends.
    bool escaped(const char* text, int length) {
        for (int i = 0; i < length; ++i) {
            const char c = text[i];
            switch (c) {
            case '\0': return false;
            case '<': text_ += "&#60;"; break;
            case '>': text_ += "&#62;"; break;
            case '&': text_ += "&#38;"; break;
            case '"': text_ += "&#34;"; break;
            default: text_ += c;
            }
        }
        return true;
    }

    // The type an array's items share as the library names it: structs,
    // strings, or none (empty); null for any other array.
    static const char* itemType(XMLRPC_VALUE array, int& count) {
        count = 0;
        XMLRPC_VALUE_TYPE_EASY shared = xmlrpc_type_none;
        for (XMLRPC_VALUE v = XMLRPC_VectorRewind(array); v; v = XMLRPC_VectorNext(array)) {
            const XMLRPC_VALUE_TYPE_EASY type = XMLRPC_GetValueTypeEasy(v);
            if (++count > kMaxItems || (count > 1 && type != shared)) return nullptr;
            shared = type;
        }
        if (count == 0) return "xsd:ur-type";
        if (shared == xmlrpc_type_struct) return "xsd:struct";
        if (shared == xmlrpc_type_string) return "xsd:string";
        return nullptr;
    }

    bool value(XMLRPC_VALUE v, int depth, bool named) {
        const char* id = named ? XMLRPC_GetValueID(v) : nullptr;
        if (named && (!id || !*id)) return false;
        const XMLRPC_VALUE_TYPE_EASY type = XMLRPC_GetValueTypeEasy(v);
        const bool vector = type == xmlrpc_type_struct || type == xmlrpc_type_array;
        const char* kind = type == xmlrpc_type_string    ? "xsd:string"
                           : type == xmlrpc_type_int     ? "xsd:int"
                           : type == xmlrpc_type_boolean ? "xsd:boolean"
                                                         : nullptr;
        if (!vector && !kind) return false;
        const char* name = named                        ? id
                           : type == xmlrpc_type_struct ? "item"
                           : type == xmlrpc_type_array  ? "SOAP-ENC:Array"
                                                        : kind;
        indent(depth);
        text_ += '<';
        text_ += name;
        if (vector) {
            if (type == xmlrpc_type_array) {
                int count = 0;
                const char* items = itemType(v, count);
                if (!items) return false;
                text_ += " SOAP-ENC:arrayType=\"";
                text_ += items;
                text_ += '[' + std::to_string(count) + "]\"";
                if (named) text_ += " xsi:type=\"SOAP-ENC:Array\"";
            }
            if (!XMLRPC_VectorRewind(v)) {
                text_ += "/>\n";
                return true;
            }
            text_ += ">\n";
            for (XMLRPC_VALUE kid = XMLRPC_VectorRewind(v); kid; kid = XMLRPC_VectorNext(v))
                if (!value(kid, depth + 1, type == xmlrpc_type_struct)) return false;
            indent(depth);
        } else {
            if (named) {
                text_ += " xsi:type=\"";
                text_ += kind;
                text_ += '"';
            }
            if (type == xmlrpc_type_string) {
                const char* text = XMLRPC_GetValueString(v);
                const int length = text ? XMLRPC_GetValueStringLen(v) : 0;
                if (length == 0) {
                    text_ += "/>\n";
                    return true;
                }
                text_ += '>';
                if (!escaped(text, length)) return false;
            } else {
                text_ += '>';
                text_ += std::to_string(type == xmlrpc_type_int ? XMLRPC_GetValueInt(v) : XMLRPC_GetValueBoolean(v));
            }
        }
        text_ += "</";
        text_ += name;
        text_ += ">\n";
        return true;
    }

    std::string text_;
};

}  // namespace

XMLRPC_REQUEST QnvSoapClient::newRequest(const char* method, XMLRPC_VALUE params) {
    XMLRPC_REQUEST request = XMLRPC_RequestNew();
    if (!request) return nullptr;
    STRUCT_XMLRPC_REQUEST_OUTPUT_OPTIONS options{};
    options.xml_elem_opts.verbosity = xml_elem_pretty;
    options.xml_elem_opts.escaping = xml_elem_markup_escaping;
    options.xml_elem_opts.encoding = "UTF-8";
    options.version = xmlrpc_version_soap_1_1;
    XMLRPC_RequestSetOutputOptions(request, &options);
    XMLRPC_RequestSetMethodName(request, method);
    XMLRPC_RequestSetRequestType(request, xmlrpc_request_call);
    XMLRPC_RequestSetData(request, params);
    return request;
}

bool QnvSoapClient::requestText(XMLRPC_REQUEST request, QByteArray& out) {
    if (RequestWriter().write(XMLRPC_RequestGetMethodName(request), XMLRPC_RequestGetData(request), out)) return true;
    int length = 0;
    char* xml = XMLRPC_REQUEST_ToXML(request, &length);
    if (!xml) return false;
    out = QByteArray(xml, length);
    std::free(xml);
    return true;
}

bool QnvSoapClient::prepare() {
    if (!request_.isEmpty()) return true;
    XMLRPC_REQUEST request = newRequest(method_.toLatin1().constData(), params_);
    if (!request) {
        fail(OutOfMemory, 0, "system: out of memory");
        return false;
    }
    QByteArray body;
    const bool written = requestText(request, body);
    // The request owns the parameters from here and frees them with itself.
    XMLRPC_RequestFree(request, 1);
    params_ = nullptr;
    if (!written) {
        fail(Invalid, 0, "system: invalid request");
        return false;
    }
    // A carriage return in a text goes as a reference: written as it is,
    // the server's parser would read CR LF as LF. (The library writes none
    // of its own.)
    if (body.contains('\r')) body.replace("\r", "&#13;");
    const QString head = QString(
                             "POST /soap HTTP/1.1\r\n"
                             "Host: %1:%2\r\n"
                             "Connection: Keep-Alive\r\n"
                             "User-Agent: nvSoap 0.01\r\n"
                             "Content-Type: text/xml; charset=\"UTF-8\"\r\n"
                             "SOAPAction:\r\n"
                             "Content-Length: %3\r\n"
                             "\r\n")
                             .arg(url_.host())
                             .arg(url_.port(80))
                             .arg(body.size());
    request_ = head.toLatin1() + body;
    return true;
}

void QnvSoapClient::receiveBytes() {
    if (done_) return;
    if (state_ == 3) {
        bodyCount_ = 0;
        head_.clear();
        state_ = 4;
    }
    if (state_ == 4) {
        const QByteArray added = socket_->readAll();
        if (added.isEmpty()) return;
        received_ += added.size();
        const qsizetype from = qMax<qsizetype>(0, head_.size() - 3);
        head_ += added;
        const qsizetype end = head_.indexOf("\r\n\r\n", from);
        if (end < 0 || end > kMaxHead) {
            if (head_.size() > kMaxHead) tooLarge("head", kMaxHead);
            return;
        }
        state_ = 5;
        contentLength_ = contentLength(head_.left(end + 2));
        if (contentLength_ > kMaxBody) {
            tooLarge("body", kMaxBody);
            return;
        }
        body_ = head_.mid(end + 4);
        head_.truncate(end + 4);
        if (contentLength_ >= 0 && body_.size() > contentLength_) body_.truncate(contentLength_);
        bodyCount_ = body_.size();
    }
    if (state_ == 5) {
        if (contentLength_ < 0) {
            const QByteArray more = socket_->read(kMaxBody + 1 - bodyCount_);
            received_ += more.size();
            body_ += more;
            bodyCount_ += more.size();
            if (bodyCount_ > kMaxBody) {
                tooLarge("body", kMaxBody);
                return;
            }
        } else if (bodyCount_ < contentLength_) {
            const QByteArray more = socket_->read(contentLength_ - bodyCount_);
            received_ += more.size();
            body_ += more;
            bodyCount_ += more.size();
        }
        if (contentLength_ >= 0 && bodyCount_ == contentLength_) parseReply();
    }
}

// The server closed the connection: a reply without a length ends here; any
// other reply is incomplete.
void QnvSoapClient::socketClosed() {
    if (done_) return;
    receiveBytes();
    if (done_) return;
    if (retryOnNewConnection()) return;
    if (state_ == 5 && contentLength_ < 0) parseReply();
    else error(2);
}

void QnvSoapClient::tooLarge(const char* what, qint64 limit) {
    qnvSoapMessage("SOAP reply refused: its %s is larger than %lld bytes", what, static_cast<long long>(limit));
    head_.clear();
    body_.clear();
    fail(Invalid, 0, "SOAP: Error Parsing Response");
}

XMLRPC_REQUEST QnvSoapClient::readReply(const QByteArray& body, QString& error) {
    if (XMLRPC_REQUEST reply = ReplyReader::read(body)) return reply;
    QString reason;
    if (!withinXmlBounds(body, reason)) {
        error = "SOAP reply refused: " + reason;
        return nullptr;
    }
    STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS options{};
    options.xml_elem_opts.encoding = "UTF-8";
    XMLRPC_REQUEST reply = XMLRPC_REQUEST_FromXML(body.constData(), static_cast<int>(body.size()), &options);
    XMLRPC_VALUE parseError = reply ? XMLRPC_RequestGetError(reply) : nullptr;
    if (reply && !parseError) return reply;
    const char* text = parseError ? XMLRPC_GetValueFaultString(parseError) : nullptr;
    error = QString::fromUtf8(text ? text : "parse error");
    if (reply) XMLRPC_RequestFree(reply, 1);
    return nullptr;
}

void QnvSoapClient::parseReply() {
    emit replyReceived(this);
    if (done_) return;
    QString error;
    body_.truncate(bodyCount_);
    reply_ = readReply(body_, error);
    if (!reply_) {
        qnvSoapMessage("%s", qPrintable(error));
        fail(Invalid, 0, "SOAP: Error Parsing Response");
        return;
    }
    int faultCode = 0;
    QString faultText;
    if (soapFault(XMLRPC_RequestGetData(reply_), faultCode, faultText)) {
        fail(Fault, faultCode, faultText);
        return;
    }
    if (XMLRPC_ResponseIsFault(reply_)) {
        const char* text = XMLRPC_GetResponseFaultString(reply_);
        fail(Fault, XMLRPC_GetResponseFaultCode(reply_), QString::fromUtf8(text ? text : ""));
        return;
    }
    result_ = XMLRPC_RequestGetData(reply_);
    finish(true);
}

bool QnvSoapClient::retryOnNewConnection() {
    // A kept connection the server closed before it read the call: the call
    // goes once more over a connection of its own.
    if (!reused_ || received_ > 0) return false;
    reused_ = false;
    {
        const QSignalBlocker quiet(socket_);
        socket_->abort();
    }
    state_ = 1;
    connector_->connectToHost(url_.host(), url_.port(80));
    return true;
}

void QnvSoapClient::error(int code) {
    if (done_) return;
    if (code == 2 && timeout_.isActive() && retryOnNewConnection()) return;
    fail(Network, code, QString("SOAP Network: Socket Error %1").arg(code));
}

void QnvSoapClient::fail(int kind, int code, const QString& text) {
    kind_ = kind;
    code_ = code;
    message_ = text;
    finish(false);
}

void QnvSoapClient::finish(bool ok) {
    if (done_) return;
    done_ = true;
    timeout_.stop();
    // A reply read to its length on a connection the server keeps open
    // leaves the connection for the next call to the same server.
    const bool keep = ok && contentLength_ >= 0 && socket_->state() == QAbstractSocket::ConnectedState &&
                      socket_->bytesAvailable() == 0 && !head_.toLower().contains("\r\nconnection: close");
    const int kept = keep ? ::fcntl(static_cast<int>(socket_->socketDescriptor()), F_DUPFD_CLOEXEC, 0) : -1;
    if (kept >= 0) keepIdleConnection(server(), kept);
    if (ok) emit result(this);
    else emit fault(this);
    socket_->abort();
    scheduleDeletion();
}

void QnvSoapClient::scheduleDeletion() {
    if (deletionScheduled_) return;
    deletionScheduled_ = true;
    QTimer::singleShot(0, this, &QnvSoapClient::destroyClient);
}

void QnvSoapClient::destroyClient() { delete this; }

// ---------------------------------------------------------------- value helpers

XMLRPC_VALUE soapAddMember(XMLRPC_VALUE parent, const char* name) {
    XMLRPC_VALUE value = XMLRPC_CreateValueEmpty();
    XMLRPC_SetValueID(value, name, 0);
    if (XMLRPC_GetValueType(parent) != xmlrpc_vector) XMLRPC_SetIsVector(parent, xmlrpc_vector_struct);
    XMLRPC_AddValueToVector(parent, value);
    return value;
}

XMLRPC_VALUE soapMember(XMLRPC_VALUE parent, const char* name) {
    return parent ? XMLRPC_VectorGetValueWithID(parent, name) : nullptr;
}

XMLRPC_VALUE soapAddStruct(XMLRPC_VALUE array) {
    XMLRPC_VALUE s = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_AddValueToVector(array, s);
    return s;
}

XMLRPC_VALUE soapAddArray(XMLRPC_VALUE parent, const char* name) {
    XMLRPC_VALUE a = XMLRPC_CreateVector(name, xmlrpc_vector_array);
    XMLRPC_AddValueToVector(parent, a);
    return a;
}

XMLRPC_VALUE soapReplyMember(XMLRPC_VALUE data, const char* name) {
    if (XMLRPC_VALUE v = soapMember(data, name)) return v;
    if (XMLRPC_VALUE v = soapMember(soapMember(data, "response"), name)) return v;
    return data && XMLRPC_GetVectorType(data) == xmlrpc_vector_array ? data : nullptr;
}

QList<XMLRPC_VALUE> soapElements(XMLRPC_VALUE array) {
    QList<XMLRPC_VALUE> out;
    if (!array || XMLRPC_GetValueType(array) != xmlrpc_vector) return out;
    for (XMLRPC_VALUE v = XMLRPC_VectorRewind(array); v; v = XMLRPC_VectorNext(array)) out << v;
    return out;
}

XMLRPC_VALUE soapPutCString(XMLRPC_VALUE value, const char* text) {
    XMLRPC_SetValueString(value, text, 0);
    return value;
}

bool soapXmlChar(char32_t c) {
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0xd800) || (c >= 0xe000 && c < 0xfffe) ||
           (c >= 0x10000 && c <= 0x10ffff);
}

namespace {
// The length of the character at i that XML can hold (2 for a surrogate
// pair), 0 for one it cannot.
int xmlCharLength(const QString& text, qsizetype i) {
    const QChar c = text[i];
    if (!c.isSurrogate()) return soapXmlChar(c.unicode()) ? 1 : 0;
    return c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 0;
}
}  // namespace

QString soapXmlText(const QString& text, bool* changed) {
    qsizetype i = 0;
    const QChar* units = text.constData();
    for (int n; i < text.size(); i += n) {
        const char16_t u = units[i].unicode();
        if (u >= 0x20 && u < 0xd800) n = 1;  // most text: checked at once
        else if ((n = xmlCharLength(text, i)) == 0) break;
    }
    if (changed) *changed = i < text.size();
    if (i == text.size()) return text;
    QString out = text.left(i);
    while (i < text.size()) {
        const int n = xmlCharLength(text, i);
        if (n > 0) out += QStringView(text).sliced(i, n);
        i += std::max(n, 1);
    }
    return out;
}

XMLRPC_VALUE soapPutString(XMLRPC_VALUE value, const QString& text) {
    const QByteArray utf8 = soapXmlText(text).toUtf8();
    XMLRPC_SetValueString(value, utf8.constData(), static_cast<int>(utf8.size()));
    return value;
}

XMLRPC_VALUE soapGetString(XMLRPC_VALUE value, QString& text) {
    const char* s = value ? XMLRPC_GetValueString(value) : nullptr;
    text = s ? QString::fromUtf8(s, XMLRPC_GetValueStringLen(value)) : QString("");
    return value;
}

XMLRPC_VALUE soapPutInt(XMLRPC_VALUE value, int number) {
    XMLRPC_SetValueInt(value, number);
    return value;
}

XMLRPC_VALUE soapGetInt(XMLRPC_VALUE value, int& number) {
    number = value ? XMLRPC_GetValueInt(value) : 0;
    return value;
}

XMLRPC_VALUE soapPutBool(XMLRPC_VALUE value, bool flag) {
    XMLRPC_SetValueBoolean(value, flag ? 1 : 0);
    return value;
}

XMLRPC_VALUE soapPutBytes(XMLRPC_VALUE value, const QByteArray& bytes) {
    XMLRPC_SetValueBase64(value, bytes.constData(), static_cast<int>(bytes.size()));
    return value;
}

XMLRPC_VALUE soapGetBytes(XMLRPC_VALUE value, QByteArray& bytes) {
    if (value && XMLRPC_GetValueType(value) == xmlrpc_base64) {
        const char* data = XMLRPC_GetValueBase64(value);
        if (data) bytes = QByteArray(data, XMLRPC_GetValueStringLen(value));
    }
    return value;
}

XMLRPC_VALUE soapPutDateTime(XMLRPC_VALUE value, const QDateTime& time) {
    return soapPutString(value, time.toString("yyyy-MM-ddTHH:mm:ss"));
}

XMLRPC_VALUE soapGetDateTime(XMLRPC_VALUE value, QDateTime& time) {
    QString text;
    soapGetString(value, text);
    time = text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODate);
    return value;
}
