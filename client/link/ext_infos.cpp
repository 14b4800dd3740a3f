/*
 * Converts extension records from and to SOAP structs and keeps one shared set of them per object
 * cache. The first lookup creates the cached object, whose constructor sends the request, and
 * returns without waiting for the reply. soapResult then fills the list and the hash together,
 * marks them ready with state 1 and tells the cache, so that later lookups find the server's
 * records.
 */
#include "client/link/ext_infos.h"

#include "client/baselib/soap_client.h"
#include "client/baselib/translator.h"

#include <QBuffer>
#include <QDebug>

ExtInfo::ExtInfo() : picture(defaultPicture()) {}

QnvScaledPixmap ExtInfo::defaultPicture() { return QnvScaledPixmap(qnvIcon("0026", 54)); }

QString ExtInfo::displayName(bool withNumber) const {
    if (name.isEmpty()) return number;
    // Name "Office" and number "12" give "Office (12)"; a name equal to the number is not shown
    // twice.
    if (withNumber && name != number) return name + QString(" (%1)").arg(number);
    return name;
}

void ExtInfo::fromSoap(XMLRPC_VALUE value) {
    soapGetInt(soapMember(value, "ext"), ext);
    soapGetInt(soapMember(value, "type"), type);
    soapGetString(soapMember(value, "name"), name);
    soapGetString(soapMember(value, "number"), number);
    QByteArray bytes;
    soapGetBytes(soapMember(value, "image"), bytes);
    QPixmap image;
    if (!bytes.isEmpty()) image.loadFromData(bytes);
    // Bytes that do not decode as an image also leave it null and so give the default picture.
    picture = image.isNull() ? defaultPicture() : QnvScaledPixmap(image);
}

void ExtInfo::toSoap(XMLRPC_VALUE value) const {
    XMLRPC_SetIsVector(value, xmlrpc_vector_struct);
    soapPutInt(soapAddMember(value, "ext"), ext);
    soapPutInt(soapAddMember(value, "type"), type);
    soapPutString(soapAddMember(value, "name"), name);
    soapPutString(soapAddMember(value, "number"), number);
    soapPutString(soapAddMember(value, "imagetype"), "png");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.pixmap().save(&buffer, "PNG");
    soapPutBytes(soapAddMember(value, "image"), bytes);
}

InformationItemExtensionInfos::InformationItemExtensionInfos(const ClientServices& services, const QString& key)
    : QnvCachedObject(services.cache, key) {
    setState(0);
    auto* client = new QnvSoapClient(services.soapUrl(), "pbxGetExtInfos", this);
    soapPutString(client->addParam("sid"), services.sessionId());
    XMLRPC_VALUE exts = client->addParam("exts");
    XMLRPC_SetIsVector(exts, xmlrpc_vector_array);
    // Array items have no name (the XML library drops a named one): they are
    // written named by their type, <xsd:int>.
    // The server counts the extension slots from 0 (slot 0 is the first
    // extension): asking 1 to 128 left the first extension out.
    for (int i = 0; i < kExtensions; ++i) XMLRPC_AddValueToVector(exts, XMLRPC_CreateValueInt(nullptr, i));
    client->send();
}

QString InformationItemExtensionInfos::extensionKey(const QString& number) {
    // Both "12" and "#12" become "#12", so records are filed and looked up under one form.
    return number.startsWith('#') ? number : '#' + number;
}

InformationItemExtensionInfos* InformationItemExtensionInfos::get(const ClientServices& services, bool* created) {
    *created = false;
    if (!services.cache) return nullptr;
    auto* infos = qobject_cast<InformationItemExtensionInfos*>(services.cache->find(kKey));
    if (!infos) {
        infos = new InformationItemExtensionInfos(services, kKey);
        *created = true;
    }
    return infos;
}

ExtInfo InformationItemExtensionInfos::extension(const ClientServices& services, const QString& number) {
    ExtInfo record;
    record.ext = number.toInt();
    record.number = number;
    bool created = false;
    InformationItemExtensionInfos* infos = get(services, &created);
    // A newly created object has only just sent its request, so the caller gets the record built
    // from the number alone.
    if (!infos || created || infos->state() != 1) return record;
    return infos->byKey_.value(extensionKey(number), record);
}

QList<ExtInfo> InformationItemExtensionInfos::list(const ClientServices& services) {
    bool created = false;
    InformationItemExtensionInfos* infos = get(services, &created);
    return infos ? infos->list_ : QList<ExtInfo>();
}

void InformationItemExtensionInfos::setList(const ClientServices& services, const QList<ExtInfo>& records) {
    bool created = false;
    // If get has to create the object, its request goes out too, and a reply handled later by
    // soapResult replaces these records.
    InformationItemExtensionInfos* infos = get(services, &created);
    if (!infos) return;
    infos->list_ = records;
    infos->byKey_.clear();
    for (const ExtInfo& e : records) infos->byKey_.insert(extensionKey(e.number), e);
    infos->setState(1);
}

void InformationItemExtensionInfos::soapResult(QnvSoapClient* client) {
    qDebug().noquote() << "info_extension: soapResult";
    XMLRPC_VALUE array = soapReplyMember(client->result(), "ext_info");
    const QList<XMLRPC_VALUE> items = soapElements(array);
    list_.clear();
    byKey_.clear();
    for (XMLRPC_VALUE v : items) {
        ExtInfo e;
        e.fromSoap(v);
        list_ << e;
        // If two records share a number, the list keeps both and the hash the later one.
        byKey_.insert(extensionKey(e.number), e);
    }
    // The state must be 1 before the cache is told: a listener that looks up at once would
    // otherwise still get default records.
    setState(1);
    if (cache()) cache()->keyChanged("extension");
}

// Leaves state and records untouched, so after a failed first request extension goes on giving the
// default record.
void InformationItemExtensionInfos::soapFault(QnvSoapClient* client) {
    qDebug().noquote() << "info_extension:" << client->errorText();
}
