/*
 * Runs a server as a child process and sees to its end. prepareAccount belongs before startup, as
 * it acts only while the folder has no user file. shutdown sets the stop event and starts a chain
 * of two timers, term_ and then kill_, which end a child that does not react; checkProcessExit
 * stops both. shuttingDown_ tells a requested end from an unexpected one.
 */
#include "client/link/nvsock_proc.h"

#include "client/baselib/settings.h"
#include "client/link/secret_store.h"
#include "platform/winsys/stop_event.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTcpServer>

#include <sodium.h>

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
    // The timers cannot fire without an event loop, so the same steps are made by blocking waits.
    // With the default deadlines this takes at most about 10 + 5 + 5 seconds.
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

QString nvsock_proc::prepareAccount(QnvSettingsManager& settings, Secrets& secrets) const {
    const QString users = dir_ + "/users.xml";
    // exists() follows links and is false for a dangling one, so the link itself is tested too and
    // left as it is.
    if (QFile::exists(users) || QFileInfo(users).isSymLink()) return QString();
    const auto fail = [&users](const char* key) {
        return QCoreApplication::translate("nvsock_proc", key).arg(QDir::toNativeSeparators(users));
    };
    if (sodium_init() < 0) return fail("account_not_made");
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    // 16 random bytes become 32 hex digits, which need no escaping.
    const QString password = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(random), sizeof random).toHex());
    const QByteArray plain = password.toLatin1();
    char hash[crypto_pwhash_STRBYTES];
    // The result is one string that holds salt, cost settings and hash. The call fails when the
    // memory it needs cannot be had.
    if (crypto_pwhash_str(hash, plain.constData(), static_cast<unsigned long long>(plain.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return fail("account_not_made");
    const QString sealed = secrets.seal(password);
    if (sealed.isEmpty()) return fail("account_not_made");
    // The password is kept before the file names it: a client that cannot
    // keep it leaves the folder to the server's own first start.
    settings.beginChange();
    settings.writeString("server", kPasswordKey, sealed);
    settings.endChange(true);
    if (!settings.save()) return fail("account_not_made");
    QSaveFile file(users);
    // If no temporary file can be made, open fails instead of writing in place, so a half-written
    // users.xml cannot appear.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) return fail("account_not_made");
    // Set before the hash is written, so others cannot read it at any moment.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(
        QByteArray("<?xml version=\"1.0\"?>\n<users>\n<user><name>admin</name><full_name>Administrator</full_name>"
                   "<password_hash>") +
        hash + "</password_hash><right name=\"phone\">*</right><right name=\"admin\">1</right></user>\n</users>\n");
    // commit also fails when an earlier write did, so the writes above need no check of their own.
    if (!file.commit()) return fail("account_not_made");
    qDebug().noquote() << "nvsock_proc: made the administrator account of" << users;
    return QString();
}

bool nvsock_proc::startup() {
    // The working folder is the child's only; the client's own stays.
    setWorkingDirectory(dir_);
    setProgram(serverProgram());
    // -d keeps the server attached (-s would detach it, its output and end lost).
    setArguments({"-d", "-e", "-b", QString::number(base_)});
    // The unique connections keep a second startup from printing each output twice.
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
    // The scope carries the port base, so a server at another base is not addressed.
    winsys::set_named_event(winsys::kServerAltStopEvent, scope);
    // Further calls set the event and emit again but do not restart term_: the deadline counts
    // from the first call.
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
    // Only the request counts, not the exit code: a child that had to be killed after shutdown
    // still ends as processExitOk.
    if (shuttingDown_) emit processExitOk();
    else emit processExitError();
}

// Each probe closes at the end of its pass, so the ports are free again on return. With offsets 0
// and 2, first 5000, end 5020 and step 10, a taken 5002 leads to 5010; if that fails too, the
// result is -1, as end is excluded. base + offset must not exceed 65535, or the cast changes the
// port.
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
