/*
 * Turns the connection list into a popup with one entry per call id. CallView::update classifies
 * the calls, drops entries that no longer concern the user, refreshes the rest and adds new ones;
 * a watched call starts a countdown, a call at the own extension stops it. An entry that runs out
 * or is left-clicked hides itself but stays in items_, and its signal goes through CallView to
 * NotifyWindow, which shows the window while unsuppressed entries remain. The entries share the
 * view's one timer, and an entry needs setConnections before update, which does nothing without
 * legs.
 */
#include "client/status/notify_window.h"

#include "client/baselib/object_cache.h"
#include "client/baselib/translator.h"
#include "client/link/connection_manager.h"
#include "client/link/nvsock_cfg.h"
#include "client/status/status_settings.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

using status_settings::number;

namespace {

QString peerOf(const Connection& c) { return c.peerNumber(true); }

}  // namespace

// The line is centred and shrinks from both ends. With height 28 and fraction 0.5 the length is 10
// and top is 9, so it runs from 9 to 19. At a fraction of 0 or less nothing is drawn.
void CountdownBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(colour_, 7, Qt::SolidLine, Qt::FlatCap));
    const int x = width() / 2;
    const int length = static_cast<int>((height() - 8) * fraction_);
    const int top = (height() - length) / 2;
    if (length > 0) p.drawLine(x, top, x, top + length);
}

CallViewItem::CallViewItem(ConnectionManager* manager, QWidget* parent, QTimer* tick)
    : QWidget(parent),
      services_(manager ? manager->services() : ClientServices::none()),
      manager_(manager),
      contact_(1, "norvia"),
      tick_(tick) {
    setObjectName("callViewItem");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(5);
    setMinimumHeight(50);
    picture_ = new QLabel(this);
    picture_->setFixedSize(50, 50);
    name_ = new QLabel(this);
    name_->setFixedWidth(150);
    name_->setTextFormat(Qt::RichText);
    state_ = new QLabel(this);
    state_->setFixedWidth(80);
    state_->setTextFormat(Qt::RichText);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    // No room for texts: the tool tip and the accessible name tell the
    // buttons apart beside their pictures.
    auto button = [this, buttons](const char* icon, const char* text, const char* tip) {
        auto* b = new QToolButton(this);
        b->setAutoRaise(true);
        b->setIcon(qnvActionIcon(icon, 32));
        b->setIconSize(QSize(32, 32));
        b->setToolTip(tr(tip));
        b->setAccessibleName(tr(text));
        buttons->addWidget(b);
        return b;
    };
    hangup_ = button("0021", "hangup", "tip_hangup");
    accept_ = button("0020", "pickup", "tip_pickup");
    note_ = button("0003", "note", "tip_edit_note");
    bar_ = new CountdownBar(this);
    row->addWidget(picture_);
    row->addWidget(name_);
    row->addWidget(state_);
    row->addLayout(buttons);
    row->addWidget(bar_);
    connect(tick_, &QTimer::timeout, this, &CallViewItem::tick);
    connect(hangup_, &QToolButton::clicked, this, &CallViewItem::hangupCall);
    connect(accept_, &QToolButton::clicked, this, &CallViewItem::acceptCall);
    connect(note_, &QToolButton::clicked, this, &CallViewItem::openNote);
    if (services_.cache) connect(services_.cache, &QnvObjectCache::update, this, &CallViewItem::update);
    // Mouse moves over the labels and buttons go to those children, not to this widget, so the
    // entry watches the whole application's events. The destructor takes the filter off again.
    qApp->installEventFilter(this);
}

CallViewItem::~CallViewItem() { qApp->removeEventFilter(this); }

// An own leg decides at once and in any state, so it wins over a watched leg found earlier: with
// own 10 and 12 watched, an incoming leg at 12 in state 2 gives Watched, and a following incoming
// leg at 10 still returns Own. No legs give NotShown.
CallViewItem::Kind CallViewItem::classify(const ConnectionList& legs, const QString& own,
                                          const QnvSettingsManager* settings) {
    const bool outToo = number(settings, "preferences", "notifywindow_out", 1) != 0;
    const QStringList watched = status_settings::list(settings, "preferences", "interestingExts");
    Kind kind = NotShown;
    for (const Connection& c : legs) {
        if (c.outgoing && !outToo) continue;
        if (c.user == own) return Own;
        // With outgoing calls switched off the own leg is skipped above, so the test on the peer
        // keeps a call the user makes to a watched extension from coming up as Watched.
        if (c.state == 2 && !c.outgoing && watched.contains(c.user) && !(c.internal && peerOf(c) == own))
            kind = Watched;
    }
    return kind;
}

