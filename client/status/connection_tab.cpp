/*
 * Keeps the call page of one extension in step with the ConnectionManager and turns its buttons
 * into manager calls or signals. The ConnectionTab constructor builds the actions, boxes, menus
 * and status line and then connects the manager's signals to them. A manager update makes
 * DialInfoField work out its text at once, while the buttons are read again after a short delay.
 * An offer to dial again runs through autoOffer, startAutoDial, autoState and autoFinished, which
 * share the stored contact, its index and the aborted flag. The dialling values come from the
 * settings at the start and are written back when a spin box changes.
 */
#include "client/status/connection_tab.h"

#include "client/baselib/action.h"
#include "client/baselib/object_cache.h"
#include "client/baselib/translator.h"
#include "client/link/connection_manager.h"
#include "client/link/global_objects.h"
#include "client/link/repeat_menu.h"
#include "client/organiser/reminder_manager.h"
#include "client/status/connection_viewer.h"
#include "client/status/status_settings.h"

#include <QApplication>
#include <QDebug>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

using status_settings::number;

// Without a manager the services fall back to ClientServices::none(), so the reference is bound in
// either case.
DialInfoField::DialInfoField(QWidget* parent, ConnectionManager* manager, const QString& own)
    : QLabel(parent), services_(manager ? manager->services() : ClientServices::none()), manager_(manager), own_(own) {
    // A label does not paint its own background by default; the white window colour set below
    // shows only with this on.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Goes through the slot so that the start and a later settings change read the extension from
    // the same key. The settings value replaces the one passed in.
    settingsChanged("preferences");
}

// Only the "preferences" group holds the extension, so other groups leave own_ alone. The fallback
// here is an empty text, while ConnectionTab falls back to "-".
void DialInfoField::settingsChanged(const QString& group) {
    if (group == "preferences") own_ = status_settings::text(services_.settings, "preferences", "client", "");
}

// Sets the state by hand, before the manager lists a connection. setLabelText keeps -2 for as long
// as it finds nothing better for the own extension.
void DialInfoField::tryToDial() {
    state_ = -2;
    setText(tr("try_to_build_connection"));
}

// Changes the text only and leaves state_ as it is, so the next setLabelText overwrites it.
void DialInfoField::showBuildingTo(const QString& number) { setText(tr("build_connection_to") + " " + number); }

void DialInfoField::setDialUp(const ContactObject& contact, int index) {
    showBuildingTo(contact.getComm(index).number);
}

// Works out the line afresh from the manager's lists on each update. The first group that yields a
// state wins: ringing (2), connected (1), conference (5), then ended (3 or 4). Only if none
// applies does a dial attempt (-2) survive; otherwise the state is 0 and the line is empty.
void DialInfoField::setLabelText() {
    parties_.clear();
    const ConnectionList ringing = manager_->ringingConnections();
    const ConnectionList connected = manager_->connectedConnections();
    const ConnectionList ended = manager_->disconnectedConnections();
    int state = 0;
    // There is no break, so with several ringing calls the last one in the list is shown.
    for (const Connection& c : ringing)
        if (c.user == own_) {
            state = 2;
            peer_ = c.peerNumber(true);
            user_ = c.user;
            outgoing_ = c.outgoing;
        }
    if (state == 0)
        for (const Connection& c : connected)
            if (c.user == own_) {
                state = 1;
                peer_ = c.peerNumber(true);
            }
    // Walks outward from the own extension. With own "21", a leg 21-22 and a leg 22-23, the first
    // round adds 22, the second skips 21 and adds 23, and the line ends in "22 -- 23".
    if (state == 0) {
        // Every party reachable through conference legs, each once.
        QStringList walk{own_};
        QStringList done;
        while (!walk.isEmpty()) {
            const QString who = walk.takeFirst();
            if (done.contains(who)) continue;
            done << who;
            for (const Connection& c : manager_->conferenceConnections(who)) {
                const QString p = c.peerNumber(true);
                // The own extension and parties already listed are left out, so each number enters
                // the walk once and legs that point back at each other cannot keep it going.
                if (p.isEmpty() || p == own_ || parties_.contains(p)) continue;
                parties_ << p;
                walk << p;
            }
        }
        if (!parties_.isEmpty()) state = 5;
    }
    // An ended call counts from either side, as user or as peer. The state is tested before the
    // loop and not in it, so with several ended calls the last match decides between 3 and 4.
    if (state == 0)
        for (const Connection& c : ended)
            if (c.user == own_ || c.peer == own_) {
                // Cause 23 is shown as "not reachable" with the peer's number; any other cause
                // gives the plain "disconnected" text without one.
                if (c.cause == 23) {
                    state = 4;
                    peer_ = c.peerNumber(true);
                } else {
                    state = 3;
                }
            }
    // Has to come after all the lists: a real connection replaces the attempt text, and an update
    // that brings nothing for this extension leaves it standing.
    if (state == 0 && state_ == -2) state = -2;
    state_ = state;
    switch (state_) {
    case 1: setText(tr("connected_with") + " " + peer_); break;
    case 2: setText(outgoing_ ? peer_ + " " + tr("calling") : user_ + " " + tr("is_called_by") + " " + peer_); break;
    case 3: setText(tr("disconnected")); break;
    case 4: setText(peer_ + " " + tr("not_reachable")); break;
    case 5: setText(tr("in_conference") + " " + parties_.join(" -- ")); break;
    case -2: setText(tr("try_to_build_connection")); break;
    default: setText(""); break;
    }
}

