// Joins the caller list and the reminders to the main window at start-up:
// the call list tab and the reminder list tab as its pages, and the reminder
// dialog for every view that asks for a new reminder or edits one.
#pragma once

#include "client/organiser/call_list_tab.h"
#include "client/organiser/reminder_list_tab.h"

#include <QObject>
#include <QPointer>

class ClientWidget;
class QnvSettingsManager;

class ListViews : public QObject {
    Q_OBJECT
public:
    ListViews(ClientWidget& window, CallManager& calls, ReminderManager& reminders, QnvSettingsManager* settings);

    CallListTab* callList() const { return calls_; }
    ReminderListTab* reminderList() const { return reminderTab_; }

public slots:
    // A new reminder for a contact: the dialog, then the store on the server when accepted.
    void createReminder(const ContactObject& contact);
    // The dialog on a copy; accepted, the copy is stored and copied back.
    void editReminder(ReminderObject& reminder);

private:
    ClientWidget& window_;
    ReminderManager& reminders_;
    QPointer<CallListTab> calls_;
    QPointer<ReminderListTab> reminderTab_;
};
