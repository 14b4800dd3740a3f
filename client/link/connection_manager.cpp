/*
 * Keeps the CTI login to the server alive and turns dialling and call requests into command pairs,
 * which compose_ builds and sendCommand passes to the listener. The server answers with whole
 * lists of call legs: new_list_received stores each one in list_, finishes a pending two-step
 * request and then moves the running dialling mode on. The queries read list_ as last received, so
 * a command just sent does not show in them until the next list. mode_ says whether a staple run
 * (a contact's numbers in turn) or an auto run (one number again and again) is going, and one is
 * stopped before the other starts.
 */
#include "client/link/connection_manager.h"

#include "client/baselib/settings.h"
#include "client/baselib/url_opener.h"
#include "client/link/global_objects.h"
#include "client/link/secret_store.h"

#include <QApplication>
#include <QDebug>
#include <QInputDialog>
#include <QLineEdit>

#include <algorithm>

using F = ConnectionFilter;

// The check for hasFnp is handed to compose_ as a call and not as a value, so compose_ can ask for
// the present answer when it builds a command.
ConnectionManager::ConnectionManager(const ClientServices& services, const Intervals& intervals)
    : services_(services),
      settings_(services.settings),
      iv_(intervals),
      compose_(std::make_unique<Compose>(services.settings, [this] { return services_.hasFnp(); })) {
    clock_.start();
    // These timers fire once per start, and the step they trigger decides whether to arm them
    // again. dialledSweep_ and duration_ are left out because they have to repeat.
    for (QTimer* t : {&retry_, &lastCommand_, &stapleRing_, &stapleDelay_, &autoTick_, &autoRing_, &lockTimer_})
        t->setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &ConnectionManager::connectListener);
    connect(&stapleRing_, &QTimer::timeout, this, &ConnectionManager::stapleTimeout);
    connect(&stapleDelay_, &QTimer::timeout, this, &ConnectionManager::stapleDelay);
    connect(&autoTick_, &QTimer::timeout, this, &ConnectionManager::autoDelay);
    connect(&autoRing_, &QTimer::timeout, this, &ConnectionManager::autoConnectTimerTimeout);
    connect(&lockTimer_, &QTimer::timeout, this, &ConnectionManager::stop_lock_timer);
    connect(&dialledSweep_, &QTimer::timeout, this, &ConnectionManager::removeDialedByClientNumbers);
    connect(&duration_, &QTimer::timeout, this, &ConnectionManager::addSecondToConnectionDuration);
    dialledSweep_.start(iv_.dialledSweep);
    listener_.setLegLimit(iv_.legLimit);
    listener_.setReadLimit(iv_.readLimit);

    connect(&listener_, &nvsock_connection::forceUpdateCheck, this, &ConnectionManager::forceUpdateCheck);
    connect(&listener_, &nvsock_listener::send_new_connect_list, this, &ConnectionManager::new_list_received);
    // Qt runs the slots of one signal in the order they were connected, so newLogin comes before
    // force_update on a login.
    connect(&listener_, &nvsock_connection::nvsock_login_ok, this, &ConnectionManager::newLogin);
    connect(&listener_, &nvsock_connection::nvsock_login_ok, this, &ConnectionManager::force_update);
    connect(&listener_, &nvsock_listener::cti_enable_status, this, &ConnectionManager::cti_enable_status);
    connect(&listener_, &nvsock_connection::nvsock_closed, this, &ConnectionManager::socketFailure);
    connect(&listener_, &nvsock_connection::nvsock_error, this, &ConnectionManager::socketFailure);
    connect(&listener_, &nvsock_connection::nvsock_login_state, this, &ConnectionManager::socketOk);
    connect(&listener_, &nvsock_listener::dispatch, this, &ConnectionManager::dispatch);
    // "server" is left out on purpose of this list: the values are read here, but the first
    // connection waits until settings_changed is called with that group.
    if (settings_) settings_changed({"preferences", "autodial", "system"});
}

// listener_ is destroyed after this body has run. Cutting its signals first keeps a close reported
// during its teardown from calling slots of a manager that is already half gone.
ConnectionManager::~ConnectionManager() { listener_.disconnect(this); }

// ---- login -----------------------------------------------------------------

void ConnectionManager::connectListener() {
    // A new attempt forgets the earlier refusal, so that a failure of this attempt is retried
    // again.
    refused_ = false;
    emit logout();
    const QString host = services_.serverHost();
    const int port = services_.serverPort();
    const QString user = services_.serverUser();
    QString password = services_.serverPassword();
    if (settings_ && settings_->readInt("server", "ask_password", 0) != 0) {
        const bool mainExists = mainWidget_ ? mainWidget_() : false;
        // With no main widget yet, ask_password_w puts the question off. The wait uses retry_
        // directly and leaves retries_ alone, so waiting for the window does not lengthen the
        // back-off.
        if (!mainExists && settings_->readInt("server", "ask_password_w", 0) != 0) {
            retry_.start(iv_.retry);
            return;
        }
        if (prompt_) {
            password = prompt_(user);
        } else {
            bool ok = false;
            password = QInputDialog::getText(nullptr, "Norvia Client", tr("enter_password").arg(user),
                                             QLineEdit::Password, QString(), &ok);
            // Cancelling the box does not cancel the login: it goes on with an empty password.
            if (!ok) password.clear();
        }
        if (services_.secrets) services_.secrets->setAskedPassword(password);
    }
    qDebug().noquote() << QString("connection manager connecting to %1:%2").arg(host).arg(port);
    listener_.connect_to_nvsock(host, port, "cti", user, password);
    emit ctiStatusChanged();
}

