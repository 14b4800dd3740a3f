// Contacts to and from vCard text: the card reader turns every card of a
// text into a contact; the writer writes vCard 2.1 (lines ended by CR LF,
// UTF-8 with ";CHARSET=UTF-8" on lines holding non-ASCII text, ";" in a value
// written "\;", a value with a line break quoted-printable).
#pragma once

#include "client/contacts/contact_object.h"
#include "client/contacts/ldif.h"

#include <QObject>
#include <QTextStream>

class ContactObjectVCardParse : public QObject {
    Q_OBJECT
public:
    ContactObjectVCardParse(QTextStream& stream, ContactObjectArray* out);
    // Appends one contact per card of the stream to out.
    static void parse(QTextStream& stream, ContactObjectArray& out);
    // Reads a vCard file's bytes: UTF-8, or when they are not valid UTF-8
    // each value in its property's CHARSET (Windows-1252 where none is
    // named). A value written quoted-printable is decoded to bytes, which
    // are read in the CHARSET (UTF-8 when they are valid UTF-8 and none is
    // named, else Windows-1252); a vCard 4.0 "tel:" URI gives its number.
    static void parseBytes(const QByteArray& bytes, ContactObjectArray& out);

public slots:
    void vcard(QnvLDIFRecord& record);

private:
    ContactObjectVCardParse(ContactObjectArray* out, bool rawBytes);
    void read(QTextStream& stream);

    ContactObjectArray* out_;
    // The text holds a file's bytes as 8-bit characters.
    bool rawBytes_ = false;
};

void writeVCard(QTextStream& stream, const ContactObjectArray& contacts);
// The vCard text of the contacts as UTF-8 bytes.
QByteArray vCardBytes(const ContactObjectArray& contacts);
