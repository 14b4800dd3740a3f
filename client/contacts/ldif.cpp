/*
 * Cuts LDIF and vCard text into name/value tokens and groups them into records sent out by signal.
 * Characters pass one by one through feed, where mode_ tells whether a name (0), the start of a
 * value (1) or its rest (2) is being read. A value may go on in the next line, so its token leaves
 * only once a new name begins or done is called. Callers therefore finish with done, which also
 * sends a record still being collected.
 */
#include "client/contacts/ldif.h"

#include "client/baselib/settings.h"

#include <QStringDecoder>

#include <algorithm>

namespace {
int hexValue(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Text read as 8-bit characters, decoded from UTF-8; text that is not UTF-8
// (or was decoded already) stays as it is.
QString fromUtf8Text(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 255) return text;
    // Characters 0 to 255 map back to the same bytes: 0xC3 0xA9 becomes one é, while 0xE9 before a
    // space is an error and leaves the text alone. hasError has a meaning only after the
    // assignment to out has run the conversion.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString out = decoder(text.toLatin1());
    return decoder.hasError() ? text : out;
}
}  // namespace

void QnvLDIFTokenizer::append(QTextStream& stream) { append(stream.readAll()); }

void QnvLDIFTokenizer::append(const QString& text) {
    for (QChar ch : text) feed(ch);
}

void QnvLDIFTokenizer::feed(QChar ch) {
    if (!escape_.isEmpty()) {
        // A backslash with two hexadecimal digits stands for that character;
        // anything else keeps the backslash as text.
        if (hexValue(ch) >= 0) {
            escape_ += ch;
            if (escape_.size() == 3) {
                // For \41 this gives 4 * 16 + 1 = 65, the letter A.
                current_ += QChar(hexValue(escape_[1]) * 16 + hexValue(escape_[2]));
                escape_.clear();
            }
            return;
        }
        current_ += escape_;
        escape_.clear();
    }
    // A character above 255 is always ordinary text.
    const ushort c = ch.unicode() > 255 ? 0xffff : ch.unicode();
    // mode_ is left alone, so a value before a comment line stays open and a folded line after it
    // still continues the value.
    if (comment_) {
        if (c == '\n') {
            comment_ = false;
            lineStart_ = true;
        }
        return;
    }
    switch (mode_) {
    case 0:
        if (c == '#' && lineStart_) {
            comment_ = true;
        } else if (c == ':') {
            name_ = current_;
            base64_ = false;
            current_.clear();
            mode_ = 1;
        } else {
            current_ += ch;
        }
        lineStart_ = false;
        break;
    case 1:
        if (c == ':') {
            base64_ = true;
        } else if (c == ' ') {
            mode_ = 2;
        } else if (c == '\r') {
        } else if (c == '\n') {
            mode_ = 2;
            lineStart_ = true;
        } else {
            mode_ = 2;
            current_ += ch;
        }
        break;
    default:
        if (c == '\n' && softBreak()) {
            // A quoted-printable line ended by "=" goes on in the next, unless
            // that one turns out to be a property of its own.
            current_.chop(1);
            softFrom_ = current_.size();
        } else if (c == '\n') {
            softFrom_ = -1;
            lineStart_ = true;
        } else if (c == ':' && softFrom_ >= 0 && isPropertyName(QStringView(current_).sliced(softFrom_))) {
            // After NOTE;ENCODING=QUOTED-PRINTABLE:abc= and then TEL:1, current_ is abcTEL and
            // softFrom_ is 3 at this colon: abc goes out as the note and TEL becomes the next
            // name.
            const QString name = current_.mid(softFrom_);
            current_.truncate(softFrom_);
            softFrom_ = -1;
            emitToken();
            name_ = name;
            base64_ = false;
            mode_ = 1;
        } else if (c == '\r') {
        } else if (c == ' ' && lineStart_) {
            lineStart_ = false;  // a folded line continues the value
        } else if (c == '#' && lineStart_) {
            comment_ = true;
        } else if (lineStart_) {
            // The character already belongs to the next name, so it is added after emitToken has
            // emptied current_.
            emitToken();
            mode_ = 0;
            lineStart_ = false;
            current_ += ch;
        } else if (c == '\\') {
            escape_ = ch;
        } else {
            current_ += ch;
        }
        break;
    }
}

