// The client's server link against a real nvsock with the simulated PBX:
// logins, the session of an ordinary user, the configuration transfer, a
// relayed chat line, call legs from CTI records shown by the placeholder
// window, and dialling and hanging up as commands the PBX receives.
#include "client/baselib/settings.h"
#include "client/link/client_link.h"
#include "client/baselib/translator.h"
#include "client/baselib/tray_icon.h"
#include "client/link/call_legs.h"
#include "client/shell/client_widget.h"
#include "client/link/global_objects.h"
#include "client/link/tests/support/link_rig.h"

#include <QDialog>
#include <QListWidget>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 30000;

ConnectionIntervals fast() {
    ConnectionIntervals i;
    i.retry = 200;
    return i;
}

}  // namespace

class LinkServerTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;
    std::unique_ptr<QSignalSpy> ready_;  // sessionReady of the current client

    // A client of the user, logged in (login_state 1 seen) unless told not to wait.
    void client(const QString& user, const QString& password, int port = 0, bool wait = true) {
        link_.reset();
        settings_ = std::make_unique<QnvSettingsManager>(false);
        settings_->writeString("server", "host", "127.0.0.1");
        settings_->writeInt("server", "port", port ? port : rig_->port());
        settings_->writeString("server", "user", user);
        settings_->writeString("server", "password", password);
        settings_->writeString("preferences", "client", "11");
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_, fast());
        ready_ = std::make_unique<QSignalSpy>(&link_->session(), &nvsock_session::sessionReady);
        if (!wait) return;
        QSignalSpy states(&link_->manager(), &ConnectionManager::loginState);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), kWaitMs);
        QCOMPARE(states.first(), (QList<QVariant>{"3.3.20", 1}));
    }
    void waitReady() { QTRY_VERIFY_WITH_TIMEOUT(ready_->count() >= 1, kWaitMs); }

