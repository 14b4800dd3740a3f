// The clipboard watcher and the tray icon on a real X server: the clipboard
// filled by xclip from another process, the icon embedded by a real tray host
// (trayer) and clicked with xdotool.
#include "client/baselib/clip_watch.h"
#include "client/baselib/tray_icon.h"
#include "support/tools.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {

constexpr int kWaitMs = 30000;

// The tray icon's own window (Qt's X11 tray widget).
QWidget* trayWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QByteArray(w->metaObject()->className()) == "QSystemTrayIconSys") return w;
    return nullptr;
}

QByteArray windowIds(const QStringList& searchArgs) {
    return runTool("xdotool", QStringList{"search"} + searchArgs, {}, 5000).out;
}

// Whether the window is inside one of trayer's windows.
bool embeddedInTrayer(WId window) {
    const QList<QByteArray> trayers = windowIds({"--class", "trayer"}).split('\n');
    const QByteArray hex = "0x" + QByteArray::number(static_cast<qulonglong>(window), 16);
    for (const QByteArray& id : trayers) {
        if (id.trimmed().isEmpty()) continue;
        const ToolResult tree = runTool("xwininfo", {"-tree", "-id", QString::fromLatin1(id.trimmed())}, {}, 5000);
        if (tree.out.contains(hex + " ")) return true;
    }
    return false;
}

// Whether the window is mapped and shown on the screen, so that a click at it
// reaches it (the host may embed the icon before it maps it).
bool viewable(WId window) {
    const ToolResult info = runTool("xwininfo", {"-id", QString::number(window)}, {}, 5000);
    return info.out.contains("Map State: IsViewable");
}

// Embedded in trayer and shown there.
bool inTray(QWidget* icon) { return icon && embeddedInTrayer(icon->winId()) && viewable(icon->winId()); }

// The tray icon's window id for xdotool, asked anew each time: Qt may make
// the icon's window again after the host first embedded it.
QString trayWindowId() {
    QWidget* icon = trayWindow();
    return icon ? QString::number(icon->winId()) : QString();
}

// Left-clicks the icon until the spy has a signal: the host may still be
// placing the icon when the first click comes. The clicks are a second apart,
// never a double click.
bool clickUntil(const QSignalSpy& spy) {
    QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        if (inTray(trayWindow()))
            runTool("xdotool", {"mousemove", "--window", trayWindowId(), "5", "5", "click", "1"}, {}, 5000);
        if (QTest::qWaitFor([&spy] { return !spy.isEmpty(); }, 1000)) return true;
    }
    return false;
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT
private:
    QProcess trayer_;

    void startTrayer() {
        trayer_.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                                 "--heighttype", "pixel", "--height", "32", "--SetDockType", "false"});
        QVERIFY(trayer_.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kWaitMs);
    }
    void stopTrayer() {
        if (trayer_.state() == QProcess::NotRunning) return;
        trayer_.kill();
        trayer_.waitForFinished(kWaitMs);
    }

private slots:
    void cleanupTestCase() { stopTrayer(); }

    // Only the clipboard counts: the selection set before it gives nothing.
    void clipboardFromAnotherProcess() {
        QWidget window;
        QnvClipWatch watch(&window);
        watch.install();
        QSignalSpy changes(&watch, &QnvClipWatch::dataChanged);
        QVERIFY(runTool("xclip", {"-selection", "primary"}, "selected", kWaitMs).finished);
        QVERIFY(runTool("xclip", {"-selection", "clipboard"}, "0521123456", kWaitMs).finished);
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, kWaitMs);
        QCOMPARE(QApplication::clipboard()->text(), QString("0521123456"));
        watch.uninstall();
        QVERIFY(runTool("xclip", {"-selection", "clipboard"}, "other", kWaitMs).finished);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(), QString("other"), kWaitMs);
        QCOMPARE(changes.size(), 1);
    }

    void toolTipIsCut() {
        TrayIcon tray(QPixmap(), QString(80, 'x'));
        QCOMPARE(tray.toolTip().size(), 80);
        QCOMPARE(tray.shownToolTip(), QString(TrayIcon::kToolTipLimit, 'x'));
    }

    // Embedded by a real tray host, and again after the host restarts; clicks
    // on the icon arrive with the pointer's position; a right click opens the
    // menu only when one is set.
    void trayInARealHost() {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        startTrayer();
        QPixmap picture(22, 22);
        picture.fill(Qt::darkGreen);
        TrayIcon tray(picture, "Norvia");
        QSignalSpy clicks(&tray, &TrayIcon::clicked);
        QSignalSpy doubles(&tray, &TrayIcon::doubleClicked);
        tray.show();
        QVERIFY(TrayIcon::isTrayAvailable());
        QTRY_VERIFY_WITH_TIMEOUT(inTray(trayWindow()), kWaitMs);

        QVERIFY(clickUntil(clicks));
        QCOMPARE(clicks.first().first().toPoint(), QCursor::pos());
        QVERIFY(runTool("xdotool", {"click", "3"}, {}, kWaitMs).finished);
        QTest::qWait(300);
        QVERIFY(!QApplication::activePopupWidget());
        QMenu menu;
        menu.addAction("entry");
        tray.setPopupMenu(&menu);
        QVERIFY(runTool("xdotool", {"click", "3"}, {}, kWaitMs).finished);
        QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), kWaitMs);
        menu.hide();
        QVERIFY(
            runTool("xdotool",
                    {"mousemove", "--window", trayWindowId(), "5", "5", "click", "--repeat", "2", "--delay", "50", "1"},
                    {}, kWaitMs)
                .finished);
        QTRY_COMPARE_WITH_TIMEOUT(doubles.size(), 1, kWaitMs);

        stopTrayer();
        QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), kWaitMs);
        startTrayer();
        QTRY_VERIFY_WITH_TIMEOUT(inTray(trayWindow()), kWaitMs);
    }
};

QTEST_MAIN(DesktopTest)
#include "xvfb_desktop_test.moc"
