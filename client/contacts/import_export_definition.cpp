#include "client/contacts/import_export_definition.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>

namespace {

QString& programFolderSetting() {
    static QString folder;
    return folder;
}

const QString kTab = QStringLiteral("<tab>");

}  // namespace

ImportExportDefinition& ImportExportDefinition::global() {
    static ImportExportDefinition definition;
    return definition;
}

void ImportExportDefinition::reset() { *this = ImportExportDefinition(); }

bool ImportExportDefinition::parse(const QString& fileName) {
    reset();
    QString text;
    if (!contact_text::readFile(fileName, text)) return false;
    for (QString line : text.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.startsWith("#info:")) {
            info_ = line.mid(6);
        } else if (line.startsWith("#sep:")) {
            separator_ = line.mid(5);
        } else if (line.startsWith("#mode:")) {
            mode_ = line.mid(6);
        } else if (line.startsWith("#header:")) {
            header_ = line.mid(8).startsWith('1');
        } else if (!line.startsWith('#')) {
            const QStringList parts = line.split('=');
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

QString ImportExportDefinition::readInfo(const QString& fileName) {
    QString text;
    if (!contact_text::readFile(fileName, text)) return QString();
    QString first = text.section('\n', 0, 0);
    if (first.endsWith('\r')) first.chop(1);
    return first.mid(6);
}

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
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseInsensitive) < 0; });
    return files;
}

namespace contact_text {

QString decode(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError()) return QString::fromLatin1(bytes);
    return text;
}

bool readFile(const QString& fileName, QString& text) {
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly)) return false;
    text = decode(file.readAll());
    return true;
}

namespace {

// Reads one record from text at pos, as readRecord describes. With collect
// the fields are gathered; without, only pos moves past the record (the
// count of a file's records copies no text).
template <bool collect>
QStringList scanRecord(const QString& text, qsizetype& pos, const QString& separator, bool* broken) {
    if (broken) *broken = false;
    QStringList fields;
    QString field;
    const auto add = [&](QChar c) {
        if constexpr (collect) field += c;
    };
    const auto endField = [&] {
        if constexpr (collect) {
            fields << field;
            field.clear();
        }
    };
    const QChar* chars = text.constData();
    const qsizetype end = text.size();
    const qsizetype sepSize = separator.size();
    const QStringView sep(separator);
    const auto atSeparator = [&](qsizetype at) {
        return sepSize > 0 && at + sepSize <= end && chars[at] == sep[0] &&
               (sepSize == 1 || QStringView(chars + at, sepSize) == sep);
    };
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
            atFieldStart = false;
            continue;
        }
        atFieldStart = false;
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
    endField();
    return fields;
}

}  // namespace

QStringList readRecord(const QString& text, qsizetype& pos, const QString& separator, bool* broken) {
    return scanRecord<true>(text, pos, separator, broken);
}

int countRecords(const QString& text, const QString& separator) {
    int records = 0;
    for (qsizetype pos = 0; pos < text.size(); ++records) scanRecord<false>(text, pos, separator, nullptr);
    return records;
}

QString quoted(const QString& value, const QString& separator) {
    const bool quote = (!separator.isEmpty() && value.contains(separator)) || value.contains('"') ||
                       value.contains('\n') || value.contains('\r');
    if (!quote) return value;
    QString out = value;
    out.replace('"', "\"\"");
    return '"' + out + '"';
}

}  // namespace contact_text
