// The client's private server (option -s): nvsock started as a child from
// the server folder beside the client's, at a free port base, with its
// output copied to the debug output; stopped through its stop event
// "nvsocksastopevent" at that port base when the client quits. A child that
// ignores the event is ended: SIGTERM 10 s after the event, SIGKILL 5 s later.
#pragma once

#include <QProcess>
#include <QTimer>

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
