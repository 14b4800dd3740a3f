#include "client/core/client_window.h"

#include "client/core/client_link.h"
#include "client/core/global_objects.h"

#include <QDebug>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

const char* nvClientVersion() { return NV_CLIENT_VERSION; }

namespace {
QPointer<ClientLink> ddeLink;
}

void setDdeSystemLink(ClientLink* link) { ddeLink = link; }

int ddeSystemTopic(const QString& text) {
    qInfo().noquote() << "ddeSystemTopic:" << text;
    return ddeLink ? ddeLink->systemCommand(text) : 1;
}

ClientPlaceholderWindow::ClientPlaceholderWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle("Norvia Client");
    setObjectName("ClientWidget");
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel("Norvia Client", this);
    name->setObjectName("name");
    version_ = new QLabel(QString::fromLatin1(nvClientVersion()), this);
    version_->setObjectName("version");
    const auto label = [this, layout](const char* objectName, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(objectName);
        l->setWordWrap(true);
        layout->addWidget(l);
        return l;
    };
    layout->addWidget(name);
    layout->addWidget(version_);
    login_ = label("login", "Server: not connected");
    cti_ = label("cti", "PBX link: unknown");
    session_ = label("session", "Session: none");
    config_ = label("config", "Configuration: not read");
    missed_ = label("missed", "missed: 0");
    reminders_ = label("reminders", "due reminders: 0");
    calls_ = new QListWidget(this);
    calls_->setObjectName("calls");
    layout->addWidget(calls_);
    resize(480, 360);
}

QString ClientPlaceholderWindow::loginText(const QString& text, int state, const QString& user) {
    if (state == 1) return QString("Server: logged in as %1 (server %2)").arg(user, text);
    if (state == 0 && text == "server incompatible") return "Server: server incompatible";
    if (state == 0)
        return QString("Server: login of %1 refused. Check user and password; a new server's admin "
                       "without a password sets it first at the server's web login (/login).")
            .arg(user);
    return "Server: no connection";
}

namespace {
// Shows a state and writes it to the log (the console of a demo without a display).
void showState(QLabel* label, const QString& text) {
    if (label->text() == text) return;
    label->setText(text);
    qInfo().noquote() << "nvdesk:" << text;
}
}  // namespace

void ClientPlaceholderWindow::showMissed(int count) { showState(missed_, QString("missed: %1").arg(count)); }

void ClientPlaceholderWindow::showDueReminders(int count, const QStringList& numbers) {
    QString text = QString("due reminders: %1").arg(count);
    if (count > 0 && !numbers.isEmpty()) text += " (" + numbers.join(", ") + ")";
    showState(reminders_, text);
}

void ClientPlaceholderWindow::attach(ClientLink& link) {

    ConnectionManager& m = link.manager();
    connect(&m, &ConnectionManager::loginState, this, [this](const QString& text, int state) {
        showState(login_, loginText(text, state, GlobalObjects::serverUser()));
    });
    connect(&m, &ConnectionManager::ctiStatusChanged, this, [this, &m] {
        showState(cti_, m.ctiEnabled() ? "PBX link: up" : "PBX link: down");
    });
    const auto showLegs = [this, &m, &link] {
        QStringList lines;
        for (const Connection& c : m.list()) {
            const QString name = link.callerName(c.peerNumber(false));
            lines << QString("%1 call %2 state %3 peer %4%5%6")
                         .arg(c.user)
                         .arg(c.callId)
                         .arg(c.state)
                         .arg(c.peer, name.isEmpty() ? QString() : " \"" + name + '"',
                              c.outgoing ? " outgoing" : " incoming");
        }
        QStringList shown;
        for (int i = 0; i < calls_->count(); ++i) shown << calls_->item(i)->text();
        if (lines == shown) return;
        calls_->clear();
        calls_->addItems(lines);
        qInfo().noquote() << "nvdesk: call legs:" << (lines.isEmpty() ? QString("none") : lines.join("; "));
    };
    connect(&m, &ConnectionManager::update, this, showLegs);
    // A caller's name arrives after the leg: the lines are drawn again.
    connect(&link.cache(), &QnvObjectCache::update, this, showLegs);
    nvsock_session& s = link.session();
    connect(&s, &nvsock_session::sessionReady, this, [this, &s] {
        showState(session_, QString("Session: ready (%1%2)")
                              .arg(s.phoneRights().join(','), s.adminRight() ? ", administrator" : ""));
    });
    connect(&s, &nvsock_session::sessionInvalid, this, [this] { showState(session_, "Session: invalid"); });
    connect(&s, &nvsock_session::report_error, this,
            [this](const QString& text) { showState(session_, "Session: " + text); });
    connect(&s, &nvsock_connection::nvsock_closed, this, [this] { showState(session_, "Session: none"); });
    CfgManager& c = link.cfg();
    connect(&c, &CfgManager::progress, this, [this](int done, int total) {
        config_->setText(QString("Configuration: %1 of %2").arg(done).arg(total));
    });
    connect(&c, &CfgManager::requestFinished, this, [this, &c] {
        showState(config_, QString("Configuration: read (line access code \"%1\", fnp %2)")
                             .arg(c.lineAccessCode())
                             .arg(c.fnp() ? "on" : "off"));
    });
    connect(&c.connection(), &nvsock_connection::nvsock_protocol_failed, this,
            [this](const QString& text) { showState(config_, "Configuration: " + text); });
}
