// The client's settings: one manager that keeps every value by group and key,
// named storages that keep groups somewhere else (the local settings file, the
// server), change batches and change signals; also the text form of a list
// header's state.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QHeaderView;
class QTextStream;
class QnvSettingsManager;

// "group:key".
QString settingsKey(const QString& group, const QString& key);
// Splits a settings key at its colons: the group is the first part, the key the
// second (left unchanged when there is none).
void splitSettingsKey(const QString& settingsKey, QString& group, QString& key);

class QnvSettingsStorage : public QObject {
    Q_OBJECT
public:
    explicit QnvSettingsStorage(const QString& path);

    QnvSettingsManager* manager() const { return manager_; }
    const QString& path() const { return path_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    virtual bool save() = 0;
    virtual bool load() = 0;

private:
    friend class QnvSettingsManager;
    QnvSettingsManager* manager_ = nullptr;
    QString path_;
    bool enabled_ = true;
};

// The local storage. Its path names a key below the user's registry
// ("Software\Olvek\nvclient"); here that key is the file
// $XDG_CONFIG_HOME/<path without "Software\", "\" as "/">.conf, one line
// "group:key=value" per value (UTF-8; "\\", "\n", "\r" escaped, and "\=" in keys),
// owner-only, replaced as a whole by rename. A save keeps the lines it does not
// hold a value for byte for byte, also those it cannot read (no "=", not
// UTF-8), which are reported once; a CR before the line feed is read as part
// of the line end. A save removes the temporary files a killed save left.
class QnvSettingsStorageRegistry : public QnvSettingsStorage {
    Q_OBJECT
public:
    explicit QnvSettingsStorageRegistry(const QString& path);

    // The file the path stands for.
    QString fileName() const;

    bool save() override;
    bool load() override;

private:
    QSet<QByteArray> reported_;  // unreadable lines reported already
};

class QnvSettingsManager : public QObject {
    Q_OBJECT
public:
    explicit QnvSettingsManager(bool autoSave);
    ~QnvSettingsManager() override;

    // Registration.
    void addStorage(const QString& name, QnvSettingsStorage* storage);
    void setGroupStorage(const QString& group, const QString& storageName);

    // Reading; found (when given) tells whether the key exists.
    QString readString(const QString& group, const QString& key, const QString& def = QString(),
                       bool* found = nullptr) const;
    int readInt(const QString& group, const QString& key, int def = 0, bool* found = nullptr) const;
    QStringList readList(const QString& group, const QString& key, const QStringList& def = QStringList(),
                         bool* found = nullptr) const;
    QByteArray readBytes(const QString& group, const QString& key, bool* found = nullptr) const;

    // Writing.
    void writeString(const QString& group, const QString& key, const QString& value);
    void writeInt(const QString& group, const QString& key, int value);
    void writeList(const QString& group, const QString& key, const QStringList& value);
    void writeBytes(const QString& group, const QString& key, const QByteArray& value);

    // Batches.
    void beginChange();
    void endChange(bool noSave = false, bool noSignal = false);

    // Reloads every enabled storage; false when any failed.
    bool load();
    // Saves the storages that hold changed groups; false when any failed.
    bool save();

    // Nothing is saved while set (the "cebit.ini" switch of start-up).
    void setSavingOff(bool off) { savingOff_ = off; }
    bool isSavingOff() const { return savingOff_; }

    // Services for storages.
    bool isKeyOfStorage(const QString& settingsKey, const QnvSettingsStorage* storage) const;
    QStringList groupsOfStorage(const QnvSettingsStorage* storage) const;
    void clearValuesOfStorage(const QnvSettingsStorage* storage);
    void markGroupsChanged(const QStringList& groups);
    // Every stored value (sorted by settings key).
    const QMap<QString, QString>& values() const { return values_; }
    // Stores a value read by a storage and marks its group changed.
    void setLoadedValue(const QString& settingsKey, const QString& value);

public slots:
    void notifyAllGroups();

signals:
    void settingsChanged(const QString& group);
    void settingsChanged(const QStringList& groups);

private:
    void markGroupChanged(const QString& group);
    void emitChanges();
    bool storageHoldsChangedGroup(const QnvSettingsStorage* storage) const;

    QHash<QString, QnvSettingsStorage*> storages_;
    QHash<QString, QString> groupStorage_;
    QMap<QString, QString> values_;
    QStringList changed_;
    int batch_ = 0;
    bool autoSave_;
    bool savingOff_ = false;
    bool emitting_ = false;
};

// A list header's state as text: sort section, sort order, then for each section
// its visual index and size, each followed by one blank.
void writeHeaderState(QTextStream& out, const QHeaderView* header);
void readHeaderState(QTextStream& in, QHeaderView* header);
// That state kept in the settings' group "window" under key (nothing
// without settings): restored from it (an empty value changes nothing), and
// stored without a change signal, as a list that goes away stores it.
void readHeaderState(QnvSettingsManager* settings, const QString& key, QHeaderView* header);
void writeHeaderState(QnvSettingsManager* settings, const QString& key, const QHeaderView* header);

// Base64 of byte values: 72 characters on the first line, 71 on the others, and
// always a final line feed; the decoder skips every character outside the alphabet.
QByteArray qnvBase64Encode(const QByteArray& bytes);
QByteArray qnvBase64Decode(const QByteArray& text);
