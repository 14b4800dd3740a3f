/*
 * Runs the nvsockctrl program to start or stop a server and shows what comes of it. There are two
 * ways, chosen by serviceClass(): a service is started and stopped through process_, whose output
 * arrives by signals, while the background instance is started detached and writes to a temporary
 * file, though its stop also goes through process_. A click only launches the program and disables
 * both buttons. The timer's nvsockctrl_check() then reads new output, queries the real state and
 * sets the buttons to match, so it has the last word on them.
 */
#include "client/shell/service_ctl.h"

#include "platform/winsys/named_lock.h"
#include "platform/winsys/platform_class.h"
#include "platform/winsys/service.h"
#include "svcctl/nvsockctrl.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

// program_ is built from dir_, so dir_ must stay declared before it in the class: members are
// initialised in declaration order. The path is made absolute, so a later change of the current
// directory doesn't affect it.
service_ctl::service_ctl(const QString& serverDir, QWidget* parent)
    : QDialog(parent), dir_(QDir(serverDir).absolutePath()), program_(dir_ + "/nvsockctrl") {
    setObjectName("service_ctl");
    auto* layout = new QVBoxLayout(this);
    info_ = new QGroupBox(this);
    info_->setObjectName("GroupBox5");
    auto* infoLayout = new QVBoxLayout(info_);
    auto* text = new QLabel(info_);
    text->setObjectName("TextLabel1");
    text->setWordWrap(true);
    infoLayout->addWidget(text);
    layout->addWidget(info_);
    control_ = new QGroupBox(this);
    control_->setObjectName("GroupBox2");
    auto* controlLayout = new QVBoxLayout(control_);
    state_ = new QLabel(control_);
    state_->setObjectName("label_state");
    state_->setWordWrap(true);
    state_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    controlLayout->addWidget(state_);
    auto* buttons = new QHBoxLayout;
    start_ = new QPushButton(control_);
    start_->setObjectName("button_service_start");
    stop_ = new QPushButton(control_);
    stop_->setObjectName("button_service_stop");
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    controlLayout->addLayout(buttons);
    log_ = new QTextEdit(control_);
    log_->setObjectName("edit_log");
    log_->setReadOnly(true);
    controlLayout->addWidget(log_);
    layout->addWidget(control_);
    options_ = new QGroupBox(this);
    options_->setObjectName("options_win_95");
    auto* optionsLayout = new QVBoxLayout(options_);
    autorun_ = new QCheckBox(options_);
    autorun_->setObjectName("check_autorun");
    optionsLayout->addWidget(autorun_);
    layout->addWidget(options_);
    ok_ = new QPushButton(this);
    ok_->setObjectName("ok");
    layout->addWidget(ok_);
    connect(start_, &QPushButton::clicked, this, &service_ctl::service_start);
    connect(stop_, &QPushButton::clicked, this, &service_ctl::service_stop);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    // Comes before the size is computed, because init() sets the texts on which the size hint
    // depends. The dialog is at least 390 by 480: a hint of 300 by 500 gives 390 by 500.
    init();
    const QSize hint = minimumSizeHint();
    resize(qMax(hint.width(), 390), qMax(hint.height(), 480));
}

