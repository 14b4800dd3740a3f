/*
 * Encrypts short texts with libsodium's secretbox and hands them out as Base64. seal() and open()
 * both go through ensureKey(), which on first need takes the key from the keyring or else from the
 * file, creating one where none is found, and then keeps it in key_. key_ and place_ are set
 * together, and only after the key was read or stored, so no text is sealed with a key that was
 * never kept.
 */
#include "client/link/secret_store.h"

// glib names a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")
#include <sodium.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Static because libsecret gets a pointer to it. The zeroed entry after "user" ends the attribute
// list. Storing and looking up must use the same schema and attribute, or an existing key is not
// found.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = "org.olvek.nvclient.key";
        v.flags = SECRET_SCHEMA_NONE;
        v.attributes[0].name = "user";
        v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return v;
    }();
    return &s;
}

QByteArray userName() {
    QByteArray u = qgetenv("USER");
    return u.isEmpty() ? QByteArray("user") : u;
}

}  // namespace

SecretStore::SecretStore(const QString& keyFile, bool useKeyring)
    : file_(keyFile.isEmpty() ? defaultKeyFile() : keyFile), useKeyring_(useKeyring) {}

QString SecretStore::defaultKeyFile() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty()) base = QDir::homePath() + "/.local/share";
    return base + "/Olvek/nvclient.key";
}

bool SecretStore::ensureKey() {
    // key_ is empty until a key was obtained, so a failed attempt is made again at the next call.
    if (key_.size() == crypto_secretbox_KEYBYTES) return true;
    // Returns 1 when the library is already initialised, so only a negative result is a failure.
    if (sodium_init() < 0) return false;
    // When the keyring gives no key, control goes on to the file.
    if (useKeyring_ && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && keyFromKeyring()) return true;
    return keyFromFile();
}

bool SecretStore::keyFromKeyring() {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "user", userName().constData(), nullptr);
    // An error means the keyring could not answer, which is different from finding nothing. No new
    // key is made then, since storing one could replace a key that exists.
    if (error) {
        qDebug().noquote() << "SecretStore: no keyring:" << error->message;
        g_error_free(error);
        return false;
    }
    if (found) {
        // The keyring holds text, so the key is kept there as Base64, 32 bytes as 44 characters. A
        // value of another length is passed over and a new key is stored under the same attribute.
        const QByteArray key = QByteArray::fromBase64(QByteArray(found));
        secret_password_free(found);
        if (key.size() == crypto_secretbox_KEYBYTES) {
            key_ = key;
            place_ = "keyring";
            return true;
        }
    }
    QByteArray key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    const QByteArray text = key.toBase64();
    const gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Norvia Client key", text.constData(), nullptr,
                                   &error, "user", userName().constData(), nullptr);
    if (error) {
        qDebug().noquote() << "SecretStore: keyring refused the key:" << error->message;
        g_error_free(error);
        return false;
    }
    if (!stored) return false;
    key_ = key;
    place_ = "keyring";
    return true;
}

bool SecretStore::keyFromFile() {
    const QString folder = QFileInfo(file_).absolutePath();
    if (!QDir().mkpath(folder)) return false;
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    QFile f(file_);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray key = f.readAll();
        // The file holds the raw bytes, not Base64, so its size alone shows whether it can be a
        // key.
        if (key.size() == crypto_secretbox_KEYBYTES) {
            key_ = key;
            place_ = file_;
            return true;
        }
        qWarning().noquote() << "SecretStore: the key file" << file_ << "is damaged; a new key replaces it";
    }
    QByteArray key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    // Made owner-only before a byte of the key is written.
    const QByteArray path = QFile::encodeName(file_);
    // Written under a second name in the same folder and then renamed over the real one, which
    // happens in one step: a reader never meets half a key.
    const QByteArray temp = path + ".new";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    const bool written = ::write(fd, key.constData(), static_cast<size_t>(key.size())) == key.size();
    // The bytes must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced || ::rename(temp.constData(), path.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    key_ = key;
    place_ = file_;
    return true;
}

QString SecretStore::seal(const QString& plain) {
    if (plain.isEmpty() || !ensureKey()) return QString();
    const QByteArray message = plain.toUtf8();
    // Nonce (24 bytes), tag (16), then the encrypted text: an 8-byte password makes 48 bytes, or
    // 64 Base64 characters.
    QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + message.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    // A fresh nonce for every call, so the same text sealed twice gives two different results;
    // sealed values cannot be compared to see whether the texts are equal.
    randombytes_buf(bytes, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(bytes + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<unsigned long long>(message.size()), bytes,
                          reinterpret_cast<const unsigned char*>(key_.constData()));
    return QString::fromLatin1(out.toBase64());
}

QString SecretStore::open(const QString& sealed) {
    if (sealed.isEmpty()) return QString();
    const QByteArray in = QByteArray::fromBase64(sealed.toLatin1());
    const qsizetype head = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Input too short for nonce and tag is turned away first. This keeps the size below from going
    // negative, and such input never causes a key to be created.
    if (in.size() < head || !ensureKey()) return QString();
    QByteArray plain(in.size() - head, '\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.constData());
    // The length passed leaves out the nonce but includes the tag: of 48 bytes, 24 go in and 8
    // come out. The tag is checked as part of this call, so a wrong key or a changed byte gives a
    // non-zero result.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(in.size() - crypto_secretbox_NONCEBYTES), bytes,
                                   reinterpret_cast<const unsigned char*>(key_.constData())) != 0)
        return QString();
    return QString::fromUtf8(plain);
}
