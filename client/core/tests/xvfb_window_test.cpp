// nvdesk on a real X server: its window carries the client's name and version.
#include "client/core/client_window.h"

#include <QLabel>
#include <QProcess>
#include <QtTest>

class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void windowShowsNameAndVersion() {
        ClientPlaceholderWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 10000));
        QCOMPARE(window.windowTitle(), QString("Norvia Client"));
        QCOMPARE(window.versionLabel()->text(), QString("3.3.20"));
    }

    // The program itself, found on the X server by its window name.
    void programShowsItsWindow() {
        QProcess nvdesk;
        nvdesk.start(NV_BINARY_DIR "/client/core/nvdesk", {});
        QVERIFY(nvdesk.waitForStarted(10000));
        auto findWindow = [] {
            QProcess xdotool;
            xdotool.start("xdotool", {"search", "--onlyvisible", "--name", "^Norvia Client$"});
            if (!xdotool.waitForFinished(5000)) return false;
            return !xdotool.readAllStandardOutput().trimmed().isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(findWindow(), 30000);
        nvdesk.terminate();
        QVERIFY(nvdesk.waitForFinished(10000));
    }
};

QTEST_MAIN(WindowTest)
#include "xvfb_window_test.moc"
