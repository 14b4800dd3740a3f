#include "client/baselib/settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

QString settingsKey(const QString& group, const QString& key) { return group + ':' + key; }

void splitSettingsKey(const QString& settingsKey, QString& group, QString& key) {
    const QStringList parts = settingsKey.split(':');
    group = parts.value(0);
    if (parts.size() > 1) key = parts.at(1);
}

// ---------------------------------------------------------------- storages

QnvSettingsStorage::QnvSettingsStorage(const QString& path) : path_(path) {}

QnvSettingsStorageRegistry::QnvSettingsStorageRegistry(const QString& path) : QnvSettingsStorage(path) {}

QString QnvSettingsStorageRegistry::fileName() const {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::homePath() + "/.config";
    QString rel = path();
    rel.replace('\\', '/');
    if (rel.startsWith("Software/", Qt::CaseInsensitive)) rel = rel.mid(9);
    return base + '/' + rel + ".conf";
}

namespace {

QString escapeText(const QString& text, bool key) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (key && c == '=') out += "\\=";
        else out += c;
    }
    return out;
}

// Splits one line into its unescaped key and value; false for a line without
// an unescaped "=".
bool parseLine(const QString& line, QString& key, QString& value) {
    QString* target = &key;
    key.clear();
    value.clear();
    bool separated = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        QChar c = line.at(i);
        if (c == '\\' && i + 1 < line.size()) {
            QChar n = line.at(++i);
            *target += n == 'n' ? QChar('\n') : n == 'r' ? QChar('\r') : n;
        } else if (c == '=' && !separated) {
            separated = true;
            target = &value;
        } else {
            *target += c;
        }
    }
    return separated;
}

// The file's lines as (key, value) pairs in file order; false when it cannot be read.
bool readLines(const QString& fileName, QList<QPair<QString, QString>>& lines) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (const QByteArray& bytes : raw) {
        QString key, value;
        if (parseLine(QString::fromUtf8(bytes), key, value)) lines.append({key, value});
    }
    return true;
}

// Writes the whole text to a new owner-only file beside the old one and renames
// it over the old one, so that a failed write leaves the old file whole.
bool replaceFile(const QString& name, const QByteArray& text) {
    QByteArray temp = QFile::encodeName(name) + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    for (qsizetype done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += n;
    }
    ok = ok && ::fsync(fd) == 0;
    const int saved = errno;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), QFile::encodeName(name).constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        errno = saved ? saved : errno;
    }
    return ok;
}

}  // namespace

bool QnvSettingsStorageRegistry::save() {
    QnvSettingsManager* m = manager();
    if (!m) return false;
    const QString name = fileName();
    QList<QPair<QString, QString>> lines;
    readLines(name, lines);
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < lines.size(); ++i) position.insert(lines[i].first, i);
    for (auto it = m->values().cbegin(); it != m->values().cend(); ++it) {
        if (!m->isKeyOfStorage(it.key(), this)) continue;
        auto found = position.constFind(it.key());
        if (found != position.cend()) {
            lines[*found].second = it.value();
        } else {
            position.insert(it.key(), lines.size());
            lines.append({it.key(), it.value()});
        }
    }
    QByteArray text;
    for (const auto& [key, value] : lines)
        text += (escapeText(key, true) + '=' + escapeText(value, false)).toUtf8() + '\n';

    if (!QDir().mkpath(QFileInfo(name).absolutePath())) {
        qWarning() << "QnvSettingsStorageRegistry: cannot create the folder of" << name;
        return false;
    }
    if (!replaceFile(name, text)) {
        qWarning() << "QnvSettingsStorageRegistry: cannot write" << name << std::strerror(errno);
        return false;
    }
    return true;
}

bool QnvSettingsStorageRegistry::load() {
    QnvSettingsManager* m = manager();
    if (!m) return false;
    QList<QPair<QString, QString>> lines;
    if (!readLines(fileName(), lines)) return false;
    for (const auto& [key, value] : lines)
        if (m->isKeyOfStorage(key, this)) m->setLoadedValue(key, value);
    return true;
}

// ---------------------------------------------------------------- manager

QnvSettingsManager::QnvSettingsManager(bool autoSave) : autoSave_(autoSave) { storages_.reserve(17); }

QnvSettingsManager::~QnvSettingsManager() {
    if (autoSave_) save();
    qDeleteAll(storages_);
}

void QnvSettingsManager::addStorage(const QString& name, QnvSettingsStorage* storage) {
    storage->manager_ = this;
    storages_.insert(name, storage);
}

void QnvSettingsManager::setGroupStorage(const QString& group, const QString& storageName) {
    groupStorage_.insert(group, storageName);
}

QString QnvSettingsManager::readString(const QString& group, const QString& key, const QString& def,
                                       bool* found) const {
    auto it = values_.constFind(settingsKey(group, key));
    if (found) *found = it != values_.cend();
    return it != values_.cend() ? *it : def;
}

int QnvSettingsManager::readInt(const QString& group, const QString& key, int def, bool* found) const {
    bool exists = false;
    const QString text = readString(group, key, QString(), &exists);
    if (found) *found = exists;
    return exists ? text.toInt(nullptr, 10) : def;
}

QStringList QnvSettingsManager::readList(const QString& group, const QString& key, const QStringList& def,
                                         bool* found) const {
    bool exists = false;
    const QString text = readString(group, key, QString(), &exists);
    if (found) *found = exists;
    return exists ? text.split('|') : def;
}

