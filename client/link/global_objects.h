// The client's process-wide objects (set once by start-up) and helpers: the
// server settings with their location lists, session values, tokens, date
// texts, opening addresses, and the phone-number forms.
#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QnvSettingsManager;
class nvsock_session;
class CfgManager;
class ConnectionManager;
class QnvObjectCache;
struct ExtInfo;
class ContactObject;

class GlobalObjects {
public:
    // The long-lived objects; start-up sets them, nothing owns them here.
    static QnvSettingsManager* settings;
    static nvsock_session* session;
    static CfgManager* cfg;
    // The information fetched from the server (caller names, extensions).
    static QnvObjectCache* cache;
    // Turns the stored password setting into the password ("" when it does
    // not open); start-up sets the secret store's reader.
    static std::function<QString(const QString&)> passwordReader;
    // Turns a password into its stored (sealed) form; start-up sets the
    // secret store's sealer.
    static std::function<QString(const QString&)> passwordSealer;

    static bool localServerMode;
    // Set once the program is to end (quit from a menu, SIGTERM, SIGHUP):
    // closing the main window then no longer hides it to the tray.
    static bool quitRequested;
    static void requestQuit();
    static int portBase;
    static QString sessionPassword;

    // Server settings (group server).
    static QString serverHost();
    static QString serverUser();
    static QString serverPassword();
    static int serverPort();
    static int httpPort();
    static QUrl soapUrl();
    static QString profile();
    static void setProfile(const QString& profile);
    static QStringList profileList();
    // The PC's IPv4 addresses; tests may set them.
    static QList<QHostAddress> localAddresses();
    static void setLocalAddresses(const QList<QHostAddress>& addresses);
    static QString getIP();
    // The address that names this PC in per-PC settings keys ("@<ip>"): the
    // first non-loopback IPv4 address, else the session socket's local
    // address, else "0.0.0.0".
    static QString locationAddress();
    // A location list: "value" or "pattern/value" entries separated by ",";
    // "\\", "\," and "\/" protect those characters. The first entry whose
    // key is "#<profile>" or whose key (a wildcard) matches a local address
    // wins; else the first plain value, or the first entry's value when
    // every entry has a key.
    static QString resolveLocation(const QString& list, const QString& profile,
                                   const QList<QHostAddress>& addresses);

    static QString sessionId();
    static QString sessionParameter(const QString& key, const QString& def = QString());
    static QString clientToken();
    static QString randomNumber();
    static QString dateText(const QDateTime& when);
    // Opens http, https and ftp addresses and mail addresses with the
    // user's programs; a text of another scheme is not opened (false); any
    // text without a scheme is a file, opened by its absolute path.
    static bool openUrl(const QString& text);

    // The PBX's extensions (through the information cache): the display name
    // of a number (with or without "#"; "#" alone gives a null text), its
    // picture at a size, and every extension's record.
    static QString extensionName(const QString& number, bool withNumber = false);
    static QPixmap extensionPixmap(const QString& number, int size);
    static QList<ExtInfo> extensionList();
    // The contact that stands for a number: for an internal number one of the
    // server source named and pictured as the extension, with one internal
    // telephone communication; for any other number the cached caller's
    // contact; for an empty number an empty contact.
    static ContactObject contactForNumber(const QString& number, bool internal);
    // First name, name and a third part, each followed by a blank when not
    // empty (the last without); with strip every "<...>" becomes a blank.
    static QString joinName(const QString& name, const QString& firstName, const QString& third,
                            bool strip = false);
    // Makes a number the client's own extension ("preferences"/"client");
    // false (and a warning) when the PBX allows no CTI for it.
    static bool setClientExtension(const QString& number);
    // Whether the session's phone rights hold the extension or "*".
    static bool mayUseExtension(const QString& number);

    static QString lineAccessCode();
    static QString areaCode();
    static bool hasFnp();

    // Phone numbers.
    static QString digitsOnly(const QString& text);
    static bool isSpecialCode(const QString& text);
    static bool looksLikeNumber(const QString& text);
    static QString canonicalNumber(const QString& text);
    static QString internationalNumber(const QString& text);
    static QString dialNumber(const QString& number);
    // Why a number handed in from outside (a command) cannot be dialled:
    // "" when it can, else the reason (nothing dialable in it, too long).
    static QString undialable(const QString& number);
    static bool numberMatches(const QString& a, const QString& b);
    // A number as the locked-number list holds it: what is dialled after the
    // line access code ("!" numbers without the "!"), digits only.
    static QString lockedForm(const QString& number);
};
