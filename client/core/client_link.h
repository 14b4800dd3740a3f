// The client's link to the server as the placeholder client wires it: the
// settings (every group in the local storage), the connection manager (cti),
// the session (ses, logged in after every cti login), the configuration
// requests (cfg, after every ready session) and the secret store the server
// password is kept in; the who-is manager with the server's contacts as its
// source and the object cache of caller names.
#pragma once

#include "client/baselib/object_cache.h"
#include "client/baselib/settings.h"
#include "client/contacts/whois.h"
#include "client/core/connection_manager.h"
#include "client/core/nvsock_cfg.h"
#include "client/core/nvsock_session.h"

#include <memory>

class SecretStore;

class ClientLink : public QObject {
    Q_OBJECT
public:
    // The groups the link reads, kept in the local storage.
    static const QStringList& groups();

    explicit ClientLink(QnvSettingsManager* settings,
                        const ConnectionManager::Intervals& intervals = ConnectionManager::Intervals());
    ~ClientLink() override;

    ConnectionManager& manager() { return *manager_; }
    nvsock_session& session() { return *session_; }
    CfgManager& cfg() { return *cfg_; }
    // The information fetched from the server (caller names), cleared for every new session.
    QnvObjectCache& cache() { return *cache_; }
    WhoIsManager& whoIs() { return *whois_; }
    // The name the call views show for a number: the contact's first name and
    // name when a source knows it, else "" (the lookup goes on in the background).
    QString callerName(const QString& number);

    // Starts the first login (the change of the group server).
    void start();
    // Handles a command of the topic "System": "dial,<number>" dials on the
    // own extension. 1 when the command was understood.
    int systemCommand(const QString& text);

private:
    QnvSettingsManager* settings_;
    std::unique_ptr<CfgManager> cfg_;
    std::unique_ptr<nvsock_session> session_;
    std::unique_ptr<ConnectionManager> manager_;
    std::unique_ptr<QnvObjectCache> cache_;
    std::unique_ptr<WhoIsManager> whois_;
};
