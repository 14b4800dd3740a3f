/*
 * Builds the objects that talk to the server and wires them together by signals. The connection
 * manager asks for a login, the session fetches it, and a ready session refreshes the
 * configuration, the cache and the server-side settings. Notices from the server later trigger the
 * same refreshes singly. The parts share one ClientServices record of plain pointers, filled at
 * the start of the constructor, so the order of construction and teardown matters. Caller lookups
 * and the dial command are thin layers on the cache and the manager.
 */
#include "client/link/client_link.h"

#include "client/contacts/contact_infos.h"
#include "client/contacts/whois_klicktel.h"
#include "client/contacts/whois_ldap.h"
#include "client/contacts/whois_odbc.h"
#include "client/contacts/whois_outlook.h"
#include "client/link/global_objects.h"
#include "client/link/settings_server.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

namespace {

// The contact layer's number forms, read through the services; after the
// link they read an empty record (the forms' defaults).
void installNumberForms(const ClientServices* s) {
    // The forms are set for all contacts and keep the bare pointer s, so the record must live
    // until other forms are installed; the destructor does that.
    ContactObject::setNumberForms({[s](const QString& text) { return s->canonicalNumber(text); },
                                   [s](const QString& text) { return s->internationalNumber(text); },
                                   [s](const QString& number) { return s->extensionName(number); }});
}

}  // namespace

const QStringList& ClientLink::localGroups() {
    // The login data is in "server", so that group must be readable before there is a session and
    // cannot itself be kept on the server.
    static const QStringList g = {"server", "window", "system", "statussettings", "bookmarksettings"};
    return g;
}

const QStringList& ClientLink::serverGroups() {
    static const QStringList g = {"preferences", "callsettings", "bookmarks", "chat",   "autodial", "ldap",
                                  "outlook",     "mac_addr",     "odbc",      "update", "klicktel"};
    return g;
}

// A storage is added before groups are assigned to it by name. Without serverToo the server groups
// get no storage and the result is null; otherwise the returned storage still has to go to
// attachServerStorage() before it can use the link's services.
QnvSettingsStorageServer* ClientLink::addStorages(QnvSettingsManager& settings, bool serverToo) {
    settings.addStorage("local", new QnvSettingsStorageRegistry("Software\\Olvek\\nvclient"));
    for (const QString& group : localGroups()) settings.setGroupStorage(group, "local");
    if (!serverToo) return nullptr;
    auto* server = new QnvSettingsStorageServer("server");
    server->setLocationGroup("preferences", true);
    settings.addStorage("server", server);
    for (const QString& group : serverGroups()) settings.setGroupStorage(group, "server");
    return server;
}

void ClientLink::attachServerStorage(QnvSettingsStorageServer* storage) {
    storage->setServices(services_);
    // The server's settings are read again with each new session and whenever the server reports a
    // change to them.
    connect(session_.get(), &nvsock_session::sessionReady, storage, &QnvSettingsStorageServer::reload);
    connect(notices_.get(), &ServerNotices::serverSettingsChanged, storage, &QnvSettingsStorageServer::reload);
}

ClientLink::ClientLink(QnvSettingsManager* settings, Secrets& secrets, const ConnectionManager::Intervals& intervals)
    : settings_(settings),
      cfg_(std::make_unique<CfgManager>()),
      session_(std::make_unique<nvsock_session>()),
      cache_(std::make_unique<QnvObjectCache>()) {
    services_ = ClientServices{settings, session_.get(), cfg_.get(), cache_.get(), &secrets};
    // Points to the member, not to a copy, so the lambdas below also see whatever is set in the
    // record later, such as whoIsEnv.
    const ClientServices* s = &services_;
    whoIsEnv_ = std::make_unique<LinkWhoIsEnv>(services_);
    services_.whoIsEnv = whoIsEnv_.get();
    installNumberForms(s);
    manager_ = std::make_unique<ConnectionManager>(services_, intervals);
    whois_ = std::make_unique<WhoIsManager>();
    WhoIsFactory::registerFactory(new WhoIsNorviaFactory(contactServer()));
    const WhoIsEnv* env = whoIsEnv_.get();
    WhoIsFactory::registerFactory(new WhoIsOutlookFactory(settings, env));
    WhoIsFactory::registerFactory(new WhoIsLDAPFactory(settings, env));
    // These two sources are offered only if their ini file lies beside the program. The check is
    // made once, here, so a file added later counts from the next start.
    if (QFileInfo::exists(QCoreApplication::applicationDirPath() + "/klicktel.ini"))
        WhoIsFactory::registerFactory(new WhoIsKlickTelFactory(settings, env));
    if (QFileInfo::exists(QCoreApplication::applicationDirPath() + "/odbc.ini"))
        WhoIsFactory::registerFactory(new WhoIsODBCFactory(settings, env));

    // The login is put together anew at each call, so a changed host, user or password takes
    // effect at the next login without new wiring.
    const auto login = [s] {
        return nvsock_session::Login{s->serverHost(), s->serverPort(), s->serverUser(), s->serverPassword()};
    };
    session_->setLoginSource(login);
    // CfgManager has a Login type of its own, so the fields are copied one by one from the same
    // source.
    cfg_->setLoginSource([login] {
        const auto l = login();
        return CfgManager::Login{l.host, l.port, l.user, l.password};
    });
    session_->setProfileDefaults({{"device:interface", ""},
                                  {"contact:country_code", "49"},
                                  {"contact:foreign_prefix", "00"},
                                  {"contact:mobile_codes", "016,017"}});
    // The login cycle: newLogin makes the session log in, and an invalid session sends the manager
    // back to connectListener().
    connect(manager_.get(), &ConnectionManager::newLogin, session_.get(), &nvsock_session::get_new_session);
    connect(manager_.get(), &ConnectionManager::logout, session_.get(), &nvsock_session::discard_session);
    connect(session_.get(), &nvsock_session::sessionInvalid, manager_.get(), &ConnectionManager::connectListener);
    connect(session_.get(), &nvsock_session::sessionReady, cfg_.get(), &CfgManager::updateCfg);
    // Entries looked up during an earlier session are dropped, so they are fetched again under the
    // new one.
    connect(session_.get(), &nvsock_session::sessionReady, cache_.get(), &QnvObjectCache::clearCache);
    connect(settings, qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged), manager_.get(),
            &ConnectionManager::settings_changed);

    // Built in this order because the notices take the manager and the pictures take the notices;
    // the destructor goes the other way.
    notices_ = std::make_unique<ServerNotices>(services_, manager_.get());
    pictures_ = std::make_unique<PictureUpload>(services_, notices_.get());
    QnvObjectCache* cache = cache_.get();
    // One changed contact removes just its own entry, while changed pictures below empty the whole
    // cache. The cache is also the receiver, so the connection ends with it and the captured
    // pointer is not used afterwards.
    connect(notices_.get(), &ServerNotices::contactModified, cache,
            [cache](const QString& id) { InformationItemContactInfos::forget(cache, "norvia", id); });
    connect(notices_.get(), &ServerNotices::extensionPicturesChanged, cache, &QnvObjectCache::clearCache);
    connect(notices_.get(), &ServerNotices::contactPicturesChanged, cache, &QnvObjectCache::clearCache);
    connect(notices_.get(), &ServerNotices::configurationChanged, cfg_.get(), &CfgManager::updateCfg);
    connect(notices_.get(), &ServerNotices::rightsChanged, session_.get(), &nvsock_session::update_rights);
}