// Serves both the closed and the error signal, so one broken link can arrive here twice.
// failureReported_ lets loginState with -1 out once; socketOk clears it for the next break.
void ConnectionManager::socketFailure() {
    const bool reported = failureReported_;
    failureReported_ = true;
    // After a refused password the server's close is no failure to retry.
    if (!refused_) {
        qDebug() << "connection manager starts retry timer";
        scheduleRetry();
    }
    if (!reported) emit loginState("", -1);
    emit ctiStatusChanged();
    emit error();
}

void ConnectionManager::scheduleRetry() {
    // The wait is iv_.retry doubled once per earlier failure and capped at iv_.retryMax. With 1000
    // and 60000, the third failure in a row finds retries_ at 2 and waits 4000 ms. The loop ends
    // at the cap, so a high retries_ cannot overflow ms.
    qint64 ms = iv_.retry;
    for (int i = 0; i < retries_ && ms < iv_.retryMax; ++i) ms *= 2;
    ++retries_;
    retry_.start(static_cast<int>(qMin<qint64>(ms, iv_.retryMax)));
}

// Called for each login state, bad ones too: 1 resets the back-off, 0 schedules another attempt
// unless the password was refused. retry_ is stopped first because scheduleRetry may start it
// again below.
void ConnectionManager::socketOk(const QString& text, int state) {
    retry_.stop();
    // Another login with a refused password is refused again and counts
    // towards the server's lock-out of the user: the user has to mend it.
    refused_ = state == 0 && listener_.refusalCode() == 20;
    emit loginState(refused_ ? tr("wrong_password") : text, state);
    if (state == 1) retries_ = 0;
    if (refused_) emit passwordRefused();
    else if (state == 0) scheduleRetry();
    failureReported_ = false;
    qDebug().noquote() << QString("connection manager %1 on %2").arg(state).arg(text);
}

void ConnectionManager::settings_changed(const QStringList& groups) {
    if (!settings_) return;
    if (groups.contains("server")) {
        started_ = true;
        // The first "server" change waits firstDelay_. The exchange sets it to 0, so later changes
        // drop a waiting retry and reconnect at once.
        if (firstDelay_ != 0) {
            retry_.start(std::exchange(firstDelay_, 0));
        } else {
            retry_.stop();
            connectListener();
        }
    }
    if (groups.contains("preferences")) {
        own_ = settings_->readString("preferences", "client", "11");
        // Before the greeting no update is asked for here; the login signal triggers force_update
        // by itself.
        if (listener_.isGreeted()) force_update();
    }
    if (groups.contains("autodial")) {
        // These values hold until autoStart replaces both with its own arguments.
        rings_ = settings_->readInt("autodial", "rings", 5);
        tryCount_ = settings_->readInt("autodial", "try_count", 5);
    }
    if (groups.contains("system")) locked_ = settings_->readList("system", "locked_numbers");
}

void ConnectionManager::cti_enable_status(bool enabled) {
    ctiEnabled_ = enabled;
    emit ctiStatusChanged();
}

// ---- sending -----------------------------------------------------------------

void ConnectionManager::sendCommand(const QStringList& pair) {
    // A pair that is turned down leaves lastCommand_ alone. That timer has no slot:
    // new_list_received only looks whether it still runs, to tell a recent command from an older
    // one.
    if (!Compose::sendable(pair)) {
        qWarning().noquote() << "connection manager: not sent (not a dialling text):" << pair.join(' ');
        return;
    }
    lastCommand_.start(iv_.lastCommand);
    listener_.sendCommand("raw_out", pair[0], pair[1]);
}

QString ConnectionManager::peerForm(const QString& number) const {
    // This is the key form of dialled_ and the form ownLegsFor compares: "#11" gives "11",
    // anything else goes through lockedForm.
    if (number.startsWith('#')) return number.mid(1);
    return services_.lockedForm(number);
}

bool ConnectionManager::isLocked(const QString& number) const {
    // List entries may be written with separators: "0190-12" is reduced to "019012" before it is
    // compared. An entry without digits is skipped, or it would match a number whose locked form
    // is empty.
    const QString form = services_.lockedForm(number);
    for (const QString& l : locked_) {
        QString digits;
        for (QChar c : l)
            if (c >= '0' && c <= '9') digits += c;
        if (!digits.isEmpty() && digits == form) return true;
    }
    return false;
}

void ConnectionManager::sendDial(const QString& extension, const QString& number) {
    // The time is noted under the peer form so that endFailedCall can later tell calls dialled
    // from this client from those dialled on the phone itself.
    dialled_[peerForm(number)] = clock_.elapsed();
    sendCommand(compose_->dial(extension, number));
}

