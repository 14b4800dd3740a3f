#include "client/organiser/chat_manager.h"

#include "client/baselib/latin9.h"
#include "client/baselib/settings.h"
#include "client/link/client_link.h"
#include "client/link/global_objects.h"
#include "client/organiser/file_trans.h"

#include <QDebug>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

void chat_sender::connected(ParamstrParser&) { qDebug() << "nvsock_listener: connected"; }

FileTransferInfo::FileTransferInfo(ChatManager* manager, const QString& token_, const QString& op_, qint64 length_,
                                   const QString& path_, const QString& ip_, const QString& direction_)
    : token(token_),
      op(op_),
      length(length_),
      mark(length_),
      path(path_),
      ip(ip_),
      direction(direction_),
      manager_(manager) {
    watchdog.setSingleShot(true);
    watchdog.setInterval(kWatchdogMs);
    connect(&watchdog, &QTimer::timeout, this, &FileTransferInfo::endTransaction);
    watchdog.start();
}

QString FileTransferInfo::fileName() const {
    const qsizetype cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    QString name;
    for (const QChar c : path.mid(cut + 1))
        if (c.category() != QChar::Other_Control && c != QChar(0x7f)) name += c;
    while (name.startsWith('.')) name.remove(0, 1);
    if (name.isEmpty()) return QString("file");
    // The file system takes names of up to 255 bytes: a longer one loses the
    // end of its stem, its suffix kept.
    constexpr qsizetype kNameMax = 255;
    if (QFile::encodeName(name).size() <= kNameMax) return name;
    const qsizetype dot = name.lastIndexOf('.');
    const QString suffix = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - suffix.size());
    while (!stem.isEmpty() && QFile::encodeName(stem + suffix).size() > kNameMax)
        stem.chop(stem.size() > 1 && stem.back().isLowSurrogate() ? 2 : 1);
    return stem + suffix;
}

void FileTransferInfo::endTransaction() {
    watchdog.stop();
    if (mark == done && done != length) {
        if (manager_) manager_->stalled(this);
        return;
    }
    if (done == 0) return;  // never moved: not watched again
    mark = done;
    watchdog.start();
}

ChatManager::ChatManager(const ClientServices& services)
    : services_(services), settings_(services.settings), progress_(std::make_unique<FileTransProgress>(this)) {
    connect(this, &ChatManager::partMoved, progress_.get(), &FileTransProgress::moved);
    connect(this, &ChatManager::transferEnded, progress_.get(), &FileTransProgress::ended);
    connect(&sender_, &nvsock_connection::nvsock_closed, this, &ChatManager::linkLost);
    // Queued: the system takes output inside writes (a flush), where a part
    // sent could end a transfer that the writer still holds.
    connect(&sender_, &nvsock_connection::outputTaken, this, &ChatManager::sendOwedParts, Qt::QueuedConnection);
    check_.setInterval(kCheckMs);
    connect(&check_, &QTimer::timeout, this, &ChatManager::checkOffMap);
    check_.start();
    if (settings_) ignore_ = settings_->readList("chat", "ignorelist");
}

ChatManager::~ChatManager() {
    // The peers of the transfers still running learn that they end; a file
    // being received goes with its record (not complete, not kept).
    for (const auto& t : transfers_) {
        if (t->direction == "received" && !t->accepted) continue;
        ParamstrParser record("file_trans");
        record.set("token", t->token);
        record.set("op", "abort");
        record.set("user", t->user);
        sendMessageToSocket(peerTarget(t.get()) + record.toString());
    }
    transfers_.clear();  // before the progress window that may point at one
}

void ChatManager::attach(ClientLink& link) {
    nvsock_session* session = &link.session();
    const ClientServices* services = &link.services();
    setLoginSource([services] {
        return Login{services->serverHost(), services->serverPort(), services->serverUser(),
                     services->serverPassword()};
    });
    setUserSource([session] { return session->userList(); }, [session] { return session->onlineUsers(); });
    connect(session, &nvsock_session::sessionReady, this, &ChatManager::connectListener);
    connect(&link.manager(), &ConnectionManager::dispatch, this, &ChatManager::getMessage);
    if (settings_)
        connect(settings_, qOverload<const QString&>(&QnvSettingsManager::settingsChanged), this,
                &ChatManager::settingsChanged);
}

