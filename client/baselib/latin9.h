// Latin-9 text (the control port's and the language files' charset): Latin-1
// plus the eight Latin-9 code points; any other character becomes "?".
//
// Text that users send each other over the server (chat messages, the names
// of offered files) keeps every character: `toCharRefs` writes each
// character Latin-9 lacks as its decimal numeric reference ("Ł" as "&#321;",
// a character beyond the 16-bit range as one reference: "😀" as
// "&#128512;"), and an "&" followed by "#" as "&#38;", so that a typed
// "&#321;" comes back as typed; `fromCharRefs` undoes it (any reference to a
// character 1 to 0x10FFFF other than a surrogate; anything else stays as it
// is). The result is Latin-9 text: `toLatin9` passes it whole.
#pragma once

#include <QByteArray>
#include <QString>

QString fromLatin9(const QByteArray& bytes);
QByteArray toLatin9(const QString& text);

QString toCharRefs(const QString& text);
QString fromCharRefs(const QString& text);
