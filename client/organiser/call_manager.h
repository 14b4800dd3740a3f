// The client's copy of the caller list the server records for the own
// extension: fetched with the filters of the group callsettings, extended by
// the entries newer than those held, deleted on the server, and the count of
// missed calls since the user last confirmed them. Its list requests are
// coalesced: one in flight, one waiting.
#pragma once

#include "client/contacts/contact_object.h"
#include "client/link/client_services.h"

#include <QDateTime>
#include <QList>
#include <QObject>

class ClientLink;
class QnvSettingsManager;
class QnvSoapClient;

struct CallObject {
    int entry_id = 0;
    QString number;
    QDateTime time = QDateTime::currentDateTime();
    QString line;
    int internal = 0, incoming = 0, state = 0, mark = 0, source = 0, duration = 0, winner = 0;
    ContactObject contact = ContactObject(1, "norvia");

    void fromSoap(XMLRPC_VALUE value);
};

class CallManager : public QObject {
    Q_OBJECT
public:
    // Reads its settings from the services' and asks their session's server.
    explicit CallManager(const ClientServices& services);
    // Follows the link: settings changes, every ready session (a full list)
    // and the server's notice of a stored call (the newer entries).
    void attach(ClientLink& link);

    QList<CallObject> storedCalls() const { return stored_; }
    QList<CallObject> lastReply() const { return lastReply_; }
    int missed() const { return missed_; }
    const QDateTime& latest() const { return latest_; }
    const QString& timeLimit() const { return timeLimit_; }
    // A list request is on its way (one at most).
    bool listRequested() const { return listInFlight_; }

    void deleteCallObjects(const QList<int>& ids);
    void setOnlyMissed(bool on) { onlyMissed_ = on; }
    void reloadFilters();
    void confirmMissedCalls();

public slots:
    void settingsChanged(const QStringList& groups);
    void update();
    void getCallObjectArray();
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);

signals:
    void newCallObjectArray();
    void oneNewEntry();
    void missedCalls(int n);
    void noMissedCalls();

private:
    void readFilters(bool onlyMissed);
    void reset();

    const ClientServices& services_;
    QnvSettingsManager* settings_;
    QList<CallObject> stored_, lastReply_;
    QString extension_, timeLimit_, confirmationTime_;
    int offset_ = 0;
    bool deletePending_ = false, newEntryPending_ = false, onlyMissed_ = false;
    int outgoing_ = 0, intern_ = 0, reached_ = 0, callTime_ = 0;
    QDateTime latest_;
    int missed_ = 0;
    int listSequence_ = 0;  // of the newest list request sent
    // One list request in flight at a time; the requests asked for meanwhile
    // become one, sent when its answer came (a storm of notices costs two).
    bool listInFlight_ = false, listAgain_ = false;
    void listAnswered();
};
