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

QnvSettingsManager* GlobalObjects::settings = nullptr;
nvsock_session* GlobalObjects::session = nullptr;
CfgManager* GlobalObjects::cfg = nullptr;
std::function<QString(const QString&)> GlobalObjects::passwordReader;
std::function<QString(const QString&)> GlobalObjects::passwordSealer;
QnvObjectCache* GlobalObjects::cache = nullptr;
bool GlobalObjects::localServerMode = false;
bool GlobalObjects::quitRequested = false;

void GlobalObjects::requestQuit() {
    quitRequested = true;
    QCoreApplication::quit();
}
int GlobalObjects::portBase = 5000;
QString GlobalObjects::sessionPassword;

namespace {

QList<QHostAddress>* testAddresses = nullptr;

QString setting(const QString& key, const QString& def) {
    return GlobalObjects::settings ? GlobalObjects::settings->readString("server", key, def) : def;
}
int settingInt(const QString& key, int def) {
    return GlobalObjects::settings ? GlobalObjects::settings->readInt("server", key, def) : def;
}

// Private markers for the escaped characters while the list is split.
constexpr QChar kBackslash(0xE000), kComma(0xE001), kSlash(0xE002);

QString restore(QString s) {
    s.replace(kBackslash, '\\').replace(kComma, ',').replace(kSlash, '/');
    return s;
}

QString location(const QString& key, const QString& def) {
    return GlobalObjects::resolveLocation(setting(key, def), GlobalObjects::profile(),
                                          GlobalObjects::localAddresses());
}

}  // namespace

QString GlobalObjects::resolveLocation(const QString& list, const QString& profile,
                                       const QList<QHostAddress>& addresses) {
    QString text = list;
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
        if (!profile.isEmpty() && key == '#' + profile) return value;
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(
            key, QRegularExpression::UnanchoredWildcardConversion));
        const QRegularExpression exact(QRegularExpression::anchoredPattern(pattern.pattern()));
        for (const QHostAddress& a : addresses)
            if (exact.match(a.toString()).hasMatch()) return value;
    }
    return def;
}

QString GlobalObjects::serverHost() {
    if (localServerMode) return "127.0.0.1";
    return location("host", "localhost");
}

QString GlobalObjects::serverUser() {
    if (localServerMode) return "admin";
    return location("user", "admin");
}

QString GlobalObjects::serverPassword() {
    // Also for the private server: its administrator has a password (a
    // server refuses an administrator without one on the control port).
    if (settingInt("ask_password", 0) != 0) return sessionPassword;
    // The setting is sealed as a whole; the opened text is the location list.
    const QString list = passwordReader ? passwordReader(setting("password", QString())) : QString();
    return resolveLocation(list, profile(), localAddresses());
}

int GlobalObjects::serverPort() { return localServerMode ? portBase + 81 : settingInt("port", 5081); }
int GlobalObjects::httpPort() { return localServerMode ? portBase + 80 : settingInt("http_port", 5080); }

QUrl GlobalObjects::soapUrl() {
    QUrl url;
    url.setScheme("http");
    url.setHost(serverHost());
    url.setPort(httpPort());
    url.setPath("/soap");
    return url;
}

QString GlobalObjects::profile() { return setting("profile", QString()); }
void GlobalObjects::setProfile(const QString& profile) {
    if (settings) settings->writeString("server", "profile", profile);
}

QStringList GlobalObjects::profileList() {
    QStringList out;
    for (const QString& e : setting("host", QString()).split(',')) {
        if (!e.startsWith('#')) continue;
        const QString name = e.mid(1).section('/', 0, 0);
        if (!out.contains(name)) out << name;
    }
    return out;
}

QList<QHostAddress> GlobalObjects::localAddresses() {
    if (testAddresses) return *testAddresses;
    QList<QHostAddress> out;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) out << a;
    if (out.size() > 1) out.removeAll(QHostAddress(QHostAddress::LocalHost));
    return out;
}

void GlobalObjects::setLocalAddresses(const QList<QHostAddress>& addresses) {
    static QList<QHostAddress> kept;
    kept = addresses;
    testAddresses = &kept;
}

QString GlobalObjects::getIP() {
    const QString ip = session ? session->localAddress() : QString();
    qDebug().noquote() << "GlobalObjects::getIP" << ip;
    return ip;
}

