// The user's reminders held on the server: listed every 30 s and after every
// change, stored and deleted through SOAP, and the count of reminders that
// became due since the user last acknowledged them.
#pragma once

#include "client/contacts/contact_object.h"
#include "client/link/client_services.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QObject>
#include <QTimer>

class ClientLink;
class QnvSoapClient;

struct ReminderObject {
    int reminder_id = -1;
    QString comment, number, user, created_by;
    QDateTime due_on;
    ContactObject contact = ContactObject(0, "norvia");

    void fromSoap(XMLRPC_VALUE value);
};

class ReminderManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 30000;
    // Asks the services' server for the reminders.
    explicit ReminderManager(const ClientServices& services);

    // Lists the reminders for every ready session.
    void attach(ClientLink& link);

    void putReminder(const ReminderObject& reminder);
    void deleteReminder(int reminderId);
    void acknowledgeDue() { acknowledged_ = latestDue_; }
    QList<ReminderObject> reminders() const { return reminders_; }
    // The numbers of the held reminders that are due now, in list order.
    QStringList dueNumbers() const;

public slots:
    void updateReminderObjectArray();
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);

signals:
    void update();
    void remindersDue(int n);

private:
    QnvSoapClient* request(const char* method, int kind);

    const ClientServices& services_;

    QList<ReminderObject> reminders_;
    QDateTime latestDue_, acknowledged_;
    int listSequence_ = 0;  // of the newest list request sent
    // Stores and deletes go to the server one after the other, in the order
    // they were made: sent side by side, a delete could overtake the store
    // of an edit just made and the store bring the reminder back.
    QList<QPointer<QnvSoapClient>> writes_;
    void sendWrite(QnvSoapClient* client);
    void writeDone(QnvSoapClient* client);
    QTimer timer_;
};
