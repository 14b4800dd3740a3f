/*
 * Turns vCard text into contacts and contacts into vCard 2.1 text. When reading, parseBytes()
 * first settles whether the input is UTF-8, read() feeds it to a QnvVCard, and that hands each
 * card to vcard(), which sorts the properties with a word table and appends one contact to the
 * caller's array. The order there is fixed: a value is decoded first and split at its separators
 * afterwards. Writing goes the other way, escaping the single parts, joining them and only then
 * encoding the whole line.
 */
#include "client/contacts/vcard.h"

#include "client/contacts/import_export_definition.h"

#include <QCoreApplication>
#include <QStringDecoder>

namespace {

// One known word of a property's name or parameters. It is compared with a whole upper-case part,
// never with a prefix.
struct Word {
    const char* word;
    int attribute;  // 0 type, 1 kind, 2 encoding
    const char* value;
};

// No word occurs twice, so the order of the rows does not matter. A property whose name is not
// listed, such as FN, is skipped on reading unless one of its parameters sets a type.
constexpr Word kWords[] = {
    {"ORG", 0, "company"},
    {"N", 0, "name"},
    {"TITLE", 0, "title"},
    {"CELL", 0, "mobile"},
    {"FAX", 0, "fax"},
    {"TEL", 0, "fon"},
    {"URL", 0, "web"},
    {"EMAIL", 0, "email"},
    {"ADR", 0, "adr"},
    {"WORK", 1, "business"},
    {"HOME", 1, "private"},
    {"PREF", 1, "business"},
    {"ENCODING=QUOTED-PRINTABLE", 2, "qp"},
    {"QUOTED-PRINTABLE", 2, "qp"},
};

// The value of a hexadecimal digit in either case, or -1 for any other character, which
// decodeValue() uses to tell an escape from a plain "=".
int hex(QChar c) {
    const char16_t u = c.unicode();
    return u >= '0' && u <= '9'   ? u - '0'
           : u >= 'A' && u <= 'F' ? u - 'A' + 10
           : u >= 'a' && u <= 'f' ? u - 'a' + 10
                                  : -1;
}

// The text of bytes in the card's character set; without one, UTF-8 when
// they are valid UTF-8, else Windows-1252 (the 8-bit set of most programs
// that name none).
QString decodeCharset(const QByteArray& bytes, const QString& charset) {
    QString text;
    if (!charset.isEmpty() && contact_text::decodeAs(bytes, charset, text)) return text;
    if (!charset.isEmpty() && !text.isEmpty()) return text;  // the set known, a byte not valid in it replaced
    // UTF-8 goes first because it can fail: a lone FC byte is invalid there and becomes "ü" in the
    // fallback. The other way round, valid UTF-8 would come out as pairs of wrong characters.
    if (contact_text::decodeAs(bytes, "UTF-8", text)) return text;
    contact_text::decodeAs(bytes, contact_text::kFallbackEncoding, text);
    return text;
}

// A value's text. rawBytes: the card text holds the file's bytes as 8-bit
// characters (a file that is not UTF-8), which are decoded in the charset;
// else only the bytes written quoted-printable ("=" and two hexadecimal
// digits) are, the other characters are text already.
QString decodeValue(const QString& value, bool quotedPrintable, const QString& charset, bool rawBytes) {
    // toLatin1() gives back the file's exact bytes, because parseBytes() made one character of
    // each byte with fromLatin1().
    if (!quotedPrintable) return rawBytes ? decodeCharset(value.toLatin1(), charset) : value;
    QString out;
    QByteArray bytes;
    // Bytes are collected and decoded together, since one character may take several escapes:
    // "=C3=BC" is a single "ü" in UTF-8 and would break if decoded byte by byte.
    const auto flush = [&] {
        if (bytes.isEmpty()) return;
        out += decodeCharset(bytes, charset);
        bytes.clear();
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // "=41" gives 4 * 16 + 1 = 65, an "A". An "=" followed by two characters that are not both
        // digits stays in the text as it is.
        if (c == '=' && i + 2 < value.size() && hex(value[i + 1]) >= 0 && hex(value[i + 2]) >= 0) {
            bytes += char(hex(value[i + 1]) * 16 + hex(value[i + 2]));
            i += 2;
        } else if (c == '=' && i + 2 >= value.size()) {
            // an "=" without two characters after it is dropped
        } else if (rawBytes || c.unicode() < 0x80) {
            bytes += char(c.unicode());
        } else {
            // The character is text already, so the bytes waiting before it must be written first
            // or the order would change.
            flush();
            out += c;
        }
    }
    flush();
    return out;
}

// A vCard 4.0 "tel:" URI as the number it names, its parameters (";ext=",
// ";phone-context=") left out.
QString telNumber(const QString& value) {
    if (!value.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) return value;
    // "tel:+49-521-4711;ext=12" becomes "+49-521-4711".
    return value.mid(4).section(';', 0, 0);
}

// The value split at ";" (kept where written "\;"), with the escapes removed.
QStringList splitEscaped(const QString& value, QChar separator, bool keepEmpty) {
    // Only a backslash before ";" or "," is removed; any other stays. With keepEmpty the positions
    // survive: "a;;b" gives three parts, without it two. An empty value then still gives one empty
    // part.
    QStringList parts;
    QString part;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == ';' || value[i + 1] == ',')) {
            part += value[++i];
        } else if (value[i] == separator) {
            if (keepEmpty || !part.isEmpty()) parts << part;
            part.clear();
        } else {
            part += value[i];
        }
    }
    if (keepEmpty || !part.isEmpty()) parts << part;
    return parts;
}

