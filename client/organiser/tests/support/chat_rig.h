// The chat tests' peers: a real nvsock with the chat users a, b and c, and
// for each user a client of its own: a call-event connection that hands the
// relayed lines to a chat manager, which writes on its own dis connection.
// Header-only; the server comes from the client folders' link rig.
#pragma once

#include "client/baselib/settings.h"
#include "client/link/nvsock_listener.h"
#include "client/link/tests/support/link_rig.h"
#include "client/organiser/chat_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QStringList>

#include <memory>

namespace chat_test {

inline const char* kChatUsersXml = R"(<?xml version="1.0"?>
<users>
<user><name>admin</name><password>adminpw</password><number>1</number><right name="admin">1</right><right name="phone">*</right></user>
<user><name>a</name><password>apw</password><number>2</number><right name="chat">1</right></user>
<user><name>b</name><password>bpw</password><number>3</number><right name="chat">1</right></user>
<user><name>c</name><password>cpw</password><number>4</number><right name="chat">1</right></user>
</users>
)";

// A relayed line as a client received it.
struct Relayed {
    QString command, from, to;
    QList<QPair<QString, QString>> pairs;
    QString value(const QString& key) const {
        for (const auto& [k, v] : pairs)
            if (k == key) return v;
        return QString();
    }
};

// One user's client: call-event connection plus chat manager, logged in.
class Peer {
public:
    Peer(int port, const QString& user) : user_(user) {
        const QString password = user + "pw";
        chat = std::make_unique<ChatManager>(services);
        chat->setLoginSource([port, user, password] { return ChatManager::Login{"127.0.0.1", port, user, password}; });
        chat->setUserSource([] { return QStringList{"#ops", "a", "b", "c"}; }, [] { return QStringList{"a", "b", "c"}; });
        QObject::connect(&settings, qOverload<const QString&>(&QnvSettingsManager::settingsChanged), chat.get(),
                         &ChatManager::settingsChanged);
        QObject::connect(&listener, &nvsock_listener::dispatch, chat.get(), &ChatManager::getMessage);
        QObject::connect(&listener, &nvsock_listener::dispatch, &listener,
                         [this](ParamstrParser& p, const QString& from, const QString& to) {
                             received << Relayed{p.command(), from, to, p.pairs()};
                         });
        listener.connect_to_nvsock("127.0.0.1", port, "cti", user, password);
        chat->connectListener();
    }
    bool ready() const { return listener.isGreeted() && chat && chat->connection().isGreeted(); }
    const QString& user() const { return user_; }
    // The file_trans lines with this op received so far.
    int count(const QString& op) const {
        int n = 0;
        for (const Relayed& r : received) n += r.command == "file_trans" && r.value("op") == op;
        return n;
    }
    // The chat texts received so far.
    QStringList texts() const {
        QStringList out;
        for (const Relayed& r : received)
            if (r.command == "chat") out << r.value("message");
        return out;
    }

    QnvSettingsManager settings{false};
    ClientServices services{&settings};
    nvsock_listener listener;
    std::unique_ptr<ChatManager> chat;
    QList<Relayed> received;

private:
    QString user_;
};

// nvsock (without a PBX: chat needs none) with the users above.
inline QString startServer(client_test::LinkRig& rig) {
    rig.users_xml = kChatUsersXml;
    std::string error;
    if (!rig.start(error, false)) return QString::fromStdString(error);
    return QString();
}

template <class F>
bool waitFor(F done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace chat_test