// Ends a run still in progress here in the body, where the widgets and members its signals use
// still exist. The wait is limited to five seconds. A background instance started detached is not
// touched.
service_ctl::~service_ctl() {
    poll_.stop();
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool service_ctl::serviceClass() { return winsys::platform_class() == winsys::PlatformClass::service; }

// Needs the widgets to exist, so the constructor calls it after creating them. A second call would
// make the connections twice, and each output or click on the autostart box would be handled
// twice.
void service_ctl::init() {
    connect(&process_, &QProcess::finished, this, &service_ctl::process_finished);
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Other errors, such as the crash reported after kill(), show no warning. After a failed
        // start no finished signal comes, so the buttons are enabled again here.
        if (error != QProcess::FailedToStart) return;
        start_->setEnabled(true);
        stop_->setEnabled(true);
        QMessageBox::warning(this, tr("Warning"), failedText_);
    });
    connect(&process_, &QProcess::readyReadStandardOutput, this, &service_ctl::read_stdout);
    connect(&process_, &QProcess::readyReadStandardError, this, &service_ctl::read_stderr);
    process_.setWorkingDirectory(dir_);
    // A QTemporaryFile has no file name until it is opened, and runDetached() and readOutputFile()
    // both go by that name.
    output_.open();
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, &service_ctl::nvsockctrl_check);
    poll_.start();
    if (serviceClass()) {
        options_->hide();
    } else {
        // Set before toggled is connected, so that showing the present state doesn't write the
        // entry again.
        autorun_->setChecked(winsys::autostart_entry_exists("nvsockctrl"));
    }
    connect(autorun_, &QCheckBox::toggled, this, &service_ctl::check_autostart);
    languageChange();
    // Shows the state at once instead of after the timer's first second.
    nvsockctrl_check();
}

void service_ctl::languageChange() {
    setWindowTitle(tr("Control Service"));
    info_->setTitle(tr("info"));
    // The label is kept in no member and is found by its object name, which must stay the same as
    // in the constructor.
    findChild<QLabel*>("TextLabel1")->setText(tr("info_text"));
    control_->setTitle(tr("control_service"));
    start_->setText(tr("start"));
    stop_->setText(tr("stop"));
    options_->setTitle(tr("options"));
    autorun_->setText(tr("run_on_login"));
    ok_->setText(tr("close"));
}

// Returns false only when an earlier run is still going. True means the start was requested, not
// that it succeeded: a failure arrives later through errorOccurred, which shows failedText_, so
// callers set that text first.
bool service_ctl::run(const QStringList& switches) {
    if (process_.state() != QProcess::NotRunning) return false;
    // Started without waiting: on a loaded machine the start can take
    // seconds, and the dialog keeps answering meanwhile; a start that fails
    // shows the warning then.
    process_.start(program_, switches);
    return true;
}

bool service_ctl::runDetached(const QStringList& switches) {
    // The background instance outlives the dialog: started detached, its
    // output goes to a file the poll reads on.
    QProcess starter;
    starter.setProgram(program_);
    starter.setArguments(switches);
    starter.setWorkingDirectory(dir_);
    // Both streams append to one file. Truncating it at a new start would leave outputRead_ beyond
    // its end, and the new output would be skipped until the file had grown past it.
    starter.setStandardOutputFile(output_.fileName(), QIODevice::Append);
    starter.setStandardErrorFile(output_.fileName(), QIODevice::Append);
    return starter.startDetached();
}

// Reads only what was added since the last call. With 120 bytes read and 150 in the file, it
// appends the last 30 to the log and moves outputRead_ to 150; with nothing new, it leaves the log
// alone.
void service_ctl::readOutputFile() {
    QFile file(output_.fileName());
    if (!file.open(QIODevice::ReadOnly) || file.size() <= outputRead_) return;
    file.seek(outputRead_);
    const QByteArray bytes = file.readAll();
    outputRead_ += bytes.size();
    log_->append(QString::fromLocal8Bit(bytes).trimmed());
}

void service_ctl::service_start() {
    failedText_ = tr("Could not execute nvsockctrl.exe to start service");
    // The two runs report failure differently: run() mostly through the error signal,
    // runDetached() by its result, which leads to the warning below. For a detached start no
    // finished signal follows, so the poll alone enables the buttons again.
    if (serviceClass() ? run({"-srvstart"}) : runDetached({"-w95start"})) {
        start_->setEnabled(false);
        stop_->setEnabled(false);
        return;
    }
    QMessageBox::warning(this, tr("Warning"), tr("Could not execute nvsockctrl.exe to start service"));
}

void service_ctl::service_stop() {
    failedText_ = tr("Could not execute nvsockctrl.exe to stop service");
    // Both classes use process_ here, so a stop is refused with the warning below while an earlier
    // run is still going.
    if (run(serviceClass() ? QStringList{"-srvstop"} : QStringList{"-w95stop", "-quitall"})) {
        start_->setEnabled(false);
        stop_->setEnabled(false);
        return;
    }
    QMessageBox::warning(this, tr("Warning"), tr("Could not execute nvsockctrl.exe to stop service"));
}

