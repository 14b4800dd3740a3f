// The server service dialog with the real nvsockctrl and nvsock in a server
// folder of the test (our own service backend, its records in the test's
// folder): as a service (install, start, stop) and as nvsockctrl's
// background instance (start, stop, the log-in autostart on and off); the
// line that names the server, its state and why a button is off.
#include "client/baselib/translator.h"
#include "client/shell/service_ctl.h"
#include "platform/winsys/platform_class.h"
#include "tools/testkit/ports.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <unistd.h>

namespace {

// Operates the service_ctl dialog on real server programs placed in a temporary folder.
// initTestCase() links the programs there, writes their configuration and sets the environment
// that the processes started later inherit. The two tests then choose service or background mode
// through NV_PLATFORM_CLASS, click the dialog's buttons and wait for buttons, log and state line
// to follow. cleanupTestCase() stops the server in both modes, whatever state a failed test left.
// Each single wait is limited to 60 seconds.
constexpr int kWaitMs = 60000;

// Makes a hard link and falls back to a copy, for instance when the two paths are on different
// file systems. Unlike a symbolic link, either gives the program a path of its own in the server
// folder. Neither replaces an existing file, so the target must not exist yet.
bool place(const QString& from, const QString& to) {
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 || QFile::copy(from, to);
}

// Replaces the file's content; a short write counts as a failure. The file is closed on return,
// before a program is started that reads it.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

// Both tests share the server folder and the environment, and Qt runs them in the order declared.
// asService() therefore uninstalls its service before asBackgroundInstance() starts the same
// server in the other mode.
class ServiceCtlTest : public QObject {
    Q_OBJECT
private:
    // Qt replaces the XXXXXX with a unique ending and deletes the folder with this object. It lies
    // in the build tree like the programs, which lets hard links to them work where that tree is
    // one file system.
    QTemporaryDir root_{NV_BINARY_DIR "/client/app/serviceXXXXXX"};
    QString server_;
    QnvTranslator texts_;

    // The state line's text after its lines: server, state, reason.
    static QStringList stateLines(const service_ctl& dialog) { return dialog.stateLabel()->text().split('\n'); }

    // Runs nvsockctrl to its end and returns its exit code, or -1 when it does not start or takes
    // longer than kWaitMs. The wait after kill() lets the process end before p is destroyed.
    int ctl(const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(server_);
        p.start(server_ + "/nvsockctrl", args);
        if (!p.waitForFinished(kWaitMs)) {
            p.kill();
            p.waitForFinished(kWaitMs);
            return -1;
        }
        return p.exitCode();
    }

private slots:
    void initTestCase() {
        QVERIFY(texts_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&texts_);
        QVERIFY(root_.isValid());
        server_ = root_.path() + "/nvserver";
        QVERIFY(QDir().mkpath(server_));
        QVERIFY(place(NV_BINARY_DIR "/svcctl/nvsockctrl", server_ + "/nvsockctrl"));
        QVERIFY(place(NV_BINARY_DIR "/server/nvsock/nvsock", server_ + "/nvsock"));
        QVERIFY(place(NV_BINARY_DIR "/media/transport/nvmedia", server_ + "/nvmedia"));
        // The server gets a port base found free at run time, so it does not depend on fixed ports
        // of the machine.
        const int base = nvtest::free_port_base();
        QVERIFY(base > 0);
        QVERIFY(writeFile(server_ + "/nvsock.cfg", "[server]\nportbase=" + QByteArray::number(base) + "\n"));
        QVERIFY(writeFile(server_ + "/nvsock.ini", "[variant]\nnoui=1\n"));
        // These variables must be set before a dialog or ctl() starts a program, because a child
        // process takes its copy of the environment at its start.
        qputenv("NV_RUNTIME_DIR", (root_.path() + "/run").toUtf8());
        qputenv("NV_SERVICE_BACKEND", "own");
        qputenv("NV_SERVICE_ROOT", (root_.path() + "/services").toUtf8());
        // The autostart entry: under $XDG_CONFIG_DIRS for root, else $XDG_CONFIG_HOME.
        qputenv("XDG_CONFIG_HOME", (root_.path() + "/config").toUtf8());
        // The same folder as above, so the entry lands in one place whether or not the test runs
        // as root.
        qputenv("XDG_CONFIG_DIRS", (root_.path() + "/config").toUtf8());
        qputenv("NVMEDIA_COM1", (root_.path() + "/no-such-device").toUtf8());
    }
    // Stops the background instance first, then unsets the mode to stop and remove the service.
    // The exit codes are ignored, since after passing tests there is nothing left to stop or
    // remove.
    void cleanupTestCase() {
        qputenv("NV_PLATFORM_CLASS", "background");
        ctl({"-w95stop", "-quitall"});
        qunsetenv("NV_PLATFORM_CLASS");
        ctl({"-srvstop"});
        ctl({"-u"});
    }

