/*
 * Joins a search field, a result list and a set of actions into one page and turns the user's
 * choices into signals. A search goes straight from the field to the list; the list reports the
 * chosen entry, which makeCurrent copies into contact_ and index_. The action slots take no
 * arguments and work on that pair, so it must be set before they run. An index_ of -1 means the
 * contact as a whole, and hasComm guards the slots that need one of its numbers. Dialling, editing
 * and reminders are not done here but left to the receivers of the signals.
 */
#include "client/contacts/lookup_tab.h"

#include "client/baselib/action.h"
#include "client/baselib/object_cache.h"
#include "client/baselib/translator.h"
#include "client/contacts/contact_drag.h"
#include "client/contacts/contact_popup.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QIcon icon54(const QString& name) { return qnvActionIcon(name, 54); }
}  // namespace

LookupTab::LookupTab(QnvObjectCache* cache, QnvSettingsManager* settings, QWidget* parent, const WhoIsEnv* env)
    : QWidget(parent) {
    setObjectName("LookupTab");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    search_ = new WhoIsSearchDialog(settings, this, "search");
    search_->setComplexAllowed(true);
    // Giving the page the focus puts the cursor in the search field.
    setFocusProxy(search_);
    layout->addWidget(search_);
    list_ = new DropContactQueryList(settings, this, env);
    layout->addWidget(list_, 1);
    // The sources that could not be asked (a dead LDAP server, a phone
    // directory that does not answer), named below the list.
    failed_ = new QLabel(this);
    failed_->setObjectName("failedSources");
    failed_->setWordWrap(true);
    failed_->hide();
    layout->addWidget(failed_);
    connect(list_, &QnvContactQueryList::sources_failed, this, [this](const QStringList& failures) {
        // The translated text needs a %1, which takes the failures as one string, such as "a; b".
        // An empty list hides the line again.
        failed_->setText(failures.isEmpty() ? QString() : tr("sources_failed").arg(failures.join("; ")));
        failed_->setVisible(!failures.isEmpty());
    });
    auto* row = new QHBoxLayout;
    row->setSpacing(5);
    layout->addLayout(row);

    // One row describes one action: button also puts it in the row below the list, and enabled is
    // its state before anything is selected.
    struct Def {
        const char* name;
        const char* text;
        const char* tip;
        QKeySequence key;
        const char* icon;
        const char* slot;
        bool button, enabled;
    };
    // The order here is the order of the buttons. The names are the keys the other methods use
    // with actions_[...], where an unknown name would give a null pointer, so a renamed row must
    // be renamed there too. SLOT makes a plain string, so the compiler does not notice when a slot
    // it names is renamed.
    const Def defs[] = {
        {"repeat", "dial", "tip_repeat_dial", QKeySequence("Alt+R"), "0018", SLOT(dialSlot()), true, true},
        {"dial", "dial", "tip_dial", QKeySequence("Alt+W"), "0017", SLOT(dialSlot()), true, false},
        {"staple", "staple_dial", "tip_staple_dial", QKeySequence("Alt+T"), "0019", SLOT(stapleDial()), true, false},
        {"reminder", "create_reminder", "tip_reminder", QKeySequence("Alt+V"), "0010", SLOT(openReminder()), true,
         true},
        {"note", "note", "tip_edit_note", QKeySequence("Alt+N"), "0003", SLOT(openEdit()), true, false},
        {"edit", "edit_contact", "tip_edit_contact", QKeySequence("Alt+K"), "0006", SLOT(editContact()), true, false},
        {"bookmark", "add_bookmark", "tip_add_bookmark", QKeySequence("Alt+A"), nullptr, SLOT(addBookmarkSlot()), false,
         false},
        {"picture", "assign_image", "tip_assign_image", QKeySequence("Alt+I"), nullptr, SLOT(assignImageSlot()), false,
         false},
        {"edit_number", "edit_number", "tip_edit_number", QKeySequence("Ctrl+Return"), nullptr, SLOT(editNumber()),
         false, false},
        {"copy_number", "copy_number", "tip_copy_number", QKeySequence(QKeySequence::Copy), nullptr, SLOT(copyNumber()),
         false, false},
    };
    for (const Def& d : defs) {
        auto* a = new QnvAction(this, tr(d.tip), d.icon ? icon54(d.icon) : QIcon(), tr(d.text), this, d.slot, d.key);
        actions_[d.name] = a;
        if (d.button) {
            QToolButton* b = a->addToolButton(this);
            b->setObjectName(d.name);
            b->setIconSize(QSize(54, 54));
            row->addWidget(b);
            a->addAccel();
        }
        a->setEnabled(d.enabled);
    }
    row->addStretch(1);
    // Return is the key of the main keyboard and Enter that of the number pad, so both are added
    // beside Alt+W.
    actions_["dial"]->addAccel(QKeySequence(Qt::Key_Return));
    actions_["dial"]->addAccel(QKeySequence(Qt::Key_Enter));
    actions_["copy_number"]->addAccel();

    // query is overloaded (update calls it without arguments), so qOverload has to pick the form
    // that fits the search signal.
    connect(search_, &WhoIsSearchDialog::search, list_,
            qOverload<const QStringList&, const WhoIsSearchCondList&>(&QnvContactQueryList::query));
    if (cache) connect(cache, &QnvObjectCache::update, this, &LookupTab::update);
    connect(list_, &QnvContactQueryList::entry_selected_double_click, this, &LookupTab::entrySelectedDoubleClick);
    connect(list_, &QnvContactQueryList::entry_selected_right_click, this, &LookupTab::showPopup);
    connect(list_, &QnvContactQueryList::entry_selected, this, &LookupTab::entrySelected);
    connect(list_, &QnvContactQueryList::no_entry_found, this, &LookupTab::disableButtons);
    connect(list_, &QnvContactQueryList::nothing_selected, this, &LookupTab::disableButtons);
    connect(list_, &QnvContactQueryList::new_content, this, &LookupTab::disableButtons);
    connect(list_, &QnvContactQueryList::create_drag_object, this, &LookupTab::createMyDragObject);
}