// Prefers the leg at the own extension, so labels and buttons follow the user's part of the call.
// The fallback is the first leg, so callers must make sure that legs_ is not empty.
const Connection& CallViewItem::mainConnection() const {
    for (const Connection& c : legs_)
        if (c.user == manager_->ownExtension()) return c;
    return legs_.first();
}

QString CallViewItem::nameText(const ContactObject& contact, const QString& peer, bool infoEntries) {
    if (peer.isEmpty()) return "<b>" + tr("unknown").toHtmlEscaped() + "</b>";
    if (contact.internal) return "<b>" + contact.name.toHtmlEscaped() + "</b>";
    QString s;
    if (!contact.firstname.isEmpty()) s += "<b>" + contact.firstname.toHtmlEscaped() + "</b> ";
    if (!contact.name.isEmpty()) s += "<b>" + contact.name.toHtmlEscaped() + "</b>";
    if (!contact.company.isEmpty()) s += "<br>" + contact.company.toHtmlEscaped();
    if (const ContactObject::Communication* c = contact.commByNumber(peer))
        s += "<br>" + (c->type_desc + ' ' + c->kind_desc).toHtmlEscaped();
    if (infoEntries)
        for (const ContactObject::Communication& c : contact.communications)
            if (c.type == "info") s += "<br>" + c.number.toHtmlEscaped();
    return s;
}

// The own extension comes first in bold and does not count against the maximum. With a maximum of
// 2 and the other extensions A, B and C, the text ends in "A, B, ...".
QString CallViewItem::extensionList(const Connection& main) const {
    const QString own = manager_->ownExtension();
    QStringList names = status_settings::list(services_.settings, "preferences", "interestingExts");
    names << own;
    int max = number(services_.settings, "preferences", "max_num_extn", 0);
    if (max == 0) max = 99;
    const ConnectionList& all = manager_->list();
    // A leg is named only if it shares the main leg's state; in state 4 its user must be the main
    // leg's as well. The own number was added to names above because the last test would otherwise
    // drop the user's own leg.
    auto counts = [&](const Connection& c) {
        if (c.state != main.state) return false;
        if (c.state == 4 && c.user != main.user) return false;
        if (!c.outgoing && c.prefix == 9) return false;
        return names.contains(c.user);
    };
    QString s;
    for (const Connection& c : all)
        if (c.callId == main.callId && c.user == own && counts(c)) {
            s = "<b>" + services_.extensionName(own).toHtmlEscaped() + "</b>";
            break;
        }
    QStringList others;
    bool more = false;
    for (const Connection& c : all) {
        if (c.callId != main.callId || c.user == own || !counts(c)) continue;
        const QString n = services_.extensionName(c.user).toHtmlEscaped();
        // Duplicates go by the shown name and are tested before the limit, so a name already
        // listed does not add the dots.
        if (others.contains(n)) continue;
        if (others.size() >= max) {
            more = true;
            continue;
        }
        others << n;
    }
    if (!others.isEmpty()) {
        if (!s.isEmpty()) s += ", ";
        s += others.join(", ");
    }
    if (more) s += ", ...";
    return s;
}

// Hides QWidget::update: a call fills the labels and buttons anew from legs_ instead of only
// asking for a repaint.
void CallViewItem::update() {
    if (legs_.isEmpty()) return;
    const Connection& main = mainConnection();
    const QString peer = peerOf(main);
    contact_ = services_.contactForNumber(peer, main.internal);
    if (contact_.source.isEmpty()) contact_.source = "norvia";
    picture_->setPixmap(contact_.image.pixmap(50));
    picture_->setVisible(number(services_.settings, "preferences", "infopix", 0) == 1);
    name_->setText(nameText(contact_, peer, number(services_.settings, "preferences", "infoentries", 0) == 1));
    QString line;
    if (main.internal) line = tr("intern");
    else if (number(services_.settings, "preferences", "linenname", 0) == 1 && services_.cfg)
        line = services_.cfg->lineName(main.msn);
    else line = main.msn;
    state_->setText(extensionList(main) + "<br><font color=#0000ee>" + line.toHtmlEscaped() + "</font>");
    const int id = main.callId;
    accept_->setEnabled(manager_->canPickUp(id));
    hangup_->setEnabled(manager_->ringingCallIdAtOwnExtension() == id || manager_->canHangUp(0));
    note_->setEnabled(!contact_.internal);
    const char* key = nullptr;
    switch (main.state) {
    case 0:
    case 2: key = "alertedextcolor"; break;
    case 1: key = "busyextcolor"; break;
    case 4: key = "holdextcolor"; break;
    case 5: key = "conferenceextcolor"; break;
    default: break;
    }
    if (key) bar_->setColor(QColor(status_settings::text(services_.settings, "statussettings", key)));
}

