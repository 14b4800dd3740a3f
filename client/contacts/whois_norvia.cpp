/*
 * Looks up contacts with a SOAP call to the server whose URL and session id come from endpoint_.
 * query() picks one remote method from the conditions, fills in its parameters and sends the call.
 * The reply comes back later in soapResult() or soapFault(), and both emit a result, so a failed
 * call also ends the lookup. The factory supplies the search fields, whose dotted keys lead
 * query() to the complex lookup.
 */
#include "client/contacts/whois_norvia.h"

#include "client/baselib/soap_client.h"
#include "client/baselib/translator.h"

#include <QCoreApplication>
#include <QDebug>

// One dotted key is enough to make the lookup complex. Otherwise the first non-empty value of id,
// number and name decides and the rest is ignored: with id and number both given, only the id is
// sent.
void WhoIsNorvia::query(const WhoIsSearchCondList& conditions) {
    bool complex = false;
    for (auto it = conditions.constBegin(); it != conditions.constEnd(); ++it)
        if (it.key().contains('.')) complex = true;
    const QString id = conditions.value("id"), number = conditions.value("number"), name = conditions.value("name");
    QString method;
    if (complex) {
        qDebug().noquote() << "WhoIsNorvia: lookup complex";
        method = "contactLookupComplex";
    } else if (!id.isEmpty()) {
        qDebug().noquote() << QString("WhoIsNorvia: lookup by id %1").arg(id);
        method = "contactLookupById";
    } else if (!number.isEmpty()) {
        qDebug().noquote() << QString("WhoIsNorvia: lookup by number %1").arg(number);
        method = "contactLookupByNumber";
    } else if (!name.isEmpty()) {
        qDebug().noquote() << QString("WhoIsNorvia: lookup by name %1").arg(name);
        method = "contactLookupByName";
    }
    // With nothing to search for or no URL source, the empty answer is emitted before this call
    // returns.
    if (method.isEmpty() || !endpoint_.url) {
        ContactObjectArray none;
        emit result(none);
        return;
    }
    auto* client = new QnvSoapClient(endpoint_.url(), method, this);
    if (complex) {
        XMLRPC_VALUE array = client->addParam("conditions");
        XMLRPC_SetIsVector(array, xmlrpc_vector_array);
        for (auto it = conditions.constBegin(); it != conditions.constEnd(); ++it) {
            const QStringList parts = it.key().split('.', Qt::SkipEmptyParts);
            // "contact.name" splits into table "contact" and attribute "name". A key without
            // exactly two parts, such as a plain "id" beside dotted ones, is left out of the call.
            if (parts.size() != 2) continue;
            XMLRPC_VALUE element = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
            soapPutString(soapAddMember(element, "table"), parts[0]);
            soapPutString(soapAddMember(element, "attribute"), parts[1]);
            soapPutString(soapAddMember(element, "value"), it.value());
            XMLRPC_AddValueToVector(array, element);
        }
    } else if (!id.isEmpty()) {
        soapPutString(client->addParam("id"), id);
    } else if (!number.isEmpty()) {
        soapPutString(client->addParam("number"), number);
        soapPutBool(client->addParam("exact"), false);
    } else {
        soapPutString(client->addParam("name"), name.trimmed());
        // A trailing blank asks for an exact match: "Smith " is sent as "Smith" with exact set.
        // The test therefore reads the untrimmed name.
        soapPutBool(client->addParam("exact"), name.endsWith(' '));
    }
    soapPutBool(client->addParam("addimage"), true);
    soapPutString(client->addParam("sid"), endpoint_.sessionId ? endpoint_.sessionId() : QString());
    client->send();
}

void WhoIsNorvia::soapResult(QnvSoapClient* client) {
    ContactObjectArray contacts;
    XMLRPC_VALUE data = client->result();
    XMLRPC_VALUE array = soapMember(data, "contacts");
    // The reply may be a struct with a "contacts" member or the bare array itself.
    if (!array && data && XMLRPC_GetVectorType(data) == xmlrpc_vector_array) array = data;
    contactArrayFromSoap(array, contacts);
    emit result(contacts);
}

void WhoIsNorvia::soapFault(QnvSoapClient* client) {
    qDebug().noquote() << "WhoIsNorvia: lookup failed:" << client->errorText();
    // The reason is set before the signal, so a slot can already read it when the empty result
    // arrives.
    setFailure(client->errorMessage());
    ContactObjectArray none;
    emit result(none);
}

QPixmap WhoIsNorviaFactory::icon() const { return qnvImage("norvia.png"); }

QList<WhoIsFactory::Field> WhoIsNorviaFactory::fields() const {
    QList<Field> out;
    // The keys must keep the form table.attribute, because query() splits them at the dot. The
    // second name is both the generic field and the key for the translated label.
    for (const auto& [key, generic] : {std::pair{"contact.name", "name"},
                                       {"contact.firstname", "firstname"},
                                       {"contact.company", "company"},
                                       {"communication.number", "number"},
                                       {"address.city", "city"},
                                       {"address.zip", "zip"},
                                       {"address.street", "street"}})
        out.append({key, QCoreApplication::translate("WhoIsNorvia", generic), generic});
    return out;
}
