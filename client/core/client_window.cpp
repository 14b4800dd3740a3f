/*
 * Shows the state of a server link as lines of text and lists the current calls, whose rows can be
 * dragged, dropped on and opened as a menu. attach connects the link's signals to the labels and
 * gives the call list its two callbacks, contactOf for finding a contact and dropped for dialling
 * one. Most changes pass through showState, which updates label and log together and skips
 * repeats. The number stored in each call row is what the menu and the drag start from. The server
 * settings dialog works apart from this and needs no attached link.
 */
#include "client/core/client_window.h"

#include "client/core/client_link.h"
#include "client/core/global_objects.h"

#include "client/contacts/contact_drag.h"
#include "client/contacts/contact_popup.h"
#include "client/core/server_prefs.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QMenu>

#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

ClientPlaceholderWindow::ClientPlaceholderWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle("Norvia Client");
    setObjectName("ClientWidget");
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel("Norvia Client", this);
    name->setObjectName("name");
    version_ = new QLabel(QString::fromLatin1(nvClientVersion()), this);
    version_->setObjectName("version");
    // Adds each label to the layout as it is made, so the order of the calls below is the order on
    // screen.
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
    calls_ = new LegList(this);
    calls_->setObjectName("calls");
    layout->addWidget(calls_);
    prefs_ = new QPushButton("Server settings...", this);
    prefs_->setObjectName("server_prefs");
    layout->addWidget(prefs_);
    connect(prefs_, &QPushButton::clicked, this, &ClientPlaceholderWindow::openServerPrefs);
    resize(480, 360);
}

// Rows are copied when dragged: with a move, the item view would remove the source row after the
// drop. The callbacks are set from outside, and the methods here check them before use.
LegList::LegList(QWidget* parent) : QListWidget(parent) {
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QListWidgetItem* item = itemAt(pos);
        if (!item) return;
        QMenu* menu = rowMenu(row(item));
        // popup returns at once, so the menu cannot be deleted here. Without this attribute each
        // one would stay a child of the list until the list is destroyed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(viewport()->mapToGlobal(pos));
    });
}

// Builds a new menu that the caller must dispose of. A row that does not exist, an empty number or
// an unset contactOf gives a menu for a bare contact rather than null.
QMenu* LegList::rowMenu(int r) {
    auto* menu = new QMenu(this);
    const QListWidgetItem* it = item(r);
    const QString number = it ? it->data(Qt::UserRole).toString() : QString();
    const ContactObject contact = contactOf && !number.isEmpty() ? contactOf(number) : ContactObject(1, "norvia");
    // The contact is captured by value because an entry is chosen only after this function has
    // returned.
    new ContactObjectAddressPopup(contact, tr("address_hint"), [contact](int i) {
        QApplication::clipboard()->setText(contact.addressLabel(i));
    }, menu);
    return menu;
}

// Types the list's model reports for its rows. The drop handlers below do not consult them but ask
// ContactDrag.
QStringList LegList::mimeTypes() const { return {ContactDrag::format(0), "text/uri-list", "text/plain"}; }

// Only the first item is dragged. Returning null makes the view start no drag at all, which covers
// rows without a number and a list without contactOf. Otherwise the caller owns the result.
QMimeData* LegList::mimeData(const QList<QListWidgetItem*>& items) const {
    if (items.isEmpty() || !contactOf) return nullptr;
    const QString number = items.first()->data(Qt::UserRole).toString();
    if (number.isEmpty()) return nullptr;
    const ContactObject contact = contactOf(number);
    // If the contact does not list the number, a negative index becomes 0.
    return new ContactDrag(contact, qMax(0, contact.indexOfNumber(number)));
}

void LegList::dragEnterEvent(QDragEnterEvent* event) {
    if (ContactDrag::canDecode(event->mimeData())) event->acceptProposedAction();
}

// Move events are answered separately from the enter event, so the same test is needed again here.
void LegList::dragMoveEvent(QDragMoveEvent* event) {
    if (ContactDrag::canDecode(event->mimeData())) event->acceptProposedAction();
}

// Does not call the base class, so a drop never inserts rows; it only hands the contact on.
void LegList::dropEvent(QDropEvent* event) {
    if (dropData(event->mimeData())) event->acceptProposedAction();
}

// Returns whether the data was accepted, which is also true when no dropped callback is set.
bool LegList::dropData(const QMimeData* data) {
    if (!ContactDrag::canDecode(data)) return false;
    ContactObject contact(1, "norvia");
    // Starts at -1 so that a decode that leaves the index untouched is refused below. Of the
    // negative values only -2 passes.
    int index = -1;
    ContactDrag::decode(data, contact, index);
    if (index < 0 && index != -2) return false;
    if (dropped) dropped(contact, index);
    return true;
}

