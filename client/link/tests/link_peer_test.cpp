// The server link against a scripted control-port peer, for what a real
// nvsock cannot be made to answer on cue: an incompatible version, an
// overlong line, refusals, a scripted configuration, and call lists that
// drive the connection manager's call control (each expected command is the
// raw_out line the peer receives).
#include "client/baselib/settings.h"
#include "client/baselib/tests/support/script_peer.h"
#include "client/baselib/url_opener.h"
#include "client/link/connection_manager.h"
#include "client/link/global_objects.h"
#include "client/link/nvsock_cfg.h"
#include "client/link/nvsock_session.h"
#include "client/link/tests/support/plain_secrets.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// A configuration transfer asks for every item one by one: on a loaded
// machine under the sanitizers that takes longer than ten seconds.
constexpr int kWaitMs = 30000;
// The greeting that gets a client past its version check; the manager, session and configuration
// tests write it once the client has connected. A version of "4.0" in its place is refused, as
// incompatibleVersion() shows.
const QByteArray kGreeting = "ok id=\"nvsock\" version=\"3.3.20\" apps=\"|set|\" oem=\"\" \n";

// One call leg as the scripted server would list it. A peer that starts with '#' stands for an
// internal number. The last two fields have defaults, so a row names them just for dialled calls
// or failed ones with a cause.
struct Leg {
    int guid;
    const char* user;
    int call;
    int state;
    const char* peer;
    bool outgoing = false;
    int cause = 0;
};

// Builds one list line from a leg. Each arg() fills the lowest marker still left, so the calls
// must stay in marker order; user and peer go in together as %3 and %4.
QByteArray entry(const char* word, const Leg& l) {
    QString peer = l.peer;
    // On the wire the '#' is not part of the number: "#11" becomes peer="11" with internal="1".
    // The manager puts the '#' back, which listLines() checks.
    const bool internal = peer.startsWith('#');
    if (internal) peer = peer.mid(1);
    return QString(
               "%1 guid=\"%2\" prefix=\"1\" user=\"%3\" peer=\"%4\" call_id=\"%5\" internal=\"%6\" state=\"%7\" "
               "cause=\"%8\" outgoing=\"%9\" msn=\"\" cbc=\"\" \n")
        .arg(word)
        .arg(l.guid)
        .arg(l.user, peer)
        .arg(l.call)
        .arg(internal ? 1 : 0)
        .arg(l.state)
        .arg(l.cause)
        .arg(l.outgoing ? 1 : 0)
        .toLatin1();
}

// A complete list between its begin and end lines, which replaces what the manager held before.
// full({}) gives an empty list, used to end a call.
QByteArray full(std::initializer_list<Leg> legs) {
    QByteArray s = "list_begin\n";
    for (const Leg& l : legs) s += entry("list_entry", l);
    return s + "list_end\n";
}

// Gives the expected command without a line end, since the peer's recorded lines are compared
// without one.
QByteArray rawOut(const char* o1, const char* o2) { return QByteArray("raw_out o1=\"") + o1 + "\" o2=\"" + o2 + "\""; }

// Keeps the order of arrival and drops the handshake and ping lines, so tests can count and
// compare commands alone.
QList<QByteArray> rawOuts(const ScriptPeer& peer) {
    QList<QByteArray> out;
    for (const QByteArray& l : peer.lines())
        if (l.startsWith("raw_out")) out << l;
    return out;
}

// Short intervals in milliseconds, so that retries, ring times and dialling pauses pass quickly.
// The read and leg limits keep their defaults here; the tests of those bounds set them on a copy.
ConnectionIntervals fast() {
    ConnectionIntervals i;
    i.retry = 50;
    i.stapleRing = 30;
    i.stapleDelay = 10;
    i.autoTick = 10;
    i.autoRing = 30;
    i.lastCommand = 50;
    return i;
}

}  // namespace

