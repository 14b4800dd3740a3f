// The client's link to the server as the placeholder client wires it: the
// settings (local groups in the settings file, the others with the user on
// the server, reloaded for every ready session), the connection manager (cti),
// the session (ses, logged in after every cti login), the configuration
// requests (cfg, after every ready session) and the secrets it is handed (the
// sealed server password, the one typed for the logins); the who-is manager with the server's contacts as its
// source and the object cache of caller names; the server's notices with
// what the link itself does on them, and the picture upload.
#pragma once

#include "client/baselib/object_cache.h"
#include "client/baselib/settings.h"
#include "client/contacts/whois.h"
#include "client/contacts/whois_norvia.h"
#include "client/link/client_services.h"
#include "client/link/connection_manager.h"
#include "client/link/nvsock_cfg.h"
#include "client/link/nvsock_session.h"
#include "client/link/picture_upload.h"
#include "client/link/server_notices.h"

#include <memory>

class Secrets;
class QnvSettingsStorageServer;

// What the contacts layer reads of the link: the services' session values,
// secrets and extensions, and the error log start-up sets.
class LinkWhoIsEnv : public WhoIsEnv {
public:
    explicit LinkWhoIsEnv(const ClientServices& services) : services_(services) {}
    QString parameter(const QString& key, const QString& def = QString()) const override;
    QString areaCode() const override;
    QString openSecret(const QString& sealed) const override;
    QString sealSecret(const QString& plain) const override;
    // To the error log when one is set, else to the warning log.
    void logError(const QString& text, int errorClass) const override;
    QPixmap extensionPixmap(const QString& number, int size) const override;
    QString extensionName(const QString& number) const override;

    std::function<void(const QString& text, int errorClass)> errorLog;

private:
    const ClientServices& services_;
};

class ClientLink : public QObject {
    Q_OBJECT
public:
    // The groups the PC keeps (storage "local") and those kept on the server (storage "server").
    static const QStringList& localGroups();
    static const QStringList& serverGroups();
    // Adds start-up's storages to a settings manager: the settings file
    // (path "Software\Olvek\nvclient") as "local" and, unless serverToo is
    // false, the server storage as "server" with "preferences" kept per PC.
    // Returns the server storage (owned by the manager), or null.
    static QnvSettingsStorageServer* addStorages(QnvSettingsManager& settings, bool serverToo = true);

    // The settings and the secrets stay the caller's and outlive the link.
    ClientLink(QnvSettingsManager* settings, Secrets& secrets,
               const ConnectionManager::Intervals& intervals = ConnectionManager::Intervals());
    ~ClientLink() override;

    // The settings the link was made with (start-up's).
    QnvSettingsManager* settings() const { return settings_; }
    // The settings, session, configuration, cache and secrets as one record, handed to
    // everything the link's users build; a test may take a service out of it
    // (a member set to null) while it runs.
    ClientServices& services() { return services_; }
    const ClientServices& services() const { return services_; }
    ConnectionManager& manager() { return *manager_; }
    nvsock_session& session() { return *session_; }
    CfgManager& cfg() { return *cfg_; }
    // The information fetched from the server (caller names), cleared for every new session.
    QnvObjectCache& cache() { return *cache_; }
    WhoIsManager& whoIs() { return *whois_; }
    // What the who-is sources and the contact lists read of the link (also
    // the services record's whoIsEnv); start-up sets its error log.
    LinkWhoIsEnv& whoIsEnv() { return *whoIsEnv_; }
    // The server's notices: the link clears the cache for changed pictures,
    // reads the configuration and the rights again and forgets a modified
    // contact; the views connect to what they show.
    ServerNotices& notices() { return *notices_; }
    PictureUpload& pictures() { return *pictures_; }
    // The name the call views show for a number: the contact's first name and
    // name when a source knows it, else "" (the lookup goes on in the background).
    QString callerName(const QString& number);
    // The contact the cache holds for a number (a stand-in while unknown).
    ContactObject callerContact(const QString& number);
    // The server's contact service (its SOAP address and the session id) as
    // the services give it, for the server's who-is source and the forms.
    WhoIsNorvia::Endpoint contactServer() const;

    // Reloads the server's settings groups for every ready session and on the server's notice.
    void attachServerStorage(QnvSettingsStorageServer* storage);

    // Starts the first login (the change of the group server).
    void start();
    // Handles a command of the topic "System": "dial,<number>" dials on the
    // own extension. 1 when the command was understood.
    int systemCommand(const QString& text);

private:
    QnvSettingsManager* settings_;
    ClientServices services_;
    std::unique_ptr<CfgManager> cfg_;
    std::unique_ptr<nvsock_session> session_;
    std::unique_ptr<ConnectionManager> manager_;
    std::unique_ptr<QnvObjectCache> cache_;
    std::unique_ptr<LinkWhoIsEnv> whoIsEnv_;
    std::unique_ptr<WhoIsManager> whois_;
    std::unique_ptr<ServerNotices> notices_;
    std::unique_ptr<PictureUpload> pictures_;
};
