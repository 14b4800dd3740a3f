// The idle detector: one time-out per idle period, restarted by input.
#include "client/baselib/idle.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

// Runs the idle detector in real time against real widgets. No test hands it a widget: key and
// mouse events sent to a window must restart it, and it switches mouse tracking on and off by
// itself.
class IdleTest : public QObject {
    Q_OBJECT
private slots:
    void offNeverFires() {
        QnvIdle idle;
        QSignalSpy timeouts(&idle, &QnvIdle::timeout);
        idle.setIdleTimeout(0);
        QVERIFY(!idle.isActive());
        QVERIFY(!timeouts.wait(1500));
    }

    // One time-out per period; input starts a new period; the filter passes
    // every event on.
    void onePerPeriodAndInputRestarts() {
        QLineEdit edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QnvIdle idle;
        // The line edit was shown before the detector existed, so existing widgets must get
        // tracking too.
        QVERIFY(edit.hasMouseTracking());
        QSignalSpy timeouts(&idle, &QnvIdle::timeout);
        idle.setIdleTimeout(1);
        QVERIFY(timeouts.wait(5000));
        QVERIFY(!idle.isActive());  // no second time-out without input
        QTest::keyClicks(&edit, "42");
        QCOMPARE(edit.text(), QString("42"));
        QVERIFY(idle.isActive());
        QVERIFY(timeouts.wait(5000));
        QCOMPARE(timeouts.size(), 2);
        // The detector had stopped after its second time-out, so being active below proves that
        // mouse movement alone starts a period.
        QTest::mouseMove(&edit, QPoint(5, 5));
        QTest::mouseMove(&edit, QPoint(9, 7));
        QVERIFY(idle.isActive());
    }

    void suspendToggles() {
        QnvIdle idle;
        idle.setIdleTimeout(1);
        QVERIFY(idle.isActive());
        idle.suspend(true);
        QVERIFY(!idle.isActive());
        idle.restartTimer();
        QVERIFY(!idle.isActive());
        // Suspending is not counted: after two suspend(true) calls a single suspend(false)
        // resumes. A restart in between has no effect.
        idle.suspend(true);
        QVERIFY(!idle.isActive());
        idle.suspend(false);
        QVERIFY(idle.isActive());
    }

    // The window had no tracking of its own, so the detector's destructor must take it away again.
    void trackingIsUndone() {
        QWidget window;
        window.show();
        {
            QnvIdle idle;
            QVERIFY(window.hasMouseTracking());
        }
        QVERIFY(!window.hasMouseTracking());
    }
};

QTEST_MAIN(IdleTest)
#include "idle_test.moc"
