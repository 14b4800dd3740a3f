// The program as a user meets it, on a real X server against a real nvsock
// with the simulated PBX, in English and in German: the main window, the
// lookup tab with a search, the call pop-up of a ringing call and the
// preferences (opened with Ctrl+E while the lookup field has the focus);
// a refused login, whose window stays on the screen; a finished call in the
// caller list, and the main window with the status monitor after a restart.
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

// A window's geometry as xdotool tells it: X, Y, WIDTH, HEIGHT.
QMap<QString, int> windowGeometry(const QString& window) {
    QMap<QString, int> out;
    for (const QString& line : run("xdotool", {"getwindowgeometry", "--shell", window}).split('\n')) {
        const QStringList pair = line.split('=');
        if (pair.size() == 2) out.insert(pair[0], pair[1].toInt());
    }
    return out;
}

// The program's main window: the widest visible one of its name.
QString mainWindow() {
    QString best;
    int widest = 0;
    for (const QString& w : visibleWindows("^Norvia Client$")) {
        const int width = windowGeometry(w).value("WIDTH");
        if (width > widest) {
            widest = width;
            best = w;
        }
    }
    return best;
}

}  // namespace

class LookTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    QTemporaryDir home_{NV_BINARY_DIR "/client/app/lookXXXXXX"};

    // The client's settings: the rig's server as the user, the window where
    // it is saved; the password stored as the program stores it.
    void configure(const QString& user, const QString& password, const QString& window) {
        QFile conf(home_.path() + "/config/Olvek/nvclient.conf");
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(QString("server:host=127.0.0.1\nserver:port=%1\nserver:http_port=%2\nserver:user=%3\n%4")
                       .arg(rig_->port())
                       .arg(rig_->base + 80)
                       .arg(user, window)
                       .toLatin1());
        conf.close();
        QFile lng(home_.path() + "/config/Olvek/nvdesk.conf");
        QVERIFY(lng.open(QIODevice::WriteOnly));
        lng.write("[General]\nlng=en\n");
        lng.close();
        QProcess store;
        store.setProcessEnvironment(environment());
        store.start(NV_BINARY_DIR "/client/app/nvdesk", {"--store-password"});
        QVERIFY(store.waitForStarted(kWaitMs));
        store.write(password.toLatin1() + "\n");
        store.closeWriteChannel();
        QVERIFY(store.waitForFinished(kWaitMs));
        QCOMPARE(store.exitCode(), 0);
    }
    // The program with its debug output (-S), no preferences on a first
    // start (-o), its output merged.
    void startDesk(QProcess& desk) const {
        desk.setProcessEnvironment(environment());
        desk.setProcessChannelMode(QProcess::MergedChannels);
        desk.start(NV_BINARY_DIR "/client/app/nvdesk", {"-S", "-o"});
        desk.waitForStarted(kWaitMs);
    }
    // A setting of the client's file ("group:key=value" lines), -1 without it.
    int savedSetting(const QString& key) const {
        QFile conf(home_.path() + "/config/Olvek/nvclient.conf");
        if (!conf.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : conf.readAll().split('\n'))
            if (line.startsWith(key.toLatin1() + "=")) return line.mid(key.size() + 1).toInt();
        return -1;
    }
    // Ends the program as the desktop does (its settings are saved), keeps its account beside the pictures.
    static void stopDesk(QProcess& desk, QByteArray& output, const QString& name) {
        output += desk.readAll();
        desk.terminate();
        if (!desk.waitForFinished(10000)) {
            desk.kill();
            desk.waitForFinished(10000);
        }
        output += desk.readAll();
        QFile log(kShots + "/" + name + ".log");
        if (log.open(QIODevice::WriteOnly)) log.write(output);
    }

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
        // The administrator's client settings on the server, as the demo
        // keeps them: own extension 12, the status monitor with 11 and 12.
        const std::string admin = "<name>admin</name>";
        rig_->users_xml.insert(rig_->users_xml.find(admin) + admin.size(),
                               "<setting key=\"nvclient:preferences:client\">12</setting>"
                               "<setting key=\"nvclient:preferences:statusExts\">11|12</setting>");
        rig_->ini_extra = "[app]\ncontact=1\n";
        const QString error = rig_->startAll();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(QDir().mkpath(home_.path() + "/config/Olvek"));
        configure("admin", client_test::kAdminPassword,
                  "window:win_x=20\nwindow:win_y=20\nwindow:win_w=640\nwindow:win_h=480\n");
    }
    void cleanupTestCase() { rig_.reset(); }

    void pictures_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("preferences");  // the first tab's label
        QTest::newRow("en") << "en"
                            << "Server";
        QTest::newRow("de") << "de"
                            << "Server";
    }
    void pictures() {
        QFETCH(QString, language);
        QFile lng(home_.path() + "/config/Olvek/nvdesk.conf");
        QVERIFY(lng.open(QIODevice::WriteOnly));
        lng.write("[General]\nlng=" + language.toLatin1() + "\n");
        lng.close();

        QProcess desk;
        startDesk(desk);
        QVERIFY(desk.state() == QProcess::Running);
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
        QTRY_VERIFY_WITH_TIMEOUT(
            QString::fromLatin1(output += desk.readAll()).contains("NotifyWindow: contentChanged, count 1"), kWaitMs);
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

    // A refused login: its long message wraps and the window stays on the
    // 1280 pixels of the screen, whatever width it had saved, and saves a
    // width that fits.
    void refusedLogin_data() {
        QTest::addColumn<int>("savedWidth");
        QTest::newRow("as saved") << 640;
        QTest::newRow("saved too wide") << 1976;
    }
    void refusedLogin() {
        QFETCH(int, savedWidth);
        configure("admin", "wrong",
                  QString("window:win_x=20\nwindow:win_y=20\nwindow:win_w=%1\nwindow:win_h=400\n").arg(savedWidth));
        QProcess desk;
        startDesk(desk);
        QVERIFY(desk.state() == QProcess::Running);
        QByteArray output;
        const QString name = QString("look_refused_login_%1").arg(savedWidth);
        auto stop = qScopeGuard([&desk, &output, name] { stopDesk(desk, output, name); });
        QTRY_VERIFY2_WITH_TIMEOUT((output += desk.readAll()).contains("refused the login"),
                                  output.right(3000).constData(), kWaitMs);
        // The preferences open over the window on the server page, for the
        // password; Escape goes to the window under the pointer (the X
        // server has no window manager): the dialog's empty lower part.
        QTRY_VERIFY_WITH_TIMEOUT((output += desk.readAll()).contains("ClientWidget: preferences"), kWaitMs);
        QVERIFY(!settled(name + "_preferences").isNull());
        const qsizetype shown = visibleWindows("^Norvia Client$").size();
        run("xdotool", {"mousemove", "300", "450"});
        run("xdotool", {"key", "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows("^Norvia Client$").size() < shown, kWaitMs);
        const QString window = mainWindow();
        QVERIFY(!window.isEmpty());
        QVERIFY(!settled(name).isNull());
        const QMap<QString, int> g = windowGeometry(window);
        QVERIFY2(g.value("X") >= 0 && g.value("X") + g.value("WIDTH") <= 1280,
                 qPrintable(QString("x %1, width %2").arg(g.value("X")).arg(g.value("WIDTH"))));
        stop.dismiss();
        stopDesk(desk, output, name);
        QVERIFY(savedSetting("window:win_w") > 0);
        QVERIFY(savedSetting("window:win_w") <= 1280);
    }

    // A finished call in the caller list, then the main window after a
    // restart: the status monitor's dock as the first run left it.
    void callerListAndRestart() {
        configure("admin", client_test::kAdminPassword, "window:win_x=20\nwindow:win_y=20\n");
        for (int start = 1; start <= 2; ++start) {
            QProcess desk;
            startDesk(desk);
            QVERIFY(desk.state() == QProcess::Running);
            QByteArray output;
            const QString name = QString("look_start%1").arg(start);
            const auto stop = qScopeGuard([&desk, &output, name] { stopDesk(desk, output, name); });
            // The status monitor's tiles come with the extensions' records.
            QTRY_VERIFY_WITH_TIMEOUT((output += desk.readAll()).contains("signalUpdate extension"), kWaitMs);
            QString window;
            QTRY_VERIFY_WITH_TIMEOUT(!(window = mainWindow()).isEmpty(), kWaitMs);
            run("xdotool", {"windowfocus", "--sync", window});
            QVERIFY(!settled(start == 1 ? "look_main_first_start" : "look_main_restart").isNull());
            if (start == 2) {
                // A caller rings: the call tab at the window's first size.
                QVERIFY(rig_->record("10891112222", "001251", "123"));
                run("xdotool", {"key", "F6"});
                QTRY_VERIFY_WITH_TIMEOUT((output += desk.readAll()).contains("NotifyWindow: contentChanged, count 1"),
                                         kWaitMs);
                QVERIFY(!settled("look_calls").isNull());
                QVERIFY(rig_->record("2105216", "001251"));
                break;
            }
            // Answered at 12 and ended: the caller list shows it, looked up.
            QVERIFY(rig_->record("10401112222", "001250", "123"));
            QTRY_VERIFY_WITH_TIMEOUT((output += desk.readAll()).contains("peer: 0401112222 callId: 50 state: 2"),
                                     kWaitMs);
            QVERIFY(rig_->record("21042", "001250"));
            QTRY_VERIFY_WITH_TIMEOUT((output += desk.readAll()).contains("peer: 0401112222 callId: 50 state: 1"),
                                     kWaitMs);
            output += desk.readAll();
            const qsizetype ended = output.size();
            QVERIFY(rig_->record("21052", "001250"));
            run("xdotool", {"key", "F7"});
            // The server's notice of the stored call brings it, and the row, once painted, finds its caller.
            QTRY_VERIFY_WITH_TIMEOUT((output += desk.readAll()).indexOf("calls received, 1 new", ended) >= 0, kWaitMs);
            const qsizetype stored = output.indexOf("calls received, 1 new", ended);
            QTRY_VERIFY_WITH_TIMEOUT((output += desk.readAll()).indexOf("number=0401112222", stored) >= 0, kWaitMs);
            QVERIFY(!settled("look_callerlist").isNull());
        }
    }
};

QTEST_MAIN(LookTest)
#include "xvfb_look_test.moc"
