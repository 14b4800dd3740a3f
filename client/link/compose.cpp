/*
 * Turns call actions into two-part commands, the acting extension and a procedure code with its
 * arguments, and returns them without sending anything. Nearly every action ends in pair, which
 * pads the extension. The headset setting selects the answer code and dial prefixes, cached at
 * construction and refreshed by the settings signal, while the "fnp" feature is asked for at each
 * composition. Callers pass the result through sendable before sending it.
 */
#include "client/link/compose.h"

#include "client/baselib/settings.h"

Compose::Compose(QnvSettingsManager* settings, std::function<bool()> fnp) : settings_(settings), fnp_(std::move(fnp)) {
    // The signal reports only later changes, so the first values are loaded here; this also works
    // with null settings.
    settingsChanged("callsettings");
    if (settings_)
        connect(settings_, qOverload<const QString&>(&QnvSettingsManager::settingsChanged), this,
                &Compose::settingsChanged);
}

void Compose::settingsChanged(const QString& group) {
    if (group != "callsettings") return;
    // The choice changes the digits sent: dialling 0511 gives "10511" without a headset and
    // "90511" with one.
    const bool headset = settings_ && settings_->readInt("callsettings", "headset", 0) != 0;
    answer_ = headset ? "09" : "01";
    internalPrefix_ = headset ? "8" : "0";
    externalPrefix_ = headset ? "9" : "1";
}

// With "fnp", extension 12 gets "00" in front; four or more digits are left uncut.
QString Compose::extensionPadding(const QString& extension) const {
    if (!fnp_ || !fnp_()) return QString();
    const qsizetype n = (extension.startsWith('#') ? extension.mid(1) : extension).size();
    return n >= 4 ? QString() : QString(4 - n, '0');
}

// Call ids are filled to five digits with "fnp", so id 42 is sent as 00042.
QString Compose::callIdPadding(int callId) const {
    if (!fnp_ || !fnp_()) return QString();
    const qsizetype n = QString::number(callId).size();
    return n >= 5 ? QString() : QString(5 - n, '0');
}

QStringList Compose::pair(const QString& extension, const QString& o2) const {
    return {extensionPadding(extension) + extension, o2};
}

QStringList Compose::dial(const QString& extension, const QString& number) const {
    // An internal number trades its "#" for the internal prefix: "#12" becomes "012" without a
    // headset. A lone "#" takes the external branch.
    if (number.size() > 1 && number.startsWith('#')) return pair(extension, internalPrefix_ + number.mid(1));
    return pair(extension, externalPrefix_ + number);
}
QStringList Compose::connectCall(const QString& e) const { return pair(e, "21040" + answer_); }
QStringList Compose::pickUp(const QString& e) const { return pair(e, "21010" + answer_); }
QStringList Compose::conference(const QString& e) const { return pair(e, "21070"); }
QStringList Compose::disconnect(const QString& e) const { return pair(e, "2105016"); }
QStringList Compose::disconnectOther(const QString& e) const { return pair(e, "2105021"); }
QStringList Compose::park(const QString& e) const { return pair(e, "2105400"); }
QStringList Compose::procedure21044(const QString& e) const { return pair(e, "2104400"); }
QStringList Compose::procedure21080(const Connection& c) const {
    return pair(c.user, "21080" + callIdPadding(c.callId) + QString::number(c.callId));
}
QStringList Compose::procedure21084(const QString& e, const QString& other) const {
    return pair(e, "21084" + extensionPadding(other) + other);
}
QStringList Compose::keypad(const QString& e, const QString& digits) const { return pair(e, "2206004" + digits); }

QStringList Compose::switchTo(const Connection& c) const {
    if (c.state == 1 || c.state == 4 || c.state == 5)
        return pair(c.user, "21064" + callIdPadding(c.callId) + QString::number(c.callId));
    if (c.state == 2) return connectCall(c.prefix == 1 ? c.user : c.peerNumber(true));
    // Other states have no switch command; sendable refuses the empty list because it lacks two
    // parts.
    return {};
}

bool Compose::sendable(const QStringList& pair) {
    if (pair.size() != 2) return false;
    for (const QString& part : pair) {
        // The limit applies to each part with its prefix or padding, so 30 digits behind a
        // one-digit dial prefix just fit.
        if (part.isEmpty() || part.size() > kDialLimit) return false;
        for (QChar ch : part)
            if (!(ch >= '0' && ch <= '9') && ch != '*' && ch != '#') return false;
    }
    return true;
}
