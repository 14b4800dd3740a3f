#include "client/baselib/latin9.h"

namespace {

// The Latin-9 bytes whose characters differ from Latin-1.
struct Latin9 {
    unsigned char byte;
    char16_t unicode;
};
constexpr Latin9 kLatin9[] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
                              {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}};

// The Latin-9 byte of a UTF-16 unit, -1 when Latin-9 lacks it.
int latin9Byte(char16_t u) {
    for (const Latin9& l : kLatin9)
        if (l.unicode == u) return l.byte;
    if (u >= 0x100) return -1;
    for (const Latin9& l : kLatin9)
        if (l.byte == u) return -1;  // the Latin-1 characters Latin-9 gave up
    return u;
}

}  // namespace

QString fromLatin9(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        char16_t u = b;
        for (const Latin9& l : kLatin9)
            if (l.byte == b) u = l.unicode;
        text.append(QChar(u));
    }
    return text;
}

QByteArray toLatin9(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar ch : text) {
        const int out = latin9Byte(ch.unicode());
        bytes.append(out < 0 ? '?' : static_cast<char>(out));
    }
    return bytes;
}

QString toCharRefs(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch == '&' && i + 1 < text.size() && text[i + 1] == '#') {
            out += QLatin1String("&#38;");
            continue;
        }
        if (latin9Byte(ch.unicode()) >= 0) {
            out += ch;
            continue;
        }
        char32_t code = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            code = QChar::surrogateToUcs4(ch, text[++i]);
        else if (ch.isSurrogate())
            code = QChar::ReplacementCharacter;  // half a pair stands for nothing
        out += QLatin1String("&#") + QString::number(code) + ';';
    }
    return out;
}

QString fromCharRefs(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '#') {
            // "&#", one to seven decimal digits and ";".
            qsizetype end = i + 2;
            char32_t code = 0;
            while (end < text.size() && end - i - 2 < 7 && text[end] >= '0' && text[end] <= '9')
                code = code * 10 + (text[end++].unicode() - '0');
            const bool digits = end > i + 2;
            if (digits && end < text.size() && text[end] == ';' && code >= 1 && code <= 0x10FFFF &&
                !QChar::isSurrogate(code)) {
                out += QString::fromUcs4(&code, 1);
                i = end + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}