// An empty extension means own_, and index -2 starts a staple run over the contact's numbers. For
// a phone number, true means that the dial command was handed on; for mail and web entries it is
// the opener's result.
bool ConnectionManager::dial(const ContactObject& contact, int index, const QString& extension) {
    const QString ext = extension.isEmpty() ? own_ : extension;
    if (index == -2) {
        if (mode_ == ModeAuto) autoStop(true);
        dialContact_ = contact;
        dialExtension_ = ext;
        staple_ = contact.communications;
        // Lowest powerdial first, and the stable sort keeps equal ones in the contact's order.
        // Values 2, 0, 1 become 0, 1, 2, and stapleDial then steps over the 0.
        std::stable_sort(staple_.begin(), staple_.end(),
                         [](const auto& a, const auto& b) { return a.powerdial < b.powerdial; });
        stapleIndex_ = 0;
        // The mode has to be set before stapleDial, which puts it back to ModeNone when no number
        // is left to dial.
        mode_ = ModeStaple;
        stapleDial();
        return true;
    }
    if (dialLock_) return false;
    if (mode_ == ModeAuto) autoStop(true);
    // The activity is set and announced before the index is checked, so an index out of range
    // still shows the contact but dials nothing.
    dialContact_ = activityContact_ = contact;
    dialIndex_ = activityIndex_ = index;
    emit newActivityCo(contact, index);
    if (index < 0 || index >= contact.communications.size()) return false;
    const ContactObject::Communication& comm = contact.communications[index];
    if (comm.type == "email") return UrlOpener::open(UrlOpener::mailUrl(comm.number));
    if (comm.type == "web")
        return GlobalObjects::openUrl(comm.number.contains("://") ? comm.number : "http://" + comm.number);
    const QString number = contact.internal ? comm.number : services_.dialNumber(comm.number);
    if (isLocked(contact.internal ? comm.number : comm.number)) {
        emit number_locked(services_.lockedForm(comm.number));
        return false;
    }
    // This pair is built just to test it; sendDial builds it again. A number that cannot be sent
    // thus leaves no lock, no redial entry and no time in dialled_.
    const QStringList pair = compose_->dial(ext, number);
    if (!Compose::sendable(pair)) {
        qWarning().noquote() << "connection manager: not dialled:" << number;
        return false;
    }
    sendDial(ext, number);
    // Holds back a second dial until the server shows the first one: new_list_received clears the
    // lock when an own leg is in state 1, 2, 3 or 7.
    dialLock_ = true;
    lockTimer_.start(iv_.dialLock);
    addRedial(contact, index);
    emit tryToDial();
    return true;
}

void ConnectionManager::addRedial(const ContactObject& contact, int index) {
    // Only the newest entry is compared, so the same contact and index can stand again further
    // down. If the number has changed, the new entry goes in front and the old one stays behind
    // it.
    if (!redial_.isEmpty()) {
        const RepeatEntry& n = redial_.first();
        if (n.contact.name == contact.name && n.contact.firstname == contact.firstname && n.index == index) {
            // The same contact and number again: only a changed number replaces it.
            if (index < 0 || index >= n.contact.communications.size() ||
                n.contact.communications[index].number == contact.communications.value(index).number)
                return;
        }
    }
    // Newest first and at most ten: an eleventh entry pushes out the oldest.
    redial_.prepend({contact, index});
    while (redial_.size() > 10) redial_.removeLast();
    emit repeatListUpdate();
}

// ---- call control ------------------------------------------------------------

void ConnectionManager::stopDialling() {
    if (mode_ == ModeStaple) stapleStop();
    if (mode_ == ModeAuto) autoStop(true);
}

void ConnectionManager::disconnectCall(int callId) {
    // A dialling run has to end before the hang-up, or the list that reports the ended call would
    // make it go on to the next number or try.
    stopDialling();
    if (callId == 0) {
        hangUpRule();
        return;
    }
    F mine(F::UserEq | F::CallIdEq | F::StateIn);
    mine.pattern.user = own_;
    mine.pattern.callId = callId;
    // states() appends to the filter it is called on, so a copy takes the list here, while mine
    // goes on to lend its mask and pattern to the filters below.
    if (list_.count(F(mine).states({4, 5})) > 0) {
        // The disconnect command names the extension and no call, so a leg in state 4 or 5 is
        // switched to first.
        switchToCall(callId);
        sendCommand(compose_->disconnect(own_));
        return;
    }
    F incoming(mine.mask | F::OutgoingEq);
    incoming.pattern = mine.pattern;
    incoming.pattern.outgoing = false;
    // An incoming leg in state 0 or 2 is turned down with disconnectOther; anything else is ended
    // with disconnect. An own outgoing call still in state 2 also brings the offer to dial it
    // automatically.
    if (list_.count(F(incoming).states({0, 2})) == 0) {
        F outgoing(incoming.mask);
        outgoing.pattern = mine.pattern;
        outgoing.pattern.outgoing = true;
        if (list_.count(outgoing.states({2})) > 0) {
            // Set before the signal, because a slot may call autoStart straight away, and
            // autoStart reads offerState_.
            offerState_ = 2;
            emit autoOffer(activityContact_, activityIndex_, true);
        }
        sendCommand(compose_->disconnect(own_));
    } else {
        sendCommand(compose_->disconnectOther(own_));
    }
}