void service_ctl::process_finished() {
    if (!serviceClass()) return;  // the background instance keeps running
    // Both buttons are on only until the next poll switches off the one that doesn't fit the
    // state.
    start_->setEnabled(true);
    stop_->setEnabled(true);
}

void service_ctl::read_stdout() { log_->append(QString::fromLocal8Bit(process_.readAllStandardOutput()).trimmed()); }
void service_ctl::read_stderr() { log_->append(QString::fromLocal8Bit(process_.readAllStandardError()).trimmed()); }

// Takes effect as soon as the box is toggled, not when the dialog closes. The entry name must
// match the one init() looks for.
void service_ctl::check_autostart(bool on) {
    // The background instance at log-in, as nvsockctrl -i writes it.
    if (on) winsys::autostart_entry_write("nvsockctrl", {program_.toStdString(), "-w95srv"});
    else winsys::autostart_entry_remove("nvsockctrl");
}

// The server's path always forms the first line; state and why follow on lines of their own when
// not empty. While a run is busy, why is empty and the text has two lines.
void service_ctl::showState(const QString& state, bool start, bool stop, const QString& why) {
    start_->setEnabled(start);
    stop_->setEnabled(stop);
    QString text = tr("svc_server").arg(QDir::toNativeSeparators(dir_ + "/nvsock"));
    for (const QString& line : {state, why})
        if (!line.isEmpty()) text += '\n' + line;
    state_->setText(text);
}

void service_ctl::nvsockctrl_check() {
    // Done first, so that the log is filled whichever return below is taken.
    readOutputFile();
    if (!QFileInfo(program_).isExecutable()) {
        showState(QString(), false, false, tr("svc_why_no_program").arg(QDir::toNativeSeparators(program_)));
        return;
    }
    // Checked before the server's state, so that no button is enabled while run() would refuse a
    // click.
    if (process_.state() != QProcess::NotRunning) {
        showState(tr("svc_busy"), false, false, QString());
        return;
    }
    if (serviceClass()) {
        std::unique_ptr<winsys::ServiceBackend> backend = winsys::service_backend_open();
        // When no service backend can be opened, the service counts as not installed and both
        // buttons stay off.
        const winsys::ServiceState state = backend ? backend->query("nvsock") : winsys::ServiceState::not_installed;
        const QString service = "nvsock";
        switch (state) {
        case winsys::ServiceState::stopped:
            showState(tr("svc_service_state").arg(service, tr("svc_stopped")), true, false, tr("svc_why_stopped"));
            return;
        case winsys::ServiceState::running:
            showState(tr("svc_service_state").arg(service, tr("svc_running")), false, true, tr("svc_why_running"));
            return;
        case winsys::ServiceState::start_pending:
        case winsys::ServiceState::stop_pending:
            showState(
                tr("svc_service_state")
                    .arg(service, tr(state == winsys::ServiceState::start_pending ? "svc_starting" : "svc_stopping")),
                false, false, tr("svc_why_pending"));
            return;
        case winsys::ServiceState::not_installed:
            showState(tr("svc_service_state").arg(service, tr("svc_not_installed")), false, false,
                      tr("svc_why_not_installed").arg(QDir::toNativeSeparators(program_)));
            return;
        }
        return;
    }
    winsys::EventScope scope;
    // The background instance is recognised by a lock it holds, looked up under the port base
    // configured in the server's folder. Lock held means stop is offered, lock free means start.
    scope.port_base = svcctl::configured_port_base(dir_.toStdString());
    const bool runs = winsys::named_lock_held("nvsockctrl", scope);
    showState(tr("svc_background_state").arg(runs ? tr("svc_running") : tr("svc_stopped")), !runs, runs,
              runs ? tr("svc_why_running") : tr("svc_why_stopped"));
}
