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
    // Where the server's SOAP service is and the session id to send, as the
    // client's server link gives them (unset: no server, every query is empty).
    struct Endpoint {
        std::function<QUrl()> url;
        std::function<QString()> sessionId;
    };
    explicit WhoIsNorvia(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

    void query(const WhoIsSearchCondList& conditions) override;

public slots:
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);

private:
    Endpoint endpoint_;
};

class WhoIsNorviaFactory : public WhoIsFactory {
public:
    explicit WhoIsNorviaFactory(WhoIsNorvia::Endpoint endpoint)
        : WhoIsFactory("norvia"), endpoint_(std::move(endpoint)) {}
    WhoIs* create() override { return new WhoIsNorvia(endpoint_); }
    QString displayName() const override { return "Norvia"; }
    QPixmap icon() const override;
    QList<Field> fields() const override;
    void setEnabled(bool) override {}
    bool isEnabled() const override { return true; }
    int capabilities() const override { return FieldSearch | ByName | ByNumber | ExactNumber; }
    bool isConfigurable() const override { return false; }

private:
    WhoIsNorvia::Endpoint endpoint_;
};
