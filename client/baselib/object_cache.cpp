#include "client/baselib/object_cache.h"

#include <QDebug>

QnvObjectCache::QnvObjectCache() {
    objects_.reserve(17);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &QnvObjectCache::signalUpdate);
}

QnvObjectCache::~QnvObjectCache() {
    const QList<QnvCachedObject*> objects = std::exchange(objects_, {}).values();
    deleteTaken(objects);
}

QnvCachedObject* QnvObjectCache::find(const QString& key) const { return objects_.value(key, nullptr); }

void QnvObjectCache::keyChanged(const QString& key) {
    changed_.append(key);
    timer_.start(kUpdateDelayMs);
}

void QnvObjectCache::signalUpdate() {
    qDebug().noquote() << QString("QnvObjectCache: signalUpdate %1").arg(changed_.join(", "));
    emit update();
    changed_.clear();
}

void QnvObjectCache::clearCache() {
    qDebug().noquote() << "QnvObjectCache: clearCache";
    // The objects are taken out first: each one's destructor unfiles itself,
    // which must not touch the dictionary being cleared.
    const QList<QnvCachedObject*> objects = std::exchange(objects_, {}).values();
    deleteTaken(objects);
    timer_.stop();
    signalUpdate();
}

void QnvObjectCache::clearCacheForKey(const QString& key) {
    qDebug().noquote() << QString("QnvObjectCache: clearCacheForKey %1").arg(key);
    const QList<QnvCachedObject*> objects = objects_.values(key);
    objects_.remove(key);
    deleteTaken(objects);
    timer_.stop();
    signalUpdate();
}

void QnvObjectCache::file(const QString& key, QnvCachedObject* object) { objects_.insert(key, object); }

void QnvObjectCache::unfile(const QString& key, QnvCachedObject* object) { objects_.remove(key, object); }

QnvCachedObject::QnvCachedObject(QnvObjectCache* cache, const QString& key)
    : key_(key), cache_(cache), created_(QDateTime::currentDateTime()) {
    if (cache_) cache_->file(key_, this);
}

QnvCachedObject::~QnvCachedObject() {
    if (cache_) cache_->unfile(key_, this);
}

// Deletes objects already taken out of the dictionary; they no longer know the
// cache, so their destructors leave the dictionary alone.
void QnvObjectCache::deleteTaken(const QList<QnvCachedObject*>& objects) {
    for (QnvCachedObject* object : objects) object->cache_ = nullptr;
    qDeleteAll(objects);
}
