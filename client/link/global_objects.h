// The client's process-wide state (set once by start-up) and the helpers
// that need no service: location lists, the PC's addresses, tokens, opening
// addresses, names and the plain phone-number forms. What reads the
// settings, the session, the configuration or the cache is ClientServices'.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

class GlobalObjects {
public:
    static bool localServerMode;
    // Set once the program is to end (quit from a menu, SIGTERM, SIGHUP):
    // closing the main window then no longer hides it to the tray.
    static bool quitRequested;
    static void requestQuit();
    static int portBase;

    // The PC's IPv4 addresses; tests may set them.
    static QList<QHostAddress> localAddresses();
    static void setLocalAddresses(const QList<QHostAddress>& addresses);
    // A location list: "value" or "pattern/value" entries separated by ",";
    // "\\", "\," and "\/" protect those characters. The first entry whose
    // key is "#<profile>" or whose key (a wildcard) matches a local address
    // wins; else the first plain value, or the first entry's value when
    // every entry has a key.
    static QString resolveLocation(const QString& list, const QString& profile, const QList<QHostAddress>& addresses);

    static QString clientToken();
    static QString randomNumber();
    // Opens http, https and ftp addresses and mail addresses with the
    // user's programs; a text of another scheme is not opened (false); any
    // text without a scheme is a file, opened by its absolute path.
    static bool openUrl(const QString& text);

    // First name, name and a third part, each followed by a blank when not
    // empty (the last without); with strip every "<...>" becomes a blank.
    static QString joinName(const QString& name, const QString& firstName, const QString& third, bool strip = false);

    // Phone numbers.
    static QString digitsOnly(const QString& text);
    static bool isSpecialCode(const QString& text);
    static bool looksLikeNumber(const QString& text);
};
