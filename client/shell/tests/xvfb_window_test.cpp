// The main window on a real X server: its three pages (log, no-CTI hint,
// calls) and the preferences as screenshots of the screen (ImageMagick's
// import, kept in the build folder); the program's hot key Alt+F3, grabbed
// on the root window, brings the window up from behind another one.
#include "client/baselib/action.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/link/call_legs.h"
#include "client/link/client_link.h"
#include "client/shell/client_widget.h"
#include "client/link/global_objects.h"
#include "client/link/tests/support/link_rig.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

constexpr int kWaitMs = 30000;
const QString kShots = QStringLiteral(NV_BINARY_DIR "/client/shell/screenshots");

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(10000);
        return QString();
    }
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// A screenshot of the whole screen; true when the file holds a picture.
bool shoot(const QString& name) {
    // What the window drew last reaches the X server first.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) w->repaint();
    QCoreApplication::processEvents();
    QDir().mkpath(kShots);
    const QString file = kShots + "/" + name + ".png";
    QFile::remove(file);
    run("import", {"-window", "root", file});
    return !QImage(file).isNull();
}

// Whether trayer holds the client's tray icon (a window named "nvdesk").
bool iconInTrayer() {
    for (const QString& id : run("xdotool", {"search", "--class", "trayer"}).split('\n', Qt::SkipEmptyParts))
        if (run("xwininfo", {"-tree", "-id", id}).contains("\"nvdesk\": (")) return true;
    return false;
}

