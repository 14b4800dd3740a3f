/*
 * Reads an image file, encodes it anew in memory and sends it as a SOAP call. send() returns
 * without waiting for the reply. The contact's id travels on the request object as a property, so
 * soapResult() can name the right contact even when several uploads are under way.
 */
#include "client/link/picture_upload.h"

#include "client/baselib/soap_client.h"
#include "client/link/server_notices.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>

PictureUpload::PictureUpload(const ClientServices& services, ServerNotices* notices, QObject* parent)
    : QObject(parent), services_(services), notices_(notices) {}

QString PictureUpload::send(const QString& id, const QString& file) {
    const QImage image(file);
    if (image.isNull())
        return QCoreApplication::translate("ClientWidget", "image_unreadable").arg(QFileInfo(file).fileName());
    // The longer side becomes 50: 200 x 100 turns into 50 x 25, and a small 10 x 20 is enlarged to
    // 25 x 50.
    const QImage scaled = image.scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    scaled.save(&buffer, "PNG");
    // Announced before the request goes out, so that the server's notice cannot arrive ahead of
    // it.
    if (notices_) notices_->expectOwnChange();
    auto* client = new QnvSoapClient(services_.soapUrl(), "contactSetImage", this);
    soapPutString(client->addParam("sid"), services_.sessionId());
    soapPutBytes(client->addParam("image"), bytes);
    soapPutString(client->addParam("imagetype"), "png");
    soapPutString(client->addParam("id"), id);
    client->setProperty("contact", id);
    client->send();
    return QString();
}

void PictureUpload::soapResult(QnvSoapClient* client) { emit sent(client->property("contact").toString()); }
void PictureUpload::soapFault(QnvSoapClient*) {}
