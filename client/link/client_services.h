// The client's long-lived services, handed to the objects that use them: the
// settings, the session with the server, the PBX configuration requests, the
// cache of what was fetched from the server (caller names, extensions) and
// the secrets (the sealed server password). Start-up's ClientLink makes the
// session, the configuration and the cache and fills one record with them
// and the secrets it was handed; a test fills one with only what it needs.
// The record does not own them; a member left null is a service not there,
// and the helpers then answer as without it (defaults, empty texts).
#pragma once

#include <QDateTime>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QUrl>

class QnvSettingsManager;
class nvsock_session;
class CfgManager;
class QnvObjectCache;
class Secrets;
class WhoIsEnv;
struct ExtInfo;
class ContactObject;

struct ClientServices {
    // A record without any service (what an object reads before it is handed one).
    static const ClientServices& none();

    QnvSettingsManager* settings = nullptr;
    nvsock_session* session = nullptr;
    CfgManager* cfg = nullptr;
    QnvObjectCache* cache = nullptr;
    Secrets* secrets = nullptr;
    // What the contacts layer reads of the link (the who-is sources, the
    // contact lists); the link's, made from this record.
    const WhoIsEnv* whoIsEnv = nullptr;

    // Server settings (group server), resolved for this PC and profile; the
    // password is the typed one with "ask_password", else the opened setting.
    QString serverHost() const;
    QString serverUser() const;
    QString serverPassword() const;
    int serverPort() const;
    int httpPort() const;
    QUrl soapUrl() const;
    QString profile() const;
    void setProfile(const QString& profile) const;
    QStringList profileList() const;
    // The session socket's local address ("" without a session).
    QString getIP() const;
    // The address that names this PC in per-PC settings keys ("@<ip>"): the
    // first non-loopback IPv4 address, else the session socket's local
    // address, else "0.0.0.0".
    QString locationAddress() const;

    QString sessionId() const;
    QString sessionParameter(const QString& key, const QString& def = QString()) const;
    // A time as the lists show it (system/date_format_cl; today, yesterday
    // and tomorrow by name).
    QString dateText(const QDateTime& when) const;

    // The PBX's extensions (through the information cache): the display name
    // of a number (with or without "#"; "#" alone gives a null text), its
    // picture at a size, and every extension's record.
    QString extensionName(const QString& number, bool withNumber = false) const;
    QPixmap extensionPixmap(const QString& number, int size) const;
    QList<ExtInfo> extensionList() const;
    // The contact that stands for a number: for an internal number one of the
    // server source named and pictured as the extension, with one internal
    // telephone communication; for any other number the cached caller's
    // contact; for an empty number an empty contact.
    ContactObject contactForNumber(const QString& number, bool internal) const;
    // Makes a number the client's own extension ("preferences"/"client");
    // false (and a warning) when the PBX allows no CTI for it.
    bool setClientExtension(const QString& number) const;
    // Whether the session's phone rights hold the extension or "*".
    bool mayUseExtension(const QString& number) const;

    // A secret's stored form and the text of one ("" without the secrets).
    QString sealSecret(const QString& plain) const;
    QString openSecret(const QString& sealed) const;

    QString lineAccessCode() const;
    QString areaCode() const;
    bool hasFnp() const;

    // Phone numbers in the forms of the session's country and the PBX's area.
    QString canonicalNumber(const QString& text) const;
    QString internationalNumber(const QString& text) const;
    QString dialNumber(const QString& number) const;
    // Why a number handed in from outside (a command) cannot be dialled:
    // "" when it can, else the reason (nothing dialable in it, too long).
    QString undialable(const QString& number) const;
    bool numberMatches(const QString& a, const QString& b) const;
    // A number as the locked-number list holds it: what is dialled after the
    // line access code ("!" numbers without the "!"), digits only.
    QString lockedForm(const QString& number) const;
};