void ChatManager::connectListener() {
    if (!login_) return;
    const Login l = login_();
    qDebug().noquote() << QString("chat manager connecting to %1:%2").arg(l.host).arg(l.port);
    sender_.connect_to_nvsock(l.host, l.port, "dis", l.user, l.password);
}

QString ChatManager::ownAddress() const {
    const QString own = sender_.localAddress();
    return own.isEmpty() ? services_.getIP() : own;
}

QString ChatManager::peerTarget(const FileTransferInfo* transfer) {
    // An own offer nobody asked parts of yet: the receiver's address is not
    // known, its user is.
    if (transfer->direction == "sent" && !transfer->moving) return '@' + transfer->user + '|';
    return '#' + transfer->ip + '@' + transfer->user + '|';
}

void ChatManager::sendMessageToSocket(const QString& line) {
    qDebug().noquote() << "sendMessageToSocket:" << line;
    if (line.size() > kLineMax) {
        qDebug().noquote() << "sendMessageToSocket: line too long for the server, not sent";
        return;
    }
    sender_.sendLine(line + '\n');
}

void ChatManager::sendTransferLine(const QString& line) {
    if (line.size() > kLineMax) return;  // a part is at most some 400 characters
    sender_.sendBurstLine(line + '\n');
}

bool ChatManager::send(const QString& to, const QString& message) {
    if (message.isEmpty()) return false;
    ParamstrParser record("chat");
    record.set("message", toCharRefs(message));
    const QString line = (to == "*" ? QString("*") : '@' + to) + '|' + record.toString();
    if (line.size() > kLineMax) {
        // The server would drop it: nobody would read what the sender sees.
        emit notSent(to, message);
        return false;
    }
    if (to != "*") getMessage(record, QString(), to);
    qDebug().noquote() << "TALK:" << line;
    sendMessageToSocket(line);
    return true;
}

namespace {
QString withoutAt(const QString& name) { return name.startsWith('@') ? name.mid(1) : name; }
}  // namespace

void ChatManager::getMessage(ParamstrParser& record, const QString& from, const QString& to) {
    if (record.command() == "chat") {
        emit incoming(from.isNull() ? QString() : withoutAt(from), withoutAt(to),
                      fromCharRefs(record.value("message")));
        return;
    }
    if (record.command() != "file_trans") return;
    const QString op = record.value("op");
    const QString sender = withoutAt(from);
    // Only the transfer's peer may move it, and each side only with the ops
    // its part of the exchange has: the receiver refuses, asks for parts or
    // aborts; the sender offers, sends the parts asked for or aborts.
    const auto find = [&] {
        FileTransferInfo* t = findTransfer(record.value("token"));
        return t && t->user == sender ? t : nullptr;
    };
    if (op == "trans") {
        // An ignored sender's offers go where its messages go.
        if (ignore_.contains(sender)) {
            qDebug().noquote() << "[incoming request] from an ignored user, dropped";
            return;
        }
        if (findTransfer(record.value("token"))) {
            qDebug() << "[incoming request] token in use, dropped";
            return;
        }
        addTransfer(record, "received");
        FileTransferInfo* t = findTransfer(record.value("token"));
        if (!t) {
            qDebug() << "[incoming request] found no fti";
            return;
        }
        t->user = from.mid(1);
        emit incomingFileTransferRequest(t);
    } else if (op == "reject") {
        FileTransferInfo* t = find();
        if (!t) return;
        if (t->direction != "sent" || t->moving) {
            qDebug() << "[reject] not an own offer waiting for its answer, dropped";
            return;
        }
        endTransfer(t, TransferEnd::Refused, false);
    } else if (op == "get") {
        FileTransferInfo* t = find();
        if (!t) return;  // also the gets of a window beyond the end of a file sent
        // Parts go out only of a file this side offered, the one its user chose.
        if (t->direction != "sent") {
            qDebug() << "[get next part] not an own offer, dropped";
            return;
        }
        t->moving = true;
        if (!record.value("ip").isEmpty()) t->ip = record.value("ip");
        if (t->owed > 0 || sender_.pendingOutput() > kSendBacklog) ++t->owed;
        else sendPart(t);
    } else if (op == "put") {
        FileTransferInfo* t = find();
        if (!t) {
            qDebug() << "[put incoming part] found no fti";
            return;
        }
        receivePart(t, record);
    } else if (op == "abort") {
        FileTransferInfo* t = find();
        if (!t) {
            qDebug() << "[abort transaction] found no fti";
            return;
        }
        endTransfer(t, TransferEnd::CancelledByPeer, false);
    }
}

