/*
 * Shows the manager's reminders as tree rows and turns clicks, keys and menu choices into signals,
 * except for deletion, which goes straight to the manager. update() matches the rows with the
 * manager's list by id, and fill() writes a row's texts, sort keys and number rows. Clicks and
 * selection changes set current_, currentComm_ and count_, from which updateActions() derives what
 * is enabled. The two pointers point into the tree, so code that deletes rows has to clear them
 * first. The constructor does not connect to the manager: reminders appear once update() is
 * called.
 */
#include "client/organiser/reminder_list_tab.h"

#include "client/baselib/action.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/link/global_objects.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QIcon icon54(const QString& name) { return qnvActionIcon(name, 54); }
// Holds a sort key apart from the shown text, so that the time column can show one format and sort
// by another.
constexpr int kSortRole = Qt::UserRole + 1;
}  // namespace

// Compares the sort keys as text in the column the tree is sorted by, or in column 0 for an item
// outside a tree. A cell that gets no key counts as empty text and sorts first in ascending order.
bool ReminderListItemBase::operator<(const QTreeWidgetItem& other) const {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return data(column, kSortRole).toString() < other.data(column, kSortRole).toString();
}

// Keeps a reference to services, which must outlive the tab because the destructor still uses its
// settings. reminders may be null: update() then shows an empty list and deleteReminder() does
// nothing.
ReminderListTab::ReminderListTab(const ClientServices& services, ReminderManager* reminders, QWidget* parent)
    : QWidget(parent), services_(services), reminders_(reminders) {
    setObjectName("ReminderListTab");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    list_ = new QTreeWidget(this);
    list_->setObjectName("reminders");
    list_->setRootIsDecorated(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setAllColumnsShowFocus(true);
    list_->setIconSize(QSize(24, 24));
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setHeaderLabels({tr("reminder"), tr("contact"), tr("by"), tr("time")});
    for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, 100);
    list_->setSortingEnabled(true);
    list_->sortByColumn(Time, Qt::AscendingOrder);
    list_->header()->setSortIndicatorShown(true);
    // Read after the default widths and sort order, so that a stored header state can replace
    // them.
    readHeaderState(services_.settings, "eventlist_header", list_->header());
    layout->addWidget(list_, 1);
    setFocusProxy(list_);
    connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* i) { setSelectedItem(i); });
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* i) { setSelectedItem(i); });
    // The click before has already made this row current, so dial() calls only if it is a number
    // row; doubleClicked() then opens the editor only for a reminder row.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* i) {
        dial(i);
        doubleClicked(i);
    });
    connect(list_, &QTreeWidget::itemCollapsed, this, &ReminderListTab::resetCurrentChild);
    connect(list_, &QTreeWidget::itemExpanded, this, &ReminderListTab::fitColumns);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &ReminderListTab::checkSelection);
    connect(list_, &QTreeWidget::customContextMenuRequested, this, &ReminderListTab::contextMenu);

    // SLOT() picks the overloads without parameters; editReminder, dial and createContact are also
    // names of signals that take arguments.
    actions_ =
        qnvActions(this,
                   {
                       {"create", "create_reminder", "tip_reminder", "Alt+V", "0010", SLOT(openReminder())},
                       {"edit", "edit_reminder", "tip_edit_reminder", "Alt+Return", "0009", SLOT(editReminder())},
                       {"dial", "dial", "tip_dial", "Alt+W", "0017", SLOT(dial())},
                       {"staple", "staple_dial", "tip_staple_dial", "Alt+T", "0019", SLOT(stapleDial())},
                       {"note", "note", "tip_note", "Alt+N", "0003", SLOT(newNote())},
                       {"contact", "create_contact", "tip_create", "Alt+K", "0006", SLOT(createContact())},
                       {"delete", "delete_reminder", "tip_delete", "Del", "0011", SLOT(deleteReminder())},
                   },
                   &ReminderListTab::tr, icon54);
    layout->addLayout(
        qnvToolButtonRow(this, actions_, {"create", "edit", "delete", "dial", "staple", "note", "contact"}));
    // Qt has separate key codes for the main Return key and the keypad's Enter, so both are added.
    actions_["dial"]->addAccel(QKeySequence(Qt::Key_Return));
    actions_["dial"]->addAccel(QKeySequence(Qt::Key_Enter));
    updateActions();
}

