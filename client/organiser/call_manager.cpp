/*
 * Keeps a local copy of the server's call records and signals new and missed calls. The triggers
 * (a ready session, changed settings, a server notice) lead to getCallObjectArray(), which sends
 * the filters and offset_; soapResult() then appends entries from offset_ upwards and moves it on.
 * New filters go through reset(), which empties the list and sets offset_ to 0, so the next reply
 * fills it anew. Replies arrive asynchronously, and listSequence_ and deletePending_ decide
 * whether one still fits the state held here.
 */
#include "client/organiser/call_manager.h"

#include "client/baselib/settings.h"
#include "client/baselib/soap_client.h"
#include "client/link/client_link.h"

#include <QDebug>
#include <QTimer>

namespace {
// Every list request carries its number: only the reply to the newest one is
// applied (an older reply that arrives late would undo a newer filter).
constexpr const char* kSequence = "nv_list_sequence";
constexpr const char* kKind = "nv_kind";

QString member(XMLRPC_VALUE v, const char* name) {
    QString s;
    XMLRPC_VALUE m = soapMember(v, name);
    if (m && XMLRPC_GetValueType(m) == xmlrpc_int) return QString::number(XMLRPC_GetValueInt(m));
    soapGetString(m, s);
    return s;
}
// A number may arrive as int or as text: the string "12" gives 12, and text that is no number
// gives 0. member() does the reverse and turns an int into text.
int intMember(XMLRPC_VALUE v, const char* name) {
    XMLRPC_VALUE m = soapMember(v, name);
    if (m && XMLRPC_GetValueType(m) == xmlrpc_string) return member(v, name).toInt();
    int n = 0;
    soapGetInt(m, n);
    return n;
}
QString isoText(const QDateTime& t) { return t.toString("yyyy-MM-ddTHH:mm:ss"); }
}  // namespace

void CallObject::fromSoap(XMLRPC_VALUE v) {
    entry_id = intMember(v, "entry_id");
    number = member(v, "number");
    const QString t = member(v, "time");
    // The field starts out as the current time, so a missing time must be set to null here;
    // otherwise the call would seem to have just happened.
    time = t.isEmpty() ? QDateTime() : QDateTime::fromString(t, Qt::ISODate);
    source = intMember(v, "source");
    internal = intMember(v, "internal");
    line = member(v, "line");
    incoming = intMember(v, "incoming");
    state = intMember(v, "state");
    mark = intMember(v, "mark");
    duration = intMember(v, "duration");
    winner = intMember(v, "winner");
    // From here on an empty number stands for an unknown caller. The clearing comes before the
    // copies below, so the contact gets neither the word as its name nor a communication entry.
    if (number == "unknown") number.clear();
    contact.name = number;
    if (!number.isEmpty()) contact.addCommunication(number, true, "fon", "business", "", 0, 0);
    if (number.startsWith('#')) contact.internal = internal;
}

CallManager::CallManager(const ClientServices& services) : services_(services), settings_(services.settings) {
    readFilters(false);
}

void CallManager::reset() {
    stored_.clear();
    lastReply_.clear();
    offset_ = 0;
    ++listSequence_;  // a reply still on its way belongs to what was reset
}

// The reset keeps entries fetched under the old filters from mixing with the new ones. With
// newEntryPending_ cleared, the next applied reply is announced as a whole list, unless update()
// sets the flag again.
void CallManager::readFilters(bool onlyMissed) {
    newEntryPending_ = false;
    reset();
    extension_ = settings_->readString("preferences", "client", "");
    if (onlyMissed) {
        intern_ = 0;
        outgoing_ = 1;
        reached_ = 2;
        callTime_ = 6;
        timeLimit_ = confirmationTime_;
        return;
    }
    outgoing_ = settings_->readInt("callsettings", "showcalls", 0);
    intern_ = settings_->readInt("callsettings", "inext", 0);
    reached_ = settings_->readInt("callsettings", "reached", 0);
    callTime_ = settings_->readInt("callsettings", "calltime", 0);
    const QDateTime now = QDateTime::currentDateTime();
    // The limit is fixed here and does not move with the clock until the filters are read again.
    // At 14:30, value 1 gives 13:30, value 2 gives 12:30 and value 3 gives 00:00 of the same day.
    // Values not listed mean no limit.
    switch (callTime_) {
    case 1: timeLimit_ = isoText(now.addSecs(-3600)); break;
    case 2: timeLimit_ = isoText(now.addSecs(-7200)); break;
    case 3: timeLimit_ = isoText(QDateTime(now.date(), QTime(0, 0))); break;
    case 4: timeLimit_ = isoText(now.addSecs(-86400)); break;
    case 5: timeLimit_ = isoText(now.addSecs(-172800)); break;
    case 6: timeLimit_ = confirmationTime_; break;
    default: timeLimit_.clear();
    }
}

void CallManager::settingsChanged(const QStringList& groups) {
    bool reload = false;
    if (groups.contains("preferences")) {
        const QString ext = settings_->readString("preferences", "client", "");
        // The stored entries belong to one extension, so they are dropped only if it really
        // changed; otherwise the request just asks from offset_ on.
        if (ext != extension_) {
            extension_ = ext;
            reset();
        }
        reload = true;
    }
    if (groups.contains("callsettings")) {
        readFilters(onlyMissed_);
        confirmationTime_ = settings_->readString("callsettings", "callconfirmationtime", "");
        reload = true;
    }
    // The entries and offset_ came from the former server. This group alone sends no request; the
    // sessionReady connection made in attach() does.
    if (groups.contains("server")) reset();
    if (reload) getCallObjectArray();
}

void CallManager::update() {
    newEntryPending_ = true;
    getCallObjectArray();
}

