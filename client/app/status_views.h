// Joins the call presentation to the main window at start-up: the status
// monitor as its dock, the connection tab, the call notification window, the
// own-extension choice of the tool bar and the preferences pages, each wired
// to the window, the link's connection manager, cache and settings.
#pragma once

#include "client/status/connection_tab.h"
#include "client/status/extension_prefs.h"
#include "client/status/notify_window.h"
#include "client/status/status_monitor.h"

#include <QObject>
#include <QPointer>

#include <memory>

class ClientLink;
class ClientWidget;
class ReminderManager;

class StatusViews : public QObject {
    Q_OBJECT
public:
    StatusViews();
    ~StatusViews() override;

    void attach(ClientWidget& window, ClientLink& link, ReminderManager* reminders);

    StatusMonitor* monitor() const { return monitor_; }
    ConnectionTab* tab() const { return tab_; }
    NotifyWindow* notifyWindow() const { return notify_.get(); }
    ExtensionClientSelect* extensionChoice() const { return choice_; }

public slots:
    void showAllNotifications();

private:
    QPointer<StatusMonitor> monitor_;
    QPointer<ConnectionTab> tab_;
    QPointer<ExtensionClientSelect> choice_;
    std::unique_ptr<NotifyWindow> notify_;
};