// Blocks until the dialog is closed and returns its result code. Cancel leaves the page unapplied.
int ClientPlaceholderWindow::openServerPrefs() {
    QDialog dialog(this);
    dialog.setWindowTitle(tr("tab_server"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* page = new ServerPrefs(&dialog);
    layout->addWidget(page);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    const int result = dialog.exec();
    // The page is a child of the dialog on the stack, so its values must be applied before this
    // function returns.
    if (result == QDialog::Accepted) page->apply();
    return result;
}

// The meaning of text depends on state: with 1 it is the server, with 0 it can be the reason of
// the failure. User "anna" and text "pbx" give "Server: logged in as anna (server pbx)".
QString ClientPlaceholderWindow::loginText(const QString& text, int state, const QString& user) {
    if (state == 1) return QString("Server: logged in as %1 (server %2)").arg(user, text);
    // Must come before the general case for state 0, which would report a refused login instead.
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
    // Signals may repeat a state; only a changed text reaches the log. The constructor's initial
    // texts count too, so a first "Session: none" is not logged.
    if (label->text() == text) return;
    label->setText(text);
    qInfo().noquote() << "nvdesk:" << text;
}
}  // namespace

void ClientPlaceholderWindow::showMissed(int count) { showState(missed_, QString("missed: %1").arg(count)); }

// For example, 2 with the numbers 12 and 15 gives "due reminders: 2 (12, 15)". With a count of 0
// the numbers are left out.
void ClientPlaceholderWindow::showDueReminders(int count, const QStringList& numbers) {
    QString text = QString("due reminders: %1").arg(count);
    if (count > 0 && !numbers.isEmpty()) text += " (" + numbers.join(", ") + ")";
    showState(reminders_, text);
}

// Nothing is read from the link here, so states signalled earlier stay unseen; attach before
// starting the link. Call it once, as a second call would connect each handler twice. The
// callbacks in calls_ hold plain references, so the link must outlive their use.
void ClientPlaceholderWindow::attach(ClientLink& link) {

    ConnectionManager& m = link.manager();
    connect(&m, &ConnectionManager::loginState, this, [this](const QString& text, int state) {
        showState(login_, loginText(text, state, GlobalObjects::serverUser()));
    });
    connect(&m, &ConnectionManager::ctiStatusChanged, this, [this, &m] {
        showState(cti_, m.ctiEnabled() ? "PBX link: up" : "PBX link: down");
    });
    calls_->contactOf = [&link](const QString& number) { return link.callerContact(number); };
    calls_->dropped = [&m](const ContactObject& contact, int index) { m.dial(contact, index); };
    // Builds a line for each connection and redraws only on a difference. A row may read: 21 call
    // 7 state 3 peer 0123 "Anna" outgoing.
    const auto showLegs = [this, &m, &link] {
        QStringList lines, numbers;
        for (const Connection& c : m.list()) {
            numbers << c.peerNumber(false);
            const QString name = link.callerName(c.peerNumber(false));
            // The last three values go into one arg call so that a percent sign in a peer or name
            // is not taken for a later placeholder.
            lines << QString("%1 call %2 state %3 peer %4%5%6")
                         .arg(c.user)
                         .arg(c.callId)
                         .arg(c.state)
                         .arg(c.peer, name.isEmpty() ? QString() : " \"" + name + '"',
                              c.outgoing ? " outgoing" : " incoming");
        }
        QStringList shown;
        for (int i = 0; i < calls_->count(); ++i) shown << calls_->item(i)->text();
        // Unchanged lines leave the rows alone, which keeps the selection and avoids logging the
        // same calls on every update.
        if (lines == shown) return;
        calls_->clear();
        calls_->addItems(lines);
        // addItems sets only the texts. Both lists got one entry per connection, so numbers[i]
        // belongs to row i.
        for (int i = 0; i < numbers.size(); ++i) calls_->item(i)->setData(Qt::UserRole, numbers[i]);
        qInfo().noquote() << "nvdesk: call legs:" << (lines.isEmpty() ? QString("none") : lines.join("; "));
    };
    connect(&m, &ConnectionManager::update, this, showLegs);
    // A caller's name arrives after the leg: the lines are drawn again.
    connect(&link.cache(), &QnvObjectCache::update, this, showLegs);
    nvsock_session& s = link.session();
    // Phone rights 21 and 22 with the administrator right read "Session: ready (21,22,
    // administrator)".
    connect(&s, &nvsock_session::sessionReady, this, [this, &s] {
        showState(session_, QString("Session: ready (%1%2)")
                              .arg(s.phoneRights().join(','), s.adminRight() ? ", administrator" : ""));
    });
    connect(&s, &nvsock_session::sessionInvalid, this, [this] { showState(session_, "Session: invalid"); });
    connect(&s, &nvsock_session::report_error, this,
            [this](const QString& text) { showState(session_, "Session: " + text); });
    // The session label shows just the latest signal, so closing replaces an earlier error text.
    connect(&s, &nvsock_connection::nvsock_closed, this, [this] { showState(session_, "Session: none"); });
    CfgManager& c = link.cfg();
    connect(&c, &CfgManager::progress, this, [this](int done, int total) {
        // Set directly to keep each step out of the log. As this also replaces the previous
        // result, the finished line is logged again even if its values are the same.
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
