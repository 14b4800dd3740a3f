// Latin-9 text (the control port's and the language files' charset): Latin-1
// plus the eight Latin-9 code points; any other character becomes "?".
#pragma once

#include <QByteArray>
#include <QString>

QString fromLatin9(const QByteArray& bytes);
QByteArray toLatin9(const QString& text);
