/*
 * Words two count pop-ups, for missed calls and due reminders, and turns the message window's
 * clicks into their own signals. A click emits opened, then the signal that the count has been
 * seen, and hides the window; closing it skips opened.
 */
#include "client/organiser/list_popups.h"

#include <QCoreApplication>

namespace {

// The texts keep the main window's translation context they always had.
QString translated(const char* key) { return QCoreApplication::translate("ClientWidget", key); }

QString countText(int n, const char* one, const char* more) {
    // Any count other than 1, 0 included, takes the plural text; the number replaces the
    // placeholder of the translation.
    return "<font color=#ef483f><b>" + (n == 1 ? translated(one) : translated(more)).arg(n) + "</b></font><br>" +
           translated("click_to_display");
}

}  // namespace

MissedCallsPopup::MissedCallsPopup() : QnvMessageWindow(QnvTransparentWindow::BottomLeft) {
    setObjectName("missedCalls");
    connect(this, &QnvMessageWindow::activated, this, [this] {
        emit opened();
        emit confirmed();
        hide();
    });
    // The right click just passes on the request: the window stays and nothing is confirmed.
    connect(this, &QnvMessageWindow::activatedRight, this, &MissedCallsPopup::listWanted);
    connect(this, &QnvMessageWindow::closed, this, &MissedCallsPopup::dismiss);
}

QString MissedCallsPopup::text(int n) { return countText(n, "single_not_answered_call", "more_not_answered_calls"); }

void MissedCallsPopup::showCount(int n) { showMessage(text(n)); }

void MissedCallsPopup::dismiss() {
    hide();
    emit confirmed();
}

DueRemindersPopup::DueRemindersPopup() : QnvMessageWindow(QnvTransparentWindow::NextToTaskbar) {
    setObjectName("dueReminders");
    connect(this, &QnvMessageWindow::activated, this, [this] {
        emit opened();
        emit acknowledged();
        hide();
    });
    connect(this, &QnvMessageWindow::closed, this, [this] {
        emit acknowledged();
        hide();
    });
}

QString DueRemindersPopup::text(int n) { return countText(n, "single_old_reminder", "more_old_reminder"); }

void DueRemindersPopup::showCount(int n) {
    // With nothing due, a window still showing an older count is taken away.
    if (n == 0) {
        hide();
        return;
    }
    showMessage(text(n));
}