// Builds the page from top to bottom. The order matters: the actions come first because the button
// rows look them up by name, and the spin boxes get their values before their signals are
// connected.
ConnectionTab::ConnectionTab(QWidget* parent, ConnectionManager* manager)
    : QWidget(parent),
      services_(manager ? manager->services() : ClientServices::none()),
      manager_(manager),
      current_(1, "norvia"),
      autoContact_(1, "norvia") {
    setObjectName("ConnectionTab");
    own_ = status_settings::text(services_.settings, "preferences", "client", "-");
    tryCount_ = number(services_.settings, "autodial", "try_count", 5);
    rings_ = number(services_.settings, "autodial", "rings", 5);
    abortedInterval_ = number(services_.settings, "autodial", "dial_interval_aborted", 30);
    unreachableInterval_ = number(services_.settings, "autodial", "dial_interval_unreachable", 10);
    // Single shot, because an offer runs out once; showAutoDialOffer starts it again for the next
    // one.
    offerTimer_.setSingleShot(true);
    connect(&offerTimer_, &QTimer::timeout, this, &ConnectionTab::hideAutoDialOffer);

    struct Def {
        const char *name, *icon, *text, *tip, *key, *slot;
        bool enabled;
    };
    // Actions that need a call start disabled and wait for enableButtons or setContactObject.
    // "redial" has no slot because its button only opens the menu of numbers attached further
    // down.
    const Def defs[] = {
        {"redial", "0018", "repeat_dial", "tip_repeat_dial", "Alt+W", nullptr, true},
        {"hangup", "0021", "hangup", "tip_hangup", "Alt+F", SLOT(disconnectSlot()), false},
        {"note", "0003", "note", "tip_edit_note", "Alt+N", SLOT(openEdit()), false},
        {"reminder", "0010", "reminder", "tip_reminder", "Alt+V", SLOT(openReminderWindow()), true},
        {"pickup", "0020", "pickup", "tip_pickup", nullptr, SLOT(pickUp()), false},
        {"park", "0032", "park", "tip_parkcall", nullptr, SLOT(parkCurrentCall()), false},
        {"conference", "0036", "conference", "tip_conference", nullptr, SLOT(startOrEndConference()), false},
        {"auto_dial", "0024", "auto_dial", "tip_auto_dial", "Alt+T", SLOT(startAutoDial()), true},
        {"quit", "0021", "quit", "tip_quit", "Alt+E", SLOT(hideAutoDialOffer()), true},
    };
    // These three have no entry in the key column and get a bare letter instead. The others pass
    // their key through tr, so a translation can choose another shortcut.
    const QMap<QString, QString> plainKeys{{"pickup", "H"}, {"park", "P"}, {"conference", "K"}};
    for (const Def& d : defs) {
        const QKeySequence key(d.key ? tr(d.key) : plainKeys.value(d.name));
        auto* a =
            new QnvAction(this, tr(d.tip), qnvActionIcon(d.icon, 54), tr(d.text), d.slot ? this : nullptr, d.slot, key);
        a->setEnabled(d.enabled);
        actions_.insert(d.name, a);
    }

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(10, 10, 10, 10);
    top->setSpacing(10);
    auto* first = new QHBoxLayout;
    first->setSpacing(5);
    viewer_ = new ConnectionViewer(this, manager);
    first->addWidget(viewer_, 1);

    staple_ = new QGroupBox(tr("staple_dial"), this);
    staple_->setMinimumWidth(220);
    auto* sl = new QVBoxLayout(staple_);
    stapleList_ = new QListWidget(staple_);
    auto* next = new QPushButton("->", staple_);
    sl->addWidget(stapleList_);
    sl->addWidget(next);
    // The button goes straight to the manager; the list follows when the manager reports back
    // through stapleState.
    connect(next, &QPushButton::clicked, manager_, &ConnectionManager::stapleNext);
    staple_->hide();
    first->addWidget(staple_);

    offer_ = new QWidget(this);
    offer_->setMinimumWidth(200);
    auto* ol = new QVBoxLayout(offer_);
    offerLabel_ = new QLabel(offer_);
    offerLabel_->setTextFormat(Qt::RichText);
    offerLabel_->setFixedHeight(80);
    offerLabel_->setAlignment(Qt::AlignCenter);
    ol->addWidget(offerLabel_);
    // The offer's two buttons are views of the actions built above, so a click and the shortcut
    // lead to the same slot.
    for (const char* n : {"auto_dial", "quit"}) {
        QToolButton* b = actions_[n]->addToolButton(offer_);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        ol->addWidget(b);
    }
    offer_->hide();
    first->addWidget(offer_);

    auto_ = new QGroupBox(tr("auto_dial"), this);
    auto_->setMinimumWidth(220);
    auto* al = new QVBoxLayout(auto_);
    progress_ = new QLabel(auto_);
    autoNumberLabel_ = new QLabel(auto_);
    al->addWidget(progress_);
    al->addWidget(autoNumberLabel_);
    struct SpinDef {
        const char* key;
        int value, min, max, step;
        const char* suffix;
    };
    // The keys are also the names in the "autodial" settings group and in spins_. "try_count" has
    // no fixed suffix because its word changes between singular and plural; trySuffix sets it.
    const SpinDef spins[] = {
        {"try_count", tryCount_, 1, 10, 1, nullptr},
        {"rings", rings_, 1, 20, 1, "rings"},
        {"dial_interval_aborted", abortedInterval_, 30, 300, 30, "seconds"},
        {"dial_interval_unreachable", unreachableInterval_, 5, 60, 5, "seconds"},
    };
    for (const SpinDef& s : spins) {
        auto* box = new QSpinBox(auto_);
        // The range must be set before the value. A spin box starts with 0 to 99, so a stored
        // interval of 120 seconds would otherwise be cut to 99.
        box->setRange(s.min, s.max);
        box->setSingleStep(s.step);
        box->setValue(s.value);
        if (s.suffix) box->setSuffix(" " + tr(s.suffix));
        spins_.insert(s.key, box);
        al->addWidget(box);
    }
    trySuffix(tryCount_);
    // Connected only after the start values are in place; earlier, building the boxes would
    // already write settings and call the manager's autoSetInterval.
    connect(spins_["try_count"], &QSpinBox::valueChanged, this, &ConnectionTab::setTryCount);
    connect(spins_["rings"], &QSpinBox::valueChanged, this, &ConnectionTab::setRings);
    connect(spins_["dial_interval_aborted"], &QSpinBox::valueChanged, this, &ConnectionTab::setAbortedInterval);
    connect(spins_["dial_interval_unreachable"], &QSpinBox::valueChanged, this, &ConnectionTab::setUnreachableInterval);
    auto* cancel = new QPushButton(tr("cancel"), auto_);
    al->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] {
        auto_->hide();
        manager_->autoStop();
    });
    auto_->hide();
    first->addWidget(auto_);
    top->addLayout(first, 1);

    info_ = new DialInfoField(this, manager, own_);
    top->addWidget(info_);

    auto* buttons = new QHBoxLayout;
    auto* redialMenu = new RepeatMenu(manager, this);
    // The menu's choice is passed on as this tab's own reDial signal; the tab does not dial
    // itself.
    connect(redialMenu, &RepeatMenu::reDial, this, &ConnectionTab::repeat);
    redialMenu_ = redialMenu;
    QToolButton* redial = actions_["redial"]->addToolButton(this);
    redial->setMenu(redialMenu_);
    // The whole button opens the menu, which fits an action without a slot.
    redial->setPopupMode(QToolButton::InstantPopup);
    // Built once and kept detached; enableButtons hangs it on the hang-up button only while a
    // transfer is possible.
    hangupMenu_ = new QMenu(this);
    hangupMenu_->addAction(tr("hangup"), this, &ConnectionTab::disconnectSlot);
    hangupMenu_->addAction(tr("transfer"), this, &ConnectionTab::transfer);
    buttons->addWidget(redial);
    // The call buttons name their action under the picture, so that hanging
    // up, picking up and parking are told apart at a glance.
    redial->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    for (const char* n : {"hangup", "pickup", "conference", "park", "reminder", "note"}) {
        QToolButton* b = actions_[n]->addToolButton(this);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    top->addLayout(buttons);
    for (QnvAction* a : std::as_const(actions_)) a->addAccel();

    connect(manager_, &ConnectionManager::stapleState, this, &ConnectionTab::stapleState);
    connect(manager_, &ConnectionManager::stapleFinished, this, &ConnectionTab::stapleFinished);
    connect(manager_, &ConnectionManager::autoOffer, this, &ConnectionTab::autoOffer);
    connect(manager_, &ConnectionManager::autoState, this, &ConnectionTab::autoState);
    connect(manager_, &ConnectionManager::autoFinished, this, &ConnectionTab::autoFinished);
    connect(manager_, &ConnectionManager::newActivityCo, this, &ConnectionTab::setContactObject);
    connect(manager_, &ConnectionManager::number_locked, this, &ConnectionTab::numberLocked);
    connect(manager_, &ConnectionManager::update, this, &ConnectionTab::update);
    // The viewer's signal takes the path that may ask first, unlike the hang-up button, which goes
    // to disconnectSlot directly.
    connect(viewer_, &ConnectionViewer::disconnect, this, &ConnectionTab::disconnectWithEsc);
    connect(manager_, &ConnectionManager::update, viewer_, &ConnectionViewer::paint_screen);
    // The status line listens to three signals: the attempt, the number being dialled and the
    // general update. Only the update looks at the connection lists.
    connect(manager_, &ConnectionManager::tryToDial, info_, &DialInfoField::tryToDial);
    connect(manager_, &ConnectionManager::update, info_, &DialInfoField::setLabelText);
    connect(manager_, &ConnectionManager::dialUp, info_, &DialInfoField::setDialUp);
    if (services_.cache) connect(services_.cache, &QnvObjectCache::update, viewer_, &ConnectionViewer::paint_screen);
    // The tab, the viewer and the status line each keep their own copy of the extension, so each
    // has to hear of a change. The signal is overloaded, and qOverload picks the form with the
    // group name.
    if (QnvSettingsManager* s = services_.settings) {
        connect(s, qOverload<const QString&>(&QnvSettingsManager::settingsChanged), this,
                &ConnectionTab::settingsChanged);
        connect(s, qOverload<const QString&>(&QnvSettingsManager::settingsChanged), viewer_,
                &ConnectionViewer::settings_changed);
        connect(s, qOverload<const QString&>(&QnvSettingsManager::settingsChanged), info_,
                &DialInfoField::settingsChanged);
    }
}