void ConnectionManager::hangUpRule() {
    // An empty peer with any false leaves state 7 legs out of the count, so noActive can hold
    // while such a leg is still there to be hung up.
    const bool noActive = activeConnectionsOf(own_, QString(), false).isEmpty();
    const bool onlyOne = activeConnectionsOf(own_, QString(), false).size() == 1;
    const Connection* leg = nullptr;
    // The first leg in list order that fits is taken: an own one in state 7 when nothing is
    // active, an own one in state 1 when it is the only active leg, or an incoming one in state 2
    // whose peer is own_. If none fits, nothing is sent.
    for (const Connection& c : list_) {
        if ((c.user == own_ && c.state == 7 && noActive) || (c.user == own_ && c.state == 1 && onlyOne) ||
            (!c.outgoing && c.state == 2 && sameExtension(c.peerNumber(false), own_))) {
            leg = &c;
            break;
        }
    }
    if (!leg) return;
    // leg points into list_, which a new list replaces, so the rest works on a copy.
    const Connection l = *leg;
    const bool refuse = (!l.outgoing && l.state == 2) || (l.user != own_ && l.outgoing && !l.internal && l.state == 2);
    sendCommand(refuse ? compose_->disconnectOther(own_) : compose_->disconnect(own_));
    if (mode_ == ModeNone && l.user == own_ && l.outgoing && l.state == 2) {
        autoState_ = 1;
        offerState_ = 2;
        emit autoOffer(activityContact_, activityIndex_, true);
    } else if (autoState_ == 1) {
        autoState_ = 0;
    }
}

void ConnectionManager::setPending(int kind, int callId, const QString& number, int ms) {
    // There is one slot: a new request replaces one still waiting. The kinds are 1 pick up, 2
    // park, 3 unpark and 4 transfer, and checkPending carries out their second step.
    pending_ = {kind, callId, number, clock_.elapsed() + ms};
}

void ConnectionManager::pickUp(int callId) {
    // Tried in this order: a call ringing here is answered, an own leg in state 4 is switched to,
    // and a call ringing at another extension is fetched.
    if (isRinging(callId)) {
        sendCommand(compose_->connectCall(own_));
        return;
    }
    for (const Connection& c : ownHeld())
        if (c.callId == callId) {
            sendCommand(compose_->switchTo(c));
            return;
        }
    F elsewhere(F::UserNe | F::OutgoingEq | F::CallIdEq | F::StateIn);
    elsewhere.pattern.user = own_;
    elsewhere.pattern.callId = callId;
    const ConnectionList ringing = list_.select(elsewhere.states({2}));
    if (ringing.isEmpty()) return;
    // Fetching takes two steps: the line is picked up now, and once an own leg is in state 7
    // checkPending sends the procedure with the extension that was ringing.
    sendCommand(compose_->pickUp(own_));
    setPending(1, callId, ringing.first().user, iv_.pendingPickUp);
}

void ConnectionManager::parkCall() {
    if (!canParkCall()) return;
    sendCommand(compose_->park(own_));
    // The hang-up that ends parking waits until an own leg is reported in state 8.
    setPending(2, 0, QString(), iv_.pendingPark);
}

void ConnectionManager::unparkCall() {
    if (!canUnparkCall()) return;
    sendCommand(compose_->pickUp(own_));
    setPending(3, 0, QString(), iv_.pendingUnpark);
}

void ConnectionManager::startConference() {
    if (canStartConference() && !isInConference()) sendCommand(compose_->conference(own_));
}

void ConnectionManager::endConference() { hangUpRule(); }

void ConnectionManager::switchToCall(int callId) {
    for (const Connection& c : list_)
        if (c.user == own_ && c.callId == callId) {
            // compose_ can return an empty pair for a leg, and then nothing is sent.
            const QStringList pair = compose_->switchTo(c);
            if (!pair.isEmpty()) sendCommand(pair);
            return;
        }
}

void ConnectionManager::connectRingingCall() {
    if (!list_.select(own({2})).isEmpty()) sendCommand(compose_->connectCall(own_));
}

void ConnectionManager::transfer(const QString& number) {
    setPending(4, 0, number, iv_.pendingTransfer);
    // Both legs may already be in place, so the transfer is tried at once. Otherwise it waits for
    // a later list until the deadline.
    checkPending();
}

void ConnectionManager::keypad(const QString& digits) { sendCommand(compose_->keypad(own_, digits)); }

void ConnectionManager::checkPending() {
    if (pending_.kind == 0) return;
    // A request past its deadline is dropped without sending anything, so a late list cannot set
    // off a step the user asked for long ago.
    if (clock_.elapsed() > pending_.deadline) {
        pending_ = Pending();
        return;
    }
    bool acted = false;
    switch (pending_.kind) {
    case 1:
        if (!list_.select(own({7})).isEmpty()) {
            sendCommand(compose_->procedure21084(own_, pending_.number));
            acted = true;
        }
        break;
    case 2:
        // Cleared before disconnectCall, so that nothing reached from there finds the park step
        // still waiting.
        if (!list_.select(own({8})).isEmpty()) {
            pending_ = Pending();
            disconnectCall(0);
            return;
        }
        break;
    case 3:
        // This kind waits for no particular leg: the next list that comes in before the deadline
        // triggers it.
        sendCommand(compose_->procedure21044(own_));
        acted = true;
        break;
    case 4:
        if (canTransfer(pending_.number)) {
            const ConnectionList held = ownHeld();
            if (!held.isEmpty()) sendCommand(compose_->procedure21080(held.first()));
            acted = true;
        }
        break;
    default: break;
    }
    if (acted) pending_ = Pending();
}

// ---- new lists ---------------------------------------------------------------