// list_ is a child widget and is destroyed only after this body has run, so its header can still
// be read.
ReminderListTab::~ReminderListTab() { writeHeaderState(services_.settings, "eventlist_header", list_->header()); }

// Empty lines are dropped before counting: "\nPay\n" gives "Pay" without dots, "call\n\nback"
// gives "call...", and a comment of line breaks alone gives an empty string.
QString ReminderListTab::commentLine(const QString& comment) {
    const QStringList lines = comment.split('\n', Qt::SkipEmptyParts);
    if (lines.isEmpty()) return QString();
    return lines.size() > 1 ? lines.first() + "..." : lines.first();
}

// Writes a row from item->reminder, which must be set beforehand. Serves new and kept rows alike,
// so it replaces whatever the row held, its children included.
void ReminderListTab::fill(ReminderItem* item) {
    const ReminderObject& r = item->reminder;
    item->overdue = r.due_on <= QDateTime::currentDateTime();
    item->setIcon(Reminder, QIcon(qnvIcon(item->overdue ? "0051" : "0050", 24)));
    item->setText(Reminder, commentLine(r.comment));
    const ContactObject& c = r.contact;
    item->setText(
        Contact, c.notStored != 0 ? r.number : GlobalObjects::joinName(c.name, c.firstname, c.company, true).trimmed());
    item->setText(By, r.created_by);
    item->setText(Time, services_.dateText(r.due_on));
    for (int col : {Reminder, Contact, By}) item->setData(col, kSortRole, item->text(col));
    // ISO text puts the year first and the seconds last, so comparing it as text follows time:
    // "2026-05-04T09:00:00" comes before "2026-05-04T10:00:00".
    item->setData(Time, kSortRole, r.due_on.toString(Qt::ISODate));

    // The children are deleted next, so a current number row below this item has to be forgotten
    // first or the pointer would dangle.
    if (currentComm_ && currentComm_->parent() == item) currentComm_ = nullptr;
    qDeleteAll(item->takeChildren());
    for (int i = 0; i < c.communications.size(); ++i) {
        // The row keeps its own copy of the contact with the position of its number in it, which
        // is what dial() later sends.
        auto* row = new ReminderCommunicationItem(item, c, i);
        const ContactObject::Communication& k = c.communications[i];
        row->setText(Reminder, k.number);
        row->setIcon(Reminder, QIcon(k.icon(24)));
        row->setText(Contact, k.displayText());
        for (int col : {Reminder, Contact, By, Time}) row->setData(col, kSortRole, row->text(col));
    }
}

void ReminderListTab::fitColumns() {
    // A column is at least as wide as what its shown rows hold (the numbers
    // of an opened reminder with their icons), never narrower than the user made it.
    for (int c = 0; c < list_->columnCount(); ++c) {
        // resizeColumnToContents() can also shrink a column. If it was 100 wide and its contents
        // need 60, the old 100 is put back; if they need 140, it stays at 140.
        const int had = list_->columnWidth(c);
        list_->resizeColumnToContents(c);
        if (list_->columnWidth(c) < had) list_->setColumnWidth(c, had);
    }
}

