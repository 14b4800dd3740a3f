// A real nvsock (run options -d -m) in a temporary folder of its own, on a
// free port base, for the client's tests; it ends with the helper.
#pragma once

#include "tools/testkit/ports.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <QElapsedTimer>

class NvsockProcess {
public:
    static constexpr int kWaitMs = 30000;

    NvsockProcess() = default;
    NvsockProcess(const NvsockProcess&) = delete;
    NvsockProcess& operator=(const NvsockProcess&) = delete;
    ~NvsockProcess() { stop(); }

    // Writes nvsock.cfg with the port base and the given files (paths inside
    // the folder), starts the server and waits until its login page answers.
    // Static files are served as soon as the port listens, before the
    // start-up (databases, applications) has run; an application page is
    // served only once the start-up is done and the application installed.
    // An empty text when it serves, else what went wrong.
    QString start(const QList<QPair<QString, QByteArray>>& files) {
        if (!dir_.isValid()) return "no temporary folder";
        base_ = nvtest::free_port_base();
        if (base_ <= 0) return "no free port base";
        QList<QPair<QString, QByteArray>> all = files;
        all.append({"nvsock.cfg", QString("[server]\nportbase=%1\n").arg(base_).toUtf8()});
        for (const auto& [name, content] : all) {
            const QString path = dir_.filePath(name);
            QFile f(path);
            if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                f.write(content) != content.size())
                return "cannot write " + path;
        }
        if (!QDir(dir_.path()).mkpath("run") || !QDir(dir_.path()).mkpath("webpages")) return "cannot make folders";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NV_RUNTIME_DIR", dir_.filePath("run"));
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(dir_.path());
        process_.setStandardOutputFile(dir_.filePath("nvsock.out"));
        process_.setStandardErrorFile(dir_.filePath("nvsock.err"));
        process_.start(NV_BINARY_DIR "/server/nvsock/nvsock", {"-d", "-m"});
        if (!process_.waitForStarted(kWaitMs)) return "nvsock did not start: " + process_.errorString();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kWaitMs) {
            if (process_.state() == QProcess::NotRunning) return "nvsock ended: " + output();
            QTcpSocket probe;
            probe.connectToHost("127.0.0.1", webPort());
            if (probe.waitForConnected(1000)) {
                probe.write("GET /login HTTP/1.0\r\n\r\n");
                QByteArray reply;
                while (reply.size() < 12 && probe.waitForReadyRead(5000)) reply += probe.readAll();
                if (reply.startsWith("HTTP/1.") && reply.mid(8, 4) == " 200") return QString();
            }
            QThread::msleep(50);  // a refused connect returns at once
        }
        return "nvsock does not answer on its web port: " + output();
    }

    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(kWaitMs)) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }

    QString folder() const { return dir_.path(); }
    int portBase() const { return base_; }
    quint16 webPort() const { return static_cast<quint16>(base_ + 80); }
    // What the server wrote to its standard output and error output.
    QString output() const {
        QString text;
        for (const char* name : {"nvsock.out", "nvsock.err"}) {
            QFile f(dir_.filePath(name));
            if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
        }
        return text;
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    int base_ = 0;
};