QString GlobalObjects::locationAddress() {
    for (const QHostAddress& a : localAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a.toString();
    const QString ip = getIP();
    return ip.isEmpty() ? QString("0.0.0.0") : ip;
}

QString GlobalObjects::extensionName(const QString& number, bool withNumber) {
    if (number == "#") return QString();
    return InformationItemExtensionInfos::extension(cache, number).displayName(withNumber);
}

QPixmap GlobalObjects::extensionPixmap(const QString& number, int size) {
    return InformationItemExtensionInfos::extension(cache, number).picture.pixmap(size);
}

QList<ExtInfo> GlobalObjects::extensionList() { return InformationItemExtensionInfos::list(cache); }

ContactObject GlobalObjects::contactForNumber(const QString& number, bool internal) {
    if (number.isEmpty()) return ContactObject();
    if (internal) {
        ContactObject c(1, "norvia");
        c.name = extensionName(number);
        c.image = QnvScaledPixmap(extensionPixmap(number, 50));
        c.internal = 1;
        c.addCommunication(number, false, "fon", "internal", QString(), 0, 0);
        return c;
    }
    if (!cache) return ContactObject::forNumber(number);
    return InformationItemContactInfos::contact(cache, number);
}

QString GlobalObjects::joinName(const QString& name, const QString& firstName, const QString& third, bool strip) {
    QString s = firstName;
    if (!firstName.isEmpty()) s += ' ';
    s += name;
    if (!name.isEmpty()) s += ' ';
    s += third;
    if (strip) s.replace(QRegularExpression("<[^>]+>"), " ");
    return s;
}

bool GlobalObjects::setClientExtension(const QString& number) {
    if (settings) settings->writeString("preferences", "client", number);
    const bool ok = !cfg || cfg->hasExtension(number.toInt());
    if (!ok) qWarning() << "GlobalObjects: the PBX allows no CTI for extension" << number;
    return ok;
}

bool GlobalObjects::mayUseExtension(const QString& number) {
    if (!session) return false;
    const QStringList& rights = session->phoneRights();
    // An administrator without the right acts for every extension, as the server lets him.
    if (rights.isEmpty() && session->adminRight()) return true;
    return rights.contains("*") || rights.contains(number);
}

QString GlobalObjects::sessionId() { return session ? session->sessionId() : QString(); }

QString GlobalObjects::sessionParameter(const QString& key, const QString& def) {
    if (!session) return def;
    const QString v = session->profileValue(key);
    return v.isNull() ? def : v;
}

QString GlobalObjects::clientToken() {
    static const QString token = randomNumber();
    return token;
}

QString GlobalObjects::randomNumber() {
    return QString::number(QRandomGenerator::system()->bounded(1u << 31));
}

QString GlobalObjects::dateText(const QDateTime& when) {
    const QString format =
        settings ? settings->readString("system", "date_format_cl", "hh:mm dd.MM.yy") : QString("hh:mm dd.MM.yy");
    const QString text = when.toString(format);
    const QDate today = QDate::currentDate();
    const char* key = when.date() == today              ? "today"
                      : when.date() == today.addDays(-1) ? "yesterday"
                      : when.date() == today.addDays(1)  ? "tomorrow"
                                                         : nullptr;
    if (!key) return text;
    return text.left(6) + QCoreApplication::translate("GlobalObjects", key);
}

bool GlobalObjects::openUrl(const QString& text) {
    static const QRegularExpression scheme("^([A-Za-z][A-Za-z0-9+.-]*):");
    const auto m = scheme.match(text);
    // A one-letter scheme is a drive letter, not a scheme: such texts are files.
    if (m.hasMatch() && m.captured(1).size() > 1) {
        const QString s = m.captured(1).toLower();
        if (s != "http" && s != "https" && s != "ftp" && s != "mailto") return false;
        return UrlOpener::open(QUrl(text));
    }
    return UrlOpener::open(QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath()));
}

QString GlobalObjects::lineAccessCode() { return cfg ? cfg->lineAccessCode() : QString(); }
QString GlobalObjects::areaCode() { return cfg ? cfg->areaCode() : QString(); }
bool GlobalObjects::hasFnp() { return cfg && cfg->fnp(); }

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
    return d.size() >= 2 && d[0].isDigit() && d[1].isDigit();
}

QString GlobalObjects::canonicalNumber(const QString& text) {
    QString n = text;
    QString replacement = "0";
    static const QRegularExpression bracket("\\(([^)]*)\\)");
    const auto m = bracket.match(n);
    if (m.hasMatch()) {
        if (m.captured(0) == "(0)") {
            n.remove(bracket);
            replacement = "0";
        } else {
            replacement = m.captured(1).startsWith('0') ? QString() : QString("0");
        }
    }
    const QString cc = sessionParameter("contact:country_code", "49");
    if (!cc.isEmpty()) n.replace('+' + cc, replacement);
    n.replace('+', sessionParameter("contact:foreign_prefix", "00"));
    return digitsOnly(n);
}

QString GlobalObjects::internationalNumber(const QString& text) {
    const QString n = canonicalNumber(text);
    const QString country = sessionParameter("contact:country_code", "49");
    const QString cc = '+' + (country.isEmpty() ? QString("49") : country);
    if (n.startsWith("00")) return '+' + n.mid(2);
    if (n.startsWith('0')) return cc + n.mid(1);
    const QString area = areaCode();
    if (!area.isEmpty()) return cc + area.mid(1) + n;
    return n;
}

QString GlobalObjects::dialNumber(const QString& number) {
    if (number.startsWith('!')) return digitsOnly(number.mid(1));
    return lineAccessCode() + canonicalNumber(number);
}

QString GlobalObjects::undialable(const QString& number) {
    const bool internal = number.startsWith('#');
    const QString plain = number.startsWith('!') || internal ? number.mid(1) : number;
    const QString digits = digitsOnly(plain);
    if (digits.isEmpty())
        return QString("\"%1\" holds no number to dial").arg(number);
    const QString dialled = internal ? digits : dialNumber(number);
    if (digits.size() > Compose::kDialLimit || dialled.size() > Compose::kDialLimit)
        return QString("\"%1\" is longer than %2 digits").arg(number).arg(Compose::kDialLimit);
    return QString();
}

bool GlobalObjects::numberMatches(const QString& a, const QString& b) {
    if (a == b) return true;
    const QString area = areaCode();
    if (area.isEmpty()) return false;
    return area + a == b || area + b == a;
}

QString GlobalObjects::lockedForm(const QString& number) {
    // What follows the line access code in the dialled text.
    const QString n = number.startsWith('!') ? number.mid(1) : canonicalNumber(number);
    QString digits;
    for (QChar c : n)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}