// Each test, and each data row, starts with new settings and a new peer from init(). The manager
// is made later, by login() or by the test itself, because some tests must attach spies or
// callbacks before the connection starts.
class LinkPeerTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QnvSettingsManager> settings_;
    std::unique_ptr<client_test::PlainSecrets> secrets_;
    // What the manager reads: the settings, the secrets and, once configured, the configuration.
    ClientServices services_;
    // Takes the place of the server at the other end of the manager's or a session's connection.
    // The configuration transfer talks to a peer of its own inside configure().
    std::unique_ptr<ScriptPeer> peer_;
    std::unique_ptr<ConnectionManager> manager_;
    std::unique_ptr<CfgManager> cfg_;

    // Writes the server section that the manager logs in with. The quote in the password is
    // deliberate test data: login() expects it unescaped in the login line, as ctianna:pw"x.
    void point(quint16 port) {
        settings_->writeString("server", "host", "127.0.0.1");
        settings_->writeInt("server", "port", port);
        settings_->writeString("server", "user", "anna");
        settings_->writeString("server", "password", "pw\"x");
    }
    // A manager logged in at the peer, with the dump's requests seen.
    void login(const QByteArray& list = "list_begin\nlist_end\n", const ConnectionIntervals& intervals = fast()) {
        manager_ = std::make_unique<ConnectionManager>(services_, intervals);
        // Announcing the server section is what starts the connection, so the settings must
        // already point at the peer.
        manager_->settings_changed({"server"});
        QTRY_VERIFY_WITH_TIMEOUT(peer_->hasLine("ctianna:pw\"x"), kWaitMs);
        peer_->write(kGreeting);
        QTRY_VERIFY_WITH_TIMEOUT(peer_->hasLine("ping"), kWaitMs);
        // Skips the login line and pins the four requests that follow the greeting, in order.
        // Tests that count pings rely on exactly one having been sent by now.
        QCOMPARE(peer_->lines().mid(1), (QList<QByteArray>{"diff", "dump", "dis_comp", "ping"}));
        send(list);
    }
    // Writes lines and waits until the manager reports an update, so the caller can check the new
    // state straight away. The lines must therefore cause one: a full list, changes closed by
    // modify_end, or a flush. Lines that only raise other signals go directly through
    // peer_->write().
    void send(const QByteArray& lines) {
        QSignalSpy updated(manager_.get(), &ConnectionManager::update);
        peer_->write(lines);
        QTRY_VERIFY_WITH_TIMEOUT(updated.count() > 0, kWaitMs);
    }
    // A configuration transfer from a second scripted peer: features and
    // items from the table, every other request refused.
    void configure(const QList<QPair<QByteArray, QByteArray>>& answers) {
        // Lives only for the transfer. Once it is over the tests read the results from cfg_, which
        // stays.
        ScriptPeer cfgPeer;
        for (const auto& [prefix, answer] : answers) cfgPeer.answerLines(prefix, answer);
        // The prefixes in the tables also begin with "get", so this refusal overlaps them and is
        // registered last.
        cfgPeer.answerLines("get", "err code=\"13\" info=\"data not found\"\n");
        cfg_ = std::make_unique<CfgManager>();
        // services_ holds a plain pointer while cfg_ owns the object. Tests call configure()
        // before login(), so the configuration is in place when the manager is made.
        services_.cfg = cfg_.get();
        const quint16 port = cfgPeer.port();
        // The port is captured by value because the login source stays in cfg_ after the local
        // peer is gone.
        cfg_->setLoginSource([port] { return CfgManager::Login{"127.0.0.1", port, "anna", "pw"}; });
        QSignalSpy done(cfg_.get(), &CfgManager::requestFinished);
        cfg_->updateCfg();
        // The greeting is written by hand, so the connection has to exist first. The answers
        // registered above then serve the requests without further steps here.
        QTRY_VERIFY_WITH_TIMEOUT(cfgPeer.connected(), kWaitMs);
        cfgPeer.write(kGreeting);
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, kWaitMs);
    }

