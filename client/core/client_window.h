// The client's window until the main window exists: its name and version, the
// state of the link to the server (login, PBX link, session, configuration)
// and one line per call leg (with the caller's name once a who-is source knows it).
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class ClientLink;

// The client's version ("3.3.20", set by the build).
const char* nvClientVersion();

// The client's command service and the handler of its topic "System": it
// logs the command and, once a link is set, dials "dial,<number>".
inline constexpr const char* kClientDdeService = "nvphone";
int ddeSystemTopic(const QString& text);
void setDdeSystemLink(ClientLink* link);

class ClientPlaceholderWindow : public QWidget {
    Q_OBJECT
public:
    explicit ClientPlaceholderWindow(QWidget* parent = nullptr);
    QLabel* versionLabel() const { return version_; }
    QLabel* loginLabel() const { return login_; }
    QLabel* sessionLabel() const { return session_; }
    QLabel* configLabel() const { return config_; }
    QListWidget* callList() const { return calls_; }
    QLabel* missedLabel() const { return missed_; }
    QLabel* remindersLabel() const { return reminders_; }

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
    QListWidget* calls_;
};
