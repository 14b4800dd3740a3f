#include "client/baselib/dde_server.h"

#include "platform/winsys/stop_event.h"

#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// A socket file nobody listens on any more (left by a crashed client): only a
// refused connect says so; a live listener or any other answer leaves it alone.
bool staleSocket(const QString& path) {
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(2000)) {
        probe.abort();
        return false;
    }
    return probe.error() == QLocalSocket::ConnectionRefusedError;
}

// Whether the peer has closed its end: a sender that gave up waiting closes
// the connection, and a command it was told was not taken must not run when
// this client gets to it later. A peer that only ended its writing still
// reads the answer.
bool peerGone(const QLocalSocket* peer) {
    pollfd p{static_cast<int>(peer->socketDescriptor()), POLLIN, 0};
    if (p.fd < 0) return true;
    int rc;
    do rc = ::poll(&p, 1, 0);
    while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool serviceNameValid(const QString& service) {
    return !service.isEmpty() && winsys::event_name_valid(service.toStdString());
}

}  // namespace

QString DdeServer::socketPathFor(const QString& service) {
    if (!serviceNameValid(service)) return QString();
    const std::string folder = winsys::event_folder(winsys::EventScope{});
    if (folder.empty()) return QString();
    return QString::fromStdString(folder) + '/' + service;
}

DdeServer::DdeServer(const QString& service, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), path_(socketPathFor(service)) {
    if (path_.isEmpty()) {
        error_ = "no safe folder for the service " + service;
        qWarning().noquote() << "DdeServer:" << error_;
        return;
    }
    if (QFile::exists(path_) && staleSocket(path_)) QLocalServer::removeServer(path_);
    // No socket options: with them Qt binds a temporary name and renames it
    // over the path, which would replace a live client's socket. The folder
    // is owner-only; the socket is narrowed to 0600 right after.
    if (!server_->listen(path_)) {
        error_ = server_->errorString();
        qWarning().noquote() << "DdeServer: cannot listen on" << path_ << error_;
        return;
    }
    ::chmod(QFile::encodeName(path_).constData(), 0600);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) serve(peer);
    });
}

DdeServer::~DdeServer() {
    if (server_->isListening()) server_->close();  // removes the socket file
}

bool DdeServer::isListening() const { return server_->isListening(); }

void DdeServer::addTopic(Handler handler, const QString& topic) {
    topics_.append({topic, [h = std::move(handler)](const QString& command, QString&) { return h(command); }});
}

void DdeServer::addTopic(ReasonHandler handler, const QString& topic) { topics_.append({topic, std::move(handler)}); }

void DdeServer::serve(QLocalSocket* peer) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        while (peer->state() == QLocalSocket::ConnectedState) {
            if (!peer->canReadLine()) {
                // No unbounded buffer: a line that outgrows the limit is refused.
                if (peer->bytesAvailable() > kLineLimit) {
                    peer->write("0\n");
                    peer->disconnectFromServer();
                }
                return;
            }
            const QByteArray line = peer->readLine(kLineLimit + 2);
            if (!line.endsWith('\n') || line.size() > kLineLimit + 1) {
                peer->write("0\n");
                peer->disconnectFromServer();
                return;
            }
            if (peerGone(peer)) {
                peer->abort();
                return;
            }
            // A CR before the line feed (a sender with Windows line ends) is not
            // part of the command.
            QByteArray bytes = line.chopped(1);
            if (bytes.endsWith('\r')) bytes.chop(1);
            const QString text = QString::fromUtf8(bytes);
            const qsizetype tab = text.indexOf('\t');
            int answer = 0;
            QString why;
            if (tab > 0) {
                const QString topic = text.left(tab);
                for (const auto& [name, handler] : std::as_const(topics_)) {
                    if (name == topic) {
                        answer = handler(text.mid(tab + 1), why) == 1 ? 1 : 0;
                        break;
                    }
                }
            }
            if (answer == 1) {
                peer->write("1\n");
            } else if (why.isEmpty()) {
                peer->write("0\n");
            } else {
                for (QChar& c : why)
                    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
                peer->write("0\t" + why.toUtf8().left(kLineLimit) + '\n');
            }
        }
    });
}

int ddeSend(const QString& service, const QString& topic, const QString& command, int timeoutMs, QString* why) {
    const QString path = DdeServer::socketPathFor(service);
    const QByteArray file = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<size_t>(file.size()) >= sizeof addr.sun_path) return 2;
    std::memcpy(addr.sun_path, file.constData(), static_cast<size_t>(file.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 2;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return 2;
    }
    const QByteArray line = topic.toUtf8() + '\t' + command.toUtf8() + '\n';
    for (qsizetype done = 0; done < line.size();) {
        ssize_t n = ::send(fd, line.constData() + done, static_cast<size_t>(line.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return 1;
        }
        done += n;
    }
    // The answer: one line, within the time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    QByteArray answer;
    while (!answer.contains('\n')) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        char buffer[256];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, n);
        if (answer.size() > DdeServer::kLineLimit + 8) break;  // no answer is this long
    }
    ::close(fd);
    if (answer.startsWith("1\n")) return 0;
    if (why && answer.startsWith("0\t") && answer.contains('\n'))
        *why = QString::fromUtf8(answer.mid(2, answer.indexOf('\n') - 2));
    return 1;
}