    void asService() {
        qunsetenv("NV_PLATFORM_CLASS");
        QVERIFY(service_ctl::serviceClass());
        {
            // Not installed yet: both buttons off, and the dialog says why.
            service_ctl dialog(server_);
            QVERIFY(!dialog.startButton()->isEnabled() && !dialog.stopButton()->isEnabled());
            QCOMPARE(stateLines(dialog),
                     (QStringList{"Server: " + server_ + "/nvsock", "Service \"nvsock\": not installed",
                                  "Start and Stop are off: the service is not installed (\"" + server_ +
                                      "/nvsockctrl -i\" installs it)"}));
        }
        {
            // A folder without nvsockctrl.
            QTemporaryDir empty;
            service_ctl dialog(empty.path());
            QVERIFY(!dialog.startButton()->isEnabled() && !dialog.stopButton()->isEnabled());
            // Without the tool there is no service state to show, so the reason moves up to the
            // second line, index 1.
            QCOMPARE(stateLines(dialog).value(1), "Start and Stop are off: " + empty.path() + "/nvsockctrl is missing");
        }
        // Installed only after the two dialogs above are gone; the next one is built afterwards
        // and so finds the service installed but stopped.
        QCOMPARE(ctl({"-i"}), 0);
        service_ctl dialog(server_);
        // mid(1) leaves out the line naming the server, which was compared in full above.
        QCOMPARE(stateLines(dialog).mid(1),
                 (QStringList{"Service \"nvsock\": stopped", "Stop is off: the server is not running"}));
        QVERIFY(dialog.width() >= 390 && dialog.height() >= 480);
        QVERIFY(dialog.optionsGroup()->isHidden());
        QVERIFY(dialog.startButton()->isEnabled());
        QVERIFY(!dialog.stopButton()->isEnabled());
        dialog.startButton()->click();
        // Checked without waiting: the click itself must turn Start off, before the server is up,
        // so that a second click cannot start it again.
        QVERIFY(!dialog.startButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(dialog.stopButton()->isEnabled() && !dialog.startButton()->isEnabled(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.log()->toPlainText().contains("starting service 'nvsock'"), kWaitMs);
        // Retried like the buttons and the log, because the state line need not change at the same
        // moment as they do.
        QTRY_COMPARE_WITH_TIMEOUT(stateLines(dialog).mid(1),
                                  (QStringList{"Service \"nvsock\": running", "Start is off: the server is running"}),
                                  kWaitMs);
        dialog.stopButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.startButton()->isEnabled() && !dialog.stopButton()->isEnabled(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.log()->toPlainText().contains("stopping service 'nvsock'"), kWaitMs);
        QCOMPARE(ctl({"-u"}), 0);
    }

    void asBackgroundInstance() {
        qputenv("NV_PLATFORM_CLASS", "background");
        // The mode is read from the environment at the call, so the change made just above already
        // counts, in the same process that was in service mode before.
        QVERIFY(!service_ctl::serviceClass());
        service_ctl dialog(server_);
        QVERIFY(!dialog.optionsGroup()->isHidden());
        QVERIFY(!dialog.autorunBox()->isChecked());
        // The box takes effect at once, with no OK or apply step: the entry is looked up right
        // after.
        dialog.autorunBox()->setChecked(true);
        QVERIFY(winsys::autostart_entry_exists("nvsockctrl"));
        QVERIFY(QFile::exists(root_.path() + "/config/autostart/nvsockctrl.desktop"));
        {
            // A second dialog, built while the first is open, must find the box checked from the
            // entry itself and not from the first dialog's state.
            service_ctl again(server_);
            QVERIFY(again.autorunBox()->isChecked());
        }
        dialog.autorunBox()->setChecked(false);
        QVERIFY(!winsys::autostart_entry_exists("nvsockctrl"));

        QVERIFY(dialog.startButton()->isEnabled());
        dialog.startButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.stopButton()->isEnabled() && !dialog.startButton()->isEnabled(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.log()->toPlainText().contains("Starting nvsock as background service"),
                                 kWaitMs);
        // Background mode has its own wording for the state line: it names nvsockctrl's instance,
        // not a service.
        QTRY_COMPARE_WITH_TIMEOUT(stateLines(dialog).value(1), QString("Background instance of nvsockctrl: running"),
                                  kWaitMs);
        dialog.stopButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.startButton()->isEnabled() && !dialog.stopButton()->isEnabled(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.log()->toPlainText().contains("Stopping nvsock background service"), kWaitMs);
    }
};

QTEST_MAIN(ServiceCtlTest)
#include "service_ctl_test.moc"
