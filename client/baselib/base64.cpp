// Base64 of byte values kept in settings (standard alphabet, "=" padding).
#include "client/baselib/settings.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The decoding table, built once: the value of each alphabet character, -1 for
// every other byte.
const signed char* decodeTable() {
    static const auto table = [] {
        static signed char t[256];
        for (int i = 0; i < 256; ++i) t[i] = -1;
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
        return t;
    }();
    return table;
}

}  // namespace

QByteArray qnvBase64Encode(const QByteArray& bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    const qsizetype chars = (n + 2) / 3 * 4;
    // A line feed whenever the length, line feeds included, becomes a
    // multiple of 72, and one at the end.
    QByteArray out(chars + chars / 71 + 2, Qt::Uninitialized);
    char* const start = out.data();
    char* o = start;
    const auto put = [&](char c) {
        *o++ = c;
        if ((o - start) % 72 == 0) *o++ = '\n';
    };
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    if (n - i == 1) {
        const unsigned v = in[i] << 16;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put('=');
        put('=');
    } else if (n - i == 2) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8);
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put('=');
    }
    *o++ = '\n';
    out.truncate(o - out.constData());
    return out;
}

QByteArray qnvBase64Decode(const QByteArray& text) {
    const signed char* table = decodeTable();
    QByteArray out(text.size() * 3 / 4 + 3, Qt::Uninitialized);
    char* o = out.data();
    int group[4];
    int count = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '=' && table[c] < 0) continue;  // white space and foreign characters
        group[count++] = c == '=' ? -1 : table[c];
        if (count < 4) continue;
        count = 0;
        if (group[0] < 0 || group[1] < 0) break;  // padding too early: nothing more to take
        *o++ = static_cast<char>((group[0] << 2) | (group[1] >> 4));
        if (group[2] < 0) break;
        *o++ = static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
        if (group[3] < 0) break;
        *o++ = static_cast<char>(((group[2] & 3) << 6) | group[3]);
    }
    out.truncate(o - out.constData());
    return out;
}