ConnectionTab::~ConnectionTab() = default;

// An unknown name gives null. value() is used because operator[] would insert an empty entry.
QnvAction* ConnectionTab::action(const QString& name) const { return actions_.value(name); }

QSpinBox* ConnectionTab::spin(const QString& key) const { return spins_.value(key); }

// Remembers whom the note and reminder buttons are about. A negative index becomes 0, so -1
// selects the first entry. Notes are not offered for internal contacts.
void ConnectionTab::setContactObject(const ContactObject& contact, int index) {
    current_ = contact;
    currentIndex_ = std::max(0, index);
    actions_["note"]->setEnabled(!contact.internal);
}

// Kept apart from current_, so that a new activity arriving during an automatic dial does not
// change who is dialled or who ends up in the reminder.
void ConnectionTab::setContactObjectForAutoDial(const ContactObject& contact, int index) {
    autoContact_ = contact;
    autoIndex_ = std::max(0, index);
}

// Reads the buttons again 100 ms later. Each call sets off its own timer, so a burst of updates
// runs enableButtons that many times; it therefore has to give the same result when repeated.
void ConnectionTab::update() { QTimer::singleShot(kButtonDelayMs, this, &ConnectionTab::enableButtons); }

void ConnectionTab::settingsChanged(const QString& group) {
    if (group == "preferences") own_ = status_settings::text(services_.settings, "preferences", "client", "-");
    QTimer::singleShot(kButtonDelayMs, this, &ConnectionTab::enableButtons);
}

