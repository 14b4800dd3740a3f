/*
 * Turns a file's bytes into text, text into records, and a ".map" file into lookup tables.
 * readFile() passes the bytes to decode(), which asks recognise() for an encoding and converts
 * with decodeAs(); parse() and readInfo() both start from that text. parse() replaces the state of
 * its object, while readInfo() touches no definition. readRecords() moves one position through the
 * text, record by record, with readRecord() doing the scanning. State shared across callers is the
 * object behind global() and the program folder setting.
 */
#include "client/contacts/import_export_definition.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <unicode/ucnv.h>

#include <algorithm>
#include <memory>

namespace {

// A static inside a function is built on first use, so the setting does not depend on the order in
// which globals are initialised.
QString& programFolderSetting() {
    static QString folder;
    return folder;
}

const QString kTab = QStringLiteral("<tab>");

// The language of a line "#info_<language>:" (two or three letters), else "".
QString infoLanguage(const QString& line) {
    static const QRegularExpression named("^#info_([a-z]{2,3}):");
    const QRegularExpressionMatch m = named.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace

ImportExportDefinition& ImportExportDefinition::global() {
    static ImportExportDefinition definition;
    return definition;
}

// Assigning a fresh object takes the defaults from the member initialisers, so a member added
// later is reset too.
void ImportExportDefinition::reset() { *this = ImportExportDefinition(); }

bool ImportExportDefinition::parse(const QString& fileName) {
    reset();
    QString text;
    if (!contact_text::readFile(fileName, text)) return false;
    for (QString line : text.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.startsWith("#info:")) {
            info_ = line.mid(6);
        } else if (const QString language = infoLanguage(line); !language.isEmpty()) {
            // "#info_" and ":" make 7 characters around the language: for "#info_de:Kontakte" the
            // text starts at 2 + 7 = 9.
            infos_.insert(language, line.mid(language.size() + 7));
        } else if (line.startsWith("#sep:")) {
            separator_ = line.mid(5);
        } else if (line.startsWith("#mode:")) {
            mode_ = line.mid(6);
        } else if (line.startsWith("#header:")) {
            header_ = line.mid(8).startsWith('1');
        } else if (!line.startsWith('#')) {
            const QStringList parts = line.split('=');
            // Blank lines and lines without exactly one "=" are skipped and take no line number,
            // so the numbers run without gaps from 0 to count_ - 1.
            if (parts.size() != 2) continue;
            const QString& key = parts[0];
            const QString& column = parts[1];
            columnByField_.insert(key, column);
            fieldByColumn_.insert(column, key);
            fieldByLine_.insert(count_, key);
            columnByLine_.insert(count_, column);
            lineByField_.insert(key, count_);
            lineByColumn_.insert(column, count_);
            ++count_;
        }
    }
    return true;
}

QString ImportExportDefinition::readInfo(const QString& fileName, const QString& language) {
    QString text;
    if (!contact_text::readFile(fileName, text)) return QString();
    const QStringList lines = text.split('\n');
    const auto chopped = [](QString line) {
        if (line.endsWith('\r')) line.chop(1);
        return line;
    };
    if (!language.isEmpty())
        for (const QString& line : lines)
            if (infoLanguage(line) == language) return chopped(line).mid(language.size() + 7);
    // Reached when no language is asked for or the file has no line for it. An empty file gives
    // "", since value(0) and mid() tolerate missing text.
    return chopped(lines.value(0)).mid(6);
}

// Keeps the part before the underscore, "de" of "de_DE", which is the form the "#info_" lines use.
QString ImportExportDefinition::uiLanguage() { return QLocale().name().section('_', 0, 0); }

// parse() stores the text of "#sep:" as written, so "<tab>" can still be in separator_ and is
// translated here as well as in setSeparator().
QString ImportExportDefinition::separator() const { return separator_ == kTab ? QString("\t") : separator_; }

void ImportExportDefinition::setSeparator(const QString& text) { separator_ = text == kTab ? QString("\t") : text; }

QString ImportExportDefinition::programFolder() {
    if (!programFolderSetting().isEmpty()) return programFolderSetting();
    return QCoreApplication::applicationDirPath() + "/maps";
}

void ImportExportDefinition::setProgramFolder(const QString& folder) { programFolderSetting() = folder; }

QString ImportExportDefinition::userFolder() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty()) base = QDir::homePath() + "/.local/share";
    return base + "/Olvek/maps";
}

