// The modal dialog that creates or changes a reminder in place: the user it
// is for, the comment, the contact (looked up in the server's contacts inside
// the dialog), and the due date and time, set by hand, in the month calendar
// or with the quick buttons and the hour and minute menus. The caller owns
// the record and stores it when the dialog is accepted.
#pragma once

#include "client/organiser/reminder_manager.h"

#include <QDateTime>
#include <QDialog>

#include <functional>

class QComboBox;
class QnvSettingsManager;
class WhoIsEnv;
class QDateEdit;
class QLabel;
class QMenu;
class QPushButton;
class QTextEdit;
class QTimeEdit;
class QToolButton;
class QmcDateNav;
class QnvAction;
class QnvContactQueryList;
class WhoIsSearchDialog;

class ReminderCreator : public QDialog {
    Q_OBJECT
public:
    // The record must outlive the dialog. The user field offers the users
    // given (the session's); the contact search follows the settings (when given).
    ReminderCreator(ReminderObject& reminder, QWidget* parent = nullptr, const QString& name = QString(),
                    bool modal = true, const QStringList& users = {}, QnvSettingsManager* settings = nullptr,
                    const WhoIsEnv* env = nullptr);

    // The clock of the quick buttons (the local time; tests fix it).
    void setClock(std::function<QDateTime()> now) { clock_ = std::move(now); }

    // A new reminder for a contact as the main window opens it: the contact's
    // first number, the login user (given), the comment "call", due now (no seconds).
    static ReminderObject newReminder(const ContactObject& contact, const QString& user, const QDateTime& now);

    QComboBox* userBox() const { return users_; }
    QTextEdit* commentEditor() const { return comment_; }
    QLabel* contactLabel() const { return contactLabel_; }
    QPushButton* clearButton() const { return clear_; }
    QToolButton* chooseButton() const;
    WhoIsSearchDialog* searchField() const { return search_; }
    QnvContactQueryList* resultList() const { return results_; }
    QmcDateNav* calendar() const { return calendar_; }
    QDateEdit* dateEditor() const { return dateEdit_; }
    QTimeEdit* timeEditor() const { return timeEdit_; }
    QMenu* hourMenu() const { return hourMenu_; }
    QMenu* minuteMenu() const { return minuteMenu_; }
    // The quick buttons by their text key ("set_today", "set_half_an_hour", ...).
    QPushButton* button(const QString& key) const;

public slots:
    void setToday();
    void setTomorrow();
    void setHalfAnHour();
    void setOneHour();
    void setTwoHours();
    void addFifteenMinutes();
    void popupPickHour(int hour);
    void popupPickMinute(int minute);
    void dateChanged(const QDate& date);
    void timeChanged(const QTime& time);
    void setCalendarDate();
    void userSelected(const QString& text);
    void commentSelected();
    void openLookup();
    void contactObjectSelected(const ContactObject& contact, int index);
    void noContactObject();
    void clearContactObject();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QDateTime now() const;
    // Date and time editors to a moment (a sum past midnight carries into the next day).
    void showMoment(const QDateTime& when);
    void updateDue();
    void refreshLabel();
    void keepOnScreen();

    ReminderObject* reminder_;
    std::function<QDateTime()> clock_;
    QComboBox* users_;
    QTextEdit* comment_;
    QnvAction* choose_;
    QLabel* contactLabel_;
    QPushButton* clear_;
    WhoIsSearchDialog* search_;
    QnvContactQueryList* results_;
    QmcDateNav* calendar_;
    QDateEdit* dateEdit_;
    QTimeEdit* timeEdit_;
    QMenu* hourMenu_;
    QMenu* minuteMenu_;
    QHash<QString, QPushButton*> buttons_;
    bool movingCalendar_ = false;
};