// Steps over the character after a backslash, so "Doe\;Co" has no unescaped ";".
bool hasUnescaped(const QString& value, QChar c) {
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        else if (value[i] == c) return true;
    }
    return false;
}

// U+FFFF is not a character of real text, so nothing is split and the one part comes back with its
// escapes removed.
QString unescape(const QString& value) { return splitEscaped(value, QChar(0xffff), true).value(0); }

}  // namespace

ContactObjectVCardParse::ContactObjectVCardParse(QTextStream& stream, ContactObjectArray* out) : out_(out) {
    read(stream);
}

// Only stores its arguments; the caller runs read() afterwards. The array must outlive the parser,
// which keeps just the pointer.
ContactObjectVCardParse::ContactObjectVCardParse(ContactObjectArray* out, bool rawBytes)
    : out_(out), rawBytes_(rawBytes) {}

void ContactObjectVCardParse::read(QTextStream& stream) {
    QnvVCard card;
    // Connected before the first append(), as a card reported earlier would be lost.
    connect(&card, &QnvVCard::record, this, &ContactObjectVCardParse::vcard);
    card.append(stream);
    card.done();
}

void ContactObjectVCardParse::parse(QTextStream& stream, ContactObjectArray& out) {
    ContactObjectVCardParse parser(stream, &out);
}

void ContactObjectVCardParse::parseBytes(const QByteArray& bytes, ContactObjectArray& out) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString does the decoding, so hasError() means something only after this
    // line. Stateless makes a sequence cut off at the end count as an error too.
    QString text = decoder(bytes);
    // Not UTF-8: the bytes as 8-bit characters, each value decoded in its
    // card's character set.
    const bool rawBytes = decoder.hasError();
    // One invalid byte switches the whole input to this mode. The ASCII structure of the cards
    // reads the same either way.
    if (rawBytes) text = QString::fromLatin1(bytes);
    QTextStream stream(&text);
    ContactObjectVCardParse parser(&out, rawBytes);
    parser.read(stream);
}

// Called once per card, and appends a contact even if no property was recognised.
void ContactObjectVCardParse::vcard(QnvLDIFRecord& record) {
    ContactObject c(0, "vcard");
    c.image.setPixmap(QPixmap(":/img/vcard.png"));
    for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
        // Without a word for the kind, an entry counts as business.
        QString type, kind = "business", encoding, charset;
        for (const QString& part : it.key().split(';', Qt::SkipEmptyParts)) {
            const QString upper = part.toUpper();
            if (upper.startsWith("CHARSET=")) charset = part.mid(8).remove('"');
            // vCard 3.0 and 4.0 name the types as "TYPE=work" or "TYPE=work,voice".
            const QStringList words =
                upper.startsWith("TYPE=") ? upper.mid(5).remove('"').split(',') : QStringList{upper};
            // A later word overrides an earlier one: "TEL;TYPE=home,cell" sets the type to "fon",
            // the kind to "private" and then the type to "mobile".
            for (const QString& word : words)
                for (const Word& w : kWords) {
                    if (word != QLatin1String(w.word)) continue;
                    (w.attribute == 0 ? type : w.attribute == 1 ? kind : encoding) = w.value;
                }
        }
        if (type.isEmpty()) continue;
        // Decoded before it is split, so a separator written as "=3B" works like a plain ";".
        const QString value = decodeValue(it.value(), encoding == "qp", charset, rawBytes_);
        if (type == "company") {
            c.company = splitEscaped(value, ';', true).value(0);
        } else if (type == "title") {
            c.title = splitEscaped(value, ';', true).value(0);
        } else if (type == "name") {
            // "Doe, Jane", "Doe;Jane" and "Doe Jane" all give the name "Doe" and the first name
            // "Jane". Escaped separators do not count.
            const QChar sep = hasUnescaped(value, ',')   ? QChar(',')
                              : hasUnescaped(value, ';') ? QChar(';')
                                                         : QChar(' ');
            // Empty parts are dropped so that two spaces in a row do not leave the first name
            // empty.
            const QStringList parts = splitEscaped(value, sep, false);
            c.name = parts.value(0).trimmed();
            c.firstname = parts.value(1).trimmed();
        } else if (type == "adr") {
            // Fields are found by position, so empty ones must be kept: in ";;Weg
            // 1;Bonn;;53111;DE" the street is part 2 and the zip part 5. Missing parts at the end
            // read as empty.
            const QStringList parts = splitEscaped(value, ';', true);
            ContactObject::Address a;
            a.street = parts.value(2);
            a.city = parts.value(3);
            a.province = parts.value(4);
            a.zip = parts.value(5);
            a.country = parts.value(6);
            a.kind = kind;
            a.kind_desc = QCoreApplication::translate("ContactObject", kind.toUtf8().constData());
            c.addresses << a;
        } else {
            c.addCommunication(telNumber(unescape(value)), true, type, kind, "", 0, 0);
        }
    }
    out_->append(c);
}