// CallView::update calls this at each refresh of a watched call, so an entry that is counting must
// keep its remaining seconds. After a timeout the count starts again at 10, but the entry stays
// hidden, since suppress does nothing the second time.
void CallViewItem::startHideTimer() {
    if (counting_) return;
    qDebug() << "CallViewItem: startHideTimer for callid" << callId();
    countdown_ = kCountdownS;
    counting_ = true;
    bar_->setFraction(1.0);
    // A running timer is not restarted, as that would put off the other entries' next step. The
    // first step may therefore come in less than a second.
    if (!tick_->isActive()) tick_->start();
}

void CallViewItem::checkHideCounter() {
    --countdown_;
    if (countdown_ <= 0) {
        qDebug() << "CallView: timeout window for callId" << callId();
        counting_ = false;
        suppress();
    }
    // The factor is one over kCountdownS: with 7 steps left the bar shows 0.7. Change both
    // together.
    bar_->setFraction(countdown_ * 0.1);
}

// Also brings a suppressed entry back, so a caller that wants it left hidden must test
// isSuppressed first.
void CallViewItem::stopHideTimer() {
    qDebug() << "CallViewItem: stopHideTimer for callid" << callId();
    counting_ = false;
    bar_->setFraction(1.0);
    unsuppress();
}

void CallViewItem::suppress() {
    if (suppressed_) return;
    hide();
    // Set before the signal goes out: NotifyWindow::contentChanged counts the entries by this flag
    // and would otherwise still count this one.
    suppressed_ = true;
    emit suppressed();
}

void CallViewItem::unsuppress() {
    if (!suppressed_) return;
    show();
    suppressed_ = false;
    emit unsuppressed();
}

// Compares in global coordinates because the event may belong to another widget. Returning false
// lets the event go on to its receiver.
bool CallViewItem::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::MouseMove && counting_) {
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (QRect(mapToGlobal(QPoint(0, 0)), size()).contains(global)) stopHideTimer();
    }
    return false;
}

void CallViewItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) suppress();
}

void CallViewItem::hangupCall() {
    if (!legs_.isEmpty()) manager_->disconnectCall(mainConnection().callId);
}

void CallViewItem::acceptCall() {
    if (!legs_.isEmpty()) manager_->pickUp(mainConnection().callId);
}

void CallViewItem::openNote() {
    const QString peer = legs_.isEmpty() ? QString() : peerOf(mainConnection());
    emit noteEdit(contact_, contact_.indexOfNumber(peer));
}

CallView::CallView(ConnectionManager* manager, QWidget* parent)
    : QWidget(parent),
      services_(manager ? manager->services() : ClientServices::none()),
      manager_(manager),
      layout_(new QVBoxLayout(this)) {
    setObjectName("callView");
    layout_->setContentsMargins(0, 0, 0, 0);
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, [this] {
        // Runs before the entries' own steps: those counting now still count.
        bool any = false;
        for (CallViewItem* i : std::as_const(items_)) any |= i->counting();
        // An entry that reaches 0 in this same step was still counting above, so the timer stops
        // one step later.
        if (!any) tick_.stop();
    });
}

// Counts by the suppressed flag and not by isVisible: Qt reports children of a hidden window as
// not visible, so the count would stay 0 and the window would never be shown.
int CallView::visibleCount() const {
    int n = 0;
    for (CallViewItem* i : items_) n += i->isSuppressed() ? 0 : 1;
    return n;
}

void CallView::showAllItems() {
    for (CallViewItem* i : items_) i->stopHideTimer();
}

