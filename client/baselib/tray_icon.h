// The client's icon in the desktop's tray: a tool tip, a pop-up menu on a right
// click, and the left clicks and double clicks with the pointer's position.
#pragma once

#include <QObject>
#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QMenu>
#include <QSystemTrayIcon>

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // The longest tool tip shown.
    static constexpr int kToolTipLimit = 63;

    TrayIcon(const QIcon& icon, const QString& toolTip, QMenu* popup = nullptr, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether a tray host runs, so that a window hidden to the tray can be
    // brought back.
    static bool isTrayAvailable();

    void setPopupMenu(QMenu* menu) { popup_ = menu; }
    QMenu* popupMenu() const { return popup_; }
    const QIcon& icon() const { return icon_; }
    const QString& toolTip() const { return toolTip_; }
    bool isShown() const { return tray_.isVisible(); }
    // The tool tip as the tray shows it.
    QString shownToolTip() const { return tray_.toolTip(); }

public slots:
    void show();
    void hide();
    void setIcon(const QIcon& icon);
    void refreshIcon();
    void setToolTip(const QString& tip);
    // A message from the tray (a desktop notification); the last one is kept.
    void showMessage(const QString& title, const QString& text);

public:
    const QString& lastMessage() const { return lastMessage_; }

signals:
    void clicked(const QPoint& globalPos);
    void doubleClicked(const QPoint& globalPos);

private:
    void activated(QSystemTrayIcon::ActivationReason reason);

    QIcon icon_;
    QString toolTip_;
    QString lastMessage_;
    QPointer<QMenu> popup_;
    QSystemTrayIcon tray_;
};