bool QnvLDIFTokenizer::isPropertyName(QStringView text) {
    if (text.isEmpty() || !text[0].isLetter()) return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.isLetterOrNumber() || c == '-' || c == ';' || c == '=' || c == ',' || c == '"' || c == '.';
    });
}

bool QnvLDIFTokenizer::softBreak() const {
    // feed drops carriage returns in a value, so the = is last even with CRLF line ends. Only the
    // line joins are undone; =XX codes stay in the value.
    return !utf8_ && current_.endsWith('=') && name_.contains(QLatin1String("QUOTED-PRINTABLE"), Qt::CaseInsensitive);
}

void QnvLDIFTokenizer::emitToken() {
    const QString name = fromUtf8Text(name_);
    QString value;
    if (base64_) {
        const QByteArray bytes = qnvBase64Decode(current_.toLatin1());
        value = utf8_ ? QString::fromUtf8(bytes) : QString::fromLocal8Bit(bytes);
    } else if (utf8_) {
        value = fromUtf8Text(current_);
    } else {
        value = current_;
    }
    current_.clear();
    emit token(name, value);
}

// Sends a value that no further line has ended, keeping an unfinished escape as text; a name
// without a value is dropped.
void QnvLDIFTokenizer::done() {
    current_ += escape_;
    escape_.clear();
    if (mode_ == 2) emitToken();
    mode_ = 0;
    lineStart_ = true;
    comment_ = false;
    base64_ = false;
    softFrom_ = -1;
    current_.clear();
}

QnvLDIF::QnvLDIF(QObject* parent) : QObject(parent), tokenizer_(true) {
    connect(&tokenizer_, &QnvLDIFTokenizer::token, this, &QnvLDIF::token);
}

// Ignores tokens before the version line. Names become upper case, so cn and CN share a key and
// the later value replaces the earlier.
void QnvLDIF::token(const QString& name, const QString& value) {
    const QString key = name.toUpper();
    if (!versionSeen_) {
        if (key == "VERSION") {
            version_ = value;
            versionSeen_ = true;
        }
        return;
    }
    if (key == "DN" && !record_.isEmpty()) {
        emit record(record_);
        record_.clear();
    }
    record_[key] = value;
}

void QnvLDIF::done() {
    // The tokenizer goes first, as its last token still belongs in record_.
    tokenizer_.done();
    if (!record_.isEmpty()) {
        emit record(record_);
        record_.clear();
    }
    versionSeen_ = false;
}

QnvVCard::QnvVCard(QObject* parent) : QObject(parent), tokenizer_(false) {
    connect(&tokenizer_, &QnvLDIFTokenizer::token, this, &QnvVCard::token);
}

void QnvVCard::token(const QString& name, const QString& value) {
    const QString upper = name.toUpper();
    if (!inCard_) {
        if (upper == "BEGIN") {
            inCard_ = true;
            version_.clear();
        }
        return;
    }
    if (upper == "VERSION") {
        version_ = value;
    } else if (upper == "END") {
        if (!record_.isEmpty()) emit record(record_);
        record_.clear();
    } else {
        QString key = name;
        // Three TEL properties get the keys TEL, TEL;ENTRY=0 and TEL;ENTRY=1, so none replaces
        // another.
        for (int n = 0; record_.contains(key); ++n) key = name + QString(";ENTRY=%1").arg(n);
        record_[key] = value;
    }
}

void QnvVCard::done() {
    tokenizer_.done();
    if (!record_.isEmpty()) {
        emit record(record_);
        record_.clear();
    }
    inCard_ = false;
}
