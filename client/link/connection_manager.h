// The client's owner of the call-event connection and of the current call
// legs: logs in on cti and retries, answers the views' call-state questions,
// and carries out call control (dialling with the dial lock and redial list,
// staple and auto dialling, answering, picking up, hanging up, parking,
// conferences, switching, transferring) as raw_out procedure commands.
#pragma once

#include "client/contacts/contact_object.h"
#include "client/link/client_services.h"
#include "client/link/compose.h"
#include "client/link/connection.h"
#include "client/link/nvsock_listener.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QnvSettingsManager;

struct RepeatEntry {
    ContactObject contact;
    int index = -1;
};

// Every interval the manager waits, in ms; tests shorten them.
struct ConnectionIntervals {
    int retry = 10000;      // the first retry after a failure; each further one waits twice as long
    int retryMax = 300000;  // up to this
    int lastCommand = 10000;
    int stapleRing = 4000;  // per ring
    int stapleDelay = 1000;
    int autoTick = 1000;
    int autoRing = 3000;  // per ring
    int dialLock = 10000;
    int dialledSweep = 30000;
    int dialledKept = 30000;
    int duration = 1000;
    int pendingPickUp = 10000;
    int pendingPark = 10000;
    int pendingUnpark = 10000;
    int pendingTransfer = 15000;
    // Not an interval: the most call legs the listener keeps (a small
    // business PBX has at most a few hundred at once); the server's legs
    // beyond it are left out, logged.
    int legLimit = 10000;
    // Nor this: the listener's read limit (nvsock_connection::kReadLimit).
    qsizetype readLimit = nvsock_connection::kReadLimit;
};

class ConnectionManager : public QObject {
    Q_OBJECT
public:
    using Intervals = ConnectionIntervals;
    enum Mode { ModeNone = 0, ModeStaple = 1, ModeAuto = 2 };

    explicit ConnectionManager(const ClientServices& services, const Intervals& intervals = Intervals());
    ~ConnectionManager() override;

    nvsock_listener& listener() { return listener_; }
    Compose& composer() { return *compose_; }
    const ConnectionList& list() const { return list_; }
    const QString& ownExtension() const { return own_; }
    bool ctiEnabled() const { return ctiEnabled_; }
    // The server refused the user or password: no login is tried with them
    // until the server settings change or connectListener runs.
    bool loginRefused() const { return refused_; }
    // The services it was made with (its users' too).
    const ClientServices& services() const { return services_; }
    // Whether a change of the server settings has started the logins.
    bool loginStarted() const { return started_; }
    bool retryPending() const { return retry_.isActive(); }
    bool dialLocked() const { return dialLock_; }
    int mode() const { return mode_; }
    int autoTries() const { return triesMade_; }
    const QList<RepeatEntry>& redialList() const { return redial_; }
    void setFirstConnectDelay(int ms) { firstDelay_ = ms; }
    // Asks the user for the password (a password dialog unless set); "" when cancelled.
    void setPasswordPrompt(std::function<QString(const QString& user)> prompt) { prompt_ = std::move(prompt); }
    // Whether the main window exists (for "ask_password_w").
    void setMainWidgetCheck(std::function<bool()> check) { mainWidget_ = std::move(check); }

    // Dialling and call control (the own extension unless another is named).
    // dial returns false when nothing was sent.
    bool dial(const ContactObject& contact, int index, const QString& extension = QString());
    void disconnectCall(int callId);
    void pickUp(int callId);
    void parkCall();
    void unparkCall();
    void startConference();
    void endConference();
    void switchToCall(int callId);
    void connectRingingCall();
    void transfer(const QString& number);
    void keypad(const QString& digits);
    void sendCommand(const QStringList& pair);

