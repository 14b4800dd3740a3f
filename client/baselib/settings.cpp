/*
 * Keeps all settings in one map under "group:key" and moves them between that map and storages,
 * each group being assigned to a storage by name. On load a storage parses its source and hands
 * over the values of its own groups; on save it walks the whole map and picks them out again.
 * Writes mark their group as changed, and that one list decides both which storages are saved and
 * which groups are signalled, so saving comes before signalling, which empties it. Storages and
 * group assignments must be in place before loading, because keys of unassigned groups are passed
 * over. The header functions at the end use the same path for list layouts.
 */
#include "client/baselib/settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QStringDecoder>
#include <QTextStream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

QString settingsKey(const QString& group, const QString& key) { return group + ':' + key; }

void splitSettingsKey(const QString& settingsKey, QString& group, QString& key) {
    const QStringList parts = settingsKey.split(':');
    group = parts.value(0);
    // Parts after the second are dropped: "window:a:b" gives "window" and "a". The callers below
    // use the group alone and keep the full key for the map.
    if (parts.size() > 1) key = parts.at(1);
}

// ---------------------------------------------------------------- storages

QnvSettingsStorage::QnvSettingsStorage(const QString& path) : path_(path) {}

QnvSettingsStorageRegistry::QnvSettingsStorageRegistry(const QString& path) : QnvSettingsStorage(path) {}

QString QnvSettingsStorageRegistry::fileName() const {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::homePath() + "/.config";
    QString rel = path();
    // Separators are converted first, since the prefix test below expects "Software/". Its nine
    // characters are then cut off, so "Software\A\b" ends as "A/b.conf" below the configuration
    // folder.
    rel.replace('\\', '/');
    if (rel.startsWith("Software/", Qt::CaseInsensitive)) rel = rel.mid(9);
    return base + '/' + rel + ".conf";
}