private slots:
    void initTestCase() {
        rig_ = std::make_unique<client_test::LinkRig>("clientlink");
        rig_->ini_extra = "[contact]\ncountry_code=43\n";
        // The administrator without a "phone" right (the server lets him act for every extension).
        std::string users = client_test::kLinkUsersXml;
        const std::string every = R"(<right name="phone">*</right>)";
        users.erase(users.find(every), every.size());
        rig_->users_xml = users;
        const QString error = rig_->startAll();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanup() {
        ready_.reset();
        link_.reset();
        settings_.reset();
    }
    void cleanupTestCase() { rig_.reset(); }

    // The session of an ordinary user: its rights, the user list, a profile
    // value of the server; then the configuration transfer.
    void sessionAndConfiguration() {
        client("mia", client_test::kMiaPassword, 0, false);
        QSignalSpy ready(&link_->session(), &nvsock_session::sessionReady);
        QSignalSpy errors(&link_->session(), &nvsock_session::report_error);
        QSignalSpy finished(&link_->cfg(), &CfgManager::requestFinished);
        QSignalSpy progress(&link_->cfg(), &CfgManager::progress);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() == 1 || !errors.isEmpty(), kWaitMs);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
        nvsock_session& s = link_->session();
        QCOMPARE(s.phoneRights(), (QStringList{"11", "12"}));
        QVERIFY(!s.adminRight());
        QVERIFY(s.chatRight());
        QCOMPARE(s.userList(), (QStringList{"admin", "mia"}));
        QCOMPARE(s.sessionId().size(), 32);
        QTRY_COMPARE_WITH_TIMEOUT(s.profileValue("contact:country_code"), QString("43"), kWaitMs);
        QCOMPARE(link_->services().sessionParameter("contact:country_code"), QString("43"));
        QTRY_COMPARE_WITH_TIMEOUT(s.onlineUsers(), QStringList{"mia"}, kWaitMs);

        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, kWaitMs);
        const QList<QVariant> last = progress.last();
        QCOMPARE(last[0], last[1]);
        QVERIFY(last[1].toInt() > 500);
        CfgManager& cfg = link_->cfg();
        QVERIFY(cfg.ready());
        QVERIFY(cfg.feature("fnp").has_value());
        QCOMPARE(cfg.fnp(), cfg.feature("fnp")->toInt() != 0);
        QCOMPARE(cfg.lineAccessCode(), cfg.item(12, 5, 0).value_or(QString()));
        QCOMPARE(link_->services().lineAccessCode(), cfg.lineAccessCode());
        qInfo().noquote() << "fnp" << *cfg.feature("fnp") << "access code" << cfg.lineAccessCode();
    }

    // Loading the settings starts the login (a change of the server group);
    // the start that follows adds no second one.
    void oneLoginAtStart() {
        client("mia", client_test::kMiaPassword, 0, false);
        QSignalSpy attempts(&link_->manager(), &ConnectionManager::logout);  // one per login begun
        QSignalSpy states(&link_->manager(), &ConnectionManager::loginState);
        emit settings_->settingsChanged(QStringList{"server", "preferences"});
        QCOMPARE(attempts.count(), 1);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), kWaitMs);
        QCOMPARE(states.first(), (QList<QVariant>{"3.3.20", 1}));
        QCOMPARE(attempts.count(), 1);
    }

    // The extensions a user may act for: an administrator's empty "phone"
    // right is every extension, as the server treats it; an ordinary user's
    // list is his.
    void phoneRights() {
        const struct {
            const char* user;
            const char* password;
            QStringList allowed, refused;
        } cases[] = {{"admin", client_test::kAdminPassword, {"11", "12", "13", "99"}, {}},
                     {"mia", client_test::kMiaPassword, {"11", "12"}, {"13", "1"}}};
        for (const auto& c : cases) {
            client(c.user, c.password);
            waitReady();
            const ClientServices& services = link_->services();
            for (const QString& n : c.allowed) QVERIFY2(services.mayUseExtension(n), qPrintable(c.user + (' ' + n)));
            for (const QString& n : c.refused) QVERIFY2(!services.mayUseExtension(n), qPrintable(c.user + (' ' + n)));
        }
    }

    // A destroyed session is reported invalid at its next check, and the
    // client logs in anew.
    void invalidSession() {
        client("mia", client_test::kMiaPassword);
        waitReady();
        // The first check's cycle (online users, profile values) is over.
        QTRY_VERIFY_WITH_TIMEOUT(link_->session().state() == 0 && !link_->session().onlineUsers().isEmpty(), kWaitMs);
        const QString sid = link_->session().sessionId();
        QSignalSpy invalid(&link_->session(), &nvsock_session::sessionInvalid);
        QSignalSpy logins(&link_->manager(), &ConnectionManager::newLogin);
        std::string error;
        auto other = rig_->login(std::string("sesmia:") + client_test::kMiaPassword, "127.0.0.1", error);
        QVERIFY2(other, error.c_str());
        // Another connection ends the session by presenting its password.
        ParamstrParser destroy("destroy");
        destroy.set("sid", sid);
        destroy.set("password", client_test::kMiaPassword);
        other->send(destroy.toServerString().toStdString() + "\n");
        QCOMPARE(QString::fromStdString(other->line().value_or("")), QString("ok\n"));
        link_->session().send_validate();
        QTRY_COMPARE_WITH_TIMEOUT(invalid.count(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(logins.count() >= 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!link_->session().sessionId().isEmpty() && link_->session().sessionId() != sid,
                                 kWaitMs);
    }

    // A chat line from a dis connection reaches the other client's cti
    // connection with its text unchanged.
    void relayedChat() {
        client("mia", client_test::kMiaPassword);
        QStringList seen;  // command, message, from, to
        connect(&link_->manager(), &ConnectionManager::dispatch, this,
                [&seen](ParamstrParser& p, const QString& from, const QString& to) {
                    seen = {p.command(), p.value("message"), from, to};
                });
        std::string error;
        auto dis = rig_->login("disadmin:adminpw", "127.0.0.1", error);
        QVERIFY2(dis, error.c_str());
        const QString text = "a\\b \"q\" line\nend\r!";
        ParamstrParser chat("chat");
        chat.set("message", text);
        dis->send("@mia|" + chat.toString().toStdString() + "\n");
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), kWaitMs);
        QCOMPARE(seen, (QStringList{"chat", text, "@admin", "@mia"}));
    }

    // CTI records ring, connect and end a leg of 11, shown one line per leg;
    // a dial and a hang-up reach the PBX as its CTI commands.
    void callsAndCommands() {
        client("mia", client_test::kMiaPassword, 0, false);
        ClientWidget window(link_.get());
        LegList legs(nullptr);
        legs.attach(*link_);
        link_->start();
        waitReady();
        ConnectionManager& m = link_->manager();
        QTRY_VERIFY_WITH_TIMEOUT(m.ctiEnabled(), kWaitMs);
        QVERIFY(rig_->record("10301234567", "00117", "123"));
        QTRY_VERIFY_WITH_TIMEOUT(!m.ringingConnections().isEmpty(), kWaitMs);
        const Connection ringing = m.ringingConnections().first();
        QCOMPARE(ringing.user, QString("11"));
        QCOMPARE(ringing.callId, 7);
        QCOMPARE(ringing.peer, QString("0301234567"));
        QVERIFY(m.isRinging(7));
        QCOMPARE(m.pickUpCallId(), 7);
        QTRY_COMPARE_WITH_TIMEOUT((&legs)->count(), 1, kWaitMs);
        QVERIFY((&legs)->item(0)->text().contains("state 2"));

        QVERIFY(rig_->record("21042", "00117"));
        QTRY_VERIFY_WITH_TIMEOUT(!m.connectedConnections().isEmpty(), kWaitMs);
        QCOMPARE(m.ownActive().size(), 1);
        const int before = rig_->ctiCommands().size();
        m.disconnectCall(0);  // the only active leg: hang up
        QTRY_VERIFY_WITH_TIMEOUT(rig_->ctiCommands().size() > before, kWaitMs);
        const QString hangUp = rig_->ctiCommands().last();
        QVERIFY2(hangUp.endsWith("2105016"), qPrintable(hangUp));

        QVERIFY(rig_->record("21052", "00117"));
        QTRY_VERIFY_WITH_TIMEOUT(!m.disconnectedConnections().isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((&legs)->item(0)->text().contains("state 3"), kWaitMs);

        const int count = rig_->ctiCommands().size();
        QCOMPARE(link_->systemCommand("dial,0521123456"), 1);
        QTRY_VERIFY_WITH_TIMEOUT(rig_->ctiCommands().size() > count, kWaitMs);
        const QString dial = rig_->ctiCommands().last();
        QVERIFY2(dial.endsWith("1" + link_->cfg().lineAccessCode() + "0521123456"), qPrintable(dial));
        QVERIFY2(dial.contains("11"), qPrintable(dial));
        // Logged in with the PBX link up: the main window shows its call page.
        QVERIFY(window.callPage()->isVisibleTo(&window));
        QVERIFY(!window.logPage()->isVisibleTo(&window));
    }

    // Logins that fail: nobody listens (one failure state, then retries,
    // each waiting twice as long); a wrong password is refused once and not
    // tried again: the window and the tray say so and the preferences ask for
    // it, so the server never locks the user out; OK there tries once more,
    // and the right password logs in at once.
    void failedLogins() {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const int port = closed.serverPort();
        closed.close();
        client("mia", "x", port, false);
        QSignalSpy states(&link_->manager(), &ConnectionManager::loginState);
        QSignalSpy errors(&link_->manager(), &ConnectionManager::error);
        QElapsedTimer clock;
        clock.start();
        QList<qint64> at;
        connect(&link_->manager(), &ConnectionManager::error, this, [&] { at << clock.elapsed(); });
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 4, kWaitMs);
        QCOMPARE(states.count(), 1);
        QCOMPARE(states.first(), (QList<QVariant>{"", -1}));
        // 200, 400, 800 ms apart (a timer may fire a little early, never much).
        for (int i = 1; i < 4; ++i)
            QVERIFY2(at[i] - at[i - 1] >= (100 << i) * 9 / 10, qPrintable(QString::number(at[i] - at[i - 1])));

        client("mia", "wrong", 0, false);
        QnvTranslator texts;
        QVERIFY(texts.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&texts);
        ClientWidget window(link_.get());
        TrayIcon tray(QPixmap(16, 16), "tip");
        window.setupTrayMenu(&tray);
        QSignalSpy refused(&link_->manager(), &ConnectionManager::loginState);
        QList<QDialog*> asked;
        bool accept = false;
        connect(&window, &ClientWidget::preferencesOpened, this, [&](QDialog* dialog) {
            asked << dialog;
            auto* pages = dialog->findChild<QTabWidget*>("pages");
            QVERIFY(pages && pages->currentWidget()->objectName() == "tab_server");
            QTimer::singleShot(0, dialog, std::exchange(accept, false) ? &QDialog::accept : &QDialog::reject);
        });
        link_->start();
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, kWaitMs);
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused[0], (QList<QVariant>{"wrong user name or password", 0}));
        QVERIFY(link_->manager().loginRefused());
        const QString shown = window.messageLabel()->text();
        QVERIFY2(
            shown.contains("(wrong user name or password)") && shown.contains("does not log in with this password"),
            qPrintable(shown));
        QVERIFY2(tray.lastMessage().contains("refused the password of mia"), qPrintable(tray.lastMessage()));
        QVERIFY(!link_->manager().retryPending());  // no second try: the server counts one failure

        // OK in the preferences with nothing changed tries once more: refused and asked again.
        accept = true;
        QVERIFY(QMetaObject::invokeMethod(&window, "preferences", Qt::QueuedConnection));
        QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 2, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 3, kWaitMs);
        QVERIFY(!link_->manager().retryPending());
        // The mended password logs in at once: the server has not locked mia out.
        settings_->writeString("server", "password", client_test::kMiaPassword);
        QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 3, kWaitMs);
        QCOMPARE(refused[2], (QList<QVariant>{"3.3.20", 1}));
        QVERIFY(!link_->manager().loginRefused());
        delete tray.popupMenu();
        QCoreApplication::removeTranslator(&texts);
    }
};

QTEST_MAIN(LinkServerTest)
#include "link_server_test.moc"
