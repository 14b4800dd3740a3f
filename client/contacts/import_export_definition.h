// The program's one definition of contact text files: which column holds
// which contact field, the separator, key or position mode and whether the
// first line names the columns, read from a ".map" file; where the ".map"
// files lie; and the reading and writing of the files' text (its encoding
// recognised, else chosen) and of their records (a field that
// holds the separator, a double quote or a line break stands in double
// quotes, its quotes doubled).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

class ImportExportDefinition {
public:
    // The program's definition, shared by the import/export windows.
    static ImportExportDefinition& global();

    // Every field back to its default.
    void reset();
    // Resets, then reads the file; false when it cannot be opened.
    bool parse(const QString& fileName);
    // The file's first line without its first 6 characters ("#info:"), or
    // "" when it cannot be opened; with a language, the rest of its line
    // "#info_<language>:" where it has one (the name in that language).
    static QString readInfo(const QString& fileName, const QString& language = QString());
    // The language of the user interface ("de", "en").
    static QString uiLanguage();

    const QString& info() const { return info_; }
    // The info in a language ("#info_<language>:"), else the info.
    QString info(const QString& language) const { return infos_.value(language, info_); }
    const QString& mode() const { return mode_; }
    // The separator, a TAB for "<tab>".
    QString separator() const;
    // Stores a TAB for "<tab>".
    void setSeparator(const QString& text);
    bool header() const { return header_; }
    void setHeader(bool on) { header_ = on; }
    // The number of assignment lines.
    int count() const { return count_; }

    // The assignment lines (field key = column name) by either side and by
    // their line number (counted from 0); "" or -1 where there is none.
    QString columnOfField(const QString& key) const { return columnByField_.value(key); }
    QString fieldOfColumn(const QString& column) const { return fieldByColumn_.value(column); }
    QString fieldOfLine(int line) const { return fieldByLine_.value(line); }
    QString columnOfLine(int line) const { return columnByLine_.value(line); }
    int lineOfField(const QString& key) const { return lineByField_.value(key, -1); }
    int lineOfColumn(const QString& column) const { return lineByColumn_.value(column, -1); }
    bool hasField(const QString& key) const { return columnByField_.contains(key); }
    bool hasColumn(const QString& column) const { return fieldByColumn_.contains(column); }
    bool hasLine(int line) const { return fieldByLine_.contains(line); }

    // The name of the default definition file.
    static constexpr const char* kDefaultFile = "outlookx.map";
    // The definitions delivered with the program: "<program folder>/maps"
    // unless start-up names another folder.
    static QString programFolder();
    static void setProgramFolder(const QString& folder);
    // The user's own definitions: $XDG_DATA_HOME/Olvek/maps.
    static QString userFolder();
    // The path of a definition file by its name: the user's when there is
    // one, else the program's ("" when neither exists).
    static QString findFile(const QString& name);
    // The "*.map" files of both folders (the user's win by name), sorted by
    // name, case ignored: name and path.
    static QList<QPair<QString, QString>> definitionFiles();

private:
    QString info_;
    QMap<QString, QString> infos_;
    QString separator_ = ";";
    QString mode_ = "key";
    bool header_ = true;
    int count_ = 0;
    QMap<QString, QString> columnByField_, fieldByColumn_;
    QMap<int, QString> fieldByLine_, columnByLine_;
    QMap<QString, int> lineByField_, lineByColumn_;
};

namespace contact_text {

// How the encoding of a file's bytes was found.
enum class Found { ByteOrderMark, Utf16ZeroBytes, ValidUtf8, NotRecognised };
struct Recognised {
    QString encoding;  // "" when not recognised
    Found how = Found::NotRecognised;
};
// The encoding of a file's bytes: by a byte order mark (UTF-8, UTF-16LE,
// UTF-16BE); UTF-16 without one by its zero bytes (every other byte of
// Latin text); UTF-8 when the bytes are valid UTF-8; else not recognised.
Recognised recognise(const QByteArray& bytes);
// The encoding assumed for a file that is not recognised.
inline constexpr const char* kFallbackEncoding = "Windows-1252";
// The encodings a user can choose for a file, the fallback among them.
QStringList encodings();
// The text of bytes in an encoding, a byte order mark dropped; false when
// the encoding is unknown or the bytes are not valid in it (the text then
// holds replacement characters where they were not).
bool decodeAs(const QByteArray& bytes, const QString& encoding, QString& text);
// Whether a text holds control characters other than TAB, CR and LF (C0,
// DEL and C1: a byte an 8-bit encoding leaves undefined becomes one).
bool hasControlCharacters(const QString& text);
// The text without those control characters.
QString withoutControlCharacters(const QString& text);

// The text of a file's bytes in its recognised encoding, else in the
// fallback encoding.
QString decode(const QByteArray& bytes);
// Reads a file's text; false when it cannot be opened.
bool readFile(const QString& fileName, QString& text);

// Reads one record from text at pos (moved past its line end): the fields
// between the separators. A field that begins with a double quote runs to
// the closing quote, a doubled quote inside standing for one, separators and
// line breaks inside kept; the record ends at a line break outside quotes
// (a CR before it dropped). An empty separator leaves the record one field.
// broken (when given) tells whether the record's quotes are unbalanced: a
// quoted field that never closes, or text after a closing quote.
QStringList readRecord(const QString& text, qsizetype& pos, const QString& separator, bool* broken = nullptr);
// A record as the import reads it: the number (from 1) of the line it
// begins on, its fields, and whether its quotes are unbalanced (its fields
// then left empty: the reading goes on with the next line rather than with
// what the quote swallowed).
struct Record {
    int line = 0;
    QStringList fields;
    bool broken = false;
};
// Every record of a text, the first one left out with header.
QList<Record> readRecords(const QString& text, const QString& separator, bool header);

// The separator of a text: the one given when its first line holds it (or
// holds none of ";", "," and TAB, or the one given is longer than one
// character), else the one of those its first line holds
// most often outside double quotes.
QString findSeparator(const QString& text, const QString& given);

// A value as a field of a record: in double quotes, its quotes doubled, when
// it holds the separator, a double quote or a line break; else as it is.
QString quoted(const QString& value, const QString& separator);

}  // namespace contact_text
