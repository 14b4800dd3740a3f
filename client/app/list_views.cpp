/*
 * Builds the caller list page and the reminder page with their pop-ups and connects them to the
 * window and the two managers. The managers push new data into the pages and counts into the
 * pop-ups; the pop-ups lead back to their page or report a confirmation to the manager; dialling,
 * contact and note requests go to the window. Reminder requests end in the two dialog methods
 * here, which hand an accepted reminder to the manager.
 */
#include "client/app/list_views.h"

#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/link/nvsock_session.h"
#include "client/shell/client_widget.h"
#include "client/organiser/call_list_tab.h"
#include "client/organiser/reminder_creator.h"
#include "client/organiser/reminder_list_tab.h"

#include <QCoreApplication>

// The window is the parent and deletes this object, so main() keeps no owner for it. services is
// held by reference and must outlive the views.
ListViews::ListViews(ClientWidget& window, CallManager& calls, ReminderManager& reminders,
                     const ClientServices& services, const nvsock_session* session)
    : QObject(&window),
      window_(window),
      reminders_(reminders),
      services_(services),
      settings_(services.settings),
      session_(session) {
    QnvSettingsManager* settings = settings_;
    calls_ = new CallListTab(services, &calls);
    window.addTab(calls_, {30, QIcon(qnvImage("24_0016.png")),
                           QCoreApplication::translate("ClientWidget", "tab_callerlist"), Qt::Key_F7});
    // The missed-call window: the list with the missed calls only, or as it is.
    missed_ = new MissedCallsPopup;
    window.addPopup(missed_);
    // Opening shows the page, turns its filter on and has the manager restrict itself to missed
    // calls; listWanted below shows the page and leaves the filter as it stands.
    connect(missed_, &MissedCallsPopup::opened, calls_, [this, &window, &calls] {
        window.showTab(calls_);
        calls_->enableFilter(true);
        calls.setOnlyMissed(true);
    });
    connect(missed_, &MissedCallsPopup::listWanted, calls_, [this, &window] { window.showTab(calls_); });
    connect(missed_, &MissedCallsPopup::confirmed, &calls, &CallManager::confirmMissedCalls);
    connect(&calls, &CallManager::newCallObjectArray, calls_, &CallListTab::update);
    connect(&calls, &CallManager::oneNewEntry, calls_, &CallListTab::addNewEntry);
    // Settings may be null: the pages are still built, and the list gets no change notices.
    if (settings)
        connect(settings, qOverload<const QString&>(&QnvSettingsManager::settingsChanged), calls_,
                &CallListTab::settingsChanged);
    connect(calls_, qOverload<const ContactObject&, int>(&CallListTab::dial), &window, &ClientWidget::dial);
    connect(calls_, qOverload<const ContactObject&>(&CallListTab::editContact), &window, &ClientWidget::editContact);
    connect(calls_, &CallListTab::createReminder, this, &ListViews::createReminder);
    connect(calls_, &CallListTab::createContact, &window, &ClientWidget::createContact);
    connect(calls_, &CallListTab::newNoteEdit, &window, &ClientWidget::openNoteEdit);

    reminderTab_ = new ReminderListTab(services, &reminders);
    window.addTab(reminderTab_, {40, QIcon(qnvImage("24_0012.png")),
                                 QCoreApplication::translate("ClientWidget", "tab_reminder"), Qt::Key_F8});
    due_ = new DueRemindersPopup;
    window.addPopup(due_);
    connect(due_, &DueRemindersPopup::opened, reminderTab_, [this, &window] { window.showTab(reminderTab_); });
    connect(due_, &DueRemindersPopup::acknowledged, &reminders, &ReminderManager::acknowledgeDue);
    connect(&reminders, &ReminderManager::update, reminderTab_, &ReminderListTab::update);
    connect(reminderTab_, qOverload<const ContactObject&, int>(&ReminderListTab::dial), &window, &ClientWidget::dial);
    connect(reminderTab_, &ReminderListTab::editContact, &window, &ClientWidget::editContact);
    connect(reminderTab_, &ReminderListTab::createReminder, this, &ListViews::createReminder);
    connect(reminderTab_, qOverload<ContactObject&, int>(&ReminderListTab::createContact), &window,
            &ClientWidget::createContact);
    connect(reminderTab_, &ReminderListTab::newNoteEdit, &window, &ClientWidget::openNoteEdit);
    connect(reminderTab_, qOverload<ReminderObject&>(&ReminderListTab::editReminder), this, &ListViews::editReminder);
    // Connected before the first updates below, so a count reported during them would reach its
    // pop-up.
    connect(&calls, &CallManager::missedCalls, missed_, &MissedCallsPopup::showCount);
    connect(&calls, &CallManager::noMissedCalls, missed_, &MissedCallsPopup::dismiss);
    connect(&reminders, &ReminderManager::remindersDue, due_, &DueRemindersPopup::showCount);
    // The lists as they stand when the views join a running link.
    calls_->update();
    reminderTab_->update();
}

QStringList ListViews::users() const { return session_ ? session_->userList() : QStringList(); }

void ListViews::createReminder(const ContactObject& contact) {
    ReminderObject reminder =
        ReminderCreator::newReminder(contact, services_.serverUser(), QDateTime::currentDateTime());
    // The user list is read anew for each dialog, so it holds what the session knows at that
    // moment. Cancelling stores nothing.
    ReminderCreator dialog(reminder, &window_, "reminder", true, users(), settings_, services_.whoIsEnv);
    if (dialog.exec() == QDialog::Accepted) reminders_.putReminder(reminder);
}

void ListViews::editReminder(ReminderObject& reminder) {
    // The dialog changes the object it is given, so it gets a copy and a cancelled edit leaves the
    // caller's reminder as it was.
    ReminderObject copy = reminder;
    ReminderCreator dialog(copy, &window_, "reminder", true, users(), settings_, services_.whoIsEnv);
    if (dialog.exec() != QDialog::Accepted) return;
    reminders_.putReminder(copy);
    // The caller's object takes the new values only here, after they went to the manager.
    reminder = copy;
}
