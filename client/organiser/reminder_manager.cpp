/*
 * Exchanges reminders with the server and works out which have become due. request() prepares a
 * call marked with its kind, and the answer comes back through soapResult() or soapFault(). Stores
 * and deletes wait in writes_, while list requests go out at once. A successful write asks for a
 * new list, and its reply replaces reminders_ as a whole before update() and remindersDue() are
 * emitted, so a change shows only after that round trip.
 */
#include "client/organiser/reminder_manager.h"

#include "client/baselib/soap_client.h"
#include "client/link/client_link.h"

#include <QDebug>

namespace {
// Each request carries its kind (1 store, 2 list, 3 delete) and, for a list,
// its number: a reply is handled by its own kind, and only the newest list
// reply replaces the list.
constexpr const char* kKind = "nv_reminder_kind";
constexpr const char* kSequence = "nv_list_sequence";
// Starting value of both due marks, so that reminders already due at the start count as not yet
// acknowledged.
const QDateTime kEpoch(QDate(1970, 1, 1), QTime(0, 0));

QString text(XMLRPC_VALUE v, const char* name) {
    QString s;
    soapGetString(soapMember(v, name), s);
    return s;
}
}  // namespace

void ReminderObject::fromSoap(XMLRPC_VALUE v) {
    int n = 0;
    soapGetInt(soapMember(v, "reminder_id"), n);
    reminder_id = n;
    comment = text(v, "comment");
    number = text(v, "number");
    XMLRPC_VALUE c = soapMember(v, "contact");
    // Without a contact element the number is one the server keeps no
    // contact for (or one the user may not read): not stored, shown by its
    // number and offered to the contact wizard.
    contact = ContactObject(c ? 0 : 1, "norvia");
    if (c) contact.fromSoap(c);
    user = text(v, "user");
    created_by = text(v, "created_by");
    const QString due = text(v, "due_on");
    // A reminder without a due time keeps a null date, which soapResult() and dueNumbers() skip.
    due_on = due.isEmpty() ? QDateTime() : QDateTime::fromString(due, Qt::ISODate);
    // Without a contact id the bare number becomes the contact's communication, so that the list
    // has a row to call. For "#11" the contact also becomes internal, is named "#11" and no longer
    // counts as not stored, so the list offers no contact to create.
    if (contact.id == "-1" && !number.isEmpty()) {
        contact.addCommunication(number, true, "fon", "business", "", 0, 0);
        if (number.startsWith('#')) {
            contact.internal = 1;
            contact.name = number;  // the extension's name once extension names are known
            contact.notStored = 0;
        }
    }
}

ReminderManager::ReminderManager(const ClientServices& services)
    : services_(services), latestDue_(kEpoch), acknowledged_(kEpoch) {
    connect(&timer_, &QTimer::timeout, this, &ReminderManager::updateReminderObjectArray);
    timer_.start(kIntervalMs);
}

void ReminderManager::attach(ClientLink& link) {
    connect(&link.session(), &nvsock_session::sessionReady, this, &ReminderManager::updateReminderObjectArray);
}

// Only builds the call; the caller adds its own parameters and then sends or queues it.
QnvSoapClient* ReminderManager::request(const char* method, int kind) {
    auto* client = new QnvSoapClient(services_.soapUrl(), method, this);
    client->setProperty(kKind, kind);
    soapPutString(client->addParam("sid"), services_.sessionId());
    return client;
}

void ReminderManager::updateReminderObjectArray() {
    QnvSoapClient* client = request("contactGetReminderList", 2);
    // If requests 4 and 5 are both under way, listSequence_ is 5 and reply 4 is ignored, even if
    // it arrives last.
    client->setProperty(kSequence, ++listSequence_);
    client->send();
}

