// The object cache's delayed update signal and clearing.
#include "client/baselib/object_cache.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

class CacheTest : public QObject {
    Q_OBJECT
private slots:
    // Ten changes 200 ms apart, each within the delay of the one before:
    // one update, the delay after the last change. On a loaded machine the
    // test itself can stall for nearly the delay between two changes; such a
    // burst proves nothing about the cache and is sent again.
    void burstGivesOneUpdate() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            QnvObjectCache cache;
            QSignalSpy updates(&cache, &QnvObjectCache::update);
            QElapsedTimer clock, sinceLast;
            clock.start();
            // From before one change to after the next: never shorter than
            // the time the timer ran between them.
            qint64 longestGap = 0, previous = 0;
            for (int i = 0; i < 10; ++i) {
                if (i > 0) QTest::qWait(200);
                const qint64 before = clock.elapsed();
                cache.keyChanged(QString("k%1").arg(i));
                sinceLast.start();
                if (i > 0) longestGap = std::max(longestGap, clock.elapsed() - previous);
                previous = before;
            }
            if (longestGap >= QnvObjectCache::kUpdateDelayMs - 100) continue;
            QCOMPARE(updates.size(), 0);
            QVERIFY(updates.wait(5000));
            QVERIFY(sinceLast.elapsed() >= QnvObjectCache::kUpdateDelayMs - 50);
            QTest::qWait(300);
            QCOMPARE(updates.size(), 1);
            return;
        }
        QFAIL("every burst had a stall as long as the update delay");
    }

    void clearWhilePendingGivesOneUpdate() {
        QnvObjectCache cache;
        QPointer<QnvCachedObject> a = new QnvCachedObject(&cache, "a");
        QPointer<QnvCachedObject> b = new QnvCachedObject(&cache, "b");
        QSignalSpy updates(&cache, &QnvObjectCache::update);
        cache.keyChanged("a");
        cache.clearCache();
        QCOMPARE(updates.size(), 1);
        QVERIFY(a.isNull() && b.isNull());
        QCOMPARE(cache.count(), 0);
        QTest::qWait(QnvObjectCache::kUpdateDelayMs + 300);
        QCOMPARE(updates.size(), 1);
    }

    void objectsComeAndGo() {
        QnvObjectCache cache;
        auto* a = new QnvCachedObject(&cache, "a");
        auto* b = new QnvCachedObject(&cache, "b");
        QCOMPARE(cache.find("a"), a);
        QCOMPARE(a->state(), 0);
        QVERIFY(a->created().isValid());
        delete a;
        QCOMPARE(cache.find("a"), nullptr);
        QSignalSpy updates(&cache, &QnvObjectCache::update);
        cache.clearCacheForKey("b");
        QCOMPARE(updates.size(), 1);
        QCOMPARE(cache.find("b"), nullptr);
        QCOMPARE(cache.count(), 0);
        Q_UNUSED(b);
        new QnvCachedObject(&cache, "left for the destructor");
    }
};

QTEST_MAIN(CacheTest)
#include "cache_test.moc"