// Derives every call button from the manager's present answers and keeps no state of its own, so
// it can run at any time and any number of times.
void ConnectionTab::enableButtons() {
    QnvAction* conf = actions_["conference"];
    // One button starts and ends the conference, so it is enabled in both cases.
    // startOrEndConference makes the same test to decide which of the two it does.
    conf->setEnabled(manager_->canStartConference() || manager_->isInConference());
    conf->setIconSet(qnvActionIcon(manager_->isInConference() ? "0037" : "0036", 54));
    QnvAction* hang = actions_["hangup"];
    if (manager_->canHangUp(0)) {
        hang->setEnabled(true);
        // The menu arrow appears only when there is a transfer to offer; otherwise the menu is
        // taken off and the button just hangs up.
        if (QToolButton* b = hang->toolButton()) {
            if (manager_->canTransfer(QString())) {
                b->setMenu(hangupMenu_);
                b->setPopupMode(QToolButton::MenuButtonPopup);
            } else {
                b->setMenu(nullptr);
            }
        }
    } else {
        hang->setEnabled(false);
    }
    hang->setText(manager_->isRinging(0) ? tr("reject") : tr("hangup"));
    actions_["pickup"]->setEnabled(manager_->canPickUpAny());
    QnvAction* park = actions_["park"];
    if (manager_->canParkCall() || manager_->canUnparkCall()) {
        park->setEnabled(true);
        // Where both parking and unparking are possible, parking wins. parkCurrentCall tests in
        // the same order, and the two must agree or the label would name the wrong action.
        const bool canPark = manager_->canParkCall();
        park->setIconSet(qnvActionIcon(canPark ? "0033" : "0032", 54));
        park->setText(canPark ? tr("park") : tr("unpark"));
    } else {
        park->setEnabled(false);
    }
}