void ConnectionManager::new_list_received(const ConnectionList& list) {
    // list_ has to be replaced first, because checkPending and the queries below read it.
    list_ = list;
    checkPending();
    if (!list_.select(own({1, 2, 3, 7})).isEmpty()) dialLock_ = false;
    const ConnectionList current = list_.select(own({2, 1}));
    if (!current.isEmpty()) {
        activity_ = current.first();
        setActivityObject();
    }
    emit activity(!list_.select(own({1, 2, 4, 5})).isEmpty());

    bool skipToDuration = false;
    if (mode_ == ModeStaple && stapleIndex_ >= 0 && stapleIndex_ < staple_.size()) {
        const QString number = staple_[stapleIndex_].number;
        // The ring timer starts at the first list that shows the number in state 2; isActive keeps
        // later lists from prolonging it. An entry with rings 0 gets 5 units of iv_.stapleRing.
        if (!ownLegsFor(number, {2}).isEmpty() && !stapleRing_.isActive())
            stapleRing_.start((staple_[stapleIndex_].rings > 0 ? staple_[stapleIndex_].rings : 5) * iv_.stapleRing);
        // State 1 ends the run because the number was reached. State 3 hangs up and lets
        // stapleDelay go on to the next number after a pause.
        if (!ownLegsFor(number, {1}).isEmpty()) {
            stapleStop();
        } else if (!ownLegsFor(number, {3}).isEmpty()) {
            hangUpRule();
            stapleDelay_.start(iv_.stapleDelay);
        }
    } else if (mode_ == ModeAuto) {
        // A state 7 leg ends the run with flag false, but not while lastCommand_ runs, as it may
        // still stem from the command just sent.
        if (!lastCommand_.isActive() && !ownLegsFor(autoNumber_, {7}).isEmpty()) {
            autoStop(false);
            skipToDuration = true;
        } else if (!ownLegsFor(autoNumber_, {3}).isEmpty()) {
            // The failed call is cleared away first, then autoDelay restarts the countdown that
            // was left standing after the dial.
            ringingMark_ = false;
            endFailedCall();
            autoDelay();
        } else if (!ownLegsFor(autoNumber_, {2}).isEmpty()) {
            // With autoState_ 1 the run has reached its goal as soon as the number rings. With 2
            // it rings for rings_ units of iv_.autoRing, and ringingMark_ allows that timer once
            // per call.
            if (autoState_ == 1) {
                autoStop(true);
            } else if (autoState_ == 2 && !autoRing_.isActive() && !ringingMark_) {
                ringingMark_ = true;
                autoRing_.start(rings_ * iv_.autoRing);
            }
        } else if (!ownLegsFor(autoNumber_, {1}).isEmpty()) {
            autoStop(true);
        }
    } else if (mode_ == ModeNone) {
        for (const Connection& c : list_) {
            // Outside a run, an own outgoing leg that ended with another cause than 0, 22 or 49
            // brings the offer to dial automatically, unless its user is connected on another leg.
            if (!c.outgoing || c.state != 3 || c.cause == 0 || c.cause == 22 || c.cause == 49) continue;
            F talking(F::UserEq | F::StateIn);
            talking.pattern.user = c.user;
            if (list_.count(talking.states({1})) > 0) continue;
            if (c.user == own_) {
                offerState_ = 1;
                emit autoOffer(activityContact_, activityIndex_, false);
                endFailedCall();
                break;
            }
        }
        if (stapleIndex_ >= 0 && dialIndex_ >= 0 && dialIndex_ < dialContact_.communications.size()) {
            const QString number = dialContact_.communications[dialIndex_].number;
            if (!ownLegsFor(number, {1}).isEmpty()) autoState_ = 3;
            else if (autoState_ == 3 && !ownLegsFor(number, {3}).isEmpty()) autoState_ = 0;
        }
    }
    (void)skipToDuration;
    // Started once, so a second call does not disturb the count; addSecondToConnectionDuration
    // stops it when the last active leg is gone.
    if (!ownActive().isEmpty() && !duration_.isActive()) duration_.start(iv_.duration);
    emit update();
}

void ConnectionManager::endFailedCall() {
    // The disconnect command names no call, so with a held leg nothing is sent, in order not to
    // hit the held call.
    if (!ownHeld().isEmpty()) return;
    const qint64 now = clock_.elapsed();
    for (const Connection& c : list_.select(own({3}))) {
        if (c.cause == 22) continue;
        auto it = dialled_.constFind(c.peerNumber(true));
        // Only a leg to a number dialled from here within iv_.dialledKept is cleared. The age is
        // checked again because the sweep runs at intervals and may not have removed an old entry
        // yet.
        if (it != dialled_.cend() && now - *it <= iv_.dialledKept) {
            sendCommand(compose_->disconnect(own_));
            return;
        }
    }
}

void ConnectionManager::removeDialedByClientNumbers() {
    const qint64 now = clock_.elapsed();
    for (auto it = dialled_.begin(); it != dialled_.end();) {
        // erase returns the next entry, so the iterator is moved on only when nothing was removed.
        if (now - *it > iv_.dialledKept) it = dialled_.erase(it);
        else ++it;
    }
}

