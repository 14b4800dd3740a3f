// The client's window until the main window exists: its name and version, the
// state of the link to the server (login, PBX link, session, configuration)
// and one line per call leg (with the caller's name once a who-is source knows it).
#pragma once

#include "client/contacts/contact_object.h"

#include <QListWidget>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QPushButton;
class ClientLink;

#include "client/core/client_app.h"

// The call legs: a leg drags its caller out as a contact (a vCard file for
// other programs), a dropped contact or number is dialled, and a leg's
// context menu lists the caller's addresses (the chosen one's label goes to
// the clipboard).
class LegList : public QListWidget {
    Q_OBJECT
public:
    explicit LegList(QWidget* parent);
    // The caller's contact of a row (the number is the item's user data).
    std::function<ContactObject(const QString& number)> contactOf;
    // A drop's contact and communication index.
    std::function<void(const ContactObject&, int)> dropped;

    // The context menu of a row (owned by the caller).
    QMenu* rowMenu(int row);
    // Handles a drop's data; true when it held a contact or number.
    bool dropData(const QMimeData* data);

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class ClientPlaceholderWindow : public QWidget {
    Q_OBJECT
public:
    explicit ClientPlaceholderWindow(QWidget* parent = nullptr);
    QLabel* versionLabel() const { return version_; }
    QLabel* loginLabel() const { return login_; }
    QLabel* sessionLabel() const { return session_; }
    QLabel* configLabel() const { return config_; }
    LegList* callList() const { return calls_; }
    QLabel* missedLabel() const { return missed_; }
    QLabel* remindersLabel() const { return reminders_; }
    QPushButton* serverPrefsButton() const { return prefs_; }

    // Opens the server settings page (host, user, password, per-PC
    // preferences, browser) in a dialog; OK applies it. Returns the dialog's result.
    int openServerPrefs();

    // Shows the count of missed calls ("missed: n").
    void showMissed(int count);
    // Shows the reminders that are due ("due reminders: n" and their numbers).
    void showDueReminders(int count, const QStringList& numbers);

    // Shows the link's states and calls from now on.
    void attach(ClientLink& link);

    // The text of a login state as the window shows it.
    static QString loginText(const QString& text, int state, const QString& user);

private:
    QLabel* version_;
    QLabel* login_;
    QLabel* cti_;
    QLabel* session_;
    QLabel* config_;
    QLabel* missed_;
    QLabel* reminders_;
    LegList* calls_;
    QPushButton* prefs_;
};