// An index of -2 leaves the line untouched. The text uses realnumber, whereas
// DialInfoField::setDialUp shows number.
void ConnectionTab::buildConnection(const ContactObject& contact, int index) {
    if (index != -2) info_->showBuildingTo(contact.getComm(index).realnumber);
}

void ConnectionTab::repeat(const ContactObject& contact, int index) { emit reDial(contact, index); }

void ConnectionTab::numberLocked(const QString& number) {
    QMessageBox box(QMessageBox::Warning, tr("locked_number"), QString("%1 %2").arg(number, tr("number_is_locked")),
                    QMessageBox::NoButton, this);
    box.addButton(tr("ok"), QMessageBox::AcceptRole);
    // Must come before exec(), which does not return until the box is answered.
    emit boxShown(&box);
    box.exec();
}

void ConnectionTab::initCallBack() { hideAutoDialOffer(); }

// Emits the request and leaves the hanging up to whoever is connected. The buttons are read again
// 100 ms later rather than at once, since the state may not have changed when the signal returns.
void ConnectionTab::disconnectSlot() {
    emit disconnect();
    QTimer::singleShot(kButtonDelayMs, this, &ConnectionTab::enableButtons);
}

// Asks only when there is a call to hang up and "conf_disconnect" is not 0; the default of 0 means
// no question. Every answer but Yes keeps the call. With nothing to hang up it skips the question
// and still emits the signal.
void ConnectionTab::disconnectWithEsc() {
    if (manager_->canHangUp(0) && number(services_.settings, "preferences", "conf_disconnect", 0) != 0) {
        QMessageBox box(QMessageBox::Question, window()->windowTitle(), tr("conf_disconnect"),
                        QMessageBox::Yes | QMessageBox::No, this);
        emit boxShown(&box);
        if (box.exec() != QMessageBox::Yes) return;
    }
    disconnectSlot();
}