QString ImportExportDefinition::findFile(const QString& name) {
    // The user's folder comes first because the first hit returns. definitionFiles() goes through
    // the folders in the opposite order, since there the last insert wins; both orders give the
    // user's file precedence.
    for (const QString& folder : {userFolder(), programFolder()}) {
        const QString path = QDir(folder).filePath(name);
        if (QFile::exists(path)) return path;
    }
    return QString();
}

QList<QPair<QString, QString>> ImportExportDefinition::definitionFiles() {
    QMap<QString, QString> byName;
    for (const QString& folder : {programFolder(), userFolder()}) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList({"*.map"}, QDir::Files | QDir::Readable))
            byName.insert(name, dir.filePath(name));  // the user's, read last, win
    }
    QList<QPair<QString, QString>> files;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) files.append({it.key(), it.value()});
    // The map yields names in case-sensitive order, and the stable sort keeps that order for names
    // differing only in case: "A.map" stays before "a.map".
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseInsensitive) < 0; });
    return files;
}

namespace contact_text {

// The tests run from the most specific to the most general, and the first match decides. Bytes
// that pass none give an empty encoding, which decode() replaces with the fallback.
Recognised recognise(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) return {"UTF-8", Found::ByteOrderMark};
    if (bytes.startsWith("\xFF\xFE")) return {"UTF-16LE", Found::ByteOrderMark};
    if (bytes.startsWith("\xFE\xFF")) return {"UTF-16BE", Found::ByteOrderMark};
    // Latin text in UTF-16 has a zero in every other byte; 8-bit and UTF-8
    // text has none (NUL is valid UTF-8, so this comes first).
    const qsizetype sample = std::min<qsizetype>(bytes.size(), 4096) & ~qsizetype(1);
    if (sample >= 2) {
        qsizetype evenZeros = 0, oddZeros = 0;
        for (qsizetype i = 0; i < sample; i += 2) {
            evenZeros += bytes[i] == '\0';
            oddZeros += bytes[i + 1] == '\0';
        }
        const qsizetype pairs = sample / 2;
        // One side must be zero in more than half of the pairs and the other in fewer than one in
        // twenty. "Hi;" as 48 00 69 00 3B 00 has 3 pairs, 3 odd zeros and no even ones: 6 > 3 and
        // 0 < 3, so it is UTF-16LE.
        if (oddZeros * 2 > pairs && evenZeros * 20 < pairs) return {"UTF-16LE", Found::Utf16ZeroBytes};
        if (evenZeros * 2 > pairs && oddZeros * 20 < pairs) return {"UTF-16BE", Found::Utf16ZeroBytes};
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call. Plain ASCII and empty input pass as UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return {"UTF-8", Found::ValidUtf8};
    return {};
}

QStringList encodings() {
    return {"UTF-8", "UTF-16LE", "UTF-16BE", kFallbackEncoding, "ISO-8859-1", "ISO-8859-15", "IBM850"};
}

namespace {

// The text of bytes in an 8-bit (or any other) encoding through ICU's
// converters; stop: an invalid byte ends the conversion with an error
// rather than becoming a replacement character.
bool icuDecode(const QByteArray& bytes, const QByteArray& encoding, QString& text, bool stop) {
    UErrorCode status = U_ZERO_ERROR;
    // The smart pointer closes the converter on each return path below.
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(encoding.constData(), &status), ucnv_close);
    if (U_FAILURE(status) || !converter) return false;
    // ICU by default substitutes invalid bytes and reports success; the stop callback turns them
    // into a failure status.
    if (stop) ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // No 8-bit byte makes more than two UTF-16 units.
    text.resize(bytes.size() * 2 + 1);
    const int32_t length =
        ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(text.data()), static_cast<int32_t>(text.size()),
                      bytes.constData(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) {
        text.clear();
        return false;
    }
    // The buffer was sized for the worst case, so it is cut to the length ICU reports, which
    // leaves out the terminating NUL.
    text.resize(length);
    return true;
}

}  // namespace

