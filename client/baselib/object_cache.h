// Information fetched from the server, cached by key, with one delayed update()
// signal for a burst of changes.
#pragma once

#include <QDateTime>
#include <QMultiHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QnvCachedObject;

class QnvObjectCache : public QObject {
    Q_OBJECT
public:
    // How long after the last change update() follows.
    static constexpr int kUpdateDelayMs = 1000;

    QnvObjectCache();
    ~QnvObjectCache() override;

    QnvCachedObject* find(const QString& key) const;
    void keyChanged(const QString& key);
    void clearCacheForKey(const QString& key);
    int count() const { return static_cast<int>(objects_.size()); }
    // The keys reported changed since the last update(); valid while update() is handled.
    const QStringList& changedKeys() const { return changed_; }

public slots:
    void signalUpdate();
    void clearCache();

signals:
    void update();

private:
    friend class QnvCachedObject;
    void file(const QString& key, QnvCachedObject* object);
    void unfile(const QString& key, QnvCachedObject* object);
    static void deleteTaken(const QList<QnvCachedObject*>& objects);

    QMultiHash<QString, QnvCachedObject*> objects_;
    QStringList changed_;
    QTimer timer_;
};

class QnvCachedObject : public QObject {
    Q_OBJECT
public:
    // Files the object in the cache under key; the cache owns it.
    QnvCachedObject(QnvObjectCache* cache, const QString& key);
    // Takes the object out of its cache.
    ~QnvCachedObject() override;

    const QString& key() const { return key_; }
    QnvObjectCache* cache() const { return cache_; }
    const QDateTime& created() const { return created_; }
    int state() const { return state_; }
    void setState(int state) { state_ = state; }

private:
    friend class QnvObjectCache;
    QString key_;
    QnvObjectCache* cache_;
    QDateTime created_;
    int state_ = 0;
};