void LookupTab::setRepeatMenu(QMenu* menu) {
    // With DelayedPopup a short click still triggers the action, and holding the button down opens
    // the menu.
    if (QToolButton* b = actions_["repeat"]->toolButton()) {
        b->setMenu(menu);
        b->setPopupMode(QToolButton::DelayedPopup);
    }
}

void LookupTab::makeCurrent(const ContactObject& contact, int index) {
    contact_ = contact;
    index_ = index;
}

// Fits the actions to the selected entry. Dial shows the number itself when it can be dialled and
// falls back to its plain text otherwise, so no number of an earlier entry stays on the button.
void LookupTab::entrySelected(const ContactObject& contact, int index) {
    makeCurrent(contact, index);
    QnvAction* dialAction = actions_["dial"];
    if (!hasComm()) {
        dialAction->setEnabled(false);
        dialAction->setText(tr("dial"));
    } else {
        const ContactObject::Communication& c = contact_.getComm(index_);
        dialAction->setEnabled(true);
        dialAction->setIconSet(QIcon(c.icon(54)));
        if (c.canActivate()) {
            dialAction->setText(c.number);
        } else {
            dialAction->setEnabled(false);
            dialAction->setText(tr("dial"));
        }
    }
    QnvAction* edit = actions_["edit"];
    // One action serves three cases: import for a contact from another source that is not marked
    // notStored, add for the id -1, and edit for the rest. Only icon and tip change here;
    // editContact decides by itself which signal to send.
    if (contact_.source != "norvia" && contact_.notStored == 0) {
        edit->setIconSet(icon54("0068"));
        edit->setToolTip(tr("tip_import_contact"));
    } else if (contact_.id == "-1") {
        edit->setIconSet(icon54("0007"));
        edit->setToolTip(tr("tip_add_contact"));
    } else {
        edit->setIconSet(icon54("0006"));
        edit->setToolTip(tr("tip_edit_contact"));
    }
    actions_["staple"]->setEnabled(contact_.hasPowerDial());
    actions_["note"]->setEnabled(contact_.internal == 0);
    edit->setEnabled(contact_.internal == 0);
    actions_["picture"]->setEnabled(contact_.internal == 0 && contact_.isStoredOnServer());
    actions_["bookmark"]->setEnabled(hasComm() && contact_.getComm(index_).canActivate());
    actions_["edit_number"]->setEnabled(index_ != -1);
    actions_["copy_number"]->setEnabled(index_ != -1);
}

// Leaves contact_, index_ and the other actions as they were; the next entrySelected sets the
// states anew.
void LookupTab::disableButtons() {
    for (const char* name : {"note", "edit", "dial", "staple"}) actions_[name]->setEnabled(false);
}

// A contact row opens the editor, a number that can be dialled is dialled, and any other number
// goes to the clipboard.
void LookupTab::entrySelectedDoubleClick(const ContactObject& contact, int index) {
    makeCurrent(contact, index);
    if (index_ == -1) {
        actions_["edit"]->activate();
        return;
    }
    if (!hasComm()) return;
    if (contact_.getComm(index_).canActivate()) emit dial(contact_, index_);
    else toClipboard(contact_.getComm(index_).number);
}

