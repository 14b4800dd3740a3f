// The client's session with the server's session service (ses): after every
// login of the call-event connection it creates a session, gives it the user
// and password, fetches the user list and the rights (phone,
// phone_notify_restrict, admin, chat; then sessionReady()), and checks the
// session every 30 s, each valid check refreshing the chat users online and
// the profile values.
#pragma once

#include "client/link/nvsock_connection.h"

#include <QMap>
#include <QTimer>

#include <functional>

class nvsock_session : public nvsock_connection {
    Q_OBJECT
public:
    nvsock_session();

    // Where and as whom get_new_session() logs in (the link wires it to its
    // services' server settings).
    struct Login {
        QString host;
        int port = 0;
        QString user, password;
    };
    void setLoginSource(std::function<Login()> source) { source_ = std::move(source); }
    void setProfileDefaults(const QMap<QString, QString>& defaults) { defaults_ = defaults; }
    void setValidateInterval(int ms) { validate_.setInterval(ms); }

    int state() const { return state_; }
    const QString& sessionId() const { return sid_; }
    const QStringList& userList() const { return users_; }
    const QStringList& onlineUsers() const { return online_; }
    const QStringList& phoneRights() const { return phone_; }
    bool phoneNotifyRestrict() const { return notifyRestrict_; }
    bool adminRight() const { return admin_; }
    bool chatRight() const { return chat_; }
    QString profileValue(const QString& key) const { return profile_.value(key); }

public slots:
    void get_new_session();
    void discard_session() { sid_.clear(); }
    void update_rights();
    void update_profile() {}
    void send_validate();
    void socketFailure();

signals:
    void report_error(const QString& text);
    void gotPhoneRightList(const QStringList& list);
    void sessionInvalid();
    void sessionReady();
    void newUserList(const QStringList& list);
    void usersOnline(const QStringList& list);

protected:
    void handleLine(ParamstrParser& params) override;
    void connected(ParamstrParser& greeting) override;

private:
    void send(const ParamstrParser& line) { write(line.toServerString() + '\n'); }
    void sendSet(const QString& key, const QString& value);
    void sendRight(const QString& right);
    void requestProfile();

    std::function<Login()> source_;
    int state_ = 0;
    QString sid_;
    QString user_, password_;
    QStringList users_, online_, phone_;
    bool notifyRestrict_ = false, admin_ = false, chat_ = false;
    QTimer validate_;
    QMap<QString, QString> defaults_;
    QMap<QString, QString> profile_;
    QMap<QString, QString>::const_iterator next_;
    QString currentKey_;
};