// Brings the tree in line with the manager's list: rows whose id is still listed are refilled, the
// others deleted, and new ids get a row. The row to make current is tracked in candidate: the old
// current one, its successor if it was deleted, or the last row added.
void ReminderListTab::update() {
    QTreeWidgetItem* candidate = current_;
    const QList<ReminderObject> copy = reminders_ ? reminders_->reminders() : QList<ReminderObject>();
    QSet<int> held;
    // The index moves on only past a kept row, because deleting row 2 puts the former row 3 at
    // index 2.
    for (int i = 0; i < list_->topLevelItemCount();) {
        auto* row = static_cast<ReminderItem*>(list_->topLevelItem(i));
        const auto found = std::find_if(copy.begin(), copy.end(), [row](const ReminderObject& r) {
            return r.reminder_id == row->reminder.reminder_id;
        });
        if (found != copy.end()) {
            row->reminder = *found;
            fill(row);
            held.insert(found->reminder_id);
            ++i;
            continue;
        }
        // Past the last row topLevelItem() returns null; the first row is then chosen further
        // down, if there is one.
        if (candidate == row) candidate = list_->topLevelItem(i + 1);
        if (current_ == row) current_ = nullptr;
        if (currentComm_ && currentComm_->parent() == row) currentComm_ = nullptr;
        delete row;
    }
    // With sorting on, a new row could be moved while its texts and keys are still being written.
    list_->setSortingEnabled(false);
    for (const ReminderObject& r : copy) {
        if (held.contains(r.reminder_id)) continue;
        auto* row = new ReminderItem(list_);
        row->reminder = r;
        fill(row);
        held.insert(r.reminder_id);
        candidate = row;
    }
    list_->setSortingEnabled(true);
    list_->sortByColumn(list_->sortColumn(), list_->header()->sortIndicatorOrder());
    fitColumns();
    if (!candidate && list_->topLevelItemCount() > 0) candidate = list_->topLevelItem(0);
    if (candidate) {
        // Blocks the list's signals so that setSelectedItem() and checkSelection() do not run
        // halfway through; the lines after this block set their state by hand.
        const QSignalBlocker block(list_);
        list_->clearSelection();
        list_->setCurrentItem(candidate);
        candidate->setSelected(true);
        list_->scrollToItem(candidate);
    }
    // The cast holds because candidate only ever points to a top-level row or is null. A number
    // row that was current gives way to its reminder, so dial is off after each update().
    current_ = static_cast<ReminderItem*>(candidate);
    currentComm_ = nullptr;
    setDialLook(ContactObject(), -1);
    checkSelection();
}

// Sets both pointers together, so that currentComm_ is either null or a child of current_. Null,
// which Qt reports when no item is current, leaves them unchanged.
void ReminderListTab::setSelectedItem(QTreeWidgetItem* item) {
    if (!item) return;
    auto* base = static_cast<ReminderListItemBase*>(item);
    if (base->isCommunication()) {
        auto* comm = static_cast<ReminderCommunicationItem*>(item);
        current_ = static_cast<ReminderItem*>(comm->parent());
        currentComm_ = comm;
        setDialLook(comm->contact, comm->index);
    } else {
        current_ = static_cast<ReminderItem*>(item);
        currentComm_ = nullptr;
        setDialLook(current_->reminder.contact, -1);
    }
    updateActions();
}

// Counts selected rows, not reminders: a reminder selected together with one of its numbers makes
// 2, which turns off the actions that need exactly one row.
void ReminderListTab::checkSelection() {
    count_ = static_cast<int>(list_->selectedItems().size());
    updateActions();
}

void ReminderListTab::doubleClicked(QTreeWidgetItem* item) {
    if (!item) return;
    setSelectedItem(item);
    item->setExpanded(true);
    if (!static_cast<ReminderListItemBase*>(item)->isCommunication()) editReminder();
}

void ReminderListTab::resetCurrentChild(QTreeWidgetItem*) { updateActions(); }

void ReminderListTab::setDialLook(const ContactObject& contact, int index) {
    QnvAction* a = actions_["dial"];
    // Callers pass -1 when no number is chosen; the check also keeps getComm() within the
    // contact's numbers.
    if (index < 0 || index >= contact.communications.size()) {
        a->setEnabled(false);
        a->setText(tr("dial"));
        return;
    }
    const ContactObject::Communication& c = contact.getComm(index);
    a->setEnabled(true);
    a->setIconSet(QIcon(c.icon(54)));
    if (c.canActivate()) {
        a->setText(c.number);
    } else {
        a->setEnabled(false);
        a->setText(tr("dial"));
    }
}

