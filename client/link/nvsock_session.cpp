/*
 * Logs a session in and loads its rights as a chain of requests, each sent when the answer to the
 * one before arrives. An answer is recognised by state_ alone, so state_ must name the last
 * request sent. The states run 1, 2, 3, 4, 5, 10, 6, 7, 8, 9, 11 and end at 0. The validation
 * timer enters the chain again at 8 and update_rights at 4.
 */
#include "client/link/nvsock_session.h"

#include <QDebug>

nvsock_session::nvsock_session() {
    validate_.setSingleShot(true);
    validate_.setInterval(30000);
    connect(&validate_, &QTimer::timeout, this, &nvsock_session::send_validate);
    connect(this, &nvsock_connection::nvsock_closed, this, &nvsock_session::socketFailure);
    connect(this, &nvsock_connection::nvsock_error, this, &nvsock_session::socketFailure);
}

void nvsock_session::get_new_session() {
    sid_.clear();
    const Login l = source_ ? source_() : Login();
    user_ = l.user;
    password_ = l.password;
    qDebug().noquote() << QString("nvsock_session: session object connecting to %1:%2").arg(l.host).arg(l.port);
    connect_to_nvsock(l.host, l.port, "ses", l.user, l.password);
}

// Without a session there is nothing to validate; a new one begins with get_new_session.
void nvsock_session::socketFailure() {
    sid_.clear();
    validate_.stop();
}

void nvsock_session::update_rights() {
    // A check sent in the middle of the chain would change state_ and mix up the answers. The
    // timer starts again when the chain reaches the answer to its own check, after emitting
    // sessionReady once more.
    validate_.stop();
    send(ParamstrParser("get_users"));
    state_ = 4;
}

void nvsock_session::send_validate() {
    ParamstrParser line("check");
    line.set("sid", sid_);
    send(line);
    state_ = 8;
    qDebug().noquote() << QString("nvsock_session: Validating session");
    validate_.start();
}

void nvsock_session::connected(ParamstrParser&) {
    qDebug() << "nvsock_session: connected";
    send(ParamstrParser("create"));
    state_ = 1;
}

void nvsock_session::sendSet(const QString& key, const QString& value) {
    ParamstrParser line("set_var");
    line.set("sid", sid_);
    line.set("key", key);
    line.set("value", value);
    send(line);
}

void nvsock_session::sendRight(const QString& right) {
    ParamstrParser line("get_right");
    line.set("sid", sid_);
    line.set("right", right);
    send(line);
}

void nvsock_session::requestProfile() {
    if (next_ == defaults_.cend()) {
        state_ = 0;
        return;
    }
    // The answer is stored under this key, since next_ has moved on by the time it arrives. next_
    // points into defaults_, which must not change during the walk.
    currentKey_ = next_.key();
    ParamstrParser line("get_profile");
    line.set("key", next_.key());
    line.set("def", next_.value());
    ++next_;
    send(line);
    state_ = 11;
}

namespace {
// Sorting makes the later comparisons independent of the server's order: "b,a" and "a,,b" both
// give a, b, so no change is signalled.
QStringList sortedList(const QString& text, QChar sep) {
    QStringList l = text.split(sep, Qt::SkipEmptyParts);
    l.sort();
    return l;
}
}  // namespace

void nvsock_session::handleLine(ParamstrParser& p) {
    const bool ok = p.command() == "ok";
    static const QMap<int, QString> kErrors = {
        {1, "error creating session"},     {2, "error setting user"},         {3, "error setting user"},
        {4, "error getting user list"},    {5, "error getting phone rights"}, {10, "error getting phone notify rights"},
        {6, "error getting admin rights"}, {7, "error getting chat right"}};
    // A refusal in these states ends the chain, as no further request is sent. States 8, 9 and 11
    // deal with their refusals themselves.
    if (!ok && kErrors.contains(state_)) {
        emit report_error(kErrors.value(state_));
        return;
    }
    switch (state_) {
    case 1:
        sid_ = p.value("sid");
        sendSet("user", user_);
        state_ = 2;
        break;
    case 2:
        sendSet("password", password_);
        state_ = 3;
        break;
    case 3:
        send(ParamstrParser("get_users"));
        state_ = 4;
        break;
    case 4: {
        const QStringList users = sortedList(p.value("users"), ',');
        if (users != users_) {
            users_ = users;
            emit newUserList(users_);
        }
        sendRight("phone");
        state_ = 5;
        break;
    }
    case 5: {
        const QString v = p.value("value");
        // "21#22" becomes the two entries 21 and 22.
        phone_ = v == "*" ? QStringList{"*"} : v.split('#', Qt::SkipEmptyParts);
        sendRight("phone_notify_restrict");
        state_ = 10;
        emit gotPhoneRightList(phone_);
        break;
    }
    case 10:
        notifyRestrict_ = p.value("value") == "1";
        sendRight("admin");
        state_ = 6;
        break;
    case 6:
        admin_ = p.value("value") == "1";
        sendRight("chat");
        state_ = 7;
        break;
    case 7:
        chat_ = p.value("value") == "1";
        // The first check goes out without starting the timer; its answer does that.
        state_ = 8;
        {
            ParamstrParser line("check");
            line.set("sid", sid_);
            send(line);
        }
        qDebug().noquote() << QString("nvsock_session: nvsock_session: session id received");
        emit sessionReady();
        break;
    case 8:
        if (ok && p.value("state") == "valid") {
            qDebug().noquote() << QString("nvsock_session: Session valid");
            ParamstrParser line("get_users");
            line.set("online", "1");
            line.set("right", "chat");
            send(line);
            state_ = 9;
        } else if (ok) {
            qDebug().noquote() << QString("nvsock_session: Session invalid");
            emit sessionInvalid();
        } else {
            state_ = 0;
        }
        // Started for all three outcomes, so a refused or invalid check is repeated after the
        // interval.
        validate_.start();
        break;
    case 9:
        if (ok) {
            const QStringList online = sortedList(p.value("users"), ',');
            if (online != online_) {
                online_ = online;
                emit usersOnline(online_);
            }
        }
        // Reached after every valid check, so the profile is read anew each time. A refused online
        // list does not stop it and leaves online_ as it was.
        profile_.clear();
        next_ = defaults_.cbegin();
        requestProfile();
        break;
    case 11:
        if (!ok) {
            // The walk stops here, and the keys not yet asked for stay absent from profile_.
            state_ = 0;
            break;
        }
        profile_[currentKey_] = p.value("value");
        requestProfile();
        break;
    default: break;
    }
}
