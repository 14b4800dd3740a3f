/*
 * Draws the running calls as lines of text and turns drags, drops and context menus on them into
 * contacts. Each item keeps its peer number as user data, and that number is the key by which a
 * drag or a menu looks up the contact. The lookup and the dialling come in through the callbacks
 * contactOf and dropped, which attach() sets along with the signals that redraw the lines. While
 * contactOf is unset no drag starts, and a drop with dropped unset is accepted without effect.
 */
#include "client/link/call_legs.h"

#include "client/contacts/contact_drag.h"
#include "client/contacts/contact_popup.h"
#include "client/link/client_link.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDragEnterEvent>
#include <QMenu>

LegList::LegList(QWidget* parent) : QListWidget(parent) {
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QListWidgetItem* item = itemAt(pos);
        if (!item) return;
        // rowMenu() leaves the menu to its caller, so it is set to delete itself on closing;
        // otherwise each right click would leave one more child on the list.
        QMenu* menu = rowMenu(row(item));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(viewport()->mapToGlobal(pos));
    });
}

QMenu* LegList::rowMenu(int r) {
    auto* menu = new QMenu(this);
    const QListWidgetItem* it = item(r);
    const QString number = it ? it->data(Qt::UserRole).toString() : QString();
    // item() gives null for a row out of range. Such a row, one without a number, or a list
    // without contactOf gets a menu for a newly made contact instead of a lookup.
    const ContactObject contact = contactOf && !number.isEmpty() ? contactOf(number) : ContactObject(1, "norvia");
    new ContactObjectAddressPopup(
        contact, tr("address_hint"), [contact](int i) { QApplication::clipboard()->setText(contact.addressLabel(i)); },
        menu);
    return menu;
}

QStringList LegList::mimeTypes() const { return {ContactDrag::format(0), "text/uri-list", "text/plain"}; }

QMimeData* LegList::mimeData(const QList<QListWidgetItem*>& items) const {
    // Returning null makes Qt start no drag. Of several items only the first is dragged.
    if (items.isEmpty() || !contactOf) return nullptr;
    const QString number = items.first()->data(Qt::UserRole).toString();
    if (number.isEmpty()) return nullptr;
    const ContactObject contact = contactOf(number);
    // A negative index, for a number the contact does not hold, becomes 0.
    return new ContactDrag(contact, qMax(0, contact.indexOfNumber(number)));
}

void LegList::dragEnterEvent(QDragEnterEvent* event) {
    if (ContactDrag::canDecode(event->mimeData())) event->acceptProposedAction();
}

void LegList::dragMoveEvent(QDragMoveEvent* event) {
    // Qt asks again on each move, so the move must be accepted as well as the entry, or the drop
    // is not delivered.
    if (ContactDrag::canDecode(event->mimeData())) event->acceptProposedAction();
}

void LegList::dropEvent(QDropEvent* event) {
    if (dropData(event->mimeData())) event->acceptProposedAction();
}

bool LegList::dropData(const QMimeData* data) {
    if (!ContactDrag::canDecode(data)) return false;
    ContactObject contact(1, "norvia");
    int index = -1;
    ContactDrag::decode(data, contact, index);
    // index stays -1 if decode() sets nothing, and that is refused. -2 is let through to the
    // callback along with 0 and above, so a handler of dropped must cope with it.
    if (index < 0 && index != -2) return false;
    if (dropped) dropped(contact, index);
    return true;
}

void LegList::attach(ClientLink& link) {
    ConnectionManager& m = link.manager();
    // The callbacks hold references to the link and its manager, so both must outlive their use by
    // this list.
    contactOf = [&link](const QString& number) { return link.callerContact(number); };
    dropped = [&m](const ContactObject& contact, int index) { m.dial(contact, index); };
    const auto showLegs = [this, &m, &link] {
        QStringList lines, numbers;
        for (const Connection& c : m.list()) {
            numbers << c.peerNumber(false);
            const QString name = link.callerName(c.peerNumber(false));
            // An example line: 12 call 5 state 3 peer 0301234 "Ann Lee" incoming. The last three
            // texts go into one arg() call, which fills them in a single pass, so a percent sign
            // in a caller's name is not taken for a placeholder.
            lines << QString("%1 call %2 state %3 peer %4%5%6")
                         .arg(c.user)
                         .arg(c.callId)
                         .arg(c.state)
                         .arg(c.peer, name.isEmpty() ? QString() : " \"" + name + '"',
                              c.outgoing ? " outgoing" : " incoming");
        }
        QStringList shown;
        for (int i = 0; i < count(); ++i) shown << item(i)->text();
        // Updates that change no text end here, which keeps the selection and the scroll position
        // and avoids repeating the log line.
        if (lines == shown) return;
        clear();
        addItems(lines);
        for (int i = 0; i < numbers.size(); ++i) item(i)->setData(Qt::UserRole, numbers[i]);
        qInfo().noquote() << "nvdesk: call legs:" << (lines.isEmpty() ? QString("none") : lines.join("; "));
    };
    connect(&m, &ConnectionManager::update, this, showLegs);
    // A caller's name arrives after the leg: the lines are drawn again.
    connect(&link.cache(), &QnvObjectCache::update, this, showLegs);
}