void ConnectionManager::addSecondToConnectionDuration() {
    // With no active leg the counters go back to zero and one last signal with false is sent. The
    // time is a count of ticks and is not reckoned from the start of the call.
    if (ownActive().isEmpty()) {
        seconds_ = minutes_ = hours_ = 0;
        duration_.stop();
        emit connectionDuration(false, 0, 0, 0);
        return;
    }
    // Seconds carry into minutes and minutes into hours: after 0:59:59 the next tick gives
    // 1:00:00.
    if (++seconds_ == 60) {
        seconds_ = 0;
        if (++minutes_ == 60) {
            minutes_ = 0;
            ++hours_;
        }
    }
    emit connectionDuration(true, seconds_, minutes_, hours_);
}

void ConnectionManager::setActivityObject() {
    // The contact found for the peer replaces what dial announced; dialContact_ stays as it was,
    // as the dialling runs still need it.
    activityContact_ = ContactObject::forNumber(activity_.peerNumber(false), activity_.internal);
    activityIndex_ = 0;
    emit newActivityCo(activityContact_, activityIndex_);
}

// ---- staple dialling ---------------------------------------------------------

void ConnectionManager::stapleDial() {
    while (stapleIndex_ >= 0 && stapleIndex_ < staple_.size()) {
        const ContactObject::Communication& c = staple_[stapleIndex_];
        // Skips numbers with powerdial 0 and those that already have an own leg. With the sorted
        // values 0, 0, 1 the run starts at index 2. One number is dialled per call; the next comes
        // through stapleDelay.
        if (c.powerdial == 0 || !ownLegsFor(c.number, {1, 2, 3, 4, 5}).isEmpty()) {
            ++stapleIndex_;
            continue;
        }
        // stapleIndex_ counts in the sorted list, so redial and stapleState get a contact whose
        // numbers are in that same order.
        ContactObject ordered = dialContact_;
        ordered.communications = staple_;
        addRedial(ordered, stapleIndex_);
        sendDial(dialExtension_, dialContact_.internal ? c.number : services_.dialNumber(c.number));
        emit tryToDial();
        dialLock_ = true;
        lockTimer_.start(iv_.dialLock);
        emit stapleState(ordered, stapleIndex_);
        return;
    }
    stapleIndex_ = -2;
    mode_ = ModeNone;
    emit stapleFinished();
}

void ConnectionManager::stapleTimeout() {
    hangUpRule();
    stapleDelay_.start(iv_.stapleDelay);
}

void ConnectionManager::stapleNext() { stapleTimeout(); }

void ConnectionManager::stapleDelay() {
    // stapleNext can start the delay outside a run, so the mode is checked before anything is
    // dialled.
    if (mode_ != ModeStaple) return;
    ++stapleIndex_;
    // The old ring timer must be off before the next dial, or new_list_received would not start a
    // fresh one for the new number.
    stapleRing_.stop();
    stapleDial();
}

void ConnectionManager::stapleStop() {
    stapleRing_.stop();
    stapleDelay_.stop();
    mode_ = ModeNone;
    emit stapleFinished();
}

// ---- auto dialling -----------------------------------------------------------

void ConnectionManager::autoStart(const QString& number, const ContactObject& contact, int index, int tryCount,
                                  int interval, int rings) {
    // Saved first, because autoStop clears both offerState_ and autoState_. An offer of 1 or 2
    // becomes the autoState_ that decides how ringing is handled.
    const int offer = offerState_;
    if (mode_ == ModeStaple) stapleStop();
    if (mode_ == ModeAuto) autoStop(true);
    if (offer == 1 || offer == 2) autoState_ = offer;
    dialContact_ = contact;
    dialIndex_ = index;
    autoNumber_ = number;
    interval_ = std::max(interval, 1);
    // One more than the interval, because the autoDelay call below takes one off at once: an
    // interval of 30 starts at 31 and is first shown as 30.
    countdown_ = interval_ + 1;
    triesMade_ = 0;
    tryCount_ = tryCount;
    rings_ = rings;
    ringingMark_ = false;
    mode_ = ModeAuto;
    autoDelay();
}

void ConnectionManager::autoSetInterval(int seconds) {
    interval_ = std::max(seconds, 1);
    countdown_ = interval_ + 1;
}

void ConnectionManager::autoDelay() {
    if (mode_ != ModeAuto) return;
    --countdown_;
    emit autoState(dialContact_, dialIndex_, triesMade_, countdown_);
    // Each tick counts down and the dial comes at 0. The try limit is looked at during the
    // countdown: with tryCount_ 2 and an interval of 3, the countdown after the second failed call
    // ends the run at its first step.
    if (countdown_ != 0) {
        if (triesMade_ >= tryCount_) autoStop(true);
        else autoTick_.start(iv_.autoTick);
        return;
    }
    sendDial(own_, dialContact_.internal ? autoNumber_ : services_.dialNumber(autoNumber_));
    ++triesMade_;
    // No tick is started after dialling. The countdown stands still until new_list_received sees
    // the call end in state 3 and calls autoDelay again.
    countdown_ = interval_;
}

// flag is false only when new_list_received found the number in state 7; the other callers pass
// true. The mode is cleared before the signal, so slots already see the run as ended.
void ConnectionManager::autoStop(bool flag) {
    autoTick_.stop();
    autoRing_.stop();
    mode_ = ModeNone;
    emit autoFinished(flag);
    autoState_ = 0;
    offerState_ = 0;
}

// Only hangs up: the run itself goes on when a list reports the leg in state 3.
void ConnectionManager::autoConnectTimerTimeout() { hangUpRule(); }