void ChatManager::addTransfer(const ParamstrParser& record, const QString& direction) {
    const qint64 length = record.value("length").toLongLong();
    const QString ip = direction == "sent" ? ownAddress() : record.value("ip");
    transfers_.push_back(std::make_unique<FileTransferInfo>(this, record.value("token"), record.value("op"), length,
                                                            fromCharRefs(record.value("file")), ip, direction));
}

FileTransferInfo* ChatManager::findTransfer(const QString& token) const {
    for (const auto& t : transfers_)
        if (t->token == token) return t.get();
    return nullptr;
}

void ChatManager::removeTransfer(const QString& token) {
    const QString copy = token;  // the caller's text may belong to a transfer removed here
    qDebug().noquote() << QString("fileTransferList size %1").arg(transfers_.size());
    std::erase_if(transfers_, [&copy](const auto& t) { return t->token == copy; });
    qDebug().noquote() << QString("fileTransferList size %1").arg(transfers_.size());
}

void ChatManager::sendFile(const QString& user, const QString& path) {
    if (path.isEmpty() || user == "*" || user.isEmpty()) return;
    const QFileInfo info(path);
    const QString token = GlobalObjects::randomNumber();
    const auto offer = [&](const QString& name) {
        ParamstrParser record("file_trans");
        record.set("token", token);
        record.set("op", "trans");
        record.set("offset", "0");
        record.set("length", QString::number(info.size()));
        record.set("file", toCharRefs(name));
        record.set("ip", ownAddress());
        record.set("user", user);
        return record;
    };
    // Only the name goes out: the folders of the sender are nobody's business.
    // A name that would make the line longer than the server relays loses
    // the end of its stem (its suffix kept), so that the offer arrives.
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf('.');
    const QString suffix = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - suffix.size());
    ParamstrParser record = offer(name);
    while (('@' + user + '|' + record.toString()).size() > kLineMax && !stem.isEmpty()) {
        stem.chop(stem.size() > 1 && stem.back().isLowSurrogate() ? 2 : 1);
        record = offer(stem + suffix);
    }
    addTransfer(record, "sent");
    FileTransferInfo* t = findTransfer(record.value("token"));
    if (!t) {
        qDebug() << "send first request";
        return;
    }
    t->user = user;
    t->path = path;
    t->file = std::make_unique<QFile>(path);
    sendMessageToSocket('@' + user + '|' + record.toString());
    showProgress(t);
}

void ChatManager::acceptFile(const QString& token, const QString& savePath) {
    FileTransferInfo* t = findTransfer(token);
    if (!t || t->direction != "received" || t->accepted || savePath.isEmpty()) return;
    t->file = std::make_unique<QSaveFile>(savePath);
    t->accepted = true;
    showProgress(t);
    requestParts(t);
}

void ChatManager::rejectFile(const QString& user, const QString& token) {
    ParamstrParser record("file_trans");
    record.set("token", token);
    record.set("op", "reject");
    record.set("user", user);
    sendMessageToSocket('@' + user + '|' + record.toString());
    removeTransfer(token);
}

void ChatManager::prepareLines(FileTransferInfo* t) {
    if (!t->getLine.isEmpty() && t->lineIp == t->ip && t->lineMoving == t->moving) return;
    t->lineIp = t->ip;
    t->lineMoving = t->moving;
    const QString target = peerTarget(t);
    ParamstrParser get("file_trans");
    get.set("token", t->token);
    get.set("op", "get");
    get.set("user", t->user);
    t->getLine = toLatin9(target + get.toString() + '\n');
    // A put's pairs: token, op, then data and currentlength of each part,
    // then user.
    ParamstrParser head("file_trans");
    head.set("token", t->token);
    head.set("op", "put");
    t->putHead = toLatin9(target + head.toString() + " data=\"");
    ParamstrParser tail;
    tail.set("user", t->user);
    t->putTail = toLatin9(tail.toString() + '\n');
}

