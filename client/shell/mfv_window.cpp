/*
 * Shows a key pad whose presses, by mouse or keyboard, go through sendKey to the connection
 * manager. Each update of the manager reruns checkState, which enables the keys only while the own
 * extension has a connection in state 1; without a manager they stay disabled.
 */
#include "client/shell/mfv_window.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

MFVWindow::MFVWindow(ConnectionManager* connections, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::Tool), connections_(connections) {
    setObjectName("mfv");
    setWindowTitle(tr("caption"));
    auto* layout = new QVBoxLayout(this);
    frame_ = new QFrame(this);
    frame_->setObjectName("keys");
    layout->addWidget(frame_);
    auto* grid = new QGridLayout(frame_);
    const QString keys = QString::fromLatin1(kKeys);
    for (int i = 0; i < keys.size(); ++i) {
        const QChar key = keys[i];
        auto* button = new QPushButton(QString(key), frame_);
        button->setObjectName(QString("key_") + key);
        button->setShortcut(QKeySequence(QString(key)));
        button->setFocusPolicy(Qt::NoFocus);
        // Three keys to a row: index 4 lands in row 1, column 1.
        grid->addWidget(button, i / 3, i % 3);
        connect(button, &QPushButton::clicked, this, [this, key] { sendKey(key); });
        buttons_ << button;
    }
    if (connections_) connect(connections_, &ConnectionManager::update, this, &MFVWindow::checkState);
    checkState();
}

QPushButton* MFVWindow::keyButton(QChar key) const {
    const int i = QString::fromLatin1(kKeys).indexOf(key);
    // The buttons were added in the order of kKeys, so one index fits both.
    return i < 0 ? nullptr : buttons_[i];
}

void MFVWindow::sendKey(QChar key) {
    // keyPressEvent gets here without a button, so the frame's state must be checked again.
    if (connections_ && frame_->isEnabled()) connections_->keypad(QString(key));
}

void MFVWindow::checkState() {
    bool connected = false;
    if (connections_)
        for (const Connection& c : connections_->list())
            if (c.state == 1 && ConnectionManager::sameExtension(c.user, connections_->ownExtension()))
                connected = true;
    frame_->setEnabled(connected);
}

void MFVWindow::toggleVisibility(bool show) {
    // Sent before the window changes, and not when it is already as asked.
    if (isVisible() != show) emit visibilityChanged(show);
    if (firstShow_) {
        firstShow_ = false;
        if (QWidget* p = parentWidget()) {
            // The size must be settled first, since the move centres the pad by its own rect.
            adjustSize();
            const QPoint centre = p->mapToGlobal(p->rect().center());
            move(centre - rect().center());
        }
    }
    if (show) {
        QWidget::show();
        raise();
    } else {
        QWidget::hide();
    }
}

void MFVWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_F9) {
        toggleVisibility(false);
        return;
    }
    const QString text = event->text();
    if (text.size() == 1 && QString::fromLatin1(kKeys).contains(text[0])) {
        sendKey(text[0]);
        return;
    }
    QWidget::keyPressEvent(event);
}

void MFVWindow::closeEvent(QCloseEvent* event) {
    // Closing from the window's frame does not pass through toggleVisibility, so the signal is
    // sent here too.
    emit visibilityChanged(false);
    QWidget::closeEvent(event);
}
