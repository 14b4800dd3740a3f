// The chat and file transfers between users of the server: messages and
// transfer lines go out on a connection of the service dis; the lines the
// server relays to this client arrive on its call-event connection and come
// in through getMessage. A file travels as request ("get") and part ("put",
// 256 bytes as base64) lines, one part for each get; the receiver keeps a
// window of gets in flight (a sender answers each get with the next part, in
// the order they came), which an older sender answers as it always did. A
// transfer that ends short of its length (cancelled, refused, stalled for
// 10 s, the link lost) leaves no file: the receiver writes into a file of its
// own beside the one chosen, which takes the chosen name only when every
// byte came. Message texts
// and file names keep every character: what Latin-9 lacks travels as its
// numeric reference (toCharRefs, client/baselib/latin9.h). Senders can be
// ignored permanently (the setting chat:ignorelist) or for 60 to 120 s.
#pragma once

#include "client/link/client_services.h"
#include "client/link/nvsock_connection.h"

#include <QFile>
#include <QFileDevice>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTime>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class ChatManager;
class ClientLink;
class FileTransProgress;
class QnvSettingsManager;

// The chat connection (service dis): writes lines, reads nothing of its own.
class chat_sender : public nvsock_connection {
    Q_OBJECT
public:
    void sendLine(const QString& line) { write(line); }
    // A line of a burst (the parts and gets of a file): sent with the others
    // of the same event-loop pass.
    void sendBurstLine(const QString& line) { writeBuffered(line); }
    void sendBurstBytes(const QByteArray& line) { writeBufferedBytes(line); }

protected:
    void connected(ParamstrParser& greeting) override;
};

// One running file transfer, on the sending or the receiving side.
class FileTransferInfo : public QObject {
    Q_OBJECT
public:
    static constexpr int kWatchdogMs = 10000;

    FileTransferInfo(ChatManager* manager, const QString& token, const QString& op, qint64 length, const QString& path,
                     const QString& ip, const QString& direction);

    // The name of the file without any folder: what follows the last "/" or
    // "\", without control characters and leading dots, "file" when nothing
    // is left, shortened to the file system's 255 bytes.
    QString fileName() const;

    QString token, op;
    qint64 length = 0;
    qint64 done = 0;
    qint64 mark = 0;        // done at the last watchdog check
    QString path;           // sender: the local file; receiver: the name offered (the file chosen is file)
    QString ip;             // where this side sends the transfer's lines
    QString user;           // the peer
    QString direction;      // "sent" or "received"
    bool accepted = false;  // receiver: the user took the offer and chose file
    bool moving = false;    // sender: the peer asked for a part
    int owed = 0;           // sender: gets not yet answered (the output was backed up)
    int inFlight = 0;       // receiver: gets sent and not yet answered
    // The parts of this side's gets and puts that stay the same from line
    // to line, in Latin-9, for the peer target of lineIp and lineMoving.
    QByteArray getLine, putHead, putTail;
    QString lineIp;
    bool lineMoving = false;
    // sender: the file its user chose (a QFile); receiver: the file chosen
    // to save in (a QSaveFile, taking its name only when complete).
    std::unique_ptr<QFileDevice> file;
    QTimer watchdog;

public slots:
    void endTransaction();

private:
    ChatManager* manager_;
};

// How a transfer ended, and what the notices and the progress rows say of it.
struct TransferEnd {
    enum Reason {
        Complete,         // every byte arrived
        CancelledHere,    // this side's user cancelled it
        CancelledByPeer,  // the peer cancelled it (its abort line)
        Refused,          // the receiver refused this side's offer
        OfferTimedOut,    // nobody answered the offer within the refusal time
        Stalled,          // nothing moved for the watchdog's interval
        LinkLost,         // the connection to the server went
        FileError,        // the file could not be read (sender) or written (receiver)
    };
    Reason reason = Complete;
    QString token, user, name, direction;  // name: the file's name without folders
    QString error;                         // FileError: the file system's text
    qint64 done = 0;                       // the bytes moved until then
};

class ChatManager : public QObject {
    Q_OBJECT
public:
    // The longest line the server's hub relays (target, "|" and record); a
    // longer one reaches nobody.
    static constexpr qsizetype kLineMax = 974;
    static constexpr int kPartBytes = 256;
    // The gets a receiver keeps in flight (256 KB of parts): enough that
    // each pass of the event loops on the way carries hundreds of lines; a
    // server slows the burst down to its rate, refusing none.
    static constexpr int kWindow = 1024;
    // The most bytes the chat connection holds back before a get is answered:
    // beyond them (a receiver that asks for more than it reads, or a server
    // that takes no more) each get is owed and answered as the output drains.
    static constexpr qint64 kSendBacklog = 256 * 1024;
    static constexpr int kCheckMs = 60000;
    static constexpr int kIgnoreSeconds = 60;

