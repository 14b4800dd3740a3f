// The server's notices to the client, as the connection manager receives
// them, turned into one signal each:
//   dial           the server's pages ask to dial a contact's numbers
//   image_upload   the server's pages ask for a picture of a contact
//   contact_modified, callinglog
//   changed        another client changed something: the keys gather for
//                  10 to 29 s (at random, so that the clients of a PBX do
//                  not all ask at once), then each key's signal follows
//                  once. A change this client announced itself (its token)
//                  is ignored; after a picture this client sent, the next
//                  change is handled at once.
// Dialling and picture requests come from the server's own pages (no
// sender) or from the user's own clients, never from other users;
// contact_modified and callinglog come only from the server itself.
#pragma once

#include "client/contacts/contact_object.h"
#include "client/link/client_services.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

class ConnectionManager;
class ParamstrParser;

class ServerNotices : public QObject {
    Q_OBJECT
public:
    // Follows the manager's notices (none when it is null); the services
    // name the user whose notices are trusted.
    ServerNotices(const ClientServices& services, ConnectionManager* manager, QObject* parent = nullptr);

    // The keys of "changed" that wait for the delay.
    const QStringList& pendingKeys() const { return pending_; }
    QTimer& delayTimer() { return delay_; }
    bool immediate() const { return immediate_; }
    // The next "changed" notice is handled at once (the client has just
    // changed something the server will announce).
    void expectOwnChange() { immediate_ = true; }

public slots:
    void dispatch(ParamstrParser& record, const QString& from, const QString& to);
    // The delay of "changed" has passed: a signal for each key that came.
    void dispatchDelayTimeout();

signals:
    // "dial": a contact with the notice's numbers (up to 32) and the index
    // to dial (0 for one number, -2 for the numbers one after the other).
    void dialRequested(const ContactObject& contact, int index);
    // "image_upload": a picture for the server contact of that id.
    void imageUploadRequested(const QString& id);
    // "contact_modified": the server contact of that id changed.
    void contactModified(const QString& id);
    // "callinglog": the caller list changed.
    void callListChanged();
    // "changed", in this order: ext_images, con_images, config, setting, rights.
    void extensionPicturesChanged();
    void contactPicturesChanged();
    void configurationChanged();
    void serverSettingsChanged();
    void rightsChanged();

private:
    void dialNotice(ParamstrParser& record);

    const ClientServices& services_;
    QStringList pending_;
    QSet<QString> ignoredSenders_;  // told once in the log
    QTimer delay_;
    bool immediate_ = false;
};
