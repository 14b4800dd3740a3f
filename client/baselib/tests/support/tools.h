// Runs a real tool of the system (coreutils base64, xmllint) with the given
// input; waits at most timeoutMs.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct ToolResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolResult runTool(const QString& program, const QStringList& args, const QByteArray& input,
                          int timeoutMs = 10000) {
    ToolResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs)) return r;
    p.write(input);
    p.closeWriteChannel();
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(timeoutMs);
    }
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}