// The state filter applies only to calls that have no entry yet. An entry already made stays while
// classify accepts its legs, even if they move to a filtered state. contentChanged goes out here
// only when an entry came or went; hiding and reappearing entries report through their own
// signals.
void CallView::update() {
    const QString own = manager_->ownExtension();
    ConnectionFilter f(ConnectionFilter::StateNotIn);
    f.states({0, 3, 7, 8, 11});
    QList<int> candidates;
    for (const Connection& c : manager_->list().select(f))
        if (!candidates.contains(c.callId)) candidates << c.callId;
    auto legsOf = [this](int id) {
        ConnectionList out;
        for (const Connection& c : manager_->list())
            if (c.callId == id) out << c;
        return out;
    };
    bool changed = false;
    for (auto it = items_.begin(); it != items_.end();) {
        const ConnectionList legs = legsOf(it.key());
        const CallViewItem::Kind kind = CallViewItem::classify(legs, own, services_.settings);
        if (legs.isEmpty() || kind == CallViewItem::NotShown) {
            qDebug() << "CallView: remove window for callId" << it.key();
            delete it.value();
            it = items_.erase(it);
            changed = true;
            continue;
        }
        qDebug() << "CallView: update for callId" << it.key();
        CallViewItem* item = it.value();
        item->setConnections(legs);
        item->update();
        if (kind == CallViewItem::Watched) item->startHideTimer();
        // A watched call that reaches the own extension stops counting. An entry the user clicked
        // away is left alone, because stopHideTimer would show it again.
        if (kind == CallViewItem::Own && !item->isSuppressed()) item->stopHideTimer();
        ++it;
    }
    for (int id : candidates) {
        if (items_.contains(id)) continue;
        const ConnectionList legs = legsOf(id);
        const CallViewItem::Kind kind = CallViewItem::classify(legs, own, services_.settings);
        if (kind == CallViewItem::NotShown) continue;
        qDebug() << "CallView: add window for callId" << id;
        auto* item = new CallViewItem(manager_, this, &tick_);
        item->setConnections(legs);
        connect(item, &CallViewItem::noteEdit, this, &CallView::noteEdit);
        connect(item, &CallViewItem::suppressed, this, &CallView::contentChanged);
        connect(item, &CallViewItem::unsuppressed, this, &CallView::contentChanged);
        layout_->addWidget(item);
        items_.insert(id, item);
        item->update();
        item->show();
        if (kind == CallViewItem::Watched) item->startHideTimer();
        changed = true;
    }
    adjustSize();
    if (changed) emit contentChanged();
}

NotifyWindow::NotifyWindow(ConnectionManager* manager)
    : QnvTransparentWindow(nullptr,
                           Qt::CustomizeWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint),
      services_(manager ? manager->services() : ClientServices::none()) {
    setObjectName("NotifyWindow");
    // Beside the tray, where the desktop's notifications appear.
    setPlacement(NextToTaskbar);
    auto* row = new QHBoxLayout(this);
    toggle_ = new QToolButton(this);
    toggle_->setAutoRaise(true);
    view_ = new CallView(manager, this);
    row->addWidget(toggle_, 0, Qt::AlignTop);
    row->addWidget(view_);
    setCollapsed(false);
    connect(toggle_, &QToolButton::pressed, this, &NotifyWindow::hideOrShow);
    connect(view_, &CallView::contentChanged, this, &NotifyWindow::contentChanged);
    connect(view_, &CallView::noteEdit, this, &NotifyWindow::openEdit);
}

void NotifyWindow::setCollapsed(bool collapsed) {
    const QPixmap p = qnvImage(collapsed ? "show_notify_small.png" : "hide_notify_large.png");
    toggle_->setIcon(p);
    // In logical pixels: on a scaled screen the picture is its "@2x" twin.
    toggle_->setIconSize(p.deviceIndependentSize().toSize());
    // collapsed() reads this back through isHidden, which tells whether the view itself was
    // hidden, whatever the state of the window around it.
    view_->setVisible(!collapsed);
}

// Compares the new count with count_, the one from the last call. With notifywindow at 0 the
// window collapses when the count goes from 0 to 1, while a step from 1 to 2 leaves it as the user
// set it. With the option on, each call that finds entries opens it again, even after hideOrShow
// closed it.
void NotifyWindow::contentChanged() {
    const int count = view_->visibleCount();
    qDebug() << "NotifyWindow: contentChanged, count" << count;
    // One default with the preferences page: the entries are shown.
    const bool expand = number(services_.settings, "preferences", "notifywindow", 1) != 0;
    if (!expand && count_ == 0 && count > 0) {
        qDebug() << "NotifyWindow: miniState";
        setCollapsed(true);
    }
    if (expand && count > 0) setCollapsed(false);
    adjustSize();
    if (count > 0) {
        if (layout()) layout()->activate();
        show();
    } else {
        hide();
    }
    count_ = count;
}

void NotifyWindow::hideOrShow() {
    setCollapsed(!collapsed());
    adjustSize();
}

void NotifyWindow::showAllItems() { view_->showAllItems(); }

void NotifyWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) return;
    showAllItems();
    emit showConnectionViewer();
}