// Users go before what they use: the pictures before the notices, both while the manager still
// exists. The number forms are then turned to the empty record, since they would otherwise keep
// pointing into services_ after this object is gone.
ClientLink::~ClientLink() {
    pictures_.reset();
    notices_.reset();
    whois_.reset();
    installNumberForms(&ClientServices::none());
    cache_.reset();
}

// Returns functions rather than values, so that each request reads the current address and session
// id; a stored id would be outdated after the next login.
WhoIsNorvia::Endpoint ClientLink::contactServer() const {
    const ClientServices* s = &services_;
    return {[s] { return s->soapUrl(); }, [s] { return s->sessionId(); }};
}

QString LinkWhoIsEnv::parameter(const QString& key, const QString& def) const {
    return services_.sessionParameter(key, def);
}
QString LinkWhoIsEnv::areaCode() const { return services_.areaCode(); }
QString LinkWhoIsEnv::openSecret(const QString& sealed) const { return services_.openSecret(sealed); }
QString LinkWhoIsEnv::sealSecret(const QString& plain) const { return services_.sealSecret(plain); }
void LinkWhoIsEnv::logError(const QString& text, int errorClass) const {
    if (errorLog) errorLog(text, errorClass);
    else WhoIsEnv::logError(text, errorClass);
}
QPixmap LinkWhoIsEnv::extensionPixmap(const QString& number, int size) const {
    return services_.extensionPixmap(number, size);
}
QString LinkWhoIsEnv::extensionName(const QString& number) const { return services_.extensionName(number); }

ContactObject ClientLink::callerContact(const QString& number) {
    return InformationItemContactInfos::contact(cache_.get(), number);
}

// The name is empty for an empty number and for a contact whose notStored is not 0, so the call
// list shows the number alone. First name "Ann" and name "Lee" give "Ann Lee"; without a first
// name it is "Lee".
QString ClientLink::callerName(const QString& number) {
    if (number.isEmpty()) return QString();
    const ContactObject c = callerContact(number);
    if (c.notStored != 0) return QString();
    return c.firstname.isEmpty() ? c.name : c.firstname + ' ' + c.name;
}

void ClientLink::start() {
    // Loading the settings has mostly started the logins already: one is enough.
    QStringList groups{"preferences", "autodial", "system"};
    // "server" is added only if no login has begun, as a second one would be superfluous. The
    // groups go through the same slot that handles changed settings.
    if (!manager_->loginStarted()) groups.prepend("server");
    manager_->settings_changed(groups);
}

// Gives 1 when the command was taken and 0 when not. For "dial, 123 " the five characters of
// "dial," are cut off and the rest is trimmed to "123". A non-empty answer from undialable()
// refuses the number. 1 means only that the number was handed to the manager, not that the call
// succeeded.
int ClientLink::systemCommand(const QString& text) {
    if (!text.startsWith("dial,")) return 0;
    const QString number = text.mid(5).trimmed();
    if (!services_.undialable(number).isEmpty()) return 0;
    manager_->dial(ContactObject::forNumber(number, number.startsWith('#')), 0);
    return 1;
}
