// Keeps secrets of the client's settings (the server password) sealed: a
// random 32-byte key per user lives in the keyring (Secret Service); with no
// Secret Service on the session bus it lives in
// $XDG_DATA_HOME/Olvek/nvclient.key (mode 0600, folder 0700). A sealed value
// is the Base64 of the secretbox nonce followed by the ciphertext; a value
// that does not open (another key, damaged) reads "".
#pragma once

#include <QByteArray>
#include <QString>

// The secrets as their users see them: the settings' sealed values and the
// password typed for this run's logins ("ask_password", kept in memory only).
// Start-up hands its SecretStore to the link; a test hands one of its own.
class Secrets {
public:
    virtual ~Secrets() = default;
    // A text's stored (sealed) form ("" when it cannot be sealed).
    virtual QString seal(const QString& plain) = 0;
    // The text of a stored form ("" when it does not open).
    virtual QString open(const QString& sealed) = 0;

    const QString& askedPassword() const { return asked_; }
    void setAskedPassword(const QString& password) { asked_ = password; }

private:
    QString asked_;
};

class SecretStore : public Secrets {
public:
    // keyFile "" takes the default file; useKeyring false never asks the keyring.
    explicit SecretStore(const QString& keyFile = QString(), bool useKeyring = true);

    QString seal(const QString& plain) override;
    QString open(const QString& sealed) override;
    // Where the key lives: "keyring" or the key file's path ("" before the
    // first use, or when no key could be kept).
    const QString& keyPlace() const { return place_; }
    static QString defaultKeyFile();

private:
    bool ensureKey();
    bool keyFromKeyring();
    bool keyFromFile();

    QString file_;
    bool useKeyring_;
    QByteArray key_;
    QString place_;
};