// Starts the program with its settings and folders in home.
bool startDesk(QProcess& desk, const QString& home, const QByteArray& conf) {
    QFile file(home + "/config/Olvek/nvclient.conf");
    if (!QDir().mkpath(home + "/config/Olvek") || !file.open(QIODevice::WriteOnly) || file.write(conf) != conf.size())
        return false;
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DBUS_SESSION_BUS_ADDRESS");  // a tray icon goes to the X tray host
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("NV_RUNTIME_DIR", home + "/run");
    desk.setProcessEnvironment(env);
    desk.setProcessChannelMode(QProcess::ForwardedChannels);
    desk.start(NV_BINARY_DIR "/client/app/nvdesk", {"-o"});
    return desk.waitForStarted(kWaitMs);
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    QnvTranslator texts_;

private slots:
    void initTestCase() {
        QVERIFY(texts_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&texts_);
        Q_INIT_RESOURCE(nvimages);
        rig_ = std::make_unique<client_test::LinkRig>("xvfbwindow");
        rig_->ini_extra = "[app]\ncontact=1\n";
        const QString error = rig_->startAll();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() { rig_.reset(); }

    void pagesAndPreferences() {
        QnvSettingsManager settings(false);
        client_test::writeLinkSettings(settings, *rig_, "admin", client_test::kAdminPassword);
        client_test::PlainSecrets secrets;
        ClientLink link(&settings, secrets);
        ClientWidget window(&link);
        auto* legs = new LegList(nullptr);
        legs->attach(link);
        window.addTab(
            legs, {20, QIcon(qnvImage("24_0026.png")), QCoreApplication::translate("ClientWidget", "tab_connection")});
        window.resize(640, 420);
        window.move(40, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kWaitMs));
        QCOMPARE(window.windowTitle(), QString("Norvia Client"));
        QVERIFY(window.logPage()->isVisible());
        QVERIFY(shoot("window_log"));

        link.start();
        QTRY_VERIFY_WITH_TIMEOUT(window.callPage()->isVisible(), kWaitMs);
        QVERIFY(rig_->record("10301234567", "00117", "123"));
        QTRY_COMPARE_WITH_TIMEOUT(legs->count(), 1, kWaitMs);
        QVERIFY(window.appAction("contact")->toolButton()->isVisible());
        QVERIFY(!window.appAction("bill")->toolButton()->isVisible());
        QVERIFY(shoot("window_calls"));
        link.manager().cti_enable_status(false);
        QVERIFY(window.hintPage()->isVisible());
        QVERIFY(window.appAction("contact")->pushButton()->isVisible());
        QVERIFY(!window.appAction("bill")->pushButton()->isVisible());
        QVERIFY(shoot("window_no_cti"));
        // The page names the way to the call page, a button (and F3).
        auto* showCalls = window.hintPage()->findChild<QPushButton*>("showCallPage");
        QVERIFY(showCalls && showCalls->isVisible());
        QVERIFY(showCalls->text().contains("F3"));
        QTest::mouseClick(showCalls, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window.callPage()->isVisible(), kWaitMs);
        QVERIFY(rig_->record("21052", "00117"));

        bool shown = false;
        connect(&window, &ClientWidget::preferencesOpened, this, [&shown](QDialog* dialog) {
            QTimer::singleShot(0, dialog, [dialog, &shown] {
                shown = QTest::qWaitForWindowExposed(dialog, kWaitMs) && shoot("preferences");
                dialog->reject();
            });
        });
        window.preferences();
        QVERIFY(shown);
    }

    // The program with the hot key Alt+F3: pressed while another window has
    // the focus, the client's window takes it.
    void hotKeyBringsTheWindowUp() {
        QTemporaryDir home;
        QProcess desk;
        QVERIFY(startDesk(desk, home.path(),
                          "server:host=127.0.0.1\nserver:port=1\nsystem:hotkey=3\nsystem:hotkey_alt=1\n"
                          "window:win_x=10\nwindow:win_y=10\n"));
        QString id;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(id = run("xdotool", {"search", "--onlyvisible", "--name", "^Norvia Client$"}).section('\n', 0, 0))
                 .isEmpty(),
            kWaitMs);
        QWidget other;
        other.setWindowTitle("other");
        other.setGeometry(0, 0, 800, 600);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other, kWaitMs));
        run("xdotool", {"windowfocus", "--sync", QString::number(other.winId())});
        QCOMPARE(run("xdotool", {"getwindowfocus"}), QString::number(other.winId()));
        run("xdotool", {"key", "alt+F3"});
        QTRY_COMPARE_WITH_TIMEOUT(run("xdotool", {"getwindowfocus"}), id, kWaitMs);
        QVERIFY(shoot("hotkey"));
        desk.terminate();
        QVERIFY(desk.waitForFinished(kWaitMs));
    }

    // With a tray host the window's close only hides it to the tray; SIGTERM
    // and SIGHUP (a session's logout) end the program all the same, the
    // settings saved.
    void signalsEndTheProgramBesideATray() {
        QProcess trayer;
        trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                                "--heighttype", "pixel", "--height", "32", "--SetDockType", "false"});
        QVERIFY(trayer.waitForStarted(kWaitMs));
        const auto stopTrayer = qScopeGuard([&trayer] {
            trayer.kill();
            trayer.waitForFinished(kWaitMs);
        });
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kWaitMs);
        for (const int signal : {SIGTERM, SIGHUP}) {
            QTemporaryDir home;
            QProcess desk;
            QVERIFY(startDesk(desk, home.path(), "server:host=127.0.0.1\nserver:port=1\n"));
            QFile file(home.path() + "/config/Olvek/nvclient.conf");
            QTRY_VERIFY_WITH_TIMEOUT(
                !run("xdotool", {"search", "--onlyvisible", "--name", "^Norvia Client$"}).isEmpty(), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(iconInTrayer(), kWaitMs);  // closing would only hide the window now
            QVERIFY(::kill(static_cast<pid_t>(desk.processId()), signal) == 0);
            const bool ended = desk.waitForFinished(kWaitMs);
            if (!ended) {
                desk.kill();
                desk.waitForFinished(kWaitMs);
            }
            QVERIFY2(ended, qPrintable(QString("still running after signal %1").arg(signal)));
            QCOMPARE(desk.exitStatus(), QProcess::NormalExit);
            QCOMPARE(desk.exitCode(), 0);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.readAll().contains("window:docks="), "settings not saved");
            file.close();
        }
    }
};

QTEST_MAIN(WindowTest)
#include "xvfb_window_test.moc"
