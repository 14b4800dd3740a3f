// Sends a picture file to the server as a contact's picture
// (contactSetImage): scaled to fit 50 x 50, as PNG. A file that is no
// picture is not sent, since an empty picture would delete the contact's.
#pragma once

#include "client/link/client_services.h"

#include <QObject>
#include <QString>

class QnvSoapClient;
class ServerNotices;

class PictureUpload : public QObject {
    Q_OBJECT
public:
    // The server's change notice after a sent picture is handled at once (notices may be null).
    PictureUpload(const ClientServices& services, ServerNotices* notices, QObject* parent = nullptr);

    // Sends the file as the picture of the contact of that id: "" once it
    // is on its way, else why it is not sent.
    QString send(const QString& id, const QString& file);

public slots:
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);

signals:
    // The server took the picture of the contact of that id.
    void sent(const QString& id);

private:
    const ClientServices& services_;
    ServerNotices* notices_;
};