void ChatManager::requestPart(FileTransferInfo* t, const QString& ip) {
    if (ip.isNull()) {
        prepareLines(t);
        sender_.sendBurstBytes(t->getLine);
        return;
    }
    ParamstrParser record("file_trans");
    record.set("token", t->token);
    record.set("op", "get");
    record.set("user", t->user);
    record.set("ip", ip);
    sendTransferLine(peerTarget(t) + record.toString());
}

// The first get carries the own address (the sender sends its parts there);
// then as many as the window holds, never more than the parts still to come.
void ChatManager::requestParts(FileTransferInfo* t) {
    if (t->inFlight == 0 && t->done == 0) {
        requestPart(t, ownAddress());
        ++t->inFlight;
    }
    while (t->inFlight < kWindow && t->done + qint64(t->inFlight) * kPartBytes < t->length) {
        requestPart(t, QString());
        ++t->inFlight;
    }
    // A part shorter than asked for (an older sender's read) leaves bytes
    // that no get asks for yet.
    if (t->inFlight == 0 && t->done < t->length) {
        requestPart(t, QString());
        ++t->inFlight;
    }
}

void ChatManager::sendPart(FileTransferInfo* t) {
    if (!t->file || (!t->file->isOpen() && !t->file->open(QIODevice::ReadOnly))) {
        qDebug() << "CANNOT OPEN SOURCE FILE";
        endTransfer(t, TransferEnd::FileError, true);
        return;
    }
    const QByteArray bytes = t->file->read(kPartBytes);
    if (bytes.isNull() && t->file->error() != QFileDevice::NoError) {
        qDebug() << "error readBlock";
        endTransfer(t, TransferEnd::FileError, true);
        return;
    }
    // An empty file still travels: as one empty part, so that the receiver
    // writes it and both ends close the transfer.
    if (bytes.isEmpty() && !(t->length == 0 && t->done == 0)) {
        qDebug() << "found no data";
        return;
    }
    // The line as ParamstrParser would write it: the data's line feeds as
    // their escape.
    const QByteArray data = qnvBase64Encode(bytes);
    prepareLines(t);
    QByteArray line;
    line.reserve(t->putHead.size() + data.size() * 2 + t->putTail.size() + 40);
    line += t->putHead;
    qsizetype run = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] != '\n') continue;
        line.append(data.constData() + run, i - run);
        line += "\\n";
        run = i + 1;
    }
    line.append(data.constData() + run, data.size() - run);
    line += "\" currentlength=\"";
    line += QByteArray::number(data.size());
    line += '"';
    line += t->putTail;
    if (line.size() - 1 <= kLineMax) sender_.sendBurstBytes(line);  // a part is at most some 400 characters
    t->done += bytes.size();
    if (progress_->isHidden()) progress_->show();
    emit partMoved(t);
    if (t->file->atEnd()) endTransfer(t, TransferEnd::Complete, false);
}

void ChatManager::sendOwedParts() {
    std::vector<QString> owing;
    for (const auto& t : transfers_)
        if (t->owed > 0) owing.push_back(t->token);
    // A part may end its transfer: each is looked up again.
    for (const QString& token : owing)
        while (sender_.pendingOutput() <= kSendBacklog) {
            FileTransferInfo* t = findTransfer(token);
            if (!t || t->owed == 0) break;
            --t->owed;
            sendPart(t);
        }
}

void ChatManager::receivePart(FileTransferInfo* t, const ParamstrParser& record) {
    // Data goes only into the file the user chose for an offer taken; the
    // offered name is never opened, and a put for an own sending is no data.
    if (t->direction != "received" || !t->accepted || !t->file) {
        qDebug() << "[put incoming part] not accepted, dropped";
        return;
    }
    if (!t->file->isOpen() && !t->file->open(QIODevice::WriteOnly)) {
        endTransfer(t, TransferEnd::FileError, true);
        return;
    }
    if (t->inFlight > 0) --t->inFlight;
    const qsizetype count = record.value("currentlength").toLongLong();
    const QByteArray bytes = qnvBase64Decode(record.value("data").left(count).toLatin1());
    if (t->file->write(bytes) != bytes.size()) {
        endTransfer(t, TransferEnd::FileError, true);
        return;
    }
    t->done += bytes.size();
    if (t->done < t->length) {
        requestParts(t);
        if (progress_->isHidden()) progress_->show();
        emit partMoved(t);
    } else {
        endTransfer(t, TransferEnd::Complete, false);
    }
}

