// The user's notes, one free-text ("scratch") note per contact, kept on the
// server: loaded with contactGetScratch into a cache searched by contact id,
// stored with contactPutScratch.
#pragma once

#include "client/link/client_services.h"

#include <QList>
#include <QString>
#include <QWidget>

class QMessageBox;
class QnvSoapClient;

struct NoteObject {
    QString note_id;  // the server's note id
    QString text;
    QString id;  // the contact id
};

// A widget only to be the receiver of its SOAP calls; never shown.
class NoteManager : public QWidget {
    Q_OBJECT
public:
    // Asks the services' server for the notes.
    explicit NoteManager(const ClientServices& services);

    // Emits sendNoteObject at once and answers true when the cache holds the
    // contact's note; else emits wait(), asks the server and answers false.
    bool getNote(const QString& id);
    void putNote(const NoteObject& note);
    // Drops the cached note of the note's contact (the next getNote loads it again).
    void forgetNote(const NoteObject& note);

    const QList<NoteObject>& cache() const { return cache_; }
    // The warning shown for the last failed request (null when none is open).
    QMessageBox* faultBox() const { return faultBox_; }

public slots:
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);

signals:
    void wait();
    void sendNoteObject(const NoteObject& note);
    // The server took a stored note.
    void noteStored(const NoteObject& note);

private:
    const ClientServices& services_;
    QList<NoteObject> cache_;
    QMessageBox* faultBox_ = nullptr;
};