void ReminderManager::putReminder(const ReminderObject& r) {
    QnvSoapClient* client = request("contactPutReminder", 1);
    XMLRPC_VALUE s = client->addParam("reminder");
    XMLRPC_SetIsVector(s, xmlrpc_vector_struct);
    soapPutInt(soapAddMember(s, "reminder_id"), r.reminder_id);
    // The creator sent is the user of this client, not r.created_by.
    soapPutString(soapAddMember(s, "created_by"), services_.serverUser());
    soapPutString(soapAddMember(s, "user"), r.user);
    soapPutString(soapAddMember(s, "id"), r.contact.id);
    soapPutString(soapAddMember(s, "number"), r.number);
    // A null date becomes empty text, which fromSoap() reads back as null.
    soapPutString(soapAddMember(s, "due_on"), r.due_on.toString("yyyy-MM-ddTHH:mm:ss"));
    soapPutString(soapAddMember(s, "comment"), r.comment);
    sendWrite(client);
}

void ReminderManager::deleteReminder(int reminderId) {
    QnvSoapClient* client = request("contactDeleteFromReminderList", 3);
    soapPutInt(client->addParam("reminder_id"), reminderId);
    sendWrite(client);
}

// The first entry is the write under way. A store on an empty queue makes the size 1 and is sent;
// a delete made meanwhile makes it 2 and waits until writeDone() removes the store.
void ReminderManager::sendWrite(QnvSoapClient* client) {
    writes_.append(client);
    if (writes_.size() == 1) client->send();
}

void ReminderManager::writeDone(QnvSoapClient* client) {
    // soapFault() also calls this for list requests, which are never queued; they must not move
    // the queue on.
    if (writes_.isEmpty() || writes_.first() != client) return;
    // Entries whose client has been destroyed have become null and are skipped, so that send() is
    // called on a live one.
    writes_.removeFirst();
    while (!writes_.isEmpty() && !writes_.first()) writes_.removeFirst();
    if (!writes_.isEmpty()) writes_.first()->send();
}

void ReminderManager::soapResult(QnvSoapClient* client) {
    const int kind = client->property(kKind).toInt();
    if (kind == 1 || kind == 3) {
        writeDone(client);
        updateReminderObjectArray();
    } else if (kind == 2 && client->property(kSequence).toInt() == listSequence_) {
        XMLRPC_VALUE data = client->result();
        XMLRPC_VALUE list = soapMember(data, "reminder");
        if (!list && soapMember(data, "response")) list = soapMember(soapMember(data, "response"), "reminder");
        // The server may send the array itself as the reply's value.
        if (!list && data && XMLRPC_GetVectorType(data) == xmlrpc_vector_array) list = data;
        // The old list is dropped even if the reply holds no reminders, which leaves it empty.
        reminders_.clear();
        if (list && XMLRPC_GetValueType(list) == xmlrpc_vector)
            for (XMLRPC_VALUE v = XMLRPC_VectorRewind(list); v; v = XMLRPC_VectorNext(list)) {
                ReminderObject r;
                r.fromSoap(v);
                reminders_ << r;
            }
        // Emitted before the due count, so that receivers can already read the new list.
        emit update();
        const QDateTime now = QDateTime::currentDateTime();
        int count = 0;
        for (const ReminderObject& r : reminders_) {
            // Counts reminders due after the acknowledged time and up to now. With 09:00
            // acknowledged and 10:00 now, 08:30 is passed over, 09:30 counts and 10:30 does not
            // yet. Each list counts 09:30 again until acknowledgeDue() moves the mark up to it.
            if (r.due_on.isNull() || r.due_on > now || r.due_on <= acknowledged_) continue;
            ++count;
            if (r.due_on > latestDue_) latestDue_ = r.due_on;
        }
        emit remindersDue(count);
    }
    // Restarting a running timer begins its interval anew, so the next list is asked for a full
    // interval after the latest reply.
    timer_.start(kIntervalMs);
}

// A failed write is dropped, not repeated, and the next one is sent; the held reminders stay as
// they were.
void ReminderManager::soapFault(QnvSoapClient* client) {
    qDebug().noquote() << "ReminderManager:" << client->errorText();
    writeDone(client);
    timer_.start(kIntervalMs);
}

// Takes no account of acknowledgeDue(), and a number appears once for each due reminder that has
// it.
QStringList ReminderManager::dueNumbers() const {
    QStringList out;
    const QDateTime now = QDateTime::currentDateTime();
    for (const ReminderObject& r : reminders_)
        if (!r.due_on.isNull() && r.due_on <= now) out << r.number;
    return out;
}
