/*
 * Defines the process-wide flags and a set of largely independent helpers for location lists,
 * local addresses, names, tokens, opening targets and phone texts. Callers pass in what a helper
 * works on. Besides the flags, the address list set for tests and the token, which is made once
 * per run, are kept between calls.
 */
#include "client/link/global_objects.h"

#include "client/baselib/settings.h"
#include "client/baselib/url_opener.h"
#include "client/contacts/contact_infos.h"
#include "client/contacts/contact_object.h"
#include "client/link/compose.h"
#include "client/link/ext_infos.h"
#include "client/link/nvsock_cfg.h"
#include "client/link/nvsock_session.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QRegularExpression>

bool GlobalObjects::localServerMode = false;
bool GlobalObjects::quitRequested = false;

void GlobalObjects::requestQuit() {
    // Set first, so that whatever quit() sets off already finds the flag.
    quitRequested = true;
    QCoreApplication::quit();
}
int GlobalObjects::portBase = 5000;

namespace {

// Null means the real addresses are used; an empty list set by a test is still honoured.
QList<QHostAddress>* testAddresses = nullptr;

// Private markers for the escaped characters while the list is split.
constexpr QChar kBackslash(0xE000), kComma(0xE001), kSlash(0xE002);

QString restore(QString s) {
    s.replace(kBackslash, '\\').replace(kComma, ',').replace(kSlash, '/');
    return s;
}

}  // namespace

QString GlobalObjects::resolveLocation(const QString& list, const QString& profile,
                                       const QList<QHostAddress>& addresses) {
    QString text = list;
    // Doubled backslashes go first, so that in a\\,b the pair becomes one backslash and the comma
    // still splits.
    text.replace("\\\\", kBackslash).replace("\\,", kComma).replace("\\/", kSlash);
    const QStringList entries = text.split(',');
    // The default: the first plain value, or the first entry's value when
    // every entry has a key.
    QString def;
    bool plain = false;
    for (const QString& e : entries) {
        const qsizetype slash = e.indexOf('/');
        if (slash < 0) {
            def = restore(e);
            plain = true;
            break;
        }
    }
    if (!plain && !entries.isEmpty()) def = restore(entries.first().section('/', 1));
    for (const QString& e : entries) {
        const qsizetype slash = e.indexOf('/');
        if (slash < 0) continue;
        const QString key = restore(e.left(slash));
        const QString value = restore(e.mid(slash + 1));
        // Profile and addresses are tried entry by entry, so an earlier address match beats a
        // later profile match.
        if (!profile.isEmpty() && key == '#' + profile) return value;
        const QRegularExpression pattern(
            QRegularExpression::wildcardToRegularExpression(key, QRegularExpression::UnanchoredWildcardConversion));
        // The pattern must cover the whole address: key 10.* fits each one that begins with "10.",
        // key 10 fits none.
        const QRegularExpression exact(QRegularExpression::anchoredPattern(pattern.pattern()));
        for (const QHostAddress& a : addresses)
            if (exact.match(a.toString()).hasMatch()) return value;
    }
    return def;
}

QList<QHostAddress> GlobalObjects::localAddresses() {
    if (testAddresses) return *testAddresses;
    QList<QHostAddress> out;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) out << a;
    // Loopback goes only if something else was found, so a PC without a network still yields one
    // address.
    if (out.size() > 1) out.removeAll(QHostAddress(QHostAddress::LocalHost));
    return out;
}

void GlobalObjects::setLocalAddresses(const QList<QHostAddress>& addresses) {
    // Static, because testAddresses goes on pointing at it after the return.
    static QList<QHostAddress> kept;
    kept = addresses;
    testAddresses = &kept;
}

QString GlobalObjects::joinName(const QString& name, const QString& firstName, const QString& third, bool strip) {
    QString s = firstName;
    if (!firstName.isEmpty()) s += ' ';
    s += name;
    if (!name.isEmpty()) s += ' ';
    // With no third part the blank after the name stays: "Ann" and "Smith" give "Ann Smith ".
    s += third;
    if (strip) s.replace(QRegularExpression("<[^>]+>"), " ");
    return s;
}

QString GlobalObjects::clientToken() {
    static const QString token = randomNumber();
    return token;
}

QString GlobalObjects::randomNumber() { return QString::number(QRandomGenerator::system()->bounded(1u << 31)); }

bool GlobalObjects::openUrl(const QString& text) {
    static const QRegularExpression scheme("^([A-Za-z][A-Za-z0-9+.-]*):");
    const auto m = scheme.match(text);
    // A one-letter scheme is a drive letter, not a scheme: such texts are files.
    if (m.hasMatch() && m.captured(1).size() > 1) {
        const QString s = m.captured(1).toLower();
        if (s != "http" && s != "https" && s != "ftp" && s != "mailto") return false;
        return UrlOpener::open(QUrl(text));
    }
    // A relative path is taken from the current directory; a host name without a scheme lands here
    // as a file name too.
    return UrlOpener::open(QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath()));
}

// Characters other than these are dropped: "+49 (30) 12" becomes "00493012".
QString GlobalObjects::digitsOnly(const QString& text) {
    QString out;
    for (QChar c : text) {
        if ((c >= '0' && c <= '9') || c == '#' || c == '*') out += c;
        else if (c == '+') out += "00";
    }
    return out;
}

bool GlobalObjects::isSpecialCode(const QString& text) { return text.startsWith('#') || text.startsWith('*'); }

bool GlobalObjects::looksLikeNumber(const QString& text) {
    const QString d = digitsOnly(text);
    // Letters were dropped before the test, so "Room 12" passes, while "#12" fails for its first
    // character.
    return d.size() >= 2 && d[0].isDigit() && d[1].isDigit();
}
