// The settings groups kept with the user on the server, so that they follow
// the user from PC to PC: saved whole through "norviaSaveSettings" and read
// through "norviaLoadSettings" (application "nvclient"). A location group is
// kept per PC while "server:location_based" is on: its keys carry "@<ip>",
// and a value for this PC wins over the general one.
#pragma once

#include "client/baselib/settings.h"
#include "client/link/client_services.h"

#include <QHash>
#include <QList>
#include <QPair>

class QnvSoapClient;

class QnvSettingsStorageServer : public QnvSettingsStorage {
    Q_OBJECT
public:
    // Disabled for the manager's general load: it loads through reload().
    explicit QnvSettingsStorageServer(const QString& name);

    // The services its requests read (the server's address, the session,
    // this PC's address); until set, those of none.
    void setServices(const ClientServices& services) { services_ = &services; }

    void setLocationGroup(const QString& group, bool location);
    bool isLocationGroup(const QString& group) const { return locationGroups_.value(group, false); }

    // Both return true once the request is on its way.
    bool save() override;
    bool load() override;

    // A load's reply is outstanding.
    bool loading() const { return loading_; }

    // Applies a load's entries (key, value) in their order: values for this
    // PC win over general ones, values written since the load began win over
    // both (and are saved again), and every group of the storage is signalled.
    void applySettings(const QList<QPair<QString, QString>>& entries);

public slots:
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);
    void reload();

signals:
    // A load's reply was applied (every group of the storage signalled).
    void loaded();
    // The server answered a save.
    void saved();

private:
    const ClientServices* services_ = &ClientServices::none();
    QString savedSid_;
    QHash<QString, bool> locationGroups_;
    int loadSequence_ = 0;
    bool loading_ = false;
};
