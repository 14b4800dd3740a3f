// The client's command socket, in place of a DDE service: other programs hand
// the running client commands such as a number to dial.
//
// The socket is <folder>/<service> (owner-only, mode 0600) in the user's
// runtime folder (winsys::event_folder). A peer writes lines
// "<topic>\t<command>\n" (UTF-8, at most 1024 bytes) and gets "1\n" when the
// topic's handler returned 1, else "0\n", or "0\t<reason>\n" when the handler
// said why it refused (tabs and line breaks of the reason become blanks);
// a longer line is answered "0\n" and
// the connection closed. A CR before the line feed is dropped. A line whose
// sender has closed the connection before it was served (it gave up waiting
// and reported the command as not taken) is not run.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

class DdeServer : public QObject {
    Q_OBJECT
public:
    // Returns 1 when it handled the command.
    using Handler = std::function<int(const QString& command)>;
    // The same, with the reason of a refusal put into why (for the sender).
    using ReasonHandler = std::function<int(const QString& command, QString& why)>;
    static constexpr int kLineLimit = 1024;

    // Starts listening; isListening() tells whether it could.
    explicit DdeServer(const QString& service, QObject* parent = nullptr);
    ~DdeServer() override;

    void addTopic(Handler handler, const QString& topic);
    void addTopic(ReasonHandler handler, const QString& topic);

    bool isListening() const;
    const QString& socketPath() const { return path_; }
    const QString& errorString() const { return error_; }

    // The socket a service of this user listens on ("" when the folder cannot
    // be made safe).
    static QString socketPathFor(const QString& service);

private:
    void serve(QLocalSocket* peer);

    QLocalServer* server_;
    QString path_;
    QString error_;
    QList<QPair<QString, ReasonHandler>> topics_;
};

// The sender of `nvdesk --dde <topic> <command>`: 0 when the client's handler
// took the command, 1 when it did not (its reason, when it gave one, into
// why), 2 when no client listens.
int ddeSend(const QString& service, const QString& topic, const QString& command, int timeoutMs = 10000,
            QString* why = nullptr);
