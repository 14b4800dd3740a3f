// The client's private server (option -s): nvsock started as a child from
// the server folder beside the client's, at a free port base, with its
// output copied to the debug output; stopped through its stop event
// "nvsocksastopevent" at that port base when the client quits. A child that
// ignores the event is ended: SIGTERM 10 s after the event, SIGKILL 5 s later.
// A server folder without a user file gets an administrator account for the
// client first, with a password made here and kept sealed in the client's
// settings, so that the client logs in at once.
#pragma once

#include <QProcess>
#include <QTimer>

class QnvSettingsManager;
class Secrets;

class nvsock_proc : public QProcess {
    Q_OBJECT
public:
    struct Deadlines {
        int term = 10000;  // from the stop event to SIGTERM
        int kill = 5000;   // from SIGTERM to SIGKILL
    };
    // serverDir holds nvsock.
    nvsock_proc(const QString& serverDir, int portBase, QObject* parent = nullptr);
    ~nvsock_proc() override;

    bool isShuttingDown() const { return shuttingDown_; }
    void setDeadlines(Deadlines d) { deadlines_ = d; }
    QString serverProgram() const;
    // The setting of the server group that holds the private server's
    // administrator password, sealed.
    static constexpr const char* kPasswordKey = "local_password";
    // A server folder without users.xml: writes one whose administrator
    // "admin" has a random password (only its hash in the file) and keeps the
    // password sealed in the settings (saved at once). A folder with a user
    // file is left as it is. The reason it could not ("" when it could or
    // had nothing to do).
    QString prepareAccount(QnvSettingsManager& settings, Secrets& secrets) const;

public slots:
    bool startup();
    bool shutdown();
    void readFromStderr();
    void readFromStdout();
    void checkProcessExit();

signals:
    void processExitOk();
    void processExitError();
    void shuttingDown();

private:
    QString dir_;
    int base_;
    bool shuttingDown_ = false;
    Deadlines deadlines_;
    QTimer term_;
    QTimer kill_;
};

// The first port base b = first, first + step, ... below end at which a
// listening socket opens on every port b + offset; -1 when there is none.
int findFreePortBase(const QList<int>& offsets, int first, int end, int step);
