// The program as a user meets it, on a real X server against a real nvsock
// with the simulated PBX, in English and in German: the main window, the
// lookup tab with a search, the call pop-up of a ringing call and the
// preferences (opened with Ctrl+E while the lookup field has the focus).
// The screenshots stay in the build folder (client/app/screenshots,
// look_<picture>_<language>.png).
#include "client/baselib/tests/support/tools.h"
#include "client/link/tests/support/link_rig.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 30000;
const QString kShots = QStringLiteral(NV_BINARY_DIR "/client/app/screenshots");

QString run(const QString& program, const QStringList& args) {
    return QString::fromLatin1(runTool(program, args, {}, 20000).out).trimmed();
}

QImage screen() {
    const QString file = kShots + "/.screen.png";
    QFile::remove(file);
    run("import", {"-window", "root", file});
    return QImage(file);
}

// The screen once it has stopped changing (two pictures alike in a row),
// kept as <name>.png; null when it does not settle in time.
QImage settled(const QString& name) {
    QDir().mkpath(kShots);
    QImage last = screen();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kWaitMs) {
        const QImage now = screen();
        if (!now.isNull() && now == last) {
            now.save(kShots + "/" + name + ".png");
            return now;
        }
        last = now;
    }
    return QImage();
}

QStringList visibleWindows(const QString& title) {
    return run("xdotool", {"search", "--onlyvisible", "--name", title}).split('\n', Qt::SkipEmptyParts);
}

// A window's height in pixels (0 when it has gone).
int windowHeight(const QString& window) {
    const QString shell = run("xdotool", {"getwindowgeometry", "--shell", window});
    for (const QString& line : shell.split('\n'))
        if (line.startsWith("HEIGHT=")) return line.mid(7).toInt();
    return 0;
}

}  // namespace

class LookTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    QTemporaryDir home_{NV_BINARY_DIR "/client/app/lookXXXXXX"};

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home_.path() + "/config");
        env.insert("XDG_DATA_HOME", home_.path() + "/data");
        env.insert("NV_RUNTIME_DIR", home_.path() + "/run");
        env.remove("LANG");
        env.remove("LC_ALL");
        env.remove("LC_MESSAGES");
        return env;
    }

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        rig_ = std::make_unique<client_test::LinkRig>("xvfblook");
        rig_->ini_extra = "[app]\ncontact=1\n";
        const QString error = rig_->startAll();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(QDir().mkpath(home_.path() + "/config/Olvek"));
        QFile conf(home_.path() + "/config/Olvek/nvclient.conf");
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(QString("server:host=127.0.0.1\nserver:port=%1\nserver:http_port=%2\nserver:user=admin\n"
                           "window:win_x=20\nwindow:win_y=20\nwindow:win_w=640\nwindow:win_h=480\n")
                       .arg(rig_->port())
                       .arg(rig_->base + 80)
                       .toLatin1());
        conf.close();
        QProcess store;
        store.setProcessEnvironment(environment());
        store.start(NV_BINARY_DIR "/client/app/nvdesk", {"--store-password"});
        QVERIFY(store.waitForStarted(kWaitMs));
        store.write(QByteArray(client_test::kAdminPassword) + "\n");
        store.closeWriteChannel();
        QVERIFY(store.waitForFinished(kWaitMs));
        QCOMPARE(store.exitCode(), 0);
    }
    void cleanupTestCase() { rig_.reset(); }

    void pictures_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("preferences");  // the first tab's label
        QTest::newRow("en") << "en" << "Server";
        QTest::newRow("de") << "de" << "Server";
    }
    void pictures() {
        QFETCH(QString, language);
        QFile lng(home_.path() + "/config/Olvek/nvdesk.conf");
        QVERIFY(lng.open(QIODevice::WriteOnly));
        lng.write("[General]\nlng=" + language.toLatin1() + "\n");
        lng.close();

        QProcess desk;
        desk.setProcessEnvironment(environment());
        desk.setProcessChannelMode(QProcess::MergedChannels);
        desk.start(NV_BINARY_DIR "/client/app/nvdesk", {"-S", "-o"});
        QVERIFY(desk.waitForStarted(kWaitMs));
        QByteArray output;
        // The program's own account of the run stays beside the pictures.
        const auto stop = qScopeGuard([&desk, &output, language] {
            QFile log(kShots + "/look_nvdesk_" + language + ".log");
            if (log.open(QIODevice::WriteOnly)) log.write(output + desk.readAll());
            desk.terminate();
            if (!desk.waitForFinished(10000)) {
                desk.kill();
                desk.waitForFinished(10000);
            }
        });
        QDir().mkpath(kShots);
        QTRY_VERIFY2_WITH_TIMEOUT((output += desk.readAll()).contains(" Norvia Server 3."),
                                  output.right(3000).constData(), kWaitMs);
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = visibleWindows("^Norvia Client$").value(0)).isEmpty(), kWaitMs);
        // The call page shows once the server has told the extensions.
        QTRY_VERIFY_WITH_TIMEOUT((output += desk.readAll()).contains("info_extension: soapResult"), kWaitMs);
        run("xdotool", {"windowfocus", "--sync", window});
        QVERIFY(!settled("look_main_" + language).isNull());

        // The lookup field has the focus: a search by name.
        run("xdotool", {"type", "--delay", "20", "a"});
        run("xdotool", {"key", "Return"});
        QVERIFY(!settled("look_lookup_" + language).isNull());

        // A call rings at the own extension: the pop-up beside the tray.
        QVERIFY(rig_->record("10301234567", "00127", "123"));
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromLatin1(output += desk.readAll()).contains("NotifyWindow: contentChanged, count 1"),
                                 kWaitMs);
        QVERIFY(!settled("look_popup_" + language).isNull());
        QVERIFY(rig_->record("21052", "00127"));

        // Ctrl+E in the lookup field opens the preferences: the tall window
        // that was not there before (the call pop-up and the missed-call note,
        // untitled, also carry the program's name and come and go meanwhile).
        const QStringList before = visibleWindows("^Norvia Client$");
        const auto opened = [&before] {
            for (const QString& w : visibleWindows("^Norvia Client$"))
                if (!before.contains(w) && windowHeight(w) > 300) return w;
            return QString();
        };
        run("xdotool", {"windowfocus", "--sync", window});
        run("xdotool", {"key", "ctrl+e"});
        QString prefs;
        QTRY_VERIFY_WITH_TIMEOUT(!(prefs = opened()).isEmpty(), kWaitMs);
        QVERIFY(!settled("look_preferences_" + language).isNull());
        // Escape goes to the preferences window, wherever the X server
        // (without a window manager) left the focus.
        run("xdotool", {"windowfocus", "--sync", prefs});
        run("xdotool", {"key", "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows("^Norvia Client$").contains(prefs), kWaitMs);
    }
};

QTEST_MAIN(LookTest)
#include "xvfb_look_test.moc"