namespace {

// Keeps every value on one line of the file. A raw line feed would split the entry, and a raw CR
// at its end would be taken for part of the line end. "=" needs escaping in keys only, as
// parseLine() splits at the first unescaped one: key "a=b" becomes "a\=b".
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

// One line of the file: its bytes as read (without the line feed), and what
// could be read from them.
struct FileLine {
    QByteArray raw;
    QString key;
    QString value;
    // Can be true while valueRead is false. A save then still finds the line by its key and can
    // replace it with a good one.
    bool keyRead = false;
    bool valueRead = false;   // key and value both read
    bool unreadable = false;  // a line that is not "key=value" in UTF-8
};

bool decodeUtf8(const QByteArray& bytes, QString& text) {
    // Stateless makes a sequence cut off at the end of the bytes an error instead of something to
    // be continued. The conversion runs on the assignment, so hasError() has to be asked after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

// Splits one line at its first unescaped "=" and reads key and value as
// UTF-8. A CR before the line feed (a file edited on Windows) is not part of
// the value.
FileLine parseLine(const QByteArray& raw) {
    FileLine line;
    line.raw = raw;
    const QByteArray bytes = raw.endsWith('\r') ? raw.chopped(1) : raw;
    QByteArray key, value;
    QByteArray* target = &key;
    bool separated = false;
    // Works on bytes before decoding, which is possible because no byte of a multi-byte UTF-8
    // character equals "\" or "=".
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        // The byte after a backslash is taken here, so an escaped "=" never reaches the separator
        // test: "a\=b=c" gives key "a=b" and value "c". A lone backslash at the end of the line
        // stands for itself.
        if (c == '\\' && i + 1 < bytes.size()) {
            const char n = bytes.at(++i);
            *target += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else if (c == '=' && !separated) {
            separated = true;
            target = &value;
        } else {
            *target += c;
        }
    }
    QString text;
    if (!separated || !decodeUtf8(key, text)) {
        // A blank line has no key either but is not reported; a save keeps it like other lines
        // without a key.
        line.unreadable = !bytes.trimmed().isEmpty();
        return line;
    }
    line.key = text;
    line.keyRead = true;
    line.valueRead = decodeUtf8(value, line.value);
    line.unreadable = !line.valueRead;
    return line;
}

// The file's lines in file order; false when it cannot be read.
bool readLines(const QString& fileName, QList<FileLine>& lines) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QList<QByteArray> raw = file.readAll().split('\n');
    // "a\nb\n" splits into three parts, the last one empty. Left in, it would grow the file by a
    // blank line with each save, since save() ends every line with a line feed.
    if (!raw.isEmpty() && raw.last().isEmpty()) raw.removeLast();  // after the last line feed
    for (const QByteArray& bytes : raw) lines.append(parseLine(bytes));
    return true;
}

// The temporary file of a save: "<name>.new-" and six letters or digits.
constexpr const char* kTemporaryInfix = ".new-";

// Checks the exact shape that mkostemp() gives the name, because the wildcard used for listing
// also matches longer or shorter endings.
bool isTemporaryOf(const QString& entry, const QString& base) {
    const QString prefix = base + kTemporaryInfix;
    if (!entry.startsWith(prefix) || entry.size() != prefix.size() + 6) return false;
    for (qsizetype i = prefix.size(); i < entry.size(); ++i) {
        const QChar c = entry.at(i);
        if (!(c.isDigit() || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

// Holds the folder's lock while a save runs, so that saves of two clients
// never interleave and a temporary file without its saver is known to be
// stale. Waits up to five seconds for another save.
class FolderLock {
public:
    // The folder is locked rather than the settings file, because the rename at the end of a save
    // puts a new file in its place and a lock on the old one would no longer keep others out.
    // O_CLOEXEC keeps a started program from inheriting the descriptor and holding the lock on.
    explicit FolderLock(const QString& folder)
        : fd_(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // 500 tries with 10 ms between them make the five seconds. The non-blocking call is what
        // lets the wait end.
        for (int attempt = 0; fd_ >= 0 && attempt < 500; ++attempt) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                return;
            }
            // Errors other than "held by someone else" or an interruption will not go away by
            // waiting, so locked() stays false at once.
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            ::usleep(10000);
        }
    }
    ~FolderLock() {
        // Closing the descriptor also releases the lock.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time and end the lock early.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool locked() const { return locked_; }

private:
    int fd_;
    bool locked_ = false;
};

// Removes the temporary files a save that was killed left beside the file
// (only ours: regular files of this user). Called under the folder lock, when
// no other save can be writing one.
void removeStaleTemporaries(const QString& name) {
    const QFileInfo info(name);
    const QDir folder = info.absoluteDir();
    const QStringList entries =
        folder.entryList({info.fileName() + kTemporaryInfix + '*'}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        if (!isTemporaryOf(entry, info.fileName())) continue;
        const QByteArray path = QFile::encodeName(folder.filePath(entry));
        struct stat st {};
        // lstat() looks at the entry itself, so a symbolic link of that name is not a regular file
        // and stays.
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(path.constData());
    }
}

// Writes the whole text to a new owner-only file beside the old one and renames
// it over the old one, so that a failed write leaves the old file whole.
bool replaceFile(const QString& name, const QByteArray& text) {
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // swaps the file in a single step.
    QByteArray temp = QFile::encodeName(name) + kTemporaryInfix + "XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    // write() may take only part of the text; done moves on by what was taken, and an interrupted
    // call is repeated from the same place.
    for (qsizetype done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += n;
    }
    // The content must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    const int saved = errno;
    // close() stands left of the && so that it runs after a failed write too and the descriptor is
    // not leaked.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), QFile::encodeName(name).constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        errno = saved ? saved : errno;
    }
    return ok;
}

// Reads the file and reports, once per line (reported holds the lines
// reported before), what it cannot read: such lines are neither loaded nor
// changed by a save.
bool readFile(const QString& name, QSet<QByteArray>& reported, QList<FileLine>& lines) {
    if (!readLines(name, lines)) return false;
    QStringList numbers;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Lines are remembered by their bytes, not their number, so a line that moves within the
        // file is not reported again.
        if (!lines[i].unreadable || reported.contains(lines[i].raw)) continue;
        reported.insert(lines[i].raw);
        numbers << QString::number(i + 1);
    }
    if (!numbers.isEmpty())
        qWarning().noquote() << QString(
                                    "QnvSettingsStorageRegistry: %1: cannot read line %2 (not \"key=value\" in "
                                    "UTF-8); kept as it is")
                                    .arg(name, numbers.join(", "));
    return true;
}

}  // namespace

bool QnvSettingsStorageRegistry::save() {
    QnvSettingsManager* m = manager();
    if (!m) return false;
    const QString name = fileName();
    const QString folder = QFileInfo(name).absolutePath();
    if (!QDir().mkpath(folder)) {
        qWarning() << "QnvSettingsStorageRegistry: cannot create the folder of" << name;
        return false;
    }
    // Held from reading the old lines to the rename, so that another client's save cannot slip in
    // between and have its lines overwritten. The folder must exist by now, since the lock opens
    // it.
    FolderLock lock(folder);
    if (!lock.locked()) {
        qWarning() << "QnvSettingsStorageRegistry: cannot lock the folder of" << name << std::strerror(errno);
        return false;
    }
    removeStaleTemporaries(name);

    QList<FileLine> lines;
    // When there is no file yet, lines stays empty and the save writes the manager's values alone.
    readFile(name, reported_, lines);
    // For a key that occurs twice the later line wins, as it does in load(), where the later value
    // overwrites the earlier.
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].keyRead) position.insert(lines[i].key, i);
    // A null entry means "no value of ours for this line". Lines built below contain at least "=",
    // so they are never null.
    QList<QByteArray> written(lines.size());
    for (auto it = m->values().cbegin(); it != m->values().cend(); ++it) {
        if (!m->isKeyOfStorage(it.key(), this)) continue;
        const QByteArray line = (escapeText(it.key(), true) + '=' + escapeText(it.value(), false)).toUtf8();
        auto found = position.constFind(it.key());
        // Known keys keep their place and new ones go to the end: with "g:x=1" and "note" in the
        // file and the values g:x=2 and g:y=3, the result is "g:x=2", "note", "g:y=3".
        if (found != position.cend()) {
            written[*found] = line;
        } else {
            position.insert(it.key(), written.size());
            written.append(line);
        }
    }
    // Lines without a value of ours stay byte for byte as they were.
    QByteArray text;
    // Entries past the end of lines were all appended with text, so lines[i] is read only for
    // indexes it has.
    for (qsizetype i = 0; i < written.size(); ++i) text += (written[i].isNull() ? lines[i].raw : written[i]) + '\n';

    if (!replaceFile(name, text)) {
        qWarning() << "QnvSettingsStorageRegistry: cannot write" << name << std::strerror(errno);
        return false;
    }
    return true;
}

