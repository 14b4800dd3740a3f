/*
 * Runs two independent single-shot timers: bounce_ makes start() return 0, while frame_ steps the
 * cursor animation. stopImageTimer() pushes one override cursor per timeout, rearms itself, and
 * pops them all after the last frame. frames_ counts the pushed cursors, so pushes and pops have
 * to stay in step.
 */
#include "client/baselib/action_bouncer.h"

#include <QApplication>
#include <QBitmap>
#include <QPainter>

ActionBouncer::ActionBouncer(QObject* parent) : QObject(parent) {
    bounce_.setSingleShot(true);
    frame_.setSingleShot(true);
    connect(&bounce_, &QTimer::timeout, this, &ActionBouncer::stopTimer);
    connect(&frame_, &QTimer::timeout, this, &ActionBouncer::stopImageTimer);
}

ActionBouncer::~ActionBouncer() {
    // An animation cut short leaves the cursor as it was.
    for (; frames_ > 0; --frames_) QApplication::restoreOverrideCursor();
}

QCursor ActionBouncer::frameCursor(int frame) {
    QBitmap bits(32, 32);
    bits.clear();
    QPainter painter(&bits);
    painter.setPen(Qt::color1);
    // From a 4 x 4 square at the centre to the whole 32 x 32 border.
    const int half = 2 + frame * 14 / (kFrames - 1);
    // Frame 4 gives half = 2 + 56 / 8 = 9: an outline 18 pixels wide, as drawRect covers one pixel
    // more than the 17 given.
    painter.drawRect(16 - half, 16 - half, 2 * half - 1, 2 * half - 1);
    painter.end();
    return QCursor(bits, bits, 16, 16);
}

int ActionBouncer::start(int ms) {
    if (bounce_.isActive()) return 0;
    bounce_.start(ms);
    if (!frame_.isActive()) frame_.start(kFirstFrameMs);
    return 1;
}

void ActionBouncer::stopTimer() { bounce_.stop(); }

void ActionBouncer::stopImageTimer() {
    frame_.stop();
    if (frames_ < kFrames) {
        frame_.start(kFrameMs);
        QApplication::setOverrideCursor(frameCursor(frames_));
        ++frames_;
        return;
    }
    for (; frames_ > 0; --frames_) QApplication::restoreOverrideCursor();
}