bool decodeAs(const QByteArray& bytes, const QString& encoding, QString& text) {
    // Only these three go through Qt; another name, even one Qt knows such as ISO-8859-1, is left
    // to ICU below.
    if (const auto builtIn = QStringConverter::encodingForName(encoding.toLatin1().constData());
        builtIn && (*builtIn == QStringConverter::Utf8 || *builtIn == QStringConverter::Utf16LE ||
                    *builtIn == QStringConverter::Utf16BE)) {
        QStringDecoder decoder(*builtIn, QStringDecoder::Flag::Stateless);
        text = decoder(bytes);
        return !decoder.hasError();
    }
    // The strict pass decides the result. If it fails, a lenient pass still supplies text to show,
    // but the answer stays false; an unknown encoding fails both passes and leaves the text empty.
    if (icuDecode(bytes, encoding.toLatin1(), text, true)) return true;
    if (!icuDecode(bytes, encoding.toLatin1(), text, false)) text.clear();
    return false;
}

namespace {
bool isControl(QChar c) {
    const char16_t u = c.unicode();
    return (u < 0x20 && u != '\t' && u != '\r' && u != '\n') || (u >= 0x7f && u < 0xa0);
}
}  // namespace

bool hasControlCharacters(const QString& text) { return std::any_of(text.cbegin(), text.cend(), isControl); }

QString withoutControlCharacters(const QString& text) {
    QString out = text;
    out.removeIf(isControl);
    return out;
}

QString decode(const QByteArray& bytes) {
    const Recognised found = recognise(bytes);
    QString text;
    // The result of decodeAs() is not passed on, so readFile() returns true for a file it could
    // open even if some bytes became replacement characters.
    decodeAs(bytes, found.encoding.isEmpty() ? QString(kFallbackEncoding) : found.encoding, text);
    return text;
}

bool readFile(const QString& fileName, QString& text) {
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly)) return false;
    text = decode(file.readAll());
    return true;
}

