/*
 * Shows pop-up windows that fade in and out, and places them from the geometry of the screen and
 * its work area. Showing and hiding only set a direction and start a shared timer; each tick then
 * moves the alpha one step, and the tick that reaches zero does the real hiding. So a window that
 * is fading out still counts as visible. The message window on top of this sets its text first and
 * lets the event loop size, place and show it.
 */
#include "client/baselib/transparent_window.h"

#include "client/baselib/translator.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

QnvTransparentWindow::QnvTransparentWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
    setWindowOpacity(0);
    fade_.setInterval(kFadeMs);
    connect(&fade_, &QTimer::timeout, this, &QnvTransparentWindow::changeAlpha);
}

// QRect's right() and bottom() name the last pixel inside, hence each "+ 1" before a size is taken
// off: in a work area 1920 wide, right() is 1919 and a window 300 wide at the top right starts at
// 1620.
QPoint QnvTransparentWindow::position(int placement, const QSize& size, const QRect& screen, const QRect& work) {
    const int w = size.width(), h = size.height();
    switch (placement) {
    case TopLeft: return work.topLeft();
    case TopRight: return {work.right() + 1 - w, work.top()};
    case BottomLeft: return {work.left(), work.bottom() + 1 - h};
    default: break;
    }
    // The task bar is the band of the screen outside the work area.
    enum { Bottom, Top, Left, Right } edge = Bottom;
    QRect bar;
    // The first edge where the work area falls short wins, in the order bottom, top, left, right.
    // On a 1920x1080 screen with a work area 1040 high, the bar covers the rows 1040 to 1079.
    if (work.bottom() < screen.bottom()) {
        bar = QRect(QPoint(screen.left(), work.bottom() + 1), screen.bottomRight());
    } else if (work.top() > screen.top()) {
        edge = Top;
        bar = QRect(screen.topLeft(), QPoint(screen.right(), work.top() - 1));
    } else if (work.left() > screen.left()) {
        edge = Left;
        bar = QRect(screen.topLeft(), QPoint(work.left() - 1, screen.bottom()));
    } else if (work.right() < screen.right()) {
        edge = Right;
        bar = QRect(QPoint(work.right() + 1, screen.top()), screen.bottomRight());
    }
    QRect area;
    if (bar.isEmpty()) {
        // No task bar: the 150 pixels at the right of the work area's bottom 30,
        // as a task bar at the bottom would be.
        area = QRect(QPoint(work.right() + 1 - qMin(150, work.width()), work.bottom() + 1 - qMin(30, work.height())),
                     work.bottomRight());
        // For a 1920x1080 work area the assumed area starts at (1770, 1050), so a window of 300x50
        // goes to (1620, 1000).
        return {area.right() + 1 - w, area.top() - h};
    }
    // Only the last 100 pixels of the bar count, its lower end when it is vertical and its right
    // end when horizontal; a shorter bar is taken whole.
    if (edge == Left || edge == Right)
        area = QRect(QPoint(bar.left(), bar.bottom() + 1 - qMin(100, bar.height())), bar.bottomRight());
    else area = QRect(QPoint(bar.right() + 1 - qMin(100, bar.width()), bar.top()), bar.bottomRight());
    // The window sits on the inner side of the bar, flush with the bar's end: with a bottom bar
    // starting at row 1040, a 300x50 window lands at (1620, 990).
    switch (edge) {
    case Bottom: return {area.right() + 1 - w, area.top() - h};
    case Top: return {area.right() + 1 - w, area.bottom() + 1 + 5};
    case Left: return {area.right() + 1, area.bottom() + 1 - h};
    case Right: return {area.left() - w, area.bottom() + 1 - h};
    }
    return {};
}

void QnvTransparentWindow::place() {
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    move(position(placement_, size(), s->geometry(), s->availableGeometry()));
}

void QnvTransparentWindow::setPlacement(int placement) {
    placement_ = placement;
    place();
}

// Only a hidden window starts from alpha 0. One called back during its fade-out brightens from the
// alpha it has reached, without a jump.
void QnvTransparentWindow::show() {
    place();
    if (!isVisible()) {
        alpha_ = 0;
        setWindowOpacity(0);
    }
    closing_ = false;
    QWidget::show();
    fadingIn_ = true;
    fade_.start();
}

// Fades only a visible window that has not been closed; otherwise it stops the timer, so that no
// later tick changes the alpha, and hides at once.
void QnvTransparentWindow::hide() {
    if (closing_ || !isVisible()) {
        fade_.stop();
        QWidget::hide();
        return;
    }
    fadingIn_ = false;
    fade_.start();
}

bool QnvTransparentWindow::close() {
    closing_ = true;
    fade_.stop();
    return QWidget::close();
}

// One tick of the fade. A full fade takes about five steps of 0.192, some 250 ms; clamping at both
// ends absorbs rounding errors and keeps the alpha between 0 and kMaxAlpha.
void QnvTransparentWindow::changeAlpha() {
    if (fadingIn_) {
        alpha_ += kAlphaStep;
        if (alpha_ >= kMaxAlpha) {
            alpha_ = kMaxAlpha;
            fade_.stop();
        }
    } else {
        alpha_ -= kAlphaStep;
        if (alpha_ <= 0) {
            alpha_ = 0;
            fade_.stop();
            QWidget::hide();
        }
    }
    setWindowOpacity(alphaByte(alpha_) / 255.0);
}

QnvMessageWindow::QnvMessageWindow(int placement)
    : QnvTransparentWindow(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint),
      ownPlacement_(placement) {
    // Neither the window nor its button takes the keyboard focus by a click or the Tab key.
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    label_ = new QLabel(this);
    label_->setObjectName("message");
    label_->setMinimumSize(250, 40);
    label_->setWordWrap(true);
    // The text is read as HTML, so a literal "<" or "&" has to arrive escaped.
    label_->setTextFormat(Qt::RichText);
    layout->addWidget(label_);
    close_ = new QPushButton(this);
    close_->setObjectName("close");
    close_->setIcon(QIcon(qnvImage("close.png")));
    close_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(close_);
    layout->addSpacing(5);
    connect(close_, &QPushButton::clicked, this, &QnvMessageWindow::pushed_close);
}

// The showing waits until control is back in the event loop; of several texts set before that, the
// last is the one seen.
void QnvMessageWindow::showMessage(const QString& text) {
    label_->setText(text);
    QTimer::singleShot(0, this, &QnvMessageWindow::doShow);
}

// The order matters: the layout takes in the new text, the window takes its size from it, and the
// placement is computed from that size.
void QnvMessageWindow::doShow() {
    layout()->activate();
    adjustSize();
    setPlacement(ownPlacement_);
    show();
}

// closed() is emitted while the window may still be fading out, not after it has gone.
void QnvMessageWindow::pushed_close() {
    hide();
    emit closed();
}

void QnvMessageWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit activated();
    if (event->button() == Qt::RightButton) emit activatedRight();
}