// Takes no lock: a save swaps the file by rename, so opening it gives either the old text or the
// new one. A file that does not exist counts as a failure.
bool QnvSettingsStorageRegistry::load() {
    QnvSettingsManager* m = manager();
    if (!m) return false;
    QList<FileLine> lines;
    if (!readFile(fileName(), reported_, lines)) return false;
    for (const FileLine& line : lines)
        if (line.valueRead && m->isKeyOfStorage(line.key, this)) m->setLoadedValue(line.key, line.value);
    return true;
}

// ---------------------------------------------------------------- manager

QnvSettingsManager::QnvSettingsManager(bool autoSave) : autoSave_(autoSave) { storages_.reserve(17); }

// save() goes through the storages, so they are deleted after it.
QnvSettingsManager::~QnvSettingsManager() {
    if (autoSave_) save();
    qDeleteAll(storages_);
}

// The manager takes ownership and deletes the storage in its destructor, so it must come from new
// and not be deleted elsewhere.
void QnvSettingsManager::addStorage(const QString& name, QnvSettingsStorage* storage) {
    storage->manager_ = this;
    storages_.insert(name, storage);
}

// Several groups may share a storage. Values of a group without one live in memory only: save()
// finds no storage for them.
void QnvSettingsManager::setGroupStorage(const QString& group, const QString& storageName) {
    groupStorage_.insert(group, storageName);
}

QString QnvSettingsManager::readString(const QString& group, const QString& key, const QString& def,
                                       bool* found) const {
    auto it = values_.constFind(settingsKey(group, key));
    if (found) *found = it != values_.cend();
    return it != values_.cend() ? *it : def;
}

