// The PBX's extensions as the views show them (number, name, type, picture),
// fetched once per object cache with "pbxGetExtInfos" for the extension slots 0
// to 127 and kept in the client's object cache under "extInfos"; a lookup
// before the reply, or of an unknown number, gives a default record.
#pragma once

#include "client/baselib/object_cache.h"
#include "client/baselib/scaled_pixmap.h"
#include "client/link/client_services.h"

#include <QHash>
#include <QList>
#include <QString>

#include <xmlrpc-epi/xmlrpc.h>

class QnvSoapClient;

struct ExtInfo {
    int ext = 0;
    int type = 0;
    QString name;
    QString number;
    // The extension's picture; by default the image "0026" at size 54.
    QnvScaledPixmap picture;

    ExtInfo();
    // The name; the number when the name is empty; with withNumber the name
    // followed by " (<number>)" when they differ.
    QString displayName(bool withNumber) const;
    // Reads the struct "ext", "type", "name", "number", "image" (empty image
    // bytes give the default picture).
    void fromSoap(XMLRPC_VALUE value);
    // Writes it for an upload: the picture as PNG bytes with "imagetype" "png".
    void toSoap(XMLRPC_VALUE value) const;
    static QnvScaledPixmap defaultPicture();
};

class InformationItemExtensionInfos : public QnvCachedObject {
    Q_OBJECT
public:
    static constexpr const char* kKey = "extInfos";
    static constexpr int kExtensions = 128;

    // Files itself under key in the services' cache and asks the server for
    // the extensions.
    InformationItemExtensionInfos(const ClientServices& services, const QString& key);

    // "#<number>", or the number itself when it begins with "#".
    static QString extensionKey(const QString& number);
    // The record of an extension number (with or without "#"); the default
    // record while the reply is outstanding or for an unknown number.
    static ExtInfo extension(const ClientServices& services, const QString& number);
    // Every record in the server's order (none while the reply is outstanding).
    static QList<ExtInfo> list(const ClientServices& services);
    // Holds these records as if the server had sent them (benchmarks without a PBX).
    static void setList(const ClientServices& services, const QList<ExtInfo>& records);

public slots:
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);

private:
    static InformationItemExtensionInfos* get(const ClientServices& services, bool* created);

    QList<ExtInfo> list_;
    QHash<QString, ExtInfo> byKey_;
};
