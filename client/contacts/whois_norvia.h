// The who-is source of the server's contact database, through its SOAP
// contact lookups (complex, by id, by number, by name), always with pictures.
#pragma once

#include "client/contacts/whois.h"

#include <QUrl>

#include <functional>

class QnvSoapClient;

class WhoIsNorvia : public WhoIs {
    Q_OBJECT
public:
    // Where the server's SOAP service is and the session id to send; start-up
    // sets them from the client's server link.
    struct Endpoint {
        std::function<QUrl()> url;
        std::function<QString()> sessionId;
    };
    static void setEndpoint(Endpoint endpoint);
    static const Endpoint& currentEndpoint();

    void query(const WhoIsSearchCondList& conditions) override;

public slots:
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);
};

class WhoIsNorviaFactory : public WhoIsFactory {
public:
    WhoIsNorviaFactory() : WhoIsFactory("norvia") {}
    WhoIs* create() override { return new WhoIsNorvia; }
    QString displayName() const override { return "Norvia"; }
    QPixmap icon() const override;
    QList<Field> fields() const override;
    void setEnabled(bool) override {}
    bool isEnabled() const override { return true; }
    int capabilities() const override { return FieldSearch | ByName | ByNumber | ExactNumber; }
    bool isConfigurable() const override { return false; }
};