    struct Login {
        QString host;
        int port = 0;
        QString user, password;
    };

    // Reads its settings from the services'.
    explicit ChatManager(const ClientServices& services);
    ~ChatManager() override;

    // Follows the link: logs in at every ready session, takes the relayed
    // lines of the connection manager, the settings changes, the session's
    // user lists and the server settings of the link's services.
    void attach(ClientLink& link);
    // Where and as whom the chat logs in, the user names of the server and
    // the users online (attach sets them; tests set their own).
    void setLoginSource(std::function<Login()> source) { login_ = std::move(source); }
    void setUserSource(std::function<QStringList()> all, std::function<QStringList()> online) {
        users_ = std::move(all);
        online_ = std::move(online);
    }
    // The time of day the ignores are measured by (tests set their own).
    void setClock(std::function<QTime()> clock) { clock_ = std::move(clock); }

    // A message to everybody ("*") or to one user; false when nothing was
    // sent: an empty message, or a line too long for the server (notSent).
    bool send(const QString& to, const QString& message);
    void sendFile(const QString& user, const QString& path);
    void acceptFile(const QString& token, const QString& savePath);
    void rejectFile(const QString& user, const QString& token);
    void abortFile(FileTransferInfo* transfer);
    // An offer this side received and did not answer in time: refused, and
    // the receiver told.
    void offerTimedOut(const QString& user, const QString& token);
    void ignoreTemporarily(const QString& user);
    void endTemporaryIgnores(const QStringList& users);
    QStringList ignoreList() const { return ignore_; }
    QStringList userList() const { return users_ ? users_() : QStringList(); }
    QStringList onlineUsers() const { return online_ ? online_() : QStringList(); }
    QString ownUser() const { return login_ ? login_().user : QString(); }
    QnvSettingsManager* settings() const { return settings_; }
    void sendMessageToSocket(const QString& line);

    FileTransferInfo* findTransfer(const QString& token) const;
    int transferCount() const { return static_cast<int>(transfers_.size()); }
    FileTransProgress* progress() const { return progress_.get(); }
    chat_sender& connection() { return sender_; }

public slots:
    void connectListener();
    void getMessage(ParamstrParser& record, const QString& from, const QString& to);
    void settingsChanged(const QString& group);
    void checkOffMap();

signals:
    void incoming(const QString& from, const QString& to, const QString& text);
    void newIgnoreList();
    void incomingFileTransferRequest(FileTransferInfo* transfer);
    // A transfer ended (its record goes once the handler has returned).
    void transferEnded(const TransferEnd& end);
    // Bytes of a transfer moved: done of length.
    void partMoved(FileTransferInfo* transfer);
    // A message was not sent: its line is longer than the server relays.
    void notSent(const QString& to, const QString& text);

private:
    QString ownAddress() const;
    QTime now() const { return clock_ ? clock_() : QTime::currentTime(); }
    void addTransfer(const ParamstrParser& record, const QString& direction);
    void removeTransfer(const QString& token);
    // A get or put line: not logged one by one (a file of 50 MB is 200,000
    // of them), written with the others of its burst.
    void sendTransferLine(const QString& line);
    void requestPart(FileTransferInfo* transfer, const QString& ip);
    // Builds the transfer's getLine, putHead and putTail when its peer
    // target changed (or they were never built).
    void prepareLines(FileTransferInfo* transfer);
    void requestParts(FileTransferInfo* transfer);
    void sendPart(FileTransferInfo* transfer);
    // Answers the owed gets while the chat connection's output has room.
    void sendOwedParts();
    void receivePart(FileTransferInfo* transfer, const ParamstrParser& record);
    void showProgress(FileTransferInfo* transfer);
    // Ends a transfer: the peer told (an abort line) when tellPeer, the
    // receiver's file kept only when complete, the progress row and the
    // notices told, the record removed.
    void endTransfer(FileTransferInfo* transfer, TransferEnd::Reason reason, bool tellPeer);
    void linkLost();
    void stalled(FileTransferInfo* transfer);
    friend class FileTransferInfo;
    void storeIgnoreList();
    static QString peerTarget(const FileTransferInfo* transfer);

    const ClientServices& services_;
    QnvSettingsManager* settings_;
    chat_sender sender_;
    QStringList ignore_;
    QMap<QString, QTime> temporary_;
    QTimer check_;
    std::vector<std::unique_ptr<FileTransferInfo>> transfers_;
    std::unique_ptr<FileTransProgress> progress_;
    std::function<Login()> login_;
    std::function<QStringList()> users_, online_;
    std::function<QTime()> clock_;
};
