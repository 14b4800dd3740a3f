/*
 * Mirrors the server's call legs in list_ and passes the mirror on when a batch is complete.
 * handleLine applies entries, changes and deletions silently; the closing line of the batch, or a
 * flush, emits the list, so receivers never see one half built. Each handled line and each command
 * sent restarts the ping timer, whose "ping_ok" answer also carries the PBX link state.
 */
#include "client/link/nvsock_listener.h"

#include <QDebug>

#include <algorithm>

nvsock_listener::nvsock_listener() {
    ping_.setSingleShot(true);
    ping_.setInterval(10000);
    connect(&ping_, &QTimer::timeout, this, &nvsock_listener::ping);
}

void nvsock_listener::force_update() {
    write("diff\n");
    write("dump\n");
    write("dis_comp\n");
    write("ping\n");
    ping_.start();
}

void nvsock_listener::ping() {
    // The timer is single-shot: without a greeting nothing is sent, and it rests until a line or
    // command starts it again.
    if (isGreeted()) write("ping\n");
}

void nvsock_listener::sendCommand(const QString& command, const QString& o1, const QString& o2) {
    ParamstrParser line(command);
    line.set("o1", o1);
    line.set("o2", o2);
    const QString text = line.toServerString();
    write(text + '\n');
    qDebug().noquote() << "listener ..." << text;
    ping_.start();
}

void nvsock_listener::connected(ParamstrParser&) { qDebug() << "nvsock_listener: connected"; }

void nvsock_listener::dispatchLine(ParamstrParser& params, const QString& from, const QString& to) {
    emit dispatch(params, from, to);
}

namespace {
void fill(Connection& c, const ParamstrParser& p) {
    c.guid = p.value("guid").toUInt();
    c.callId = p.value("call_id").toInt();
    c.state = p.value("state").toInt();
    c.cause = p.value("cause").toInt();
    c.prefix = p.value("prefix").toInt();
    c.user = p.value("user");
    c.internal = p.value("internal").toInt() != 0;
    c.outgoing = p.value("outgoing").toInt() != 0;
    // The "#" marks internal peers: internal 21 becomes "#21".
    c.peer = (c.internal ? "#" : "") + p.value("peer");
    c.msn = p.value("msn");
}
}  // namespace

// legsRefused_ limits the warning to one per list; "flush" and "list_begin" arm it again.
bool nvsock_listener::roomForLeg() {
    if (list_.size() < legLimit_) return true;
    if (!legsRefused_)
        qWarning().noquote() << "nvsock_listener: more than" << legLimit_ << "call legs, the others left out";
    legsRefused_ = true;
    return false;
}

void nvsock_listener::handleLine(ParamstrParser& p) {
    const QString& cmd = p.command();
    if (cmd == "flush") {
        list_.clear();
        legsRefused_ = false;
        emit send_new_connect_list(list_);
    } else if (cmd == "list_begin") {
        list_.clear();
        legsRefused_ = false;
    } else if (cmd == "list_end" || cmd == "modify_end") {
        list_.debugDump();
        emit send_new_connect_list(list_);
    } else if (cmd == "dial") {
        emit dispatch(p, QString(), QString());
    } else if (cmd == "list_delete") {
        list_.removeGuid(p.value("guid").toUInt());
    } else if (cmd == "list_modify") {
        const quint32 guid = p.value("guid").toUInt();
        const bool known =
            std::any_of(list_.cbegin(), list_.cend(), [guid](const Connection& c) { return c.guid == guid; });
        // A change to a known leg is applied even when the list is full, as it adds nothing; only
        // an unknown guid needs room.
        if (known || roomForLeg()) fill(list_.findOrAdd(guid), p);
    } else if (cmd == "list_entry") {
        if (roomForLeg()) {
            Connection c;
            fill(c, p);
            list_.append(c);
        }
    } else if (cmd == "ping_ok") {
        emit cti_enable_status(p.value("cti") == "1");
    } else if (cmd == "err") {
        // The hub refuses requests when no framer is active: the PBX link is
        // down. Other refusals (a command not allowed) say nothing about it.
        if (p.value("info") == "No framer active") emit cti_enable_status(false);
        else qDebug().noquote() << "nvsock_listener: refused:" << p.value("info");
    }
    ping_.start();
}
