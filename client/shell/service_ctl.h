// The dialog that starts and stops the server installed beside the client:
// it runs nvsockctrl from the server's folder with the switches of the
// machine's class (service, or background process with its log-in
// autostart), shows what nvsockctrl prints, and polls the server's state
// every second to enable the right buttons; a line above them names the
// server it controls, its state and why a button is off.
#pragma once

#include <QDialog>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTextEdit;

class service_ctl : public QDialog {
    Q_OBJECT
public:
    // serverDir holds nvsockctrl and nvsock.
    service_ctl(const QString& serverDir, QWidget* parent = nullptr);
    ~service_ctl() override;

    QPushButton* startButton() const { return start_; }
    QPushButton* stopButton() const { return stop_; }
    QTextEdit* log() const { return log_; }
    QLabel* stateLabel() const { return state_; }
    QCheckBox* autorunBox() const { return autorun_; }
    QGroupBox* optionsGroup() const { return options_; }
    QProcess& process() { return process_; }
    // Whether the server runs as a service (else as nvsockctrl's background process).
    static bool serviceClass();

public slots:
    void init();
    void service_start();
    void service_stop();
    void process_finished();
    void read_stdout();
    void read_stderr();
    void languageChange();
    void check_autostart(bool on);
    void nvsockctrl_check();

private:
    bool run(const QStringList& switches);
    bool runDetached(const QStringList& switches);
    void readOutputFile();
    // Enables the buttons and says why one is off.
    void showState(const QString& state, bool start, bool stop, const QString& why);

    QString dir_;
    QString program_;
    QPushButton* start_;
    QPushButton* stop_;
    QTextEdit* log_;
    QLabel* state_;
    QGroupBox* info_;
    QGroupBox* control_;
    QGroupBox* options_;
    QCheckBox* autorun_;
    QPushButton* ok_;
    QProcess process_;
    // The warning for a run of nvsockctrl that cannot be started.
    QString failedText_;
    QTemporaryFile output_;
    qint64 outputRead_ = 0;
    QTimer poll_;
};
