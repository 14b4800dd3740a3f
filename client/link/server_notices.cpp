/*
 * Sorts incoming records by command, checks who sent them and emits the matching signal. "changed"
 * takes a longer way: dispatch() only adds its key to pending_ and starts delay_, and
 * dispatchDelayTimeout() later turns the gathered keys into signals. immediate_ shortens that wait
 * once; expectOwnChange() raises it and the next "changed" that is not ignored uses it up.
 */
#include "client/link/server_notices.h"

#include "client/link/connection_manager.h"
#include "client/link/global_objects.h"
#include "client/link/paramstr.h"

#include <QDebug>
#include <QRandomGenerator>

ServerNotices::ServerNotices(const ClientServices& services, ConnectionManager* manager, QObject* parent)
    : QObject(parent), services_(services) {
    delay_.setSingleShot(true);
    connect(&delay_, &QTimer::timeout, this, &ServerNotices::dispatchDelayTimeout);
    if (manager) connect(manager, &ConnectionManager::dispatch, this, &ServerNotices::dispatch);
}

void ServerNotices::dispatch(ParamstrParser& record, const QString& from, const QString& to) {
    Q_UNUSED(to);
    const QString command = record.command();
    // The server writes "@" and the sender's name: "@" alone for its own
    // pages, "@#nvsock" for its CTI manager, "" for the plain "dial" line.
    // A user's name never starts with "#".
    const bool server = from.isEmpty() || from == "@" || from == "@#nvsock";
    const bool trusted = server || from == "@" + services_.serverUser();
    if (command == "dial") {
        if (!trusted) {
            qWarning().noquote() << "ClientWidget: dial from" << from << "ignored";
            return;
        }
        dialNotice(record);
    } else if (command == "image_upload") {
        if (!trusted) {
            qWarning().noquote() << "ClientWidget: image_upload from" << from << "ignored";
            return;
        }
        emit imageUploadRequested(record.value("id"));
    } else if (command == "contact_modified" || command == "callinglog") {
        // Only the server announces a changed contact or a stored call: the
        // same line from a colleague is dropped (it would make this client
        // ask the server again for every line).
        if (!server) {
            // The senders are remembered for both commands together, so each gets one warning
            // however many lines it sends.
            if (!ignoredSenders_.contains(from)) {
                ignoredSenders_.insert(from);
                qWarning().noquote() << "ClientWidget:" << command << "from" << from << "ignored";
            }
            return;
        }
        if (command == "callinglog") emit callListChanged();
        else emit contactModified(record.value("id"));
    } else if (command == "changed") {
        // Returns before immediate_ is touched, so an ignored notice does not use up the short
        // delay.
        if (record.value("token") == GlobalObjects::clientToken()) return;
        pending_ << record.value("key");
        // bounded(20) gives 0 to 19, so the wait is 10000 to 29000 ms in whole seconds.
        const int ms = immediate_ ? 1 : 10000 + static_cast<int>(QRandomGenerator::global()->bounded(20)) * 1000;
        // Starting a running timer begins the wait anew. With the 1 ms delay, keys that were
        // already waiting go out along with the new one.
        delay_.start(ms);
        immediate_ = false;
    }
}

void ServerNotices::dialNotice(ParamstrParser& record) {
    bool ok = false;
    int n = record.value("num").toInt(&ok);
    // A count that is missing, not a number, zero or negative drops the whole notice.
    if (!ok || n <= 0) return;
    // The count comes from the line itself, so it is capped before it drives the loop: num="1000"
    // reads num1 to num32 only.
    n = qMin(n, 32);
    ContactObject contact(0, "norvia");
    contact.id = record.value("id");
    contact.name = record.value("name");
    contact.firstname = record.value("firstname");
    // The keys count from 1: num="2" reads num1 with rings1 and num2 with rings2. A missing rings
    // value reads as 0.
    for (int i = 1; i <= n; ++i)
        contact.addCommunication(record.value(QString("num%1").arg(i)), true, "fon", "business", "", i,
                                 record.value(QString("rings%1").arg(i)).toInt());
    if (contact.communications.isEmpty()) return;
    emit dialRequested(contact, n == 1 ? 0 : -2);
}

void ServerNotices::dispatchDelayTimeout() {
    // Taken over and cleared before any signal goes out, so a key that arrives while a receiver is
    // working starts a new round.
    const QStringList keys = pending_;
    pending_.clear();
    qDebug().noquote() << "ClientWidget: changed" << keys.join(',');
    // Testing for each known key merges repeats: config, rights, config gives
    // configurationChanged() once, then rightsChanged(). An unknown key appears only in the log.
    if (keys.contains("ext_images")) emit extensionPicturesChanged();
    if (keys.contains("con_images")) emit contactPicturesChanged();
    if (keys.contains("config")) emit configurationChanged();
    if (keys.contains("setting")) emit serverSettingsChanged();
    if (keys.contains("rights")) emit rightsChanged();
}
