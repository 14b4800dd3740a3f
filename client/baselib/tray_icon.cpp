#include "client/baselib/tray_icon.h"

#include <QCursor>
#include <QMenu>

TrayIcon::TrayIcon(const QIcon& icon, const QString& toolTip, QMenu* popup, QObject* parent)
    : QObject(parent), icon_(icon), popup_(popup) {
    tray_.setIcon(icon_);
    setToolTip(toolTip);
    connect(&tray_, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
}

TrayIcon::~TrayIcon() { tray_.hide(); }

bool TrayIcon::isTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::show() { tray_.show(); }

void TrayIcon::hide() { tray_.hide(); }

void TrayIcon::showMessage(const QString& title, const QString& text) {
    lastMessage_ = text;
    tray_.showMessage(title, text, QSystemTrayIcon::Information);
}

void TrayIcon::setIcon(const QIcon& icon) {
    icon_ = icon;
    refreshIcon();
}

void TrayIcon::refreshIcon() { tray_.setIcon(icon_); }

void TrayIcon::setToolTip(const QString& tip) {
    toolTip_ = tip;
    tray_.setToolTip(tip.left(kToolTipLimit));
}

// The tray host reports the clicks; the menu is ours to pop up (only when one
// is set), so that Qt does not open one of its own.
void TrayIcon::activated(QSystemTrayIcon::ActivationReason reason) {
    const QPoint pos = QCursor::pos();
    switch (reason) {
    case QSystemTrayIcon::Trigger: emit clicked(pos); break;
    case QSystemTrayIcon::DoubleClick: emit doubleClicked(pos); break;
    case QSystemTrayIcon::Context:
        if (popup_) {
            popup_->activateWindow();
            popup_->popup(pos);
        }
        break;
    default: break;
    }
}
