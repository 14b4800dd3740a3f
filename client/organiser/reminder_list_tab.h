// The main window's reminder page: the user's reminders as a tree, each with
// its due or overdue icon, the first line of its comment, the contact, who
// stored it and when it is due, and below it one row per number or address
// of its contact; the actions create, edit and delete reminders and call the
// contact. The current reminder stays current over reloads by its id.
#pragma once

#include "client/organiser/reminder_manager.h"

#include <QTreeWidget>
#include <QWidget>

class QMenu;
class QnvAction;

class ReminderListItemBase : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    virtual bool isCommunication() const = 0;
    bool operator<(const QTreeWidgetItem& other) const override;
};

class ReminderItem : public ReminderListItemBase {
public:
    explicit ReminderItem(QTreeWidget* list) : ReminderListItemBase(list) {}
    bool isCommunication() const override { return false; }
    ReminderObject reminder;
    bool overdue = false;
};

class ReminderCommunicationItem : public ReminderListItemBase {
public:
    ReminderCommunicationItem(ReminderItem* parent, const ContactObject& contact, int index)
        : ReminderListItemBase(parent), contact(contact), index(index) {}
    bool isCommunication() const override { return true; }
    ContactObject contact;
    int index;
};

class ReminderListTab : public QWidget {
    Q_OBJECT
public:
    enum Column { Reminder, Contact, By, Time };

    ReminderListTab(const ClientServices& services, ReminderManager* reminders, QWidget* parent = nullptr);
    ~ReminderListTab() override;

    QTreeWidget* list() const { return list_; }
    // The actions by name: create, edit, dial, staple, note, contact, delete.
    QnvAction* action(const QString& name) const { return actions_.value(name); }
    ReminderItem* currentReminder() const { return current_; }
    ReminderCommunicationItem* currentCommunication() const { return currentComm_; }
    int selectedCount() const { return count_; }
    QMenu* lastPopup() const { return popup_; }
    // The first line of a comment, with "..." when more lines follow.
    static QString commentLine(const QString& comment);

public slots:
    void update();
    // Widens the columns that are narrower than their shown rows.
    void fitColumns();
    void setSelectedItem(QTreeWidgetItem* item);
    void checkSelection();
    void doubleClicked(QTreeWidgetItem* item);
    void resetCurrentChild(QTreeWidgetItem* item);
    void openReminder();
    void editReminder();
    void deleteReminder();
    void dial();
    void dial(QTreeWidgetItem* item);
    void dial(QTreeWidgetItem* item, int index);
    void stapleDial();
    void newNote();
    void createContact();
    void contextMenu(const QPoint& pos);

signals:
    void createReminder(const ContactObject& contact);
    void editReminder(ReminderObject& reminder);
    void dial(const ContactObject& contact, int index);
    void newNoteEdit(ContactObject& contact, int index);
    void createContact(ContactObject& contact, int index);
    void editContact(const ContactObject& contact);

private:
    void fill(ReminderItem* item);
    void setDialLook(const ContactObject& contact, int index);
    void updateActions();

    const ClientServices& services_;
    ReminderManager* reminders_;
    QTreeWidget* list_;
    QMap<QString, QnvAction*> actions_;
    ReminderItem* current_ = nullptr;
    ReminderCommunicationItem* currentComm_ = nullptr;
    int count_ = 0;
    QMenu* popup_ = nullptr;
};