private slots:
    // Qt Test runs this before each test function and data row. point() comes last because it
    // needs both the settings and the port of the new peer.
    void init() {
        secrets_ = std::make_unique<client_test::PlainSecrets>();
        services_.secrets = secrets_.get();
        settings_ = std::make_unique<QnvSettingsManager>(false);
        services_.settings = settings_.get();
        peer_ = std::make_unique<ScriptPeer>();
        point(peer_->port());
    }
    // The manager goes first because it works with the services and the peer. Each pointer in
    // services_ is cleared before its owner is reset, so services_ does not point at a destroyed
    // object between tests.
    void cleanup() {
        manager_.reset();
        peer_.reset();
        services_.cfg = nullptr;
        cfg_.reset();
        services_.settings = nullptr;
        settings_.reset();
        services_.secrets = nullptr;
        secrets_.reset();
    }

    // Does not use login(), which waits for the requests that follow an accepted greeting. A
    // refused version must give one login state and one update check, and no login.
    void incompatibleVersion() {
        manager_ = std::make_unique<ConnectionManager>(services_, fast());
        QSignalSpy states(manager_.get(), &ConnectionManager::loginState);
        QSignalSpy check(manager_.get(), &ConnectionManager::forceUpdateCheck);
        QSignalSpy logins(manager_.get(), &ConnectionManager::newLogin);
        manager_->settings_changed({"server"});
        QTRY_VERIFY_WITH_TIMEOUT(peer_->connected(), kWaitMs);
        peer_->write("ok id=\"nvsock\" version=\"4.0\" \n");
        QTRY_VERIFY_WITH_TIMEOUT(states.count() == 1, kWaitMs);
        QCOMPARE(states[0], (QList<QVariant>{"server incompatible", 0}));
        QCOMPARE(check.count(), 1);
        QCOMPARE(logins.count(), 0);
    }

    // A line over 64 KiB closes the connection as an error: one failure
    // state, then retries (each refused here, the peer takes one connection).
    void overlongLine() {
        login();
        QSignalSpy states(manager_.get(), &ConnectionManager::loginState);
        QSignalSpy errors(manager_.get(), &ConnectionManager::error);
        // The value alone is 70 * 1024 = 71680 bytes, above the 65536 bytes a line may have.
        peer_->write("list_entry x=\"" + QByteArray(70 * 1024, 'a') + "\"\n");
        // Waiting for a second error lets at least one retry fail as well, so the single state
        // checked next shows that a failed retry does not report the state again.
        QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 2, kWaitMs);
        QCOMPARE(states.count(), 1);
        QCOMPARE(states[0], (QList<QVariant>{"", -1}));
        QVERIFY(manager_->list().isEmpty());
    }

    // Lines that come while a handler waits fill the read buffer up to the
    // read limit and no further; once the handler returns, the link closes
    // as a read error.
    void readBufferBound() {
        // The limit is set to four full lines, small enough for the peer to exceed it many times
        // over in one write.
        ConnectionIntervals intervals = fast();
        intervals.readLimit = 4 * nvsock_connection::kLineLimit;
        login("list_begin\nlist_end\n", intervals);
        QSignalSpy errors(manager_.get(), &ConnectionManager::error);
        qsizetype most = 0;
        bool filled = false, first = true;
        // The lambda below refers to locals of this test, while the manager lives until cleanup().
        // As its context object, guard cuts the connection when the test ends; it is declared
        // after those locals and so is destroyed before them.
        QObject guard;
        connect(manager_.get(), &ConnectionManager::dispatch, &guard, [&] {
            // Only the first dispatch floods and waits; a later one returns at once and does not
            // start a second wait inside the first.
            if (!std::exchange(first, false)) return;
            // One ping_ok line is 17 bytes, so the repeat count gives about 16 times the read
            // limit, far more than the buffer may take.
            peer_->write(QByteArray("ping_ok cti=\"1\" \n").repeated(16 * intervals.readLimit / 17));
            // qWaitFor() runs the event loop inside the handler, so data keeps arriving while the
            // handler has not returned. This is the state the test is about.
            filled = QTest::qWaitFor(
                [&] {
                    // Keeps the highest fill level seen. The comparison after the wait asks for
                    // exactly the limit: less would mean it was not reached, more that it did not
                    // hold.
                    most = qMax(most, manager_->listener().bufferedBytes());
                    return most >= intervals.readLimit;
                },
                kWaitMs);
        });
        // A relayed notice raises dispatch, which sets off the handler above.
        peer_->write("||@|*|callinglog \n");
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), kWaitMs);
        QVERIFY(filled);
        QCOMPARE(most, intervals.readLimit);
        QVERIFY(!manager_->listener().isGreeted());
    }

    // Drives a session without a manager. The session id arrives with the create reply, before
    // set_var is refused, so the id is kept while sessionReady is not raised.
    void refusedSetVar() {
        nvsock_session session;
        const quint16 port = peer_->port();
        session.setLoginSource([port] { return nvsock_session::Login{"127.0.0.1", port, "anna", "pw"}; });
        QSignalSpy errors(&session, &nvsock_session::report_error);
        QSignalSpy ready(&session, &nvsock_session::sessionReady);
        // Both replies are registered before the session starts, since set_var follows create
        // without the test taking part.
        peer_->answerLines("create", "ok sid=\"abc\" \n");
        peer_->answerLines("set_var", "err code=\"13\" info=\"invalid session\"\n");
        session.get_new_session();
        QTRY_VERIFY_WITH_TIMEOUT(peer_->connected(), kWaitMs);
        peer_->write(kGreeting);
        QTRY_VERIFY_WITH_TIMEOUT(errors.count() == 1, kWaitMs);
        QCOMPARE(errors[0][0].toString(), QString("error setting user"));
        QCOMPARE(session.sessionId(), QString("abc"));
        QCOMPARE(ready.count(), 0);
        QVERIFY(peer_->hasLine("set_var sid=\"abc\" key=\"user\" value=\"anna\""));
    }

    // The err of the hub to the listener's requests means the PBX link is down.
    void linkStateFromPingAndErr() {
        login();
        QSignalSpy status(manager_.get(), &ConnectionManager::ctiStatusChanged);
        peer_->write("ping_ok cti=\"1\" \n");
        QTRY_VERIFY_WITH_TIMEOUT(manager_->ctiEnabled(), kWaitMs);
        peer_->write("err code=\"13\" info=\"access denied\"\n");
        // Lines are handled in order, so this second ping_ok also marks that the refusal before it
        // has been dealt with.
        peer_->write("ping_ok cti=\"1\" \n");
        // Each ping_ok raises the signal even when the state is unchanged: two here, none for
        // "access denied". "No framer active" and the last ping_ok bring the count to 4.
        QTRY_VERIFY_WITH_TIMEOUT(status.count() == 2, kWaitMs);
        QVERIFY(manager_->ctiEnabled());  // a refused command leaves the link up
        peer_->write("err code=\"13\" info=\"No framer active\"\n");
        QTRY_VERIFY_WITH_TIMEOUT(!manager_->ctiEnabled(), kWaitMs);
        peer_->write("ping_ok cti=\"0\" \n");
        QTRY_VERIFY_WITH_TIMEOUT(status.count() == 4, kWaitMs);
        QVERIFY(!manager_->ctiEnabled());
    }

    // Follows the list through its kinds of change: a full list, a new leg by list_modify, a
    // removal, a change of a known leg, and a flush.
    void listLines() {
        login(full({{1, "11", 7, 2, "0521"}, {2, "12", 8, 1, "#11", true}}));
        QCOMPARE(manager_->list().size(), 2);
        QCOMPARE(manager_->list()[1].peer, QString("#11"));
        QCOMPARE(manager_->list()[0].peer, QString("0521"));
        // list_modify with an unknown guid adds the leg at the end. With guid 1 deleted in the
        // same batch the list goes from 1, 2 to 2, 9, so its size stays 2.
        send(entry("list_modify", {9, "13", 9, 2, "0301"}) + "list_delete guid=\"1\" \nmodify_end\n");
        QCOMPARE(manager_->list().size(), 2);
        QCOMPARE(manager_->list()[1].guid, 9u);
        // The same guid again changes the leg in place: its state goes from 2 to 1 and the size
        // stays the same.
        send(entry("list_modify", {9, "13", 9, 1, "0301"}) + "modify_end\n");
        QCOMPARE(manager_->list()[1].state, 1);
        QCOMPARE(manager_->list().size(), 2);
        send("flush\n");
        QVERIFY(manager_->list().isEmpty());
        // A relayed notice and a dial request reach the dispatch signal.
        QSignalSpy dispatched(manager_.get(), &ConnectionManager::dispatch);
        // The notice is split at '|', so its second and third fields arrive as dispatch arguments
        // 1 and 2. The dial line raises the same signal, which makes two.
        peer_->write("||@#nvsock|*|callinglog a=\"x|y\" \ndial number=\"0521\" \n");
        QTRY_VERIFY_WITH_TIMEOUT(dispatched.count() == 2, kWaitMs);
        QCOMPARE(dispatched[0][1].toString(), QString("@#nvsock"));
        QCOMPARE(dispatched[0][2].toString(), QString("*"));
    }

    // A server's legs beyond the bound, in a list or as changes of new
    // legs, are left out; the legs kept still change, and the next list
    // starts afresh.
    void legsBeyondTheBound() {
        ConnectionIntervals intervals = fast();
        intervals.legLimit = 3;
        QByteArray list = "list_begin\n";
        // Sends guids 1 to 5 against a limit of 3. The first three are kept, so the last one in
        // the list is guid 3.
        for (int guid = 1; guid <= intervals.legLimit + 2; ++guid)
            list += entry("list_entry", {guid, "11", guid, 2, "0521"});
        login(list + "list_end\n", intervals);
        QCOMPARE(manager_->list().size(), intervals.legLimit);
        QCOMPARE(manager_->list().last().guid, 3u);
        // With the list full, guid 9 is new and is left out, while guid 2 is already held and
        // still changes to state 1.
        send(entry("list_modify", {9, "13", 9, 2, "0301"}) + entry("list_modify", {2, "11", 2, 1, "0521"}) +
             "modify_end\n");
        QCOMPARE(manager_->list().size(), intervals.legLimit);
        QCOMPARE(manager_->list()[1].state, 1);
        send(full({{7, "12", 7, 1, "0522"}}));
        QCOMPARE(manager_->list().size(), 1);
        QCOMPARE(manager_->list()[0].guid, 7u);
    }

    // Each row pairs a call list with the command a hang-up must send; an empty command means that
    // nothing may be sent. In "two active" the legs in states 1 and 4 leave no single choice, and
    // in "nothing" the leg belongs to another extension and an outside peer.
    void hangUpRule_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("only active leg") << full({{1, "11", 7, 1, "0521"}}) << rawOut("11", "2105016");
        QTest::newRow("ringing here from own") << full({{1, "12", 7, 2, "#11"}}) << rawOut("11", "2105021");
        QTest::newRow("ended, nothing active") << full({{1, "11", 7, 7, "0521"}}) << rawOut("11", "2105016");
        QTest::newRow("two active") << full({{1, "11", 7, 1, "0521"}, {2, "11", 8, 4, "0522"}}) << QByteArray();
        QTest::newRow("nothing") << full({{1, "12", 7, 1, "0521"}}) << QByteArray();
    }
    void hangUpRule() {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, command);
        login(list);
        // No row has a call with id 0, so the outcome rests on the states and owners of the legs.
        manager_->disconnectCall(0);
        manager_->keypad("1");  // a marker after what the hang-up sent
        // Commands arrive in order, so once the keypad command is last, anything the hang-up sent
        // is already there. This lets the test prove that nothing was sent without waiting for a
        // fixed time.
        QTRY_VERIFY_WITH_TIMEOUT(!rawOuts(*peer_).isEmpty() && rawOuts(*peer_).last().contains("22060041"), kWaitMs);
        const QList<QByteArray> sent = rawOuts(*peer_);
        // One line is the keypad marker alone; two are the hang-up followed by the marker.
        QCOMPARE(sent.size(), command.isEmpty() ? 1 : 2);
        if (!command.isEmpty()) QCOMPARE(sent.first(), command);
    }

    // Picking up takes two steps: the first command goes out at once, the second waits until a
    // list shows a leg of our own in state 7. It ends in 12, the extension where the call was
    // ringing.
    void pickUpThen21084() {
        login(full({{1, "12", 5, 2, "0521"}}));
        manager_->pickUp(5);
        QTRY_VERIFY_WITH_TIMEOUT(peer_->hasLine(rawOut("11", "2101001")), kWaitMs);
        send(full({{1, "12", 5, 3, "0521"}, {2, "11", 6, 7, ""}}));
        QTRY_VERIFY_WITH_TIMEOUT(peer_->hasLine(rawOut("11", "2108412")), kWaitMs);
        // The leg is still in state 7 here, so a pending action that was not cleared would send
        // its command a second time.
        send(full({{2, "11", 6, 7, ""}}));
        QCOMPARE(rawOuts(*peer_).size(), 2);  // the pending action acted once
    }

    // With the fnp feature the first field of each command is 0011 instead of 11. The
    // configuration must be loaded before the manager logs in and sends anything.
    void parkAndTransfer() {
        configure({{"get_meta pool=\"local\" func=\"pbx_feature\" param=\"fnp\"", "ok value=\"1\" \n"}});
        QVERIFY(services_.hasFnp());
        login(full({{1, "11", 3, 1, "0521"}}));
        QVERIFY(manager_->canParkCall());
        manager_->parkCall();
        QTRY_VERIFY_WITH_TIMEOUT(peer_->hasLine(rawOut("0011", "2105400")), kWaitMs);
        // Parking also has a second step: when the call shows state 8 and a new leg of our own
        // state 7, the manager ends the leftover leg with the command a hang-up sends.
        send(full({{1, "11", 3, 8, "0521"}, {2, "11", 4, 7, ""}}));
        QTRY_VERIFY_WITH_TIMEOUT(peer_->hasLine(rawOut("0011", "2105016")), kWaitMs);

        send(full({{1, "11", 3, 4, "0521"}, {2, "11", 4, 1, "#13"}}));
        manager_->transfer("#13");
        // The command ends in 3, the call_id of the outside call in state 4, and not in 4, that of
        // the leg to the transfer target.
        QTRY_VERIFY_WITH_TIMEOUT(peer_->hasLine(rawOut("0011", "2108000003")), kWaitMs);
    }

    void stapleOverThreeNumbers() {
        login();
        ContactObject c;
        c.name = "Mei";
        // Listed out of order on purpose: priorities 3, 1, 2 must be dialled as 0302, 0303, 0301,
        // lowest first. The first element names the pair type for the other two.
        for (const auto& [number, priority] : {std::pair{"0301", 3}, {"0302", 1}, {"0303", 2}}) {
            ContactObject::Communication comm;
            comm.number = number;
            comm.powerdial = priority;
            comm.rings = 1;
            c.communications << comm;
        }
        QSignalSpy finished(manager_.get(), &ConnectionManager::stapleFinished);
        QSignalSpy states(manager_.get(), &ConnectionManager::stapleState);
        // -2 dials through all numbers of the contact by priority, where other tests pass the
        // index of one number.
        manager_->dial(c, -2);
        QTRY_VERIFY_WITH_TIMEOUT(peer_->hasLine(rawOut("11", "10302")), kWaitMs);
        send(full({{1, "11", 1, 2, "0302", true}}));  // rings, the ring time ends
        QTRY_VERIFY_WITH_TIMEOUT(peer_->hasLine(rawOut("11", "10303")), kWaitMs);
        send(full({{2, "11", 2, 3, "0303", true, 34}}));  // fails: on to the next
        QTRY_VERIFY_WITH_TIMEOUT(peer_->hasLine(rawOut("11", "10301")), kWaitMs);
        send(full({{3, "11", 3, 1, "0301", true}}));  // answered
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, kWaitMs);
        QCOMPARE(manager_->mode(), int(ConnectionManager::ModeNone));
        // One state for each of the three numbers dialled; each number also gets its own redial
        // entry.
        QCOMPARE(states.count(), 3);
        QCOMPARE(manager_->redialList().size(), 3);
    }

    // Two ways for automatic dialling to end: the allowed tries are used up, which reports true,
    // or a leg goes to state 7 with no recent command, which reports false.
    void autoDialling() {
        login();
        QSignalSpy finished(manager_.get(), &ConnectionManager::autoFinished);
        const ContactObject c = ContactObject::forNumber("0521");
        // The fourth argument is the number of tries. With 2, the first failed call (state 3,
        // cause 34) brings a second dial command and the second failure ends the run.
        manager_->autoStart("0521", c, 0, 2, 2, 1);
        QTRY_VERIFY_WITH_TIMEOUT(rawOuts(*peer_).size() == 1, kWaitMs);
        send(full({{1, "11", 1, 3, "0521", true, 34}}));
        QTRY_VERIFY_WITH_TIMEOUT(rawOuts(*peer_).count(rawOut("11", "10521")) == 2, kWaitMs);
        QCOMPARE(manager_->autoTries(), 2);
        send(full({{1, "11", 2, 3, "0521", true, 34}}));
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, kWaitMs);
        QCOMPARE(finished[0][0].toBool(), true);
        QCOMPARE(manager_->mode(), int(ConnectionManager::ModeNone));
        QCOMPARE(rawOuts(*peer_).count(rawOut("11", "10521")), 2);
        // The failed calls this client dialled are ended.
        QVERIFY(rawOuts(*peer_).contains(rawOut("11", "2105016")));

        // State 7 with no command in the last interval ends it unreached.
        manager_->autoStart("0521", c, 0, 5, 2, 1);
        // The count covers the whole test: two commands from the first run and one from this one.
        QTRY_VERIFY_WITH_TIMEOUT(rawOuts(*peer_).count(rawOut("11", "10521")) == 3, kWaitMs);
        QTest::qWait(80);  // the last-command interval (50 ms) passes
        send(full({{1, "11", 3, 7, "0521", true}}));
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 2, kWaitMs);
        // Ended after one of five tries, so it was the state of the leg that stopped the run and
        // not the count.
        QCOMPARE(finished[1][0].toBool(), false);
    }

    // An accepted dial locks further dialling until a list shows the call. The second number is
    // refused and leaves no command, so the peer sees just 0521 and 0523, each with a 1 in front.
    void dialLock() {
        login();
        QVERIFY(manager_->dial(ContactObject::forNumber("0521"), 0));
        QVERIFY(!manager_->dial(ContactObject::forNumber("0522"), 0));
        send(full({{1, "11", 1, 2, "0521", true}}));
        QVERIFY(!manager_->dialLocked());
        QVERIFY(manager_->dial(ContactObject::forNumber("0523"), 0));
        QTRY_VERIFY_WITH_TIMEOUT(rawOuts(*peer_).size() == 2, kWaitMs);
        QCOMPARE(rawOuts(*peer_), (QList<QByteArray>{rawOut("11", "10521"), rawOut("11", "10523")}));
    }

    // Mail and web addresses of a contact open in the user's programs; nothing is dialled.
    void dialAddresses() {
        login();
        QTemporaryDir dir;
        const QString log = dir.filePath("opened");
        const QString opener = dir.filePath("opener.sh");
        QFile script(opener);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script appends its first argument as one line to the log. arg() replaces only
        // numbered markers, so the %s for printf stays as it is.
        script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(log).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        UrlOpener::setProgram(opener);
        ContactObject c = ContactObject::forNumber("mei@example.org");
        c.communications[0].type = "email";
        ContactObject::Communication web;
        web.type = "web";
        web.number = "example.org/mei";
        c.communications << web;
        QVERIFY(manager_->dial(c, 0));
        // Accepted right after the first, without an unlock: opening an address does not take the
        // dial lock.
        QVERIFY(manager_->dial(c, 1));
        // Gives an empty string while the log does not exist yet, so the wait below can poll it
        // from the start.
        const auto read = [&log] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(read().count('\n'), 2, kWaitMs);
        QStringList opened = read().split('\n', Qt::SkipEmptyParts);
        opened.sort();
        QCOMPARE(opened, (QStringList{"http://example.org/mei", "mailto:mei@example.org"}));
        QVERIFY(rawOuts(*peer_).isEmpty());
        QVERIFY(!manager_->dialLocked());
    }

    void callDuration() {
        login(full({{1, "11", 1, 1, "0521"}}));
        QSignalSpy duration(manager_.get(), &ConnectionManager::connectionDuration);
        // 61 * 60 = 3660 seconds make 1 hour, 1 minute and 0 seconds. The signal carries the
        // seconds first, hence true, 0, 1, 1. Calling the tick directly saves waiting an hour.
        for (int i = 0; i < 61 * 60; ++i) manager_->addSecondToConnectionDuration();
        QCOMPARE(duration.last(), (QList<QVariant>{true, 0, 1, 1}));
        // With no call left the next tick reports false and zeros, so the time of an ended call is
        // not carried on.
        send(full({}));
        manager_->addSecondToConnectionDuration();
        QCOMPARE(duration.last(), (QList<QVariant>{false, 0, 0, 0}));
    }

    void redialList() {
        login();
        QSignalSpy updates(manager_.get(), &ConnectionManager::repeatListUpdate);
        for (int i = 0; i < 11; ++i) {
            ContactObject c = ContactObject::forNumber(QString("05%1").arg(i));
            c.name = QString("n%1").arg(i);
            QVERIFY(manager_->dial(c, 0));
            // No list arrives here to release the lock, so without this the next dial would be
            // refused.
            manager_->unlock_dial();
        }
        // Eleven dials, ten kept, newest first: n10 leads, n1 is last and n0 has dropped out. The
        // update signal still comes for all eleven.
        QCOMPARE(manager_->redialList().size(), 10);
        QCOMPARE(manager_->redialList().first().contact.name, QString("n10"));
        QCOMPARE(manager_->redialList().last().contact.name, QString("n1"));
        QCOMPARE(updates.count(), 11);
    }

    // The locked number is 0190123. Dashes and a leading "!" do not get round the lock, whatever
    // the access code. It compares whole numbers: 01901234 begins with the locked one and is still
    // sent.
    void lockedNumbers_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QByteArray>("sent");  // empty: locked
        QTest::newRow("no code") << ""
                                 << "0190123" << QByteArray();
        QTest::newRow("no code, !") << ""
                                    << "!0190123" << QByteArray();
        QTest::newRow("two digits") << "00"
                                    << "0190-123" << QByteArray();
        QTest::newRow("two digits, !") << "00"
                                       << "!0190123" << QByteArray();
        // The command is 1, the access code 00 and the number: 1000190124. In the last row the "!"
        // leaves the code out, giving 1 and 01901234.
        QTest::newRow("two digits, other") << "00"
                                           << "0190124" << rawOut("11", "1000190124");
        QTest::newRow("one digit, !") << "0"
                                      << "!0190123" << QByteArray();
        QTest::newRow("one digit, other") << "0"
                                          << "!01901234" << rawOut("11", "101901234");
    }
    void lockedNumbers() {
        QFETCH(QString, code);
        QFETCH(QString, number);
        QFETCH(QByteArray, sent);
        const QByteArray item = "ok value=\"" + code.toLatin1() + "\" \n";
        // This item supplies the line access code, so it has to be loaded before the manager
        // dials.
        configure({{"get_str pool=\"local\" ogrp=\"12\" ugrp=\"5\" index=\"0\"", item}});
        QCOMPARE(services_.lineAccessCode(), code);
        settings_->writeList("system", "locked_numbers", {"0190123"});
        login();
        // login() announces only the server section, so the change to the locked numbers is
        // announced here, before the dial.
        manager_->settings_changed({"system"});
        QSignalSpy locked(manager_.get(), &ConnectionManager::number_locked);
        manager_->dial(ContactObject::forNumber(number), 0);
        // A marker as in hangUpRule(): for a locked number it is the only command the peer gets,
        // otherwise the dialled number comes first.
        manager_->keypad("1");
        QTRY_VERIFY_WITH_TIMEOUT(!rawOuts(*peer_).isEmpty(), kWaitMs);
        if (sent.isEmpty()) {
            QCOMPARE(locked.count(), 1);
            QCOMPARE(rawOuts(*peer_).size(), 1);
        } else {
            QCOMPARE(locked.count(), 0);
            QCOMPARE(rawOuts(*peer_).first(), sent);
        }
    }

    // Reconnecting a greeted connection says "quit" on the old one first.
    void quitBeforeReconnect() {
        login();
        manager_->connectListener();
        QTRY_VERIFY_WITH_TIMEOUT(peer_->hasLine("quit"), kWaitMs);
    }

    // A ping after the silence interval, and none more while no answer comes.
    void pingAfterSilence() {
        login();
        manager_->listener().setPingInterval(50);
        const auto pings = [this] { return peer_->lines().count("ping"); };
        peer_->write("ping_ok cti=\"1\" \n");  // re-arms the timer
        // The first ping is the one from login(), so two means a single ping after the silence.
        QTRY_COMPARE_WITH_TIMEOUT(pings(), 2, kWaitMs);
        // Four intervals of 50 ms without an answer; a timer that kept running would have sent
        // more pings by now.
        QTest::qWait(200);
        QCOMPARE(pings(), 2);
    }

    // "ask_password": before the main window exists with "ask_password_w" the
    // login waits; then the password asked for is the one sent.
    void askedPassword() {
        settings_->writeInt("server", "ask_password", 1);
        settings_->writeInt("server", "ask_password_w", 1);
        bool mainWindow = false;
        QStringList asked;
        manager_ = std::make_unique<ConnectionManager>(services_, fast());
        manager_->setMainWidgetCheck([&mainWindow] { return mainWindow; });
        manager_->setPasswordPrompt([&asked](const QString& user) {
            asked << user;
            return QString("typed");
        });
        manager_->settings_changed({"server"});
        // Shorter than the 50 ms retry, and the main window does not exist yet, so no connection
        // may have been made.
        QTest::qWait(20);
        QVERIFY(!peer_->connected());
        mainWindow = true;  // the retry (50 ms here) asks
        QTRY_VERIFY_WITH_TIMEOUT(peer_->hasLine("ctianna:typed"), kWaitMs);
        // Asked once, although the login was tried more than once. The typed password then takes
        // the place of the stored one in services_.
        QCOMPARE(asked, QStringList{"anna"});
        QCOMPARE(services_.serverPassword(), QString("typed"));
    }

    // A locked session is reported at each check; the session stays.
    void lockedSessionPerCheck() {
        nvsock_session session;
        const quint16 port = peer_->port();
        session.setLoginSource([port] { return nvsock_session::Login{"127.0.0.1", port, "anna", "pw"}; });
        QSignalSpy invalid(&session, &nvsock_session::sessionInvalid);
        peer_->answerLines("check", "ok state=\"locked\" \n");
        session.get_new_session();
        QTRY_VERIFY_WITH_TIMEOUT(peer_->connected(), kWaitMs);
        peer_->write(kGreeting);
        QTRY_VERIFY_WITH_TIMEOUT(peer_->hasLine("create"), kWaitMs);
        peer_->write("ok sid=\"s1\" \n");
        QTRY_COMPARE_WITH_TIMEOUT(session.sessionId(), QString("s1"), kWaitMs);
        session.send_validate();
        QTRY_COMPARE_WITH_TIMEOUT(invalid.count(), 1, kWaitMs);
        session.send_validate();
        // The second check is reported although the state has not changed, and the session id is
        // still there afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(invalid.count(), 2, kWaitMs);
        QCOMPARE(session.sessionId(), QString("s1"));
    }

    // The maps built from a transfer: line names by number prefix, and
    // the extensions the PBX lets the client control.
    void configurationMaps() {
        // Makes one table entry for configure(): the start of a request for the item at ogrp, ugrp
        // and index, and its value. itemB does the same for get_str_b requests.
        const auto item = [](int o, int u, int i, const char* v) {
            return QPair<QByteArray, QByteArray>(
                QString("get_str pool=\"local\" ogrp=\"%1\" ugrp=\"%2\" index=\"%3\"").arg(o).arg(u).arg(i).toLatin1(),
                QByteArray("ok value=\"") + v + "\" \n");
        };
        const auto itemB = [](int o, int u, int i, const char* v) {
            return QPair<QByteArray, QByteArray>(
                QString("get_str_b pool=\"local\" ogrp=\"%1\" ugrp=\"%2\" index=\"%3\"")
                    .arg(o)
                    .arg(u)
                    .arg(i)
                    .toLatin1(),
                QByteArray("ok value=\"") + v + "\"\n");
        };
        // Entries that belong together share an index: in group 5 number 123 has the name Sales
        // and 12 has none; in group 10 extension 11 has flag 1 and 12 has flag 0. The last item is
        // the area code.
        configure({{"get_meta pool=\"local\" func=\"pbx_feature\" param=\"rem_dial\"", "ok value=\"1\" \n"},
                   item(5, 3, 0, "123"),
                   item(5, 2, 0, "Sales"),
                   item(5, 3, 1, "12"),
                   item(5, 2, 1, ""),
                   itemB(10, 0, 3, "11"),
                   itemB(10, 11, 3, "1"),
                   itemB(10, 0, 4, "12"),
                   itemB(10, 11, 4, "0"),
                   item(0, 1, 0, "0521")});
        QVERIFY(cfg_->remDial());
        QCOMPARE(cfg_->lineName("123"), QString("Sales"));
        QCOMPARE(cfg_->lineName("12"), QString("12"));
        // 1234 begins with both 123 and 12. The result splits after 12, which has no name, so its
        // digits stand: 12, a dash and 34. A number with no known prefix, like 99, comes back
        // unchanged.
        QCOMPARE(cfg_->lineName("1234"), QString("12-34"));
        QCOMPARE(cfg_->lineName("99"), QString("99"));
        QVERIFY(cfg_->hasExtension(11));
        QVERIFY(!cfg_->hasExtension(12));  // its CTI flag is 0
        QVERIFY(!cfg_->hasExtension(13));  // not in the configuration
        QVERIFY(!cfg_->hasExtension(5));   // looked up as port 0
        // The PBX's own area code joins the number forms.
        QVERIFY(services_.numberMatches("1234", "05211234"));
        QVERIFY(services_.numberMatches("05211234", "1234"));
        // The same last digits under another area code, 0301 instead of 0521, are a different
        // number.
        QVERIFY(!services_.numberMatches("1234", "03011234"));
        // The area code loses its leading zero: +49, 521 and 1234.
        QCOMPARE(services_.internationalNumber("1234"), QString("+495211234"));
    }

    // A reply the configuration connection cannot use stops the transfer.
    void configurationProtocolFailure() {
        ScriptPeer cfgPeer;
        // Answers the first kind of request with a line that is neither ok nor err.
        cfgPeer.answerLines("get_meta", "bin\n");
        CfgManager cfg;
        const quint16 port = cfgPeer.port();
        cfg.setLoginSource([port] { return CfgManager::Login{"127.0.0.1", port, "anna", "pw"}; });
        QSignalSpy failed(&cfg.connection(), &nvsock_connection::nvsock_protocol_failed);
        QSignalSpy done(&cfg, &CfgManager::requestFinished);
        QSignalSpy progress(&cfg, &CfgManager::progress);
        cfg.updateCfg();
        QTRY_VERIFY_WITH_TIMEOUT(cfgPeer.connected(), kWaitMs);
        cfgPeer.write(kGreeting);
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() == 1, kWaitMs);
        QCOMPARE(failed[0][0].toString(), QString("error requesting configuration data"));
        QCOMPARE(done.count(), 0);
        // A second update starts over at 0 of 0.
        progress.clear();
        cfg.updateCfg();
        // No event loop runs between the call and this check, so updateCfg() itself must report 0
        // of 0 before any reply can arrive.
        QCOMPARE(progress.first(), (QList<QVariant>{0, 0}));
        QVERIFY(!cfg.ready());
    }
};

// Provides main() and runs the private slots as tests. The class is declared in a .cpp file, so
// its moc output has to be included after it.
QTEST_MAIN(LinkPeerTest)
#include "link_peer_test.moc"
