// Joins the caller list and the reminders to the main window at start-up:
// the call list tab and the reminder list tab as its pages, the pop-ups of
// missed calls and due reminders, and the reminder dialog for every view
// that asks for a new reminder or edits one.
#pragma once

#include "client/link/client_services.h"
#include "client/organiser/call_list_tab.h"
#include "client/organiser/list_popups.h"
#include "client/organiser/reminder_list_tab.h"

#include <QObject>
#include <QPointer>

class ClientWidget;
class QnvSettingsManager;
class nvsock_session;

class ListViews : public QObject {
    Q_OBJECT
public:
    // The lists read the services; the reminder dialog offers the session's
    // users (when given) and follows the services' settings.
    ListViews(ClientWidget& window, CallManager& calls, ReminderManager& reminders, const ClientServices& services,
              const nvsock_session* session = nullptr);

    CallListTab* callList() const { return calls_; }
    ReminderListTab* reminderList() const { return reminderTab_; }
    MissedCallsPopup* missedCalls() const { return missed_; }
    DueRemindersPopup* dueReminders() const { return due_; }

public slots:
    // A new reminder for a contact: the dialog, then the store on the server when accepted.
    void createReminder(const ContactObject& contact);
    // The dialog on a copy; accepted, the copy is stored and copied back.
    void editReminder(ReminderObject& reminder);

private:
    // The session's users (none without a session).
    QStringList users() const;

    ClientWidget& window_;
    ReminderManager& reminders_;
    const ClientServices& services_;
    QnvSettingsManager* settings_;
    const nvsock_session* session_;
    QPointer<CallListTab> calls_;
    QPointer<ReminderListTab> reminderTab_;
    // Owned by the window.
    QPointer<MissedCallsPopup> missed_;
    QPointer<DueRemindersPopup> due_;
};