namespace {

// Reads one record from text at pos, as readRecord describes.
QStringList scanRecord(const QString& text, qsizetype& pos, const QString& separator, bool* broken) {
    if (broken) *broken = false;
    QStringList fields;
    QString field;
    const auto add = [&](QChar c) { field += c; };
    const auto endField = [&] {
        fields << field;
        field.clear();
    };
    const QChar* chars = text.constData();
    const qsizetype end = text.size();
    const qsizetype sepSize = separator.size();
    const QStringView sep(separator);
    // The size test comes first because sep[0] does not exist for an empty separator. Comparing
    // one character before the whole separator keeps the common case cheap.
    const auto atSeparator = [&](qsizetype at) {
        return sepSize > 0 && at + sepSize <= end && chars[at] == sep[0] &&
               (sepSize == 1 || QStringView(chars + at, sepSize) == sep);
    };
    // A quote opens a quoted field only as the field's first character; in 5" pipe it is ordinary
    // text.
    bool atFieldStart = true;
    while (pos < end) {
        const QChar c = chars[pos];
        if (atFieldStart && c == '"') {
            // A quoted field: up to the quote that is not doubled.
            ++pos;
            bool closed = false;
            while (pos < end) {
                if (chars[pos] == '"') {
                    if (pos + 1 < end && chars[pos + 1] == '"') {
                        add('"');
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    closed = true;
                    break;
                }
                add(chars[pos++]);
            }
            if (broken) {
                // After the closing quote: the separator, a line end or the text's end.
                const bool fieldEnds = pos >= end || chars[pos] == '\n' || chars[pos] == '\r' || atSeparator(pos);
                if (!closed || !fieldEnds) *broken = true;
            }
            // Text after the closing quote is appended to the same field: "ab"c gives abc, with
            // broken set if the caller asked for it.
            atFieldStart = false;
            continue;
        }
        atFieldStart = false;
        // A CR ends the record only before an LF or at the end of the text; elsewhere outside
        // quotes it stays part of the field.
        if (c == '\n' || (c == '\r' && (pos + 1 == end || chars[pos + 1] == '\n'))) {
            pos += c == '\r' && pos + 1 < end ? 2 : 1;
            endField();
            return fields;
        }
        if (atSeparator(pos)) {
            endField();
            pos += sepSize;
            atFieldStart = true;
            continue;
        }
        add(c);
        ++pos;
    }
    // Reached when the text ends without a line break. The last field is added even when empty, so
    // "a;b;" gives three fields.
    endField();
    return fields;
}

}  // namespace

QStringList readRecord(const QString& text, qsizetype& pos, const QString& separator, bool* broken) {
    return scanRecord(text, pos, separator, broken);
}

QList<Record> readRecords(const QString& text, const QString& separator, bool header) {
    QList<Record> records;
    int line = 1;
    for (qsizetype pos = 0; pos < text.size();) {
        const qsizetype start = pos;
        Record record;
        record.line = line;
        record.fields = readRecord(text, pos, separator, &record.broken);
        if (record.broken) {
            // An unclosed quote may have run to the end of the text, so reading resumes just after
            // the first line break following the record's start. At most that one line is lost.
            record.fields.clear();
            const qsizetype lineEnd = text.indexOf('\n', start);
            pos = lineEnd < 0 ? text.size() : lineEnd + 1;
        }
        line += static_cast<int>(QStringView(text).mid(start, pos - start).count(u'\n'));
        // Skipping only after the line count gives the first data record its true number, 2 for a
        // header of one line.
        if (header && start == 0) continue;
        records << std::move(record);
    }
    return records;
}

QString findSeparator(const QString& text, const QString& given) {
    const auto count = [&](QChar separator) {
        int n = 0;
        // A doubled quote flips this twice and so leaves the state unchanged. Line breaks inside
        // quotes do not end the first line.
        bool quoted = false;
        for (QChar c : text) {
            if (c == '"') quoted = !quoted;
            else if (!quoted && (c == '\n' || c == '\r')) break;
            else if (!quoted && c == separator) ++n;
        }
        return n;
    };
    if (given.size() != 1 || count(given[0]) > 0) return given;  // a separator of its own stays
    QString best = given;
    int most = 0;
    // The comparison is strict, so on a tie the earlier candidate wins: "a,b;c" with a TAB given
    // has one of each and yields ";".
    for (QChar candidate : {QChar(';'), QChar(','), QChar('\t')})
        if (const int n = count(candidate); n > most) {
            most = n;
            best = candidate;
        }
    return best;
}

QString quoted(const QString& value, const QString& separator) {
    // The check for an empty separator is needed because contains("") is true for every string and
    // would quote every value.
    const bool quote = (!separator.isEmpty() && value.contains(separator)) || value.contains('"') ||
                       value.contains('\n') || value.contains('\r');
    if (!quote) return value;
    QString out = value;
    // Inner quotes are doubled before the outer ones are added, which is the form scanRecord()
    // undoes: a"b becomes "a""b" and reads back as a"b.
    out.replace('"', "\"\"");
    return '"' + out + '"';
}

}  // namespace contact_text
