/*
 * Colours a status bar's text for as long as a message shows, and keeps a wrapping label as tall
 * as its text needs.
 */
#include "client/shell/status_bar.h"

#include <QPalette>

MyStatusBar::MyStatusBar(QWidget* parent) : QStatusBar(parent) {
    restore_.setSingleShot(true);
    connect(&restore_, &QTimer::timeout, this, &MyStatusBar::restoreColor);
}

void MyStatusBar::message(const QString& text, const QColor& color, int ms) {
    // saved_ is valid only while a colour is showing, so a second message in that time keeps the
    // original colour, not the first message's.
    if (!saved_.isValid()) saved_ = palette().color(QPalette::WindowText);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
    // For 5000 ms the colour returns after 4999, just before the text goes; a new message restarts
    // the timer.
    restore_.start(qMax(0, ms - 1));
    showMessage(text, ms);
}

void MyStatusBar::restoreColor() {
    if (!saved_.isValid()) return;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, saved_);
    setPalette(p);
    saved_ = QColor();
}

StatusMessage::StatusMessage(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void StatusMessage::setMessage(const QString& text) {
    setText(text);
    fitHeight();
}

void StatusMessage::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fitHeight();
}

void StatusMessage::fitHeight() {
    const int h = heightForWidth(width());
    // A new minimum height can bring another resizeEvent(); the comparison ends that loop.
    if (h > 0 && h != minimumHeight()) setMinimumHeight(h);
}
