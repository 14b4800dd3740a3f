#include "client/link/nvsock_proc.h"

#include "platform/winsys/stop_event.h"

#include <QDebug>
#include <QDir>
#include <QTcpServer>

nvsock_proc::nvsock_proc(const QString& serverDir, int portBase, QObject* parent)
    : QProcess(parent), dir_(QDir(serverDir).absolutePath()), base_(portBase) {
    term_.setSingleShot(true);
    kill_.setSingleShot(true);
    connect(&term_, &QTimer::timeout, this, [this] {
        if (state() == NotRunning) return;
        qWarning() << "nvsock_proc: the server ignored its stop event, terminating it";
        terminate();
        kill_.start(deadlines_.kill);
    });
    connect(&kill_, &QTimer::timeout, this, [this] {
        if (state() == NotRunning) return;
        qWarning() << "nvsock_proc: the server ignored SIGTERM, killing it";
        kill();
    });
}

nvsock_proc::~nvsock_proc() {
    if (state() == NotRunning) return;
    // The event loop has ended: wait here for the deadlines.
    shutdown();
    if (!waitForFinished(deadlines_.term)) {
        terminate();
        if (!waitForFinished(deadlines_.kill)) {
            kill();
            waitForFinished(deadlines_.kill);
        }
    }
}

QString nvsock_proc::serverProgram() const { return dir_ + "/nvsock"; }

bool nvsock_proc::startup() {
    // The working folder is the child's only; the client's own stays.
    setWorkingDirectory(dir_);
    setProgram(serverProgram());
    // -d keeps the server attached (-s would detach it, its output and end lost).
    setArguments({"-d", "-e", "-b", QString::number(base_)});
    connect(this, &QProcess::readyReadStandardOutput, this, &nvsock_proc::readFromStdout, Qt::UniqueConnection);
    connect(this, &QProcess::readyReadStandardError, this, &nvsock_proc::readFromStderr, Qt::UniqueConnection);
    start();
    if (!waitForStarted(10000)) {
        qWarning().noquote() << "nvsock_proc: cannot start" << serverProgram() << ':' << errorString();
        return false;
    }
    connect(this, &QProcess::finished, this, &nvsock_proc::checkProcessExit, Qt::UniqueConnection);
    return true;
}

bool nvsock_proc::shutdown() {
    winsys::EventScope scope;
    scope.port_base = base_;
    winsys::set_named_event(winsys::kServerAltStopEvent, scope);
    const bool first = !shuttingDown_;
    shuttingDown_ = true;
    emit shuttingDown();
    if (first && state() != NotRunning) term_.start(deadlines_.term);
    return true;
}

void nvsock_proc::readFromStdout() {
    const QByteArray bytes = readAllStandardOutput();
    if (!bytes.isEmpty()) qDebug().noquote() << QString::fromLocal8Bit(bytes).trimmed();
}

void nvsock_proc::readFromStderr() {
    const QByteArray bytes = readAllStandardError();
    if (!bytes.isEmpty()) qDebug().noquote() << QString::fromLocal8Bit(bytes).trimmed();
}

void nvsock_proc::checkProcessExit() {
    term_.stop();
    kill_.stop();
    if (shuttingDown_) emit processExitOk();
    else emit processExitError();
}

int findFreePortBase(const QList<int>& offsets, int first, int end, int step) {
    for (int base = first; base < end; base += step) {
        bool free = true;
        for (int offset : offsets) {
            QTcpServer probe;
            probe.setMaxPendingConnections(1);
            if (!probe.listen(QHostAddress::Any, static_cast<quint16>(base + offset))) {
                free = false;
                break;
            }
        }
        if (free) return base;
    }
    return -1;
}