// Must run after each change to current_, currentComm_ or count_, as nothing else brings the whole
// set of actions up to date.
void ReminderListTab::updateActions() {
    const bool one = count_ == 1;
    const ContactObject* c = current_ ? &current_->reminder.contact : nullptr;
    actions_["edit"]->setEnabled(one);
    actions_["delete"]->setEnabled(count_ > 0);
    actions_["dial"]->setEnabled(one && currentComm_);
    actions_["staple"]->setEnabled(one && c && c->hasPowerDial());
    actions_["note"]->setEnabled(one && c && c->internal == 0 && c->notStored == 0);
    QnvAction* contact = actions_["contact"];
    // An outside contact that is not stored can be created if the reminder has a number, and a
    // stored one can be edited. An internal one such as "#11" gets neither.
    if (one && c && c->internal == 0 && c->notStored != 0 && !current_->reminder.number.isEmpty()) {
        contact->setEnabled(true);
        contact->setText(tr("create_contact"));
    } else if (one && c && c->internal == 0 && c->notStored == 0) {
        contact->setEnabled(true);
        contact->setText(tr("edit_contact"));
    } else {
        contact->setEnabled(false);
    }
    if (c) contact->setIconSet(icon54(c->id == "-1" ? "0007" : "0006"));
    actions_["create"]->setEnabled(true);
}

void ReminderListTab::openReminder() { emit createReminder(ContactObject(1, "norvia")); }

// The signal hands out the row's own reminder by reference, not a copy; a later update() may
// overwrite or delete it.
void ReminderListTab::editReminder() {
    if (current_) emit editReminder(current_->reminder);
}

// A reminder is chosen by its own row or by any of its number rows, and is deleted once however
// many of them are selected. The rows stay until update() gets a list without them.
void ReminderListTab::deleteReminder() {
    if (!reminders_) return;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        auto* row = static_cast<ReminderItem*>(list_->topLevelItem(i));
        bool chosen = row->isSelected();
        for (int k = 0; k < row->childCount() && !chosen; ++k) chosen = row->child(k)->isSelected();
        if (chosen) reminders_->deleteReminder(row->reminder.reminder_id);
    }
}

void ReminderListTab::dial() { dial(currentComm_); }

// The item passed in is ignored; what counts is currentComm_, so a reminder row calls nobody.
void ReminderListTab::dial(QTreeWidgetItem*) {
    if (currentComm_) dial(currentComm_, currentComm_->index);
}

// Only -1 is turned away, so the -2 of stapleDial() gets through to the signal. Both call actions
// then stay off until updateActions() runs again.
void ReminderListTab::dial(QTreeWidgetItem*, int index) {
    if (index == -1 || !currentComm_) return;
    emit dial(currentComm_->contact, index);
    actions_["dial"]->setEnabled(false);
    actions_["staple"]->setEnabled(false);
}

void ReminderListTab::stapleDial() {
    if (currentComm_ && currentComm_->contact.communications.size() > 1) dial(currentComm_, -2);
}

// The signal takes a reference that its receiver may change, so it gets a copy and the row keeps
// its contact.
void ReminderListTab::newNote() {
    if (!current_) return;
    ContactObject contact = current_->reminder.contact;
    emit newNoteEdit(contact, 0);
}

void ReminderListTab::createContact() {
    if (!current_) return;
    ContactObject contact = current_->reminder.contact;
    // The same id test picks the action's icon in updateActions().
    if (contact.id == "-1") emit createContact(contact, 0);
    else emit editContact(contact);
}

void ReminderListTab::contextMenu(const QPoint&) {
    // popup() returns while the menu is still open, so the menu cannot be deleted at the end of
    // this method; it goes when the next one is opened, or with the tab.
    delete popup_;
    popup_ = new QMenu(this);
    popup_->setObjectName("reminder_popup");
    for (const char* name : {"create", "edit", "delete"}) actions_[name]->addTo(popup_);
    popup_->addSeparator();
    for (const char* name : {"dial", "staple"}) actions_[name]->addTo(popup_);
    popup_->addSeparator();
    for (const char* name : {"note", "contact"}) actions_[name]->addTo(popup_);
    popup_->popup(QCursor::pos());
}
