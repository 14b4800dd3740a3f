#include "client/link/settings_server.h"

#include "client/baselib/soap_client.h"
#include "client/link/global_objects.h"

#include <QDebug>
#include <QSet>

namespace {
constexpr const char* kApp = "nvclient";
constexpr const char* kLoadMethod = "norviaLoadSettings";
// Each load carries its number: only the newest load's reply is applied.
constexpr const char* kSequence = "nv_load_sequence";

QString member(XMLRPC_VALUE v, const char* name) {
    QString s;
    soapGetString(soapMember(v, name), s);
    return s;
}
}  // namespace

QnvSettingsStorageServer::QnvSettingsStorageServer(const QString& name) : QnvSettingsStorage(name) {
    setEnabled(false);
}

void QnvSettingsStorageServer::setLocationGroup(const QString& group, bool location) {
    locationGroups_.insert(group, location);
}

bool QnvSettingsStorageServer::save() {
    auto* client = new QnvSoapClient(services_->soapUrl(), "norviaSaveSettings", this);
    soapPutString(client->addParam("sid"), savedSid_);
    soapPutString(client->addParam("token"), GlobalObjects::clientToken());
    soapPutString(client->addParam("app"), kApp);
    const bool locationBased = manager()->readInt("server", "location_based", 0) != 0;
    qDebug().noquote() << QString("QnvSettingsStorageServer::save (location_bases = %1)").arg(locationBased ? 1 : 0);
    const QString ip = services_->locationAddress();
    XMLRPC_VALUE list = client->addParam("settings");
    XMLRPC_SetIsVector(list, xmlrpc_vector_array);
    const QMap<QString, QString>& values = manager()->values();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!manager()->isKeyOfStorage(it.key(), this)) continue;
        QString group, key;
        splitSettingsKey(it.key(), group, key);
        const QString sent = isLocationGroup(group) && locationBased ? it.key() + '@' + ip : it.key();
        XMLRPC_VALUE entry = soapAddStruct(list);
        soapPutString(soapAddMember(entry, "key"), sent);
        soapPutString(soapAddMember(entry, "value"), it.value());
    }
    qDebug().noquote() << "QnvSettingsStorageServer: save";
    client->send();
    return true;
}

bool QnvSettingsStorageServer::load() {
    auto* client = new QnvSoapClient(services_->soapUrl(), kLoadMethod, this);
    client->setProperty(kSequence, ++loadSequence_);
    soapPutString(client->addParam("sid"), services_->sessionId());
    soapPutString(client->addParam("app"), kApp);
    savedSid_ = services_->sessionId();
    // Until the reply arrives the groups read as their defaults.
    manager()->clearValuesOfStorage(this);
    loading_ = true;
    qDebug().noquote() << "QnvSettingsStorageServer: load";
    client->send();
    return true;
}

void QnvSettingsStorageServer::reload() { load(); }

void QnvSettingsStorageServer::soapResult(QnvSoapClient* client) {
    if (client->method() != kLoadMethod) {
        emit saved();
        return;
    }
    if (client->property(kSequence).toInt() != loadSequence_) return;  // a newer load is on its way
    XMLRPC_VALUE array = soapReplyMember(client->result(), "settings");
    QList<QPair<QString, QString>> entries;
    for (XMLRPC_VALUE e : soapElements(array)) entries.append({member(e, "key"), member(e, "value")});
    applySettings(entries);
}

void QnvSettingsStorageServer::soapFault(QnvSoapClient* client) {
    // A failed load leaves the groups at their defaults; a failed save is lost.
    if (client->method() == kLoadMethod && client->property(kSequence).toInt() == loadSequence_) loading_ = false;
}

void QnvSettingsStorageServer::applySettings(const QList<QPair<QString, QString>>& entries) {
    loading_ = false;
    QnvSettingsManager* settings = manager();
    const bool locationBased = settings->readInt("server", "location_based", 0) != 0;
    qDebug().noquote() << QString("QnvSettingsStorageServer::load (location_bases = %1)").arg(locationBased ? 1 : 0);

    // The load emptied the groups: a value they hold now was written while
    // the reply was outstanding. It wins over the reply's older value and is
    // saved again below.
    QSet<QString> written;
    for (auto it = settings->values().cbegin(); it != settings->values().cend(); ++it)
        if (settings->isKeyOfStorage(it.key(), this)) written.insert(it.key());

    if (!entries.isEmpty()) {
        const QString ip = services_->locationAddress();
        settings->beginChange();
        QSet<QString> locationKeys;
        for (const auto& [key, value] : entries) {
            if (!settings->isKeyOfStorage(key, this)) {
                // Keys only: values may be secrets (ldap:pwd), which never reach a log.
                qDebug().noquote() << QString("!! %1").arg(key);
                continue;
            }
            qDebug().noquote() << QString("kk %1").arg(key);
            QString group, part;
            splitSettingsKey(key, group, part);
            QString effective = key;
            if (part.contains('@') && locationBased) {
                if (part.section('@', 1) != ip) continue;  // another PC's value
                effective = group + ':' + part.section('@', 0, 0);
                locationKeys.insert(effective);
            } else if (locationKeys.contains(key)) {
                continue;  // this PC's value came first and wins
            }
            if (written.contains(effective)) continue;
            settings->setLoadedValue(effective, value);
            qDebug().noquote() << QString(">> %1").arg(effective);
        }
        settings->endChange(true, true);
    }
    // Every user of a server group rereads it, also after an empty reply.
    settings->beginChange();
    settings->markGroupsChanged(settings->groupsOfStorage(this));
    settings->endChange(true, false);
    if (!written.isEmpty()) save();
    emit loaded();
}