void ChatManager::endTransfer(FileTransferInfo* t, TransferEnd::Reason reason, bool tellPeer) {
    TransferEnd end{reason, t->token, t->user, t->fileName(), t->direction, QString(), t->done};
    if (tellPeer) {
        ParamstrParser record("file_trans");
        record.set("token", t->token);
        record.set("op", "abort");
        record.set("user", t->user);
        sendMessageToSocket(peerTarget(t) + record.toString());
    }
    if (auto* save = qobject_cast<QSaveFile*>(t->file.get())) {
        // The received bytes take the chosen name only when all came; else
        // the file of its own beside it goes, and what was there stays.
        if (reason == TransferEnd::Complete) {
            if (!save->isOpen()) save->open(QIODevice::WriteOnly);  // nothing came: an empty file
            if (!save->commit()) {
                end.reason = TransferEnd::FileError;
                end.error = save->errorString();
            }
        } else {
            if (reason == TransferEnd::FileError) end.error = save->errorString();
            save->cancelWriting();
        }
    } else if (t->file) {
        if (reason == TransferEnd::FileError) end.error = t->file->errorString();
        t->file->close();
    }
    t->watchdog.stop();
    removeTransfer(end.token);
    emit transferEnded(end);
}

void ChatManager::abortFile(FileTransferInfo* t) {
    if (!t) return;
    endTransfer(t, TransferEnd::CancelledHere, true);
}

void ChatManager::offerTimedOut(const QString& user, const QString& token) {
    FileTransferInfo* t = findTransfer(token);
    if (!t || t->direction != "received" || t->accepted || t->user != user) return;
    ParamstrParser record("file_trans");
    record.set("token", token);
    record.set("op", "reject");
    record.set("user", user);
    sendMessageToSocket('@' + user + '|' + record.toString());
    endTransfer(t, TransferEnd::OfferTimedOut, false);
}

void ChatManager::stalled(FileTransferInfo* t) {
    // Not inside the watchdog's own handler: the record goes with the end.
    const QString token = t->token;
    QTimer::singleShot(0, this, [this, token] {
        if (FileTransferInfo* s = findTransfer(token)) endTransfer(s, TransferEnd::Stalled, true);
    });
}

void ChatManager::linkLost() {
    // Every transfer runs over the server: none of them can go on, and no
    // line reaches a peer any more.
    while (!transfers_.empty()) {
        FileTransferInfo* t = transfers_.front().get();
        if (t->direction == "received" && !t->accepted) {
            removeTransfer(t->token);  // an offer still asked: its question goes by its record
            continue;
        }
        endTransfer(t, TransferEnd::LinkLost, false);
    }
}

void ChatManager::showProgress(FileTransferInfo* t) { progress_->addTransfer(t); }

void ChatManager::settingsChanged(const QString& group) {
    if (group != "chat" || !settings_) return;
    ignore_ = settings_->readList("chat", "ignorelist");
    emit newIgnoreList();
}

void ChatManager::storeIgnoreList() {
    if (!settings_) return;
    settings_->beginChange();
    settings_->writeList("chat", "ignorelist", ignore_);
    settings_->endChange();
}

void ChatManager::ignoreTemporarily(const QString& user) {
    temporary_[user] = now();
    if (ignore_.contains(user)) return;
    ignore_ << user;
    storeIgnoreList();
}

void ChatManager::endTemporaryIgnores(const QStringList& users) {
    for (const QString& u : users) temporary_.remove(u);
}

void ChatManager::checkOffMap() {
    const QTime current = now();
    QStringList ended;
    for (auto it = temporary_.cbegin(); it != temporary_.cend(); ++it) {
        // Time-of-day arithmetic: the age of the stamp, wrapping at midnight.
        const int age = (it.value().msecsTo(current) + 86400000) % 86400000;
        if (age >= kIgnoreSeconds * 1000 && ignore_.contains(it.key())) {
            ignore_.removeAll(it.key());
            ended << it.key();
        }
    }
    endTemporaryIgnores(ended);
    storeIgnoreList();
}