    // Queries.
    ConnectionList activeConnectionsOf(const QString& user, const QString& peer, bool any) const;
    ConnectionList ownActive() const;
    ConnectionList ringingConnections() const;
    ConnectionList connectedConnections() const;
    ConnectionList disconnectedConnections() const;
    bool isAlertedByInternalCall(const QString& peer) const;
    bool isAlertedByExternalCall(const QString& user) const;
    int connectionState(const QString& user, int callId) const;
    int stateOf(const QString& user, const QString& peer) const;
    int ringingCallIdAtOwnExtension() const;
    int ringingCallIdFrom(const QString& extension) const;
    int ringingElsewhereCallId() const;
    int pickUpCallId() const;
    static bool sameExtension(const QString& a, const QString& b);
    bool isRinging(int callId = 0) const;
    bool canHangUp(int callId) const;
    bool canPickUp(int callId) const;
    bool canSwitchToCall(int callId, bool force = false) const;
    bool canPickUpAny() const;
    bool canSwitchToPeer(const QString& peer) const;
    bool canParkCall() const;
    ConnectionList parkedConnections() const;
    bool canUnparkCall() const { return !parkedConnections().isEmpty(); }
    ConnectionList ownNotEnded() const;
    ConnectionList ownHeld() const;
    bool canStartConference() const;
    bool isInConference(const QString& user = QString()) const { return !conferenceConnections(user).isEmpty(); }
    ConnectionList conferenceConnections(const QString& user = QString()) const;
    bool moreThanOneOwnCall() const;
    bool canTransfer(const QString& number) const;
    ConnectionList openLegsOfCall(int callId) const;
    QStringList ownRingingOrConnectedPeers() const;

public slots:
    void connectListener();
    void new_list_received(const ConnectionList& list);
    void settings_changed(const QStringList& groups);
    void force_update() { listener_.force_update(); }
    void stapleStop();
    void stapleNext();
    void autoStart(const QString& number, const ContactObject& contact, int index, int tryCount, int interval,
                   int rings);
    void autoSetInterval(int seconds);
    void autoStop(bool flag);
    void autoStop() { autoStop(true); }
    void socketFailure();
    void socketOk(const QString& text, int state);
    void cti_enable_status(bool enabled);
    void stapleTimeout();
    void stapleDelay();
    void autoDelay();
    void unlock_dial() { dialLock_ = false; }
    void stop_lock_timer() { dialLock_ = false; }
    void autoConnectTimerTimeout();
    void removeDialedByClientNumbers();
    void addSecondToConnectionDuration();
    void setActivityObject();

signals:
    void update();
    void loginState(const QString& text, int state);
    // The server refused the user or password (after loginState with 0).
    void passwordRefused();
    void newLogin();
    void logout();
    void error();
    void ctiStatusChanged();
    void activity(bool active);
    void dispatch(ParamstrParser& params, const QString& from, const QString& to);
    void stapleState(const ContactObject& contact, int index);
    void stapleFinished();
    void autoOffer(const ContactObject& contact, int index, bool hungUp);
    void autoState(const ContactObject& contact, int index, int tries, int countdown);
    void autoFinished(bool flag);
    void connectionDuration(bool active, int seconds, int minutes, int hours);
    void repeatListUpdate();
    void number_locked(const QString& number);
    void tryToDial();
    void newActivityCo(const ContactObject& contact, int index);
    void dialUp(const ContactObject& contact, int index);
    void forceUpdateCheck();

private:
    // The services' number match, for the filters that compare peers.
    std::function<bool(const QString&, const QString&)> numberMatch() const;
    struct Pending {
        int kind = 0;  // 0 none, 1 pick-up, 2 park, 3 unpark, 4 transfer
        int callId = 0;
        QString number;       // transfer target, or the extension a picked-up call rang at
        qint64 deadline = 0;  // ms of the monotonic clock
    };
    ConnectionFilter own(std::initializer_list<int> states) const;
    // The own extension's legs whose peer matches the number (all when empty).
    ConnectionList ownLegsFor(const QString& number, std::initializer_list<int> states) const;
    bool isLocked(const QString& number) const;
    void sendDial(const QString& extension, const QString& number);
    // Starts the retry timer, each time in a row twice as long (up to the
    // most), so that retries never come near the server's login limit.
    void scheduleRetry();
    void addRedial(const ContactObject& contact, int index);
    void hangUpRule();
    void endFailedCall();
    void checkPending();
    void setPending(int kind, int callId, const QString& number, int ms);
    void stapleDial();
    void stopDialling();
    QString peerForm(const QString& number) const;

    const ClientServices& services_;
    QnvSettingsManager* settings_;
    Intervals iv_;
    nvsock_listener listener_;
    std::unique_ptr<Compose> compose_;
    ConnectionList list_;
    QString own_ = "11";
    QStringList locked_;
    bool failureReported_ = false;
    bool refused_ = false;
    bool started_ = false;
    int retries_ = 0;  // failed logins in a row
    int firstDelay_ = 0;
    bool ctiEnabled_ = false;
    Connection activity_;
    int activityIndex_ = -1;
    int mode_ = ModeNone;
    int autoState_ = 0, offerState_ = 0;
    ContactObject dialContact_, activityContact_;
    int dialIndex_ = -1;
    QString dialExtension_;
    QString autoNumber_;
    int interval_ = 1, countdown_ = 0, tryCount_ = 5, triesMade_ = 0, rings_ = 5;
    bool ringingMark_ = false;
    bool dialLock_ = false;
    QList<RepeatEntry> redial_;
    QHash<QString, qint64> dialled_;  // peer form -> ms of the monotonic clock
    QElapsedTimer clock_;
    Pending pending_;
    int seconds_ = 0, minutes_ = 0, hours_ = 0;
    QList<ContactObject::Communication> staple_;
    int stapleIndex_ = -2;
    std::function<QString(const QString&)> prompt_;
    std::function<bool()> mainWidget_;

    QTimer retry_, lastCommand_, stapleRing_, stapleDelay_, autoTick_, autoRing_, lockTimer_, dialledSweep_, duration_;
};
