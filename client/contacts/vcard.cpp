#include "client/contacts/vcard.h"

#include <QCoreApplication>
#include <QStringDecoder>

namespace {

struct Word {
    const char* word;
    int attribute;  // 0 type, 1 kind, 2 encoding
    const char* value;
};

constexpr Word kWords[] = {
    {"ORG", 0, "company"},   {"N", 0, "name"},     {"TITLE", 0, "title"},    {"CELL", 0, "mobile"},
    {"FAX", 0, "fax"},       {"TEL", 0, "fon"},    {"URL", 0, "web"},        {"EMAIL", 0, "email"},
    {"ADR", 0, "adr"},       {"WORK", 1, "business"}, {"HOME", 1, "private"}, {"PREF", 1, "business"},
    {"ENCODING=QUOTED-PRINTABLE", 2, "qp"}, {"QUOTED-PRINTABLE", 2, "qp"},
};

QString decodeQuotedPrintable(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != '=') {
            out += value[i];
        } else if (i + 2 < value.size()) {
            bool ok = false;
            const int code = value.mid(i + 1, 2).toInt(&ok, 16);
            out += ok ? QString(QChar(code)) : value.mid(i, 3);  // not hexadecimal: kept as written
            i += 2;
        }  // an "=" without two characters after it is dropped
    }
    return out;
}

// The value split at ";" (kept where written "\;"), with the escapes removed.
QStringList splitEscaped(const QString& value, QChar separator, bool keepEmpty) {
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

bool hasUnescaped(const QString& value, QChar c) {
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        else if (value[i] == c) return true;
    }
    return false;
}

QString unescape(const QString& value) { return splitEscaped(value, QChar(0xffff), true).value(0); }

}  // namespace

ContactObjectVCardParse::ContactObjectVCardParse(QTextStream& stream, ContactObjectArray* out) : out_(out) {
    QnvVCard card;
    connect(&card, &QnvVCard::record, this, &ContactObjectVCardParse::vcard);
    card.append(stream);
    card.done();
}

void ContactObjectVCardParse::parse(QTextStream& stream, ContactObjectArray& out) {
    ContactObjectVCardParse parser(stream, &out);
}

void ContactObjectVCardParse::parseBytes(const QByteArray& bytes, ContactObjectArray& out) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) text = QString::fromLatin1(bytes);
    QTextStream stream(&text);
    parse(stream, out);
}

void ContactObjectVCardParse::vcard(QnvLDIFRecord& record) {
    ContactObject c(0, "vcard");
    c.image.setPixmap(QPixmap(":/img/vcard.png"));
    for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
        QString type, kind = "business", encoding;
        for (const QString& part : it.key().split(';', Qt::SkipEmptyParts)) {
            const QString upper = part.toUpper();
            for (const Word& w : kWords) {
                if (upper != QLatin1String(w.word)) continue;
                (w.attribute == 0 ? type : w.attribute == 1 ? kind : encoding) = w.value;
            }
        }
        QString value = it.value();
        if (encoding == "qp") value = decodeQuotedPrintable(value);
        if (type.isEmpty()) continue;
        if (type == "company") {
            c.company = splitEscaped(value, ';', true).value(0);
        } else if (type == "title") {
            c.title = splitEscaped(value, ';', true).value(0);
        } else if (type == "name") {
            const QChar sep = hasUnescaped(value, ',') ? QChar(',') : hasUnescaped(value, ';') ? QChar(';') : QChar(' ');
            const QStringList parts = splitEscaped(value, sep, false);
            c.name = parts.value(0).trimmed();
            c.firstname = parts.value(1).trimmed();
        } else if (type == "adr") {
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
            c.addCommunication(unescape(value), true, type, kind, "", 0, 0);
        }
    }
    out_->append(c);
}

namespace {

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
            if (ch == '=' || ch == '\r' || ch == '\n') qp += QString("=%1").arg(ch.unicode(), 2, 16, QChar('0')).toUpper();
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
    s.flush();
    return text.toUtf8();
}
