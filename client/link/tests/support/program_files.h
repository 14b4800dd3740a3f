// Files for tests that run the client as a program in a folder of their own.
#pragma once

#include <QFile>
#include <QString>

#include <unistd.h>

namespace client_test {

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A hard link (the build folder and the test folder share a file system), else a copy.
inline bool place(const QString& from, const QString& to) {
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 || QFile::copy(from, to);
}

}  // namespace client_test