// ---- queries -----------------------------------------------------------------

ConnectionFilter ConnectionManager::own(std::initializer_list<int> states) const {
    F f(F::UserEq | F::StateIn);
    f.pattern.user = own_;
    f.states(states);
    return f;
}

ConnectionList ConnectionManager::ownLegsFor(const QString& number, std::initializer_list<int> states) const {
    const QString want = peerForm(number);
    ConnectionList out;
    const QList<int> st(states);
    for (const Connection& c : list_) {
        if (c.user != own_ || !st.contains(c.state)) continue;
        // An empty number matches any peer, so the result is then all own legs in the given
        // states.
        if (!want.isEmpty() && !services_.numberMatches(want, c.peerNumber(true))) continue;
        out.append(c);
    }
    return out;
}

ConnectionList ConnectionManager::activeConnectionsOf(const QString& user, const QString& peer, bool any) const {
    bool peerSeen = false;
    // The peer is looked for in the whole list, not just among the user's legs. States 1, 2, 4, 5
    // and 6 count in any case; state 7 counts only if that peer appears nowhere and either any is
    // set or the peer is the user itself.
    for (const Connection& c : list_) peerSeen = peerSeen || c.peerNumber(false) == peer;
    ConnectionList out;
    for (const Connection& c : list_) {
        if (c.user != user) continue;
        const bool always = c.state == 1 || c.state == 2 || c.state == 4 || c.state == 5 || c.state == 6;
        const bool ended = c.state == 7 && !peerSeen && (any || peer == user);
        if (always || ended) out.append(c);
    }
    return out;
}

ConnectionList ConnectionManager::ownActive() const { return list_.select(own({1, 4, 5})); }

ConnectionList ConnectionManager::ringingConnections() const { return list_.select(F(F::StateIn).states({2})); }
ConnectionList ConnectionManager::connectedConnections() const { return list_.select(F(F::StateIn).states({1})); }
ConnectionList ConnectionManager::disconnectedConnections() const { return list_.select(F(F::StateIn).states({3})); }

std::function<bool(const QString&, const QString&)> ConnectionManager::numberMatch() const {
    // The returned function keeps a pointer to services_, so it must not be used after the manager
    // is gone.
    const ClientServices* s = &services_;
    return [s](const QString& a, const QString& b) { return s->numberMatches(a, b); };
}

bool ConnectionManager::isAlertedByInternalCall(const QString& peer) const {
    F f(F::InternalEq | F::OutgoingEq | F::PeerMatch | F::StateIn);
    f.pattern.internal = f.pattern.outgoing = true;
    f.pattern.peer = peer;
    f.numberMatch = numberMatch();
    return list_.count(f.states({0, 2})) > 0;
}

bool ConnectionManager::isAlertedByExternalCall(const QString& user) const {
    F f(F::InternalEq | F::OutgoingEq | F::UserEq | F::StateIn);
    // internal and outgoing keep their default false in the pattern, which makes this filter pick
    // external incoming legs. Other queries here rely on the same defaults.
    f.pattern.user = user;
    return list_.count(f.states({0, 2})) > 0;
}

int ConnectionManager::connectionState(const QString& user, int callId) const {
    F f(F::UserEq | F::CallIdEq);
    f.pattern.user = user;
    f.pattern.callId = callId;
    const ConnectionList l = list_.select(f);
    // 0 is returned when there is no leg, but it is also a state that legs can have, so callers
    // cannot tell the two apart.
    return l.isEmpty() ? 0 : l.first().state;
}

int ConnectionManager::stateOf(const QString& user, const QString& peer) const {
    F f(F::UserEq | F::PeerMatch);
    f.pattern.user = user;
    f.pattern.peer = peer;
    f.numberMatch = numberMatch();
    const ConnectionList l = list_.select(f);
    return l.isEmpty() ? 0 : l.first().state;
}

int ConnectionManager::ringingCallIdAtOwnExtension() const {
    F f(F::UserEq | F::OutgoingEq | F::StateIn);
    f.pattern.user = own_;
    const ConnectionList l = list_.select(f.states({2}), true);
    return l.isEmpty() ? -1 : l.first().callId;
}

int ConnectionManager::ringingCallIdFrom(const QString& extension) const {
    if (extension == own_) return ringingCallIdAtOwnExtension();
    // CallIdNe compares with the pattern's default callId of -1, so legs without a call id are
    // left out.
    F f(F::UserEq | F::CallIdNe | F::OutgoingEq | F::StateIn);
    f.pattern.user = extension;
    const ConnectionList l = list_.select(f.states({2}));
    return l.isEmpty() ? -1 : l.first().callId;
}

int ConnectionManager::ringingElsewhereCallId() const {
    F f(F::UserNe | F::OutgoingEq | F::StateIn);
    f.pattern.user = own_;
    const ConnectionList l = list_.select(f.states({2}), true);
    return l.isEmpty() ? -1 : l.first().callId;
}

int ConnectionManager::pickUpCallId() const {
    const int id = ringingCallIdAtOwnExtension();
    // A call ringing at the own extension comes before one ringing elsewhere; -1 means that
    // neither exists.
    return id != -1 ? id : ringingElsewhereCallId();
}

bool ConnectionManager::sameExtension(const QString& a, const QString& b) {
    return (a.startsWith('#') ? a.mid(1) : a) == (b.startsWith('#') ? b.mid(1) : b);
}

