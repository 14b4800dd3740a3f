// The call presentation tests' server: the client tests' nvsock with the
// simulated PBX and its demo pool, a client logged in as mia (phone rights
// 11 and 12) with the own extension 11, and the PBX's extensions fetched.
#pragma once

#include "client/baselib/object_cache.h"
#include "client/baselib/settings.h"
#include "client/link/client_link.h"
#include "client/link/connection.h"
#include "client/link/ext_infos.h"
#include "client/link/tests/support/link_rig.h"

#include <QtTest>

#include <memory>

namespace status_test {

constexpr int kWaitMs = 30000;

// A call leg as the call-event listener hands it on ("#" before an internal peer).
inline Connection leg(int guid, const char* user, int call, int state, const char* peer, bool outgoing = false,
                      int cause = 0, int prefix = 0) {
    Connection c;
    c.guid = static_cast<quint32>(guid);
    c.user = user;
    c.callId = call;
    c.state = state;
    c.peer = peer;
    c.internal = QString(peer).startsWith('#');
    c.outgoing = outgoing;
    c.cause = cause;
    c.prefix = prefix;
    c.msn = "123";
    return c;
}

inline ConnectionList legs(std::initializer_list<Connection> l) {
    ConnectionList out;
    for (const Connection& c : l) out << c;
    return out;
}

struct StatusRig {
    std::unique_ptr<client_test::LinkRig> rig;
    std::unique_ptr<QnvSettingsManager> settings;
    client_test::PlainSecrets secrets;
    std::unique_ptr<ClientLink> link;

    // An empty text, else what went wrong.
    QString start(const std::string& name) {
        const QString error = client_test::startContactRig(rig, settings, name);
        if (!error.isEmpty()) return error;
        settings->writeString("preferences", "client", "11");
        link = std::make_unique<ClientLink>(settings.get(), secrets);
        QSignalSpy ready(&link->session(), &nvsock_session::sessionReady);
        QSignalSpy lists(&link->manager(), &ConnectionManager::update);
        link->start();
        if (!QTest::qWaitFor([&] { return ready.count() >= 1 && link->manager().ctiEnabled(); }, kWaitMs))
            return "the client did not log in";
        // The server's first call list (the dump after the login) is in,
        // so that it cannot replace a list a test hands the manager.
        if (!QTest::qWaitFor([&] { return lists.count() >= 1; }, kWaitMs)) return "no call list arrived";
        link->services().extensionList();  // asks the server
        if (!QTest::qWaitFor([this] { return !link->services().extensionList().isEmpty(); }, kWaitMs))
            return "no extensions arrived";
        return QString();
    }
    void stop() {
        // Lookups of the callers' names still under way end first (their
        // SOAP clients delete themselves once answered).
        if (link && !QTest::qWaitFor([this] { return link->whoIs().requestCount() == 0; }, kWaitMs))
            qWarning("StatusRig: lookups still running at the end");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        link.reset();
        settings.reset();
        rig.reset();
    }
    ConnectionManager& manager() { return link->manager(); }
    ClientServices& services() { return link->services(); }
    // The manager keeps only the lists a test hands it: the PBX's own lists
    // (the answer to a key or hang-up the test sends, a later dump) would
    // replace them at any moment under load.
    void holdServerLists() {
        QObject::disconnect(&manager().listener(), &nvsock_listener::send_new_connect_list, &manager(),
                            &ConnectionManager::new_list_received);
    }
    // Waits for the PBX to receive one more CTI command; returns it ("" on time-out).
    QString nextCommand(int before) {
        if (!QTest::qWaitFor([&] { return rig->ctiCommands().size() > before; }, kWaitMs)) return QString();
        return rig->ctiCommands().last();
    }
};

}  // namespace status_test