void ConnectionTab::pickUp() { manager_->pickUp(manager_->pickUpCallId()); }

void ConnectionTab::parkCurrentCall() {
    if (manager_->canParkCall()) manager_->parkCall();
    else manager_->unparkCall();
}

void ConnectionTab::startOrEndConference() {
    if (manager_->isInConference()) manager_->endConference();
    else manager_->startConference();
}

void ConnectionTab::transfer() { manager_->transfer(QString()); }

// Rebuilds the list each time from the phone and mobile entries that are marked for power
// dialling.
void ConnectionTab::stapleState(const ContactObject& contact, int index) {
    staple_->show();
    stapleList_->clear();
    for (int i = 0; i < contact.communications.size(); ++i) {
        const ContactObject::Communication& c = contact.communications[i];
        if ((c.type != "fon" && c.type != "mobile") || c.powerdial == 0) continue;
        stapleList_->addItem(c.number);
        // The index counts all communications, not the rows shown. With fax, phone and mobile and
        // index 2, the fax is skipped and the mobile lands in row 1, so the row is taken from the
        // list's count.
        if (i == index) stapleList_->setCurrentRow(stapleList_->count() - 1);
    }
}

void ConnectionTab::stapleFinished() { staple_->hide(); }

// Stores the contact and the reason before anything else, because startAutoDial and autoFinished
// use them later, even when no offer is shown.
void ConnectionTab::autoOffer(const ContactObject& contact, int index, bool aborted) {
    qDebug() << "AUTO OFFER";
    aborted_ = aborted;
    setContactObjectForAutoDial(contact, index);
    // isHidden() tells whether the box itself was hidden, so the test also holds while the whole
    // tab is out of view.
    if (!auto_->isHidden()) return;  // an automatic dial runs
    // The label shows rich text, so a name containing "<" or "&" has to be escaped or it would be
    // read as markup.
    const QString name =
        GlobalObjects::joinName(contact.name, contact.firstname, contact.company).trimmed().toHtmlEscaped();
    if (aborted)
        offerLabel_->setText(
            QString("<table><tr><td rowspan=2 align=center width=200>%1<b> %2</b><br>%3</td></tr></table>")
                .arg(tr("call_for"), name, tr("was_aborted")));
    else
        offerLabel_->setText(QString("<table><tr><td rowspan=1 align=center width=200><b>%1 </b>%2</td></tr></table>")
                                 .arg(name, tr("is_unreachable")));
    showAutoDialOffer();
}

// Starting a running timer sets it back, so a second offer gets the full ten seconds.
void ConnectionTab::showAutoDialOffer() {
    offer_->show();
    offerTimer_.start(kOfferMs);
}