namespace {

// Applied to each part before joining, so that only the semicolons added by writeVCard() separate
// fields.
QString escapeValue(const QString& v) {
    QString out = v;
    out.replace(';', "\\;");
    return out;
}

// One property line: a value with a line break goes quoted-printable, one with
// non-ASCII text is marked UTF-8.
void writeLine(QTextStream& s, const QString& property, const QString& value) {
    QString props = property;
    QString text = value;
    if (value.contains('\n') || value.contains('\r')) {
        props += ";ENCODING=QUOTED-PRINTABLE";
        QString qp;
        for (QChar ch : value) {
            // "=" is encoded along with the line breaks, or the reader would take it for an
            // escape. A line feed becomes "=0A"; other characters, even non-ASCII ones, stay as
            // they are.
            if (ch == '=' || ch == '\r' || ch == '\n')
                qp += QString("=%1").arg(ch.unicode(), 2, 16, QChar('0')).toUpper();
            else qp += ch;
        }
        text = qp;
    }
    for (QChar ch : text)
        if (ch.unicode() > 127) {
            props += ";CHARSET=UTF-8";
            break;
        }
    s << props << ':' << text << "\r\n";
}

// The second word refines the first when read back: "TEL;CELL" ends as "mobile". NOTE is not in
// kWords, so such entries are written but not read.
const char* typeProperty(const QString& type) {
    if (type == "fon") return "TEL";
    if (type == "mobile") return "TEL;CELL";
    if (type == "fax") return "TEL;FAX";
    if (type == "email") return "EMAIL";
    if (type == "web") return "URL";
    if (type == "info") return "NOTE";
    return "";
}

const char* kindWord(const QString& kind) {
    if (kind == "business") return "WORK";
    if (kind == "private") return "HOME";
    return "";
}

}  // namespace

void writeVCard(QTextStream& s, const ContactObjectArray& contacts) {
    for (const ContactObject& c : contacts) {
        s << "BEGIN:VCARD\r\n";
        s << "VERSION:2.1\r\n";
        writeLine(s, "N", escapeValue(c.name) + ';' + escapeValue(c.firstname));
        writeLine(s, "FN", escapeValue(c.firstname + QChar(0x20) + c.name));
        writeLine(s, "ORG", escapeValue(c.company));
        for (const ContactObject::Communication& m : c.communications) {
            const QString number = m.isPhoneNumber() ? ContactObject::internationalNumber(m.number) : m.number;
            writeLine(s, QString(typeProperty(m.type)) + ';' + kindWord(m.kind), escapeValue(number));
        }
        // The two leading semicolons leave the first two fields empty and put the street third,
        // where vcard() looks for it.
        for (const ContactObject::Address& a : c.addresses)
            writeLine(s, QString("ADR;") + kindWord(a.kind),
                      ";;" + escapeValue(a.street) + ';' + escapeValue(a.city) + ';' + escapeValue(a.province) + ';' +
                          escapeValue(a.zip) + ';' + escapeValue(a.country) + ';');
        s << "END:VCARD\r\n";
    }
}

QByteArray vCardBytes(const ContactObjectArray& contacts) {
    QString text;
    QTextStream s(&text);
    writeVCard(s, contacts);
    // Pushes what the stream still buffers into the string before it is converted. The result is
    // UTF-8, matching the mark that writeLine() sets.
    s.flush();
    return text.toUtf8();
}
