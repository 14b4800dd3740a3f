// A who-is environment a test fills in: session values by key, the PBX's
// area code, the two forms of a secret, the error log and the extensions'
// names; what is left unset answers as without a client.
#pragma once

#include "client/contacts/whois.h"

#include <QMap>

#include <functional>

namespace contacts_test {

class TestEnv : public WhoIsEnv {
public:
    QMap<QString, QString> parameters;
    QString area;
    std::function<QString(const QString&)> open, seal;
    std::function<void(const QString& text, int errorClass)> errorLog;
    std::function<QString(const QString& number)> extensionNames;

    QString parameter(const QString& key, const QString& def = QString()) const override {
        return parameters.value(key, def);
    }
    QString areaCode() const override { return area; }
    QString openSecret(const QString& sealed) const override {
        return open ? open(sealed) : WhoIsEnv::openSecret(sealed);
    }
    QString sealSecret(const QString& plain) const override { return seal ? seal(plain) : WhoIsEnv::sealSecret(plain); }
    void logError(const QString& text, int errorClass) const override {
        if (errorLog) errorLog(text, errorClass);
        else WhoIsEnv::logError(text, errorClass);
    }
    QString extensionName(const QString& number) const override {
        return extensionNames ? extensionNames(number) : QString();
    }
};

}  // namespace contacts_test