QByteArray QnvSettingsManager::readBytes(const QString& group, const QString& key, bool* found) const {
    return qnvBase64Decode(readString(group, key, QString(), found).toLatin1());
}

void QnvSettingsManager::writeString(const QString& group, const QString& key, const QString& value) {
    beginChange();
    const QString k = settingsKey(group, key);
    const QString old = values_.value(k);
    if (old != value && !(old.isEmpty() && value.isEmpty())) {
        values_.insert(k, value);
        markGroupChanged(group);
    }
    endChange(false, false);
}

void QnvSettingsManager::writeInt(const QString& group, const QString& key, int value) {
    writeString(group, key, QString("%1").arg(value));
}

void QnvSettingsManager::writeList(const QString& group, const QString& key, const QStringList& value) {
    writeString(group, key, value.join('|'));
}

void QnvSettingsManager::writeBytes(const QString& group, const QString& key, const QByteArray& value) {
    writeString(group, key, QString::fromLatin1(qnvBase64Encode(value)));
}

void QnvSettingsManager::beginChange() { ++batch_; }

void QnvSettingsManager::endChange(bool noSave, bool noSignal) {
    if (batch_ > 0 && --batch_ > 0) return;
    if (autoSave_ && !noSave) save();
    if (!noSignal) emitChanges();
}

bool QnvSettingsManager::load() {
    values_.clear();
    beginChange();
    bool ok = true;
    for (QnvSettingsStorage* storage : std::as_const(storages_))
        if (storage->isEnabled() && !storage->load()) ok = false;
    endChange(true, false);
    return ok;
}

bool QnvSettingsManager::storageHoldsChangedGroup(const QnvSettingsStorage* storage) const {
    for (const QString& group : changed_) {
        auto name = groupStorage_.constFind(group);
        if (name != groupStorage_.cend() && storages_.value(*name) == storage) return true;
    }
    return false;
}

bool QnvSettingsManager::save() {
    if (savingOff_) return true;
    bool ok = true;
    for (QnvSettingsStorage* storage : std::as_const(storages_))
        if (storageHoldsChangedGroup(storage) && !storage->save()) ok = false;
    return ok;
}

bool QnvSettingsManager::isKeyOfStorage(const QString& key, const QnvSettingsStorage* storage) const {
    QString group, rest;
    splitSettingsKey(key, group, rest);
    auto name = groupStorage_.constFind(group);
    return name != groupStorage_.cend() && storages_.value(*name) == storage;
}

QStringList QnvSettingsManager::groupsOfStorage(const QnvSettingsStorage* storage) const {
    QStringList groups;
    for (auto it = groupStorage_.cbegin(); it != groupStorage_.cend(); ++it)
        if (storages_.value(it.value()) == storage) groups.append(it.key());
    return groups;
}

void QnvSettingsManager::clearValuesOfStorage(const QnvSettingsStorage* storage) {
    for (auto it = values_.begin(); it != values_.end();) {
        if (isKeyOfStorage(it.key(), storage)) it = values_.erase(it);
        else ++it;
    }
}

void QnvSettingsManager::markGroupsChanged(const QStringList& groups) {
    for (const QString& group : groups) markGroupChanged(group);
}

void QnvSettingsManager::setLoadedValue(const QString& key, const QString& value) {
    values_.insert(key, value);
    QString group, rest;
    splitSettingsKey(key, group, rest);
    markGroupChanged(group);
}

void QnvSettingsManager::notifyAllGroups() {
    for (auto it = values_.cbegin(); it != values_.cend(); ++it) {
        QString group, rest;
        splitSettingsKey(it.key(), group, rest);
        markGroupChanged(group);
    }
    emitChanges();
}

void QnvSettingsManager::markGroupChanged(const QString& group) {
    if (!changed_.contains(group)) changed_.append(group);
}

void QnvSettingsManager::emitChanges() {
    if (emitting_) return;
    emitting_ = true;
    // The list is taken before the signals go out, so that a receiver's own
    // writes mark their groups anew and are signalled in a further round.
    while (!changed_.isEmpty()) {
        const QStringList groups = std::exchange(changed_, QStringList());
        qDebug().noquote() << QString("settingsChanged: %1").arg(groups.join(", "));
        emit settingsChanged(groups);
        for (const QString& group : groups) emit settingsChanged(group);
    }
    emitting_ = false;
}

// ---------------------------------------------------------------- header state

void writeHeaderState(QTextStream& out, const QHeaderView* header) {
    out << header->sortIndicatorSection() << ' '
        << (header->sortIndicatorOrder() == Qt::DescendingOrder ? 1 : 0) << ' ';
    for (int section = 0; section < header->count(); ++section)
        out << header->visualIndex(section) << ' ' << header->sectionSize(section) << ' ';
}

void readHeaderState(QTextStream& in, QHeaderView* header) {
    int sortSection = 0, order = 0;
    in >> sortSection >> order;
    if (in.status() != QTextStream::Ok) return;
    header->setSortIndicator(sortSection, order == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
    for (int section = 0; section < header->count(); ++section) {
        int index = 0, size = 0;
        in >> index >> size;
        if (in.status() != QTextStream::Ok) return;
        header->moveSection(header->visualIndex(section), index);
        header->resizeSection(section, size);
    }
}
