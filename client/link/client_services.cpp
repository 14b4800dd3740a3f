/*
 * Answers questions about the server, the session, extensions and phone numbers from whichever
 * services the record points to, with a default or empty result where a pointer is null. Host,
 * user and stored password are read from the settings group "server" and resolved for the current
 * profile and this PC's addresses, while localServerMode replaces most of that with fixed values.
 * The number helpers build on canonicalNumber: dialNumber puts the line access code before it,
 * undialable measures that result, and internationalNumber and lockedForm reshape it. The methods
 * keep no results of their own, so a changed setting, session or configuration shows at the next
 * call.
 */
#include "client/link/client_services.h"

#include "client/baselib/settings.h"
#include "client/contacts/contact_infos.h"
#include "client/contacts/contact_object.h"
#include "client/link/compose.h"
#include "client/link/ext_infos.h"
#include "client/link/global_objects.h"
#include "client/link/nvsock_cfg.h"
#include "client/link/nvsock_proc.h"
#include "client/link/nvsock_session.h"
#include "client/link/secret_store.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QRegularExpression>

namespace {

QString setting(const QnvSettingsManager* settings, const QString& key, const QString& def) {
    return settings ? settings->readString("server", key, def) : def;
}
int settingInt(const QnvSettingsManager* settings, const QString& key, int def) {
    return settings ? settings->readInt("server", key, def) : def;
}

// Reads the raw setting first and then lets resolveLocation choose by profile and local addresses,
// so a change of profile takes effect at the next call.
QString location(const ClientServices& services, const QString& key, const QString& def) {
    return GlobalObjects::resolveLocation(setting(services.settings, key, def), services.profile(),
                                          GlobalObjects::localAddresses());
}

}  // namespace

// The function's static record is built at the first call and lasts until the program ends, so
// callers may keep the reference.
const ClientServices& ClientServices::none() {
    static const ClientServices empty;
    return empty;
}

QString ClientServices::serverHost() const {
    if (GlobalObjects::localServerMode) return "127.0.0.1";
    return location(*this, "host", "localhost");
}

QString ClientServices::serverUser() const {
    if (GlobalObjects::localServerMode) return "admin";
    return location(*this, "user", "admin");
}

QString ClientServices::serverPassword() const {
    // Also for the private server: its administrator has a password (a
    // server refuses an administrator without one on the control port),
    // the one made with its account when there is one, else the stored one.
    if (GlobalObjects::localServerMode) {
        // The private server's own password wins even over "ask_password"; when it is missing or
        // opens to nothing, control falls through to the ordinary rules below.
        const QString own = openSecret(setting(settings, nvsock_proc::kPasswordKey, QString()));
        if (!own.isEmpty()) return own;
    }
    // With "ask_password" set the stored password is not consulted, even when nothing was typed.
    if (settingInt(settings, "ask_password", 0) != 0) return secrets ? secrets->askedPassword() : QString();
    // The setting is sealed as a whole; the opened text is the location list.
    const QString list = openSecret(setting(settings, "password", QString()));
    return GlobalObjects::resolveLocation(list, profile(), GlobalObjects::localAddresses());
}

QString ClientServices::sealSecret(const QString& plain) const {
    return secrets && !plain.isEmpty() ? secrets->seal(plain) : QString();
}

QString ClientServices::openSecret(const QString& sealed) const {
    return secrets && !sealed.isEmpty() ? secrets->open(sealed) : QString();
}

int ClientServices::serverPort() const {
    // The private server's ports are offsets from one base, so both move together: a portBase of
    // 6000 gives 6081 here and 6080 in httpPort.
    return GlobalObjects::localServerMode ? GlobalObjects::portBase + 81 : settingInt(settings, "port", 5081);
}
int ClientServices::httpPort() const {
    return GlobalObjects::localServerMode ? GlobalObjects::portBase + 80 : settingInt(settings, "http_port", 5080);
}

QUrl ClientServices::soapUrl() const {
    QUrl url;
    url.setScheme("http");
    url.setHost(serverHost());
    url.setPort(httpPort());
    url.setPath("/soap");
    return url;
}

QString ClientServices::profile() const { return setting(settings, "profile", QString()); }
void ClientServices::setProfile(const QString& profile) const {
    if (settings) settings->writeString("server", "profile", profile);
}