bool ConnectionManager::isRinging(int callId) const {
    // A callId of 0 leaves the call filter out, so the question becomes whether anything rings at
    // own_.
    F f(F::UserEq | F::OutgoingEq | F::StateIn | (callId ? F::CallIdEq : 0));
    f.pattern.user = own_;
    f.pattern.callId = callId;
    return list_.count(f.states({2})) > 0;
}

bool ConnectionManager::canHangUp(int callId) const {
    auto ownIn = [&](std::initializer_list<int> states, int call, bool other) {
        for (const Connection& c : list_)
            if (c.user == own_ && QList<int>(states).contains(c.state) &&
                (call == 0 || (other ? c.callId != call : c.callId == call)))
                return true;
        return false;
    };
    // A call in state 0, 1 or 2 can be ended at once. One in state 4 or 5 cannot while another own
    // call is in state 0 or 2. With callId 0, an own leg in state 7 is enough too.
    if (ownIn({0, 2, 1}, callId, false)) return true;
    if (callId != 0) {
        if (ownIn({0, 2}, callId, true)) return false;
        return ownIn({5, 4}, callId, false);
    }
    return ownIn({7}, 0, false);
}

bool ConnectionManager::canPickUp(int callId) const {
    F f(F::OutgoingEq | F::CallIdEq | F::StateIn);
    // There is no user filter, so a call ringing at any extension in the list counts.
    f.pattern.callId = callId;
    return list_.count(f.states({2, 0})) > 0 || canSwitchToCall(callId);
}

bool ConnectionManager::canSwitchToCall(int callId, bool force) const {
    F settingUp(F::UserEq | F::OutgoingEq | F::StateIn);
    settingUp.pattern.user = own_;
    settingUp.pattern.outgoing = true;
    // No switching while an own outgoing call is still being set up.
    if (list_.count(settingUp.states({0, 2})) > 0) return false;
    auto hasCall = [&](const ConnectionList& l) {
        return std::any_of(l.begin(), l.end(), [&](const Connection& c) { return c.callId == callId; });
    };
    // A held call needs a second own leg in state 1 or 4 to switch between, and state 5 needs at
    // least two legs. One held leg alone gives false, one held and one connected give true for the
    // held call; force drops both conditions.
    if (force || list_.count(own({4, 1})) > 1) {
        if (hasCall(ownHeld())) return true;
    }
    if (!force && list_.count(own({5})) <= 1) return false;
    return hasCall(list_.select(own({5})));
}

bool ConnectionManager::canPickUpAny() const {
    F f(F::OutgoingEq | F::CallIdNe | F::StateIn);
    return list_.count(f.states({2, 0})) > 0;
}

bool ConnectionManager::canSwitchToPeer(const QString& peer) const {
    F settingUp(F::UserEq | F::OutgoingEq | F::StateIn);
    settingUp.pattern.user = own_;
    settingUp.pattern.outgoing = true;
    if (list_.count(settingUp.states({0, 2})) > 0) return false;
    // An empty peer accepts any leg. A given one is compared with the raw peer text, so a leading
    // "#" counts.
    for (int state : {4, 5})
        for (const Connection& c : list_.select(own({state})))
            if (peer.isEmpty() || c.peer == peer) return true;
    return false;
}

bool ConnectionManager::canParkCall() const {
    if (!services_.hasFnp()) return false;
    F f(F::UserEq | F::InternalEq | F::StateIn);
    f.pattern.user = own_;
    // internal stays false in the pattern, so only an external call in state 1 can be parked.
    return list_.count(f.states({1})) > 0;
}

ConnectionList ConnectionManager::parkedConnections() const { return list_.select(F(F::StateIn).states({8})); }

ConnectionList ConnectionManager::ownNotEnded() const {
    F f(F::UserEq | F::StateNotIn);
    f.pattern.user = own_;
    return list_.select(f.states({7, 3}));
}

ConnectionList ConnectionManager::ownHeld() const { return list_.select(own({4})); }

bool ConnectionManager::canStartConference() const { return services_.hasFnp() && list_.count(own({1, 4})) > 1; }

ConnectionList ConnectionManager::conferenceConnections(const QString& user) const {
    F f(F::UserEq | F::StateIn);
    f.pattern.user = user.isEmpty() ? own_ : user;
    return list_.select(f.states({5}));
}

bool ConnectionManager::moreThanOneOwnCall() const { return list_.count(own({4, 1})) > 1; }

bool ConnectionManager::canTransfer(const QString& number) const {
    const ConnectionList talking = list_.select(own({2, 1}));
    if (talking.isEmpty() || ownHeld().isEmpty()) return false;
    // Without a number, the first own leg in state 2 or 1 names the target, so any such leg will
    // do as long as another one is held. With a number, one of those legs must match it.
    const QString want = number.isEmpty() ? talking.first().peerNumber(true) : peerForm(number);
    for (const Connection& c : talking)
        if (services_.numberMatches(want, c.peerNumber(true))) return true;
    return false;
}

ConnectionList ConnectionManager::openLegsOfCall(int callId) const {
    F f(F::CallIdEq | F::StateNotIn);
    f.pattern.callId = callId;
    return list_.select(f.states({0, 3, 7, 8, 11}));
}

QStringList ConnectionManager::ownRingingOrConnectedPeers() const { return list_.select(own({2, 1})).peers(); }
