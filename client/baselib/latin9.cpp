/*
 * Converts between UTF-16 text and Latin-9 bytes, and between text and a form with numeric
 * references for characters Latin-9 lacks. One small table of differing bytes drives both
 * directions: fromLatin9() expands it into a 256-entry lookup, latin9Byte() searches it. Sending
 * text intact takes toCharRefs() before toLatin9(); the way back is fromLatin9(), then
 * fromCharRefs().
 */
#include "client/baselib/latin9.h"

#include <array>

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
    // The table goes first, as its characters lie above 0xFF and the next check would reject them:
    // 0x20AC gives 0xA4, while 0xA4 itself ends at -1.
    for (const Latin9& l : kLatin9)
        if (l.unicode == u) return l.byte;
    if (u >= 0x100) return -1;
    for (const Latin9& l : kLatin9)
        if (l.byte == u) return -1;  // the Latin-1 characters Latin-9 gave up
    return u;
}

}  // namespace

QString fromLatin9(const QByteArray& bytes) {
    // The character of each byte, built once.
    static const auto table = [] {
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b) t[b] = static_cast<char16_t>(b);
        for (const Latin9& l : kLatin9) t[l.byte] = l.unicode;
        return t;
    }();
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    // Where char is signed, a byte such as 0xA4 would be a negative index without the cast.
    for (const char c : bytes) *out++ = table[static_cast<unsigned char>(c)];
    return text;
}

QByteArray toLatin9(const QString& text) {
    // One byte per UTF-16 unit, so a surrogate pair becomes two question marks.
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        // Below the first byte that differs from Latin-1 every character is its own byte.
        const int b = u < 0xA4 ? u : latin9Byte(u);
        *out++ = b < 0 ? '?' : static_cast<char>(b);
    }
    return bytes;
}

QString toCharRefs(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        // Typed "&#321;" goes out as "&#38;#321;"; decoding turns the first reference into "&" and
        // goes on behind it, so "#321;" stays plain text.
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
        else if (ch.isSurrogate()) code = QChar::ReplacementCharacter;  // half a pair stands for nothing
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
            // Seven digits are enough for 1114111, the largest code point, and cannot overflow
            // code.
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
        // Only one unit is copied when no reference fits, so one starting later is still found:
        // "&#&#65;" becomes "&#A".
        out += text[i++];
    }
    return out;
}
