// The pop-ups of the caller list and the reminders: how many calls were
// missed (bottom left of the screen) and how many reminders are due (next to
// the task bar), each with a click to show them.
#pragma once

#include "client/baselib/transparent_window.h"

#include <QString>

class MissedCallsPopup : public QnvMessageWindow {
    Q_OBJECT
public:
    MissedCallsPopup();
    static QString text(int n);

public slots:
    // The count of missed calls (CallManager::missedCalls).
    void showCount(int n);
    // No missed call left (CallManager::noMissedCalls), or closed: hides
    // and counts them confirmed.
    void dismiss();

signals:
    // Clicked: the caller list with the missed calls only.
    void opened();
    // Clicked, closed or no missed call left.
    void confirmed();
    // Right-clicked: the caller list as it is.
    void listWanted();
};

class DueRemindersPopup : public QnvMessageWindow {
    Q_OBJECT
public:
    DueRemindersPopup();
    static QString text(int n);

public slots:
    // The count of due reminders (ReminderManager::remindersDue); none hides.
    void showCount(int n);

signals:
    // Clicked: the reminder list.
    void opened();
    // Clicked or closed.
    void acknowledged();
};
