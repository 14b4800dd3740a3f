/*
 * Keeps call connections as a list keyed by guid and picks entries out of it by filter.
 * Connection::matches decides for one entry, and select and count apply it to the list in order.
 * Several entries may share a callId, which is why select can reduce them to one per call.
 */
#include "client/link/connection.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QSet>
#include <QStringList>

QString Connection::peerNumber(bool stripHash) const {
    // "unknown" is a marker, not a number, so it yields an empty text.
    if (peer == "unknown") return QString();
    if (stripHash && peer.startsWith('#')) return peer.mid(1);
    return peer;
}

// Each mask bit adds one condition and all of them must hold, so a mask of 0 matches every
// connection. Fields whose bit is not set may hold anything in the pattern.
bool Connection::matches(const ConnectionFilter& f) const {
    const int m = f.mask;
    const Connection& p = f.pattern;
    if ((m & ConnectionFilter::UserEq) && user != p.user) return false;
    if ((m & ConnectionFilter::UserNe) && user == p.user) return false;
    if ((m & ConnectionFilter::CallIdEq) && callId != p.callId) return false;
    if ((m & ConnectionFilter::CallIdNe) && callId == p.callId) return false;
    // With an empty stateList StateIn matches nothing, while StateNotIn excludes nothing.
    if ((m & ConnectionFilter::StateIn) && !f.stateList.contains(state)) return false;
    if ((m & ConnectionFilter::StateNotIn) && f.stateList.contains(state)) return false;
    if ((m & ConnectionFilter::CauseEq) && cause != p.cause) return false;
    if ((m & ConnectionFilter::CauseNe) && cause == p.cause) return false;
    if ((m & ConnectionFilter::InternalEq) && internal != p.internal) return false;
    if ((m & ConnectionFilter::InternalNe) && internal == p.internal) return false;
    if ((m & ConnectionFilter::OutgoingEq) && outgoing != p.outgoing) return false;
    if ((m & ConnectionFilter::OutgoingNe) && outgoing == p.outgoing) return false;
    if (m & ConnectionFilter::PeerMatch) {
        const QString want = p.peerNumber(false);
        // A numberMatch function, when given, replaces plain equality, so a filter can accept a
        // number with and without its area code. PeerNe below compares the raw texts instead.
        if (!(f.numberMatch ? f.numberMatch(want, peer) : want == peer)) return false;
    }
    if ((m & ConnectionFilter::PeerNe) && peer == p.peer) return false;
    if ((m & ConnectionFilter::MsnEq) && msn != p.msn) return false;
    if ((m & ConnectionFilter::MsnNe) && msn == p.msn) return false;
    return true;
}

QString Connection::toString() const {
    return QString("guid: %1 user: %2 peer: %3 callId: %4 state: %5 cause: %6 internal: %7 outgoing: %8")
        .arg(guid)
        .arg(user, peer)
        .arg(callId)
        .arg(state)
        .arg(cause)
        .arg(internal ? 1 : 0)
        .arg(outgoing ? 1 : 0);
}

ConnectionList ConnectionList::select(const ConnectionFilter& filter, bool unique) const {
    ConnectionList out;
    QSet<int> calls;
    for (const Connection& c : *this) {
        if (!c.matches(filter)) continue;
        if (unique) {
            // The callId is noted only after the filter has passed, so a rejected entry does not
            // hide a later match of the same call. Matching entries with ids 7, 7 and 9 give two
            // results, whereas count returns 3.
            if (calls.contains(c.callId)) continue;
            calls.insert(c.callId);
        }
        out.append(c);
    }
    return out;
}

int ConnectionList::count(const ConnectionFilter& filter) const {
    int n = 0;
    for (const Connection& c : *this) n += c.matches(filter) ? 1 : 0;
    return n;
}

// The reference points into the list, so use it before the next append or removal, which may
// invalidate it. A new entry has only its guid set.
Connection& ConnectionList::findOrAdd(quint32 guid) {
    for (Connection& c : *this)
        if (c.guid == guid) return c;
    Connection fresh;
    fresh.guid = guid;
    append(fresh);
    return last();
}

void ConnectionList::removeGuid(quint32 guid) {
    for (qsizetype i = 0; i < size(); ++i)
        if (at(i).guid == guid) {
            removeAt(i);
            // Stops at the first hit, which is enough as long as entries are added through
            // findOrAdd, which keeps guids unique. An unknown guid changes nothing.
            return;
        }
}

QStringList ConnectionList::peers() const {
    QStringList out;
    // Unknown peers stay in as empty texts, so positions match those of the list.
    for (const Connection& c : *this) out << c.peerNumber(false);
    return out;
}

void ConnectionList::debugDump() const {
    // A long list costs its formatting on every change: only when debug output is on.
    if (!QLoggingCategory::defaultCategory()->isDebugEnabled()) return;
    qDebug().noquote() << QString(17, '-');
    for (const Connection& c : *this) qDebug().noquote() << c.toString();
    qDebug().noquote() << QString(17, '-');
}
