/*
 * Restarts a one-shot timer on mouse presses, mouse moves and key presses seen by an
 * application-wide event filter, unless suspended. When none comes for the set seconds, timeout()
 * is emitted and the timer stays stopped until the next restart.
 */
#include "client/baselib/idle.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

QnvIdle::QnvIdle(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &QnvIdle::timeout);
    qApp->installEventFilter(this);
    for (QWidget* window : QApplication::topLevelWidgets()) track(window);
}

QnvIdle::~QnvIdle() {
    qApp->removeEventFilter(this);
    for (const QPointer<QWidget>& window : std::as_const(tracked_))
        if (window) window->setMouseTracking(false);
}

void QnvIdle::track(QWidget* window) {
    // A window already tracking is not recorded, so the destructor switches off only what was
    // switched on here.
    if (!window || window->hasMouseTracking()) return;
    window->setMouseTracking(true);
    tracked_.append(window);
}

void QnvIdle::setIdleTimeout(int seconds) {
    seconds_ = seconds;
    restartTimer();
}

void QnvIdle::restartTimer() {
    if (suspended_) return;
    if (seconds_ > 0) timer_.start(seconds_ * 1000);
    else timer_.stop();
}

void QnvIdle::suspend(bool on) {
    if (on == suspended_) return;
    // Set before restartTimer(), which does nothing while this is true; resuming starts a full
    // period.
    suspended_ = on;
    if (on) timer_.stop();
    else restartTimer();
}

bool QnvIdle::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::KeyPress: restartTimer(); break;
    case QEvent::Show:
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            track(static_cast<QWidget*>(watched));
        break;
    default: break;
    }
    return false;
}
