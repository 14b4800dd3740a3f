#include "client/baselib/my_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kConnectTimeoutMs = 15000;

// Connects fd to the address, giving up after kConnectTimeoutMs; the socket is
// blocking again afterwards.
bool connectBounded(int fd, const sockaddr_in& addr) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (rc != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd p{fd, POLLOUT, 0};
        do {
            rc = ::poll(&p, 1, kConnectTimeoutMs);
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0) return false;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

QnvConnectWorker::QnvConnectWorker(const QString& host, int port) : host_(host.toUtf8()), port_(port) {}

QnvConnectWorker::~QnvConnectWorker() {
    wait();
    if (socket_ >= 0) ::close(socket_);
}

int QnvConnectWorker::takeSocket() { return std::exchange(socket_, -1); }

void QnvConnectWorker::run() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    if (::inet_pton(AF_INET, host_.constData(), &addr.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (host_.isEmpty() || ::getaddrinfo(host_.constData(), nullptr, &hints, &found) != 0 || !found) {
            code_ = my_connect::HostNotFound;
            error_ = true;
            return;
        }
        addr.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !connectBounded(fd, addr)) {
        if (fd >= 0) ::close(fd);
        code_ = my_connect::ConnectFailed;
        error_ = true;
        return;
    }
    socket_ = fd;
}

my_connect::my_connect(QObject* parent) : QObject(parent) {}

my_connect::~my_connect() { dropWorker(); }

// A running worker is abandoned: it deletes itself once its attempt ends and
// closes the socket it may have made; its result is never reported.
void my_connect::dropWorker() {
    QnvConnectWorker* worker = std::exchange(worker_, nullptr);
    if (!worker) return;
    disconnect(worker, nullptr, this, nullptr);
    if (worker->isFinished()) {
        delete worker;
        return;
    }
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (worker->isFinished()) worker->deleteLater();
}

void my_connect::connectToHost(const QString& host, int port) {
    dropWorker();
    worker_ = new QnvConnectWorker(host, port);
    // The worker says when it is done (queued into this object's thread):
    // the outcome is handed on at once, not at the next look.
    // A report of a worker dropped meanwhile is not this attempt's.
    connect(
        worker_, &QThread::finished, this,
        [this, worker = worker_] {
            if (worker == worker_) checkThread();
        },
        Qt::QueuedConnection);
    worker_->start();
}

void my_connect::checkThread() {
    if (!worker_) return;
    // finished comes as the thread's last act: it has ended or is about to.
    worker_->wait();
    if (worker_->failed()) emit error(worker_->errorCode());
    else emit connected(worker_->takeSocket());
}
