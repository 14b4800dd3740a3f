// The call-event connection (service cti): keeps the client's copy of the
// server's call legs from full lists and change reports, reports the PBX link
// state, relays the server's relayed lines and "dial" requests, sends the
// PBX procedure commands, and pings after 10 s without a line.
#pragma once

#include "client/link/connection.h"
#include "client/link/nvsock_connection.h"

#include <QTimer>

class nvsock_listener : public nvsock_connection {
    Q_OBJECT
public:
    nvsock_listener();

    void sendCommand(const QString& command, const QString& o1, const QString& o2);
    const ConnectionList& list() const { return list_; }
    // Silence before a ping (tests shorten it).
    void setPingInterval(int ms) { ping_.setInterval(ms); }
    // The most legs kept: the server's legs beyond it are left out, logged
    // once per list.
    void setLegLimit(int legs) { legLimit_ = legs; }

public slots:
    void force_update();
    void ping();

signals:
    void send_new_connect_list(const ConnectionList& list);
    void cti_enable_status(bool enabled);
    void dispatch(ParamstrParser& params, const QString& from, const QString& to);

protected:
    void dispatchLine(ParamstrParser& params, const QString& from, const QString& to) override;
    void handleLine(ParamstrParser& params) override;
    void connected(ParamstrParser& greeting) override;

private:
    // Whether a leg may join the list; false (logged once per list) when
    // it is full.
    bool roomForLeg();

    ConnectionList list_;
    QTimer ping_;
    int legLimit_ = 10000;
    bool legsRefused_ = false;
};
