// One control-port line as a record: a command word and key/value pairs.
//
// Received lines: `parse` reads the command word and the pairs key="value";
// in a value \" \\ \n \r are undone (a backslash before any other character
// stays), a pair without its closing quote ends parsing (the pairs before it
// stay), blanks inside a key are dropped and the server's trailing blank is
// skipped.
//
// Lines written: `toString` escapes backslash, double quote, LF and CR (for
// texts the server only relays); `toServerString` escapes only backslash and
// double quote, the two escapes the server itself undoes, for every value the
// server reads.
//
// The control port's text is Latin-9; `fromLatin9`/`toLatin9` convert it
// (Latin-1 plus the eight Latin-9 code points; any other character is sent
// as "?").
#pragma once

#include "client/baselib/latin9.h"

#include <QList>
#include <QPair>

class ParamstrParser {
public:
    explicit ParamstrParser(const QString& command = QString()) : command_(command) {}

    void parse(const QString& line);

    const QString& command() const { return command_; }
    // The value stored last for the key; "" when absent.
    QString value(const QString& key) const;
    bool has(const QString& key) const;
    void set(const QString& key, const QString& value) { params_.append({key, value}); }
    const QList<QPair<QString, QString>>& pairs() const { return params_; }

    QString toString() const;
    QString toServerString() const;

private:
    QString serialise(bool all) const;

    QString command_;
    QList<QPair<QString, QString>> params_;
};
