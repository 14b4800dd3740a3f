/*
 * Loads and stores notes through asynchronous SOAP calls, and reports the outcome by signals. A
 * load's answer is put into cache_ and then sent out through getNote, so cached and fresh notes
 * take the same path to sendNoteObject. A store leaves the cache alone and ends in noteStored,
 * built from properties on the request.
 */
#include "client/organiser/note_manager.h"

#include "client/baselib/soap_client.h"

#include <QDebug>
#include <QMessageBox>
#include <QPointer>

namespace {
// Each request carries its kind and, for a store, the note it stores: a
// load's answer that arrives while a store is outstanding is still a load's
// answer.
constexpr const char* kKind = "nv_note_kind";
constexpr const char* kNoteId = "nv_note_id";
constexpr const char* kNoteText = "nv_note_text";
constexpr const char* kContactId = "nv_note_contact";
// soapResult checks for Store alone and treats anything else as a load.
enum Kind { Load = 1, Store = 2 };

QString text(XMLRPC_VALUE v, const char* name) {
    QString s;
    soapGetString(soapMember(v, name), s);
    return s;
}
}  // namespace

NoteManager::NoteManager(const ClientServices& services) : services_(services) { setObjectName("NoteManager"); }

bool NoteManager::getNote(const QString& id) {
    for (const NoteObject& n : std::as_const(cache_))
        if (n.id == id) {
            // The signal carries a reference into cache_, so a receiver that keeps the note must
            // copy it, as NoteTab does.
            emit sendNoteObject(n);
            return true;
        }
    // Emitted before the request goes out, so the placeholder is up when the answer arrives.
    emit wait();
    auto* client = new QnvSoapClient(services_.soapUrl(), "contactGetScratch", this);
    client->setProperty(kKind, Load);
    soapPutString(client->addParam("sid"), services_.sessionId());
    soapPutString(client->addParam("id"), id);
    client->send();
    return false;
}

void NoteManager::putNote(const NoteObject& note) {
    auto* client = new QnvSoapClient(services_.soapUrl(), "contactPutScratch", this);
    client->setProperty(kKind, Store);
    // The request keeps its own copy of the note, since the tab may be closed and deleted before
    // the answer comes.
    client->setProperty(kNoteId, note.note_id);
    client->setProperty(kNoteText, note.text);
    client->setProperty(kContactId, note.id);
    soapPutString(client->addParam("sid"), services_.sessionId());
    XMLRPC_VALUE s = client->addParam("note");
    XMLRPC_SetIsVector(s, xmlrpc_vector_struct);
    soapPutString(soapAddMember(s, "note_id"), note.note_id);
    soapPutString(soapAddMember(s, "text"), note.text);
    soapPutString(soapAddMember(s, "id"), note.id);
    client->send();
}

void NoteManager::forgetNote(const NoteObject& note) {
    // Removes every match: soapResult appends without looking for duplicates, so two loads for one
    // contact leave two entries.
    cache_.removeIf([&](const NoteObject& n) { return n.id == note.id; });
}

void NoteManager::soapResult(QnvSoapClient* client) {
    if (client->property(kKind).toInt() == Store) {
        emit noteStored(NoteObject{client->property(kNoteId).toString(), client->property(kNoteText).toString(),
                                   client->property(kContactId).toString()});
        return;
    }
    XMLRPC_VALUE note = soapReplyMember(client->result(), "note");
    if (!note) note = client->result();  // the struct as the reply's value
    NoteObject n{text(note, "note_id"), text(note, "text"), text(note, "id")};
    cache_.append(n);
    // Finds the entry just appended, or an earlier one with the same id, so no second request is
    // sent.
    getNote(n.id);
}

// A failed store emits no noteStored, so an open tab stays modified and can be saved again. After
// a failed load the placeholder stays; opening the contact again sends a new request.
void NoteManager::soapFault(QnvSoapClient* client) {
    qDebug().noquote() << "NoteManager:" << client->errorText();
    // Shown without a nested event loop: the answers of other requests go on arriving.
    auto* box = new QMessageBox(QMessageBox::Warning, tr("error"), client->errorText(), QMessageBox::NoButton, this);
    box->addButton(tr("ok"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("noteFault");
    if (faultBox_) faultBox_->close();
    faultBox_ = box;
    connect(box, &QObject::destroyed, this, [this, box] {
        // A closed box is destroyed later, when faultBox_ may already point to its successor; the
        // comparison keeps that pointer.
        if (faultBox_ == box) faultBox_ = nullptr;
    });
    box->show();
}