void LookupTab::showPopup(const ContactObject& contact, int index) {
    makeCurrent(contact, index);
    // popup returns at once, so the menu must outlive this call and is deleted only at the next
    // right click. A pointer from lastPopup is valid no longer than that.
    delete popup_;
    popup_ = new QMenu(this);
    // The menu shares the actions with the buttons, so its entries show the texts and states that
    // entrySelected or disableButtons set last.
    actions_["dial"]->addTo(popup_);
    actions_["staple"]->addTo(popup_);
    new ContactObjectAddressPopup(
        contact_, tr("address_hint"), [this](int i) { addressSelected(i); }, popup_);
    popup_->addSeparator();
    actions_["reminder"]->addTo(popup_);
    actions_["note"]->addTo(popup_);
    actions_["edit"]->addTo(popup_);
    if (index_ != -1) {
        popup_->addSeparator();
        actions_["bookmark"]->addTo(popup_);
    }
    popup_->addSeparator();
    actions_["edit_number"]->addTo(popup_);
    actions_["copy_number"]->addTo(popup_);
    popup_->addSeparator();
    actions_["picture"]->addTo(popup_);
    popup_->popup(QCursor::pos());
}

void LookupTab::addressSelected(int index) {
    // The index comes from an open menu and is checked against the addresses contact_ has now.
    if (index >= 0 && index < contact_.addresses.size()) toClipboard(contact_.addressLabel(index));
}

void LookupTab::dialSlot() {
    if (hasComm()) emit dial(contact_, index_);
}

void LookupTab::stapleDial() {
    // Sends -2 in place of an index, which stands for the whole contact's numbers and needs at
    // least two of them.
    if (contact_.communications.size() >= 2) emit dial(contact_, -2);
}

// Dials without entrySelected, so the given contact becomes the current one while the buttons keep
// their look.
void LookupTab::repeat(const ContactObject& contact, int index) {
    makeCurrent(contact, index);
    dialSlot();
}

void LookupTab::openReminder() { emit createReminder(contact_); }

void LookupTab::openEdit() { emit newNoteEdit(contact_, index_); }

void LookupTab::editContact() {
    // The signal shares its name with this slot and is told apart by its argument. createContact
    // gets contact_ by non-const reference, so a receiver may change the current contact.
    if (contact_.isStoredOnServer()) emit editContact(static_cast<const ContactObject&>(contact_));
    else emit createContact(contact_, index_);
}

void LookupTab::addBookmarkSlot() {
    // Bookmarks take realnumber, whereas the clipboard and editNumber take number.
    if (hasComm()) emit addBookmark(contact_, contact_.getComm(index_).realnumber);
}

void LookupTab::assignImageSlot() { emit assignImage(contact_.id); }

void LookupTab::editNumber() {
    if (hasComm()) emit editNumber(contact_.getComm(index_).number);
}

void LookupTab::copyNumber() {
    if (hasComm()) toClipboard(contact_.getComm(index_).number);
}

void LookupTab::toClipboard(const QString& text) {
    // Must come before setText, which changes the clipboard, so that a receiver is told in time to
    // skip that change.
    emit ignoreClipboardOnce();
    QApplication::clipboard()->setText(text);
}

// The signal hides QObject::disconnect in this class; a plain disconnect() here emits it and cuts
// no connection.
void LookupTab::_disconnect() { emit disconnect(); }

void LookupTab::setText(const QString& text) { search_->setText(text); }

void LookupTab::selectInput() { search_->selectAll(); }

// Hides QWidget::update, so calling update on a LookupTab starts a search and does not ask for a
// repaint.
void LookupTab::update() {
    // A contact changed (the contact wizard saved one): the last search runs
    // again, so that a number shown as unknown gets its new name.
    list_->query();
}

// Uses the dragged contact from the arguments and leaves contact_ alone. Index -1 drags the whole
// contact; otherwise the number must exist and be one that can be dialled, or no drag starts.
void LookupTab::createMyDragObject(const ContactObject& contact, int index) {
    QPixmap picture;
    if (index == -1) {
        picture = qnvImage("vcard.png");
    } else {
        if (index < 0 || index >= contact.communications.size() || !contact.getComm(index).canActivate()) return;
        picture = contact.image.pixmap(32);
    }
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data, and exec returns only when the drag has ended.
    drag->setMimeData(new ContactDrag(contact, index));
    if (!picture.isNull()) drag->setPixmap(picture);
    drag->exec(Qt::CopyAction);
}

// Escape and Down stop here; other keys go to the base class so that parent widgets can still
// handle them.
void LookupTab::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        search_->setFocus();
        search_->clear();
        return;
    }
    if (event->key() == Qt::Key_Down) {
        list_->setFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}
