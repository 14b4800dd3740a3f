// One call leg as the server's call-event service reports it, the filter the
// views ask the list with, and the list.
#pragma once

#include <QList>
#include <QString>

#include <functional>

class ConnectionFilter;

class Connection {
public:
    quint32 guid = 0;
    int callId = -1;
    int state = -1;
    int cause = -1;
    int prefix = -1;
    QString user;
    QString peer;
    QString msn;
    bool internal = false;
    bool outgoing = false;

    void reset() { *this = Connection(); }
    // The peer without its leading "#" (stripHash); "unknown" gives "".
    QString peerNumber(bool stripHash) const;
    bool matches(const ConnectionFilter& filter) const;
    QString toString() const;
};

class ConnectionFilter {
public:
    enum Mask {
        CallIdEq = 0x0001,
        CallIdNe = 0x0002,
        StateIn = 0x0004,
        StateNotIn = 0x0008,
        CauseEq = 0x0010,
        CauseNe = 0x0020,
        UserEq = 0x0040,
        UserNe = 0x0080,
        PeerMatch = 0x0100,
        PeerNe = 0x0200,
        MsnEq = 0x0400,
        MsnNe = 0x0800,
        InternalEq = 0x1000,
        InternalNe = 0x2000,
        OutgoingEq = 0x4000,
        OutgoingNe = 0x8000,
    };
    explicit ConnectionFilter(int mask = 0) : mask(mask) {}
    ConnectionFilter& states(std::initializer_list<int> s) {
        stateList.append(QList<int>(s));
        return *this;
    }

    Connection pattern;
    int mask;
    QList<int> stateList;
    // How PeerMatch compares the pattern's number with a connection's peer
    // (the services' number match); equal texts when unset.
    std::function<bool(const QString&, const QString&)> numberMatch;
};

class ConnectionList : public QList<Connection> {
public:
    ConnectionList select(const ConnectionFilter& filter, bool unique = false) const;
    int count(const ConnectionFilter& filter) const;
    using QList<Connection>::count;
    // The entry with the guid; a reset entry with that guid appended when there is none.
    Connection& findOrAdd(quint32 guid);
    void removeGuid(quint32 guid);
    QStringList peers() const;
    void debugDump() const;
};
