// The chat tests' peers: a real nvsock with the chat users a, b and c, and
// for each user a client of its own: a call-event connection that hands the
// relayed lines to a chat manager, which writes on its own dis connection;
// or a peer that speaks the lines by hand.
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

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
        chat->setUserSource(
            [] {
                return QStringList{"#ops", "a", "b", "c"};
            },
            [] {
                return QStringList{"a", "b", "c"};
            });
        QObject::connect(&settings, qOverload<const QString&>(&QnvSettingsManager::settingsChanged), chat.get(),
                         &ChatManager::settingsChanged);
        QObject::connect(&listener, &nvsock_listener::dispatch, chat.get(), &ChatManager::getMessage);
        QObject::connect(
            &listener, &nvsock_listener::dispatch, &listener,
            [this](ParamstrParser& p, const QString& from, const QString& to) {
                if (!keepParts && p.command() == "file_trans" && (p.value("op") == "put" || p.value("op") == "get"))
                    return;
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
    // The parts and gets are kept among the lines received (a benchmark
    // moving 50 MB keeps none of its 400,000).
    bool keepParts = true;

private:
    QString user_;
};

// A user's client written from the line formats alone, as an older client
// or a person at a terminal speaks them: a call-event connection whose
// relayed lines are kept as the bytes that came, and a dis connection that
// writes the lines given as they stand. It reads without blocking, inside
// the tests' waits.
class LinePeer {
public:
    LinePeer(client_test::LinkRig& rig, const std::string& user) : user_(user) {
        std::string error;
        const std::string login = user + ':' + user + "pw";
        cti_ = rig.login("cti" + login, "127.0.0.1", error);
        if (cti_) dis_ = rig.login("dis" + login, "127.0.0.1", error);
    }
    bool ready() const { return cti_ && dis_; }
    QString user() const { return QString::fromStdString(user_); }
    // Writes one line: target, "|" and record; the line feed is added.
    void send(const std::string& line) { dis_->send(line + '\n'); }
    // The relayed lines received so far, "||@sender|target|record" with
    // their line feed.
    const std::vector<std::string>& lines() {
        while (auto l = cti_->line(0))
            if (l->starts_with("||")) lines_.push_back(*l);
        return lines_;
    }
    // A value of a line as it travels (escapes not undone), "" when absent.
    static std::string raw(const std::string& line, const std::string& key) {
        const std::string head = ' ' + key + "=\"";
        const std::size_t at = line.find(head);
        if (at == std::string::npos) return std::string();
        std::size_t end = at + head.size();
        while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
        return line.substr(at + head.size(), end - at - head.size());
    }
    // The file_trans lines with this op received so far.
    std::vector<std::string> fileTrans(const std::string& op) {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.find("|file_trans ") != std::string::npos && raw(l, "op") == op) out.push_back(l);
        return out;
    }

private:
    std::string user_;
    std::optional<cti_test::line_client> cti_, dis_;
    std::vector<std::string> lines_;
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

// The client has handled every line the peer wrote so far, and all it
// wrote back has reached the peer: a whisper goes to the client and one
// comes back after it.
inline bool drained(LinePeer& from, Peer& to, int ms = 30000) {
    static int markers = 0;
    const std::string marker = "marker " + std::to_string(++markers);
    from.send("@" + to.user().toStdString() + "|chat message=\"" + marker + '"');
    if (!waitFor([&] { return to.texts().contains(QString::fromStdString(marker)); }, ms)) return false;
    to.chat->send(from.user(), QString::fromStdString("back " + marker));
    const std::string back = "message=\"back " + marker + '"';
    return waitFor(
        [&] {
            const auto& l = from.lines();
            return std::any_of(l.begin(), l.end(),
                               [&](const std::string& s) { return s.find(back) != std::string::npos; });
        },
        ms);
}

}  // namespace chat_test