// Serves the timer, the "quit" action and the starting or ending of an automatic dial. Stopping
// the timer keeps an old deadline from closing a later offer.
void ConnectionTab::hideAutoDialOffer() {
    offerTimer_.stop();
    offer_->hide();
}

// Uses what autoOffer stored: an aborted call waits abortedInterval_ (30 seconds by default), an
// unreachable one unreachableInterval_ (10 by default). Only the matching interval box is shown,
// and the rings box only for an aborted call. The surrounding box appears when the manager reports
// through autoState.
void ConnectionTab::startAutoDial() {
    hideAutoDialOffer();
    QSpinBox* ab = spins_["dial_interval_aborted"];
    QSpinBox* un = spins_["dial_interval_unreachable"];
    if (aborted_) {
        ab->setValue(abortedInterval_);
        spins_["rings"]->show();
        ab->show();
        un->hide();
    } else {
        un->setValue(unreachableInterval_);
        spins_["rings"]->hide();
        ab->hide();
        un->show();
    }
    manager_->autoStart(own_, autoContact_, autoIndex_, tryCount_, aborted_ ? abortedInterval_ : unreachableInterval_,
                        rings_);
}

// Saves the value and passes it to the manager at once, whereas this class hands over tries and
// rings only with autoStart.
void ConnectionTab::setAbortedInterval(int v) {
    abortedInterval_ = v;
    if (services_.settings) services_.settings->writeInt("autodial", "dial_interval_aborted", v);
    manager_->autoSetInterval(v);
}

void ConnectionTab::setUnreachableInterval(int v) {
    unreachableInterval_ = v;
    if (services_.settings) services_.settings->writeInt("autodial", "dial_interval_unreachable", v);
    manager_->autoSetInterval(v);
}

// Needs the "try_count" box in spins_, so it can be called only after the boxes are made. A value
// of 1 gives "trial", others "trials".
void ConnectionTab::trySuffix(int v) { spins_["try_count"]->setSuffix(" " + (v == 1 ? tr("trial") : tr("trials"))); }

void ConnectionTab::setTryCount(int v) {
    tryCount_ = v;
    if (services_.settings) services_.settings->writeInt("autodial", "try_count", v);
    trySuffix(v);
}

void ConnectionTab::setRings(int v) {
    rings_ = v;
    if (services_.settings) services_.settings->writeInt("autodial", "rings", v);
}

// Hands out current_ itself by reference, so a directly connected receiver can change the tab's
// copy.
void ConnectionTab::openEdit() { emit newNoteEdit(current_, currentIndex_); }

void ConnectionTab::openReminderWindow() { emit createReminder(current_); }

// Also brings up the progress box. The trial counts from 0: trial 0 with 30 seconds reads "1.",
// the next-try text and "30 seconds."; with 0 seconds the wait is replaced by "now".
void ConnectionTab::autoState(const ContactObject& contact, int index, int trial, int seconds) {
    auto_->show();
    QString text = QString::number(trial + 1) + ". " + tr("next_try") + " ";
    text += seconds != 0 ? QString::number(seconds) + " " + tr("seconds") + "." : tr("now");
    progress_->setText(text);
    autoNumberLabel_->setText(contact.getComm(index).number);
}

// Closes the offer and the progress box in either case. With a false flag it leaves a reminder for
// the contact and number stored by autoOffer, due immediately.
void ConnectionTab::autoFinished(bool flag) {
    hideAutoDialOffer();
    auto_->hide();
    if (flag) return;
    ReminderObject r;
    r.contact = autoContact_;
    r.number = autoContact_.getComm(autoIndex_).number;
    r.user = services_.serverUser();
    r.comment = tr("auto_dial_cancelled");
    QDateTime due = QDateTime::currentDateTime();
    // Drops the seconds: 14:37:52 becomes 14:37:00.
    due.setTime(QTime(due.time().hour(), due.time().minute()));
    r.due_on = due;
    // Without a reminder manager the reminder is simply discarded.
    if (reminders_) reminders_->putReminder(r);
}