void CallManager::reloadFilters() {
    readFilters(onlyMissed_);
    getCallObjectArray();
}

void CallManager::getCallObjectArray() {
    const QString sid = services_.sessionId();
    if (sid.isEmpty()) return;
    if (listInFlight_) {
        listAgain_ = true;
        return;
    }
    // Cleared only when a request really leaves. With one in flight at a time, the next list reply
    // was then asked for after the deletion and may be applied.
    deletePending_ = false;
    listInFlight_ = true;
    const QString confirmed = settings_->readString("callsettings", "callconfirmationtime", "0");
    auto* client = new QnvSoapClient(services_.soapUrl(), "contactGetCallerList", this);
    client->setProperty(kKind, "list");
    client->setProperty(kSequence, ++listSequence_);
    soapPutString(client->addParam("sid"), sid);
    soapPutString(client->addParam("ext"), extension_);
    soapPutInt(client->addParam("offset"), offset_);
    soapPutInt(client->addParam("outgoing"), outgoing_);
    soapPutInt(client->addParam("intern"), intern_);
    soapPutInt(client->addParam("reached"), reached_);
    soapPutString(client->addParam("timelimit"), timeLimit_);
    soapPutString(client->addParam("checkformissed"), confirmed);
    soapPutBool(client->addParam("checkmissedinternal"), true);
    client->send();
}

void CallManager::listAnswered() {
    listInFlight_ = false;
    if (!listAgain_) return;
    listAgain_ = false;
    // From the event loop: not inside the reply's handler.
    QTimer::singleShot(0, this, &CallManager::getCallObjectArray);
}

void CallManager::soapResult(QnvSoapClient* client) {
    if (client->property(kKind).toString() != "list") return;  // a delete's reply
    // Must run before the checks below: a dropped reply also ends its request, and with
    // listInFlight_ left true no further list would be sent.
    listAnswered();
    if (deletePending_) return;
    if (client->property(kSequence).toInt() != listSequence_) return;  // overtaken by a newer request
    XMLRPC_VALUE data = client->result();
    // The server wraps the reply's members in the struct "response".
    if (!soapMember(data, "callerlist") && soapMember(data, "response")) data = soapMember(data, "response");
    lastReply_.clear();
    XMLRPC_VALUE list = soapMember(data, "callerlist");
    if (list && XMLRPC_GetValueType(list) == xmlrpc_vector)
        for (XMLRPC_VALUE v = XMLRPC_VectorRewind(list); v; v = XMLRPC_VectorNext(list)) {
            CallObject c;
            c.fromSoap(v);
            lastReply_ << c;
        }
    const QString latest = member(data, "latest");
    latest_ = latest.isEmpty() ? QDateTime() : QDateTime::fromString(latest, Qt::ISODate);
    missed_ = intMember(data, "missed");
    int added = 0;
    // offset_ rises with each entry taken, so the walk needs ascending ids, which means a reply in
    // descending order read from the back. With offset_ 6 and a reply of 7, 6, 5, entry 5 is
    // skipped, 6 is stored and makes offset_ 7, then 7 is stored and makes it 8. Read from the
    // front, 7 would come first and 6 would be lost.
    for (auto it = lastReply_.crbegin(); it != lastReply_.crend(); ++it) {
        if (it->entry_id < offset_) continue;
        stored_ << *it;
        offset_ = std::max(offset_, it->entry_id + 1);
        ++added;
    }
    qDebug().noquote() << QString("CallManager: %1 calls received, %2 new").arg(lastReply_.size()).arg(added);
    if (newEntryPending_) emit oneNewEntry();
    else emit newCallObjectArray();
    if (missed_ > 0) emit missedCalls(missed_);
    else emit noMissedCalls();
    newEntryPending_ = false;
}

void CallManager::soapFault(QnvSoapClient* client) {
    if (client->property(kKind).toString() == "list") listAnswered();
    qDebug().noquote() << "CallManager:" << client->errorText();
}

// Confirms up to the time the server sent as "latest", so the local clock plays no part.
// confirmationTime_ takes the value that was stored before this one.
void CallManager::confirmMissedCalls() {
    if (latest_.isNull()) return;
    confirmationTime_ = settings_->readString("callsettings", "callconfirmationtime", "");
    settings_->writeString("callsettings", "callconfirmationtime", isoText(latest_));
}

// The entries leave stored_ at once, without waiting for the server, and a list reply already on
// its way is dropped through deletePending_. offset_ stays, so lower ids are not taken in again
// until a reset.
void CallManager::deleteCallObjects(const QList<int>& ids) {
    if (ids.isEmpty()) return;
    deletePending_ = true;
    for (int id : ids) {
        auto it = std::find_if(stored_.begin(), stored_.end(), [id](const CallObject& c) { return c.entry_id == id; });
        if (it != stored_.end()) stored_.erase(it);
    }
    auto* client = new QnvSoapClient(services_.soapUrl(), "contactDeleteFromCallerList", this);
    client->setProperty(kKind, "delete");
    soapPutString(client->addParam("sid"), services_.sessionId());
    XMLRPC_VALUE array = client->addParam("entry_id");
    XMLRPC_SetIsVector(array, xmlrpc_vector_array);
    for (int id : ids) XMLRPC_AddValueToVector(array, XMLRPC_CreateValueInt(nullptr, id));
    soapPutString(client->addParam("ext"), extension_);
    client->send();
}

void CallManager::attach(ClientLink& link) {
    connect(settings_, qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged), this,
            &CallManager::settingsChanged);
    connect(&link.session(), &nvsock_session::sessionReady, this, &CallManager::getCallObjectArray);
    // The server announces every call it stored with the notice "callinglog".
    connect(&link.notices(), &ServerNotices::callListChanged, this, &CallManager::update);
}
