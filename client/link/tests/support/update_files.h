// What the update tests publish: a file's bytes, a detached Ed25519
// signature over them, and the server's update description offering
// "nvdesk-olvek-<version>.deb" in mode 0.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sodium.h>

namespace client_test {

inline const char* kUpdateDescription =
    "<update><match os=\"linux\"><pattern>nvdesk-{OEM}-{VMAJ}.{VMIN}.{VREV}.deb</pattern>"
    "<mode>0</mode><info>new client</info></match></update>";

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray sign(const QByteArray& bytes, const unsigned char* secret) {
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.constData()),
                         static_cast<unsigned long long>(bytes.size()), secret);
    return sig;
}

}  // namespace client_test