// Profiles exist only as prefixes in the comma-separated host setting:
// "#home/a,#office/b,#home/c,d" gives home and office. Entries without a leading "#" belong to no
// profile, and repeated names keep their first position.
QStringList ClientServices::profileList() const {
    QStringList out;
    for (const QString& e : setting(settings, "host", QString()).split(',')) {
        if (!e.startsWith('#')) continue;
        const QString name = e.mid(1).section('/', 0, 0);
        if (!out.contains(name)) out << name;
    }
    return out;
}

QString ClientServices::getIP() const {
    const QString ip = session ? session->localAddress() : QString();
    qDebug().noquote() << "GlobalObjects::getIP" << ip;
    return ip;
}

// Takes the first match in the order localAddresses gives, so on a PC with several IPv4 addresses
// that order decides the result. The result is not empty even without a session.
QString ClientServices::locationAddress() const {
    for (const QHostAddress& a : GlobalObjects::localAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a.toString();
    const QString ip = getIP();
    return ip.isEmpty() ? QString("0.0.0.0") : ip;
}

QString ClientServices::extensionName(const QString& number, bool withNumber) const {
    if (number == "#") return QString();
    return InformationItemExtensionInfos::extension(*this, number).displayName(withNumber);
}

QPixmap ClientServices::extensionPixmap(const QString& number, int size) const {
    return InformationItemExtensionInfos::extension(*this, number).picture.pixmap(size);
}

QList<ExtInfo> ClientServices::extensionList() const { return InformationItemExtensionInfos::list(*this); }

ContactObject ClientServices::contactForNumber(const QString& number, bool internal) const {
    if (number.isEmpty()) return ContactObject();
    if (internal) {
        // Built afresh from the extension data at each call, without the caller cache, so changes
        // made to the returned object stay with the caller.
        ContactObject c(1, "norvia");
        c.name = extensionName(number);
        c.image = QnvScaledPixmap(extensionPixmap(number, 50));
        c.internal = 1;
        c.addCommunication(number, false, "fon", "internal", QString(), 0, 0);
        return c;
    }
    // Without a cache there is nothing to look up, so the contact is made from the number alone.
    if (!cache) return ContactObject::forNumber(number);
    return InformationItemContactInfos::contact(cache, number);
}

bool ClientServices::setClientExtension(const QString& number) const {
    // The choice is stored before the check, so it stays stored even when false is returned.
    // Without a configuration service nothing can refuse it and the result is true.
    if (settings) settings->writeString("preferences", "client", number);
    const bool ok = !cfg || cfg->hasExtension(number.toInt());
    if (!ok) qWarning() << "GlobalObjects: the PBX allows no CTI for extension" << number;
    return ok;
}

bool ClientServices::mayUseExtension(const QString& number) const {
    if (!session) return false;
    // The administrator's exception holds only while the rights list is empty; one with listed
    // rights is bound to them like other users.
    const QStringList& rights = session->phoneRights();
    // An administrator without the right acts for every extension, as the server lets him.
    if (rights.isEmpty() && session->adminRight()) return true;
    return rights.contains("*") || rights.contains(number);
}

QString ClientServices::sessionId() const { return session ? session->sessionId() : QString(); }

QString ClientServices::sessionParameter(const QString& key, const QString& def) const {
    if (!session) return def;
    const QString v = session->profileValue(key);
    // Only a null value counts as missing. A parameter that is present but empty is returned as
    // empty, which canonicalNumber relies on to skip the country code.
    return v.isNull() ? def : v;
}

QString ClientServices::dateText(const QDateTime& when) const {
    const QString format =
        settings ? settings->readString("system", "date_format_cl", "hh:mm dd.MM.yy") : QString("hh:mm dd.MM.yy");
    const QString text = when.toString(format);
    const QDate today = QDate::currentDate();
    const char* key = when.date() == today               ? "today"
                      : when.date() == today.addDays(-1) ? "yesterday"
                      : when.date() == today.addDays(1)  ? "tomorrow"
                                                         : nullptr;
    if (!key) return text;
    // Keeps the first six characters of the formatted text and puts the day's name after them.
    // With the default format "14:05 03.02.24" becomes "14:05 today"; the cut is by position, so
    // another date_format_cl must also have the part to keep in its first six characters.
    return text.left(6) + QCoreApplication::translate("GlobalObjects", key);
}

QString ClientServices::lineAccessCode() const { return cfg ? cfg->lineAccessCode() : QString(); }
QString ClientServices::areaCode() const { return cfg ? cfg->areaCode() : QString(); }
bool ClientServices::hasFnp() const { return cfg && cfg->fnp(); }

// Turns a written number into its national dialling form, with country code 49 and foreign prefix
// 00: "+49 (0)511 123", "+49 (511) 123" and "+49 (0511) 123" become 0511123, and "+43 1 234"
// becomes 00431234.
QString ClientServices::canonicalNumber(const QString& text) const {
    QString n = text;
    QString replacement = "0";
    static const QRegularExpression bracket("\\(([^)]*)\\)");
    const auto m = bracket.match(n);
    if (m.hasMatch()) {
        if (m.captured(0) == "(0)") {
            n.remove(bracket);
            replacement = "0";
        } else {
            // A bracketed area code that already starts with 0 brings its own trunk zero, so the
            // country code is replaced by nothing; adding another would give 00511 and look like a
            // foreign number.
            replacement = m.captured(1).startsWith('0') ? QString() : QString("0");
        }
    }
    const QString cc = sessionParameter("contact:country_code", "49");
    // The own country code must go before the remaining "+" is replaced, or "+49" would turn into
    // 0049 and be dialled as a foreign number.
    if (!cc.isEmpty()) n.replace('+' + cc, replacement);
    n.replace('+', sessionParameter("contact:foreign_prefix", "00"));
    return GlobalObjects::digitsOnly(n);
}

QString ClientServices::internationalNumber(const QString& text) const {
    const QString n = canonicalNumber(text);
    const QString country = sessionParameter("contact:country_code", "49");
    const QString cc = '+' + (country.isEmpty() ? QString("49") : country);
    // "00" has to be tested before the single "0", which would match it too: 00431234 becomes
    // +431234, while 0511123 becomes +49511123.
    if (n.startsWith("00")) return '+' + n.mid(2);
    if (n.startsWith('0')) return cc + n.mid(1);
    const QString area = areaCode();
    // A number without a leading zero is taken as local. The area code loses its first digit, the
    // trunk zero: area 0511 and number 123 give +49511123. Without an area code the number is
    // returned as it is, with no "+".
    if (!area.isEmpty()) return cc + area.mid(1) + n;
    return n;
}

QString ClientServices::dialNumber(const QString& number) const {
    // A leading "!" means dial as written: neither the line access code nor the country rules are
    // applied.
    if (number.startsWith('!')) return GlobalObjects::digitsOnly(number.mid(1));
    return lineAccessCode() + canonicalNumber(number);
}

QString ClientServices::undialable(const QString& number) const {
    const bool internal = number.startsWith('#');
    const QString plain = number.startsWith('!') || internal ? number.mid(1) : number;
    const QString digits = GlobalObjects::digitsOnly(plain);
    if (digits.isEmpty()) return QCoreApplication::translate("ClientServices", "no_number_to_dial").arg(number);
    const QString dialled = internal ? digits : dialNumber(number);
    // Both lengths are checked because the dialled form can be longer than the entered one: 31
    // digits behind a one-digit access code make 32 and are refused.
    if (digits.size() > Compose::kDialLimit || dialled.size() > Compose::kDialLimit)
        return QCoreApplication::translate("ClientServices", "number_too_long").arg(number).arg(Compose::kDialLimit);
    return QString();
}

// Treats a number with and without the own area code as equal, in either order: with area 0511,
// "123" matches "0511123". The texts are compared as they are, so callers should pass both in the
// same notation.
bool ClientServices::numberMatches(const QString& a, const QString& b) const {
    if (a == b) return true;
    const QString area = areaCode();
    if (area.isEmpty()) return false;
    return area + a == b || area + b == a;
}

QString ClientServices::lockedForm(const QString& number) const {
    // What follows the line access code in the dialled text.
    const QString n = number.startsWith('!') ? number.mid(1) : canonicalNumber(number);
    QString digits;
    for (QChar c : n)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}
