// Stores contacts on the test's server through contactImportContacts (the
// client's SOAP writer), as shared contacts, with the current session.
#pragma once

#include "client/baselib/soap_client.h"
#include "client/contacts/contact_object.h"
#include "client/link/client_services.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>

namespace client_test {

// True when the server of the services took them within ms.
inline bool importContacts(const ClientServices& services, const ContactObjectArray& contacts, int ms) {
    auto* client = new QnvSoapClient(services.soapUrl(), "contactImportContacts", nullptr);
    soapPutString(client->addParam("sid"), services.sessionId());
    contactArrayToSoap(client->addParam("contacts"), contacts);
    soapPutBool(client->addParam("checkdup"), false);
    soapPutBool(client->addParam("echo"), false);
    soapPutBool(client->addParam("create_public"), true);
    int done = 0;
    using Signal = void (QnvSoapClient::*)(QnvSoapClient*);
    QObject::connect(client, static_cast<Signal>(&QnvSoapClient::result), [&done] { done = 1; });
    QObject::connect(client, &QnvSoapClient::fault, [&done](QnvSoapClient* c) {
        qWarning().noquote() << "contact import failed:" << c->errorText();
        done = 2;
    });
    client->send();
    QElapsedTimer t;
    t.start();
    while (done == 0 && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done == 1;
}

}  // namespace client_test