// The default stands in for a missing key only. A value that is there but is no number, such as
// "12x", gives 0.
int QnvSettingsManager::readInt(const QString& group, const QString& key, int def, bool* found) const {
    bool exists = false;
    const QString text = readString(group, key, QString(), &exists);
    if (found) *found = exists;
    return exists ? text.toInt(nullptr, 10) : def;
}

// An empty stored value gives a list of one empty string, not an empty list. Items are divided at
// each "|", so an item holding that character comes back as two.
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
    // Missing and empty count as equal: writing an empty text to a key that does not exist stores
    // nothing, and found stays false for it. Unchanged values cause neither a save nor a signal.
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
    // Only the outermost call goes on, and only its flags count. A batch around two writeString()
    // calls runs 1, 2, 1, 2, 1, 0 and so saves and signals once. Without an open batch the call
    // acts at once.
    if (batch_ > 0 && --batch_ > 0) return;
    // The save needs the list of changed groups, which emitChanges() empties. With noSignal the
    // groups stay marked and go out with the next signal.
    if (autoSave_ && !noSave) save();
    if (!noSignal) emitChanges();
}

// Values of disabled storages are dropped as well and not read again. The batch holds signals back
// until every storage has loaded, and its end skips the save because the values have just been
// read. One failing storage does not stop the others.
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

// Answers true while saving is off, so callers do not take it for a failure. The changed groups
// stay marked here; emitChanges() is what clears them.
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

// Marks and signals nothing itself; a storage can do that with groupsOfStorage() and
// markGroupsChanged().
void QnvSettingsManager::clearValuesOfStorage(const QnvSettingsStorage* storage) {
    for (auto it = values_.begin(); it != values_.end();) {
        if (isKeyOfStorage(it.key(), storage)) it = values_.erase(it);
        else ++it;
    }
}

void QnvSettingsManager::markGroupsChanged(const QStringList& groups) {
    for (const QString& group : groups) markGroupChanged(group);
}

// Unlike writeString() this stores and marks even an equal or empty value, and it neither saves
// nor signals; the end of the batch in load() does the signalling.
void QnvSettingsManager::setLoadedValue(const QString& key, const QString& value) {
    values_.insert(key, value);
    QString group, rest;
    splitSettingsKey(key, group, rest);
    markGroupChanged(group);
}

// Signals at once, even inside an open batch, and saves nothing.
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
    // A receiver that writes a setting gets here again through endChange(). It returns at once,
    // and the loop of the outer call sends its groups. As equal values are not marked, the loop
    // ends once receivers stop changing values.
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
    // Two swapped columns, sorted by the first in descending order, give "0 1 1 120 0 80 ":
    // section 0 stands at place 1 with width 120, section 1 at place 0 with width 80.
    out << header->sortIndicatorSection() << ' ' << (header->sortIndicatorOrder() == Qt::DescendingOrder ? 1 : 0)
        << ' ';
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
        // A text with fewer sections than the header has ends here, and the remaining sections
        // keep their place and size.
        if (in.status() != QTextStream::Ok) return;
        // moveSection() takes visual places, while section is the logical number. The current
        // place is asked for each time because earlier moves may have shifted it.
        header->moveSection(header->visualIndex(section), index);
        header->resizeSection(section, size);
    }
}

void readHeaderState(QnvSettingsManager* settings, const QString& key, QHeaderView* header) {
    if (!settings) return;
    QString state = settings->readString("window", key);
    if (state.isEmpty()) return;
    QTextStream in(&state);
    readHeaderState(in, header);
}

void writeHeaderState(QnvSettingsManager* settings, const QString& key, const QHeaderView* header) {
    if (!settings) return;
    QString state;
    QTextStream out(&state);
    writeHeaderState(out, header);
    out.flush();
    // The batch around the write holds back the signal that writeString() would send by itself,
    // leaving the choice to endChange() below. The group stays marked, and inside a larger batch
    // the flags of that batch decide.
    settings->beginChange();
    settings->writeString("window", key, state);
    settings->endChange(false, true);
}
