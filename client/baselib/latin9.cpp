#include "client/baselib/latin9.h"

namespace {

// The Latin-9 bytes whose characters differ from Latin-1.
struct Latin9 {
    unsigned char byte;
    char16_t unicode;
};
constexpr Latin9 kLatin9[] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
                              {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}};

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
        const char16_t u = ch.unicode();
        int out = -1;
        for (const Latin9& l : kLatin9) {
            if (l.unicode == u) out = l.byte;
        }
        if (out < 0 && u < 0x100) {
            bool replaced = false;  // the Latin-1 characters Latin-9 gave up
            for (const Latin9& l : kLatin9) replaced = replaced || l.byte == u;
            if (!replaced) out = u;
        }
        bytes.append(out < 0 ? '?' : static_cast<char>(out));
    }
    return bytes;
}
