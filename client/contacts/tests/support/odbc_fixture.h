// A private ODBC set-up for the tests: a temporary folder with an SQLite file
// seeded by the sqlite3 program and an odbc.ini (named by ODBCINI, the driver
// list by ODBCSYSINI) whose data source "contacts" reaches it through the
// SQLite ODBC driver, named by its library path.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <dlfcn.h>

namespace contacts_test {

class OdbcFixture {
public:
    static QString driverPath() {
        for (const char* p :
             {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so",
              "/usr/lib/odbc/libsqlite3odbc.so", "/usr/lib64/libsqlite3odbc.so"})
            if (QFile::exists(p)) return p;
        return QString();
    }
    // The SQLite ODBC driver and the sqlite3 program are there.
    static bool available() { return !driverPath().isEmpty() && QProcess::execute("sqlite3", {"-version"}) == 0; }

    OdbcFixture() {
        // The driver manager unloads the driver with its last connection:
        // kept loaded, what the driver leaves at exit is reported by its name.
        dlopen(driverPath().toUtf8().constData(), RTLD_NOW | RTLD_NODELETE);
        database_ = dir_.filePath("contacts.db");
        QFile ini(dir_.filePath("odbc.ini"));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[contacts]\nDriver=" + driverPath().toUtf8() + "\nDatabase=" + database_.toUtf8() + "\n");
        QFile drivers(dir_.filePath("odbcinst.ini"));
        if (drivers.open(QIODevice::WriteOnly)) drivers.write("");
        qputenv("ODBCINI", dir_.filePath("odbc.ini").toUtf8());
        qputenv("ODBCSYSINI", dir_.path().toUtf8());
    }

    // Runs SQL through the sqlite3 program on the file; its error text, or "".
    QString sql(const QByteArray& statements) const {
        QProcess p;
        p.start("sqlite3", {"-bail", database_});
        if (!p.waitForStarted(30000)) return "sqlite3 did not start";
        p.write(statements);
        p.closeWriteChannel();
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished(5000);
            return "sqlite3 did not end";
        }
        const QByteArray err = p.readAllStandardError();
        if (p.exitCode() != 0) return "sqlite3 failed: " + QString::fromUtf8(err);
        return QString();
    }

    QString folder() const { return dir_.path(); }
    QString database() const { return database_; }

private:
    QTemporaryDir dir_;
    QString database_;
};

}  // namespace contacts_test
