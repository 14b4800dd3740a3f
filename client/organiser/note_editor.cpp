/*
 * Moves note text between the tabs and the NoteManager, with at most one tab for a contact.
 * openNote remembers the contact and asks the manager, whose signals lead either to setDummy,
 * which puts up a read-only placeholder, or to receivedNoteObject, which replaces the placeholder
 * with an editable tab. tabs_ lists the open pages and current_ is the one in front or null, so
 * both are updated before a page is deleted. Saving is asynchronous: the document's modified flag
 * stays set until noteStored brings back the same text.
 */
#include "client/organiser/note_editor.h"

#include "client/baselib/action.h"
#include "client/baselib/translator.h"
#include "client/link/global_objects.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSizeGrip>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

void NoteHighlighter::highlightBlock(const QString& text) {
    if (text.startsWith("***")) setFormat(0, static_cast<int>(text.size()), QColor(0, 0, 255));
}

NoteTab::NoteTab(const NoteObject& note, const ContactObject& contact, int index, QWidget* parent)
    : QWidget(parent), contactId_(contact.id), note_(note), contact_(contact), index_(index), placeholder_(false) {
    build(contact.name);
    edit_->setPlainText(note.text);
    edit_->document()->setModified(false);
    // Connected after the text is in, so filling the editor doesn't run setNoteText.
    connect(edit_, &QTextEdit::textChanged, this, &NoteTab::setNoteText);
}

NoteTab::NoteTab(const ContactObject& contact, int index, QWidget* parent)
    : QWidget(parent), contactId_(contact.id), contact_(contact), index_(index), placeholder_(true) {
    // closeTab hands this note to forgetNote, which goes by the contact id, so a placeholder needs
    // the id although it has no text.
    note_.id = contact.id;
    build(contact.id);
    // This constructor doesn't connect textChanged, so the waiting text never reaches note_.
    edit_->setPlainText(tr("please wait"));
    edit_->setReadOnly(true);
    edit_->document()->setModified(false);
}

void NoteTab::build(const QString& name) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    edit_ = new QTextEdit(this);
    edit_->setAcceptRichText(false);
    edit_->setObjectName(name);
    // The document is the highlighter's parent and deletes it, so no pointer is kept.
    new NoteHighlighter(edit_->document());
    layout->addWidget(edit_);
    setFocusProxy(edit_);
}

// Keeps note_ level with the editor, because save() sends note_ and noteStored() compares with it.
void NoteTab::setNoteText() { note_.text = edit_->toPlainText(); }

NoteEditor::NoteEditor(NoteManager* manager, QWidget* parent) : QWidget(parent, Qt::Window), manager_(manager) {
    setObjectName("NoteEditor");
    setWindowTitle(tr("notes"));

    question_ = new QMessageBox(QMessageBox::Information, "Norvia Client", QString(), QMessageBox::NoButton, this);
    question_->setObjectName("saveQuestion");
    yes_ = question_->addButton(tr("yes"), QMessageBox::YesRole);
    no_ = question_->addButton(tr("no"), QMessageBox::NoRole);
    cancel_ = question_->addButton(tr("cancel"), QMessageBox::RejectRole);
    question_->setDefaultButton(yes_);
    // Escape in the question counts as no and closes the tab without saving; only cancel keeps the
    // tab open.
    question_->setEscapeButton(no_);
    question_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    tabWidget_ = new QTabWidget(this);

    const auto icon = [](const char* name, int size) { return qnvActionIcon(name, size); };
    save_ = new QnvAction(this, tr("tip_save"), icon("0004", 32), tr("note_save"), this, SLOT(save()));
    clear_ = new QnvAction(this, tr("tip_clear"), icon("0002", 32), tr("note_clear"), this, SLOT(clear()));
    stamp_ = new QnvAction(this, tr("tip_timestamp"), icon("0050", 32), tr("insert_timestamp"), this,
                           SLOT(insertTimestamp()));
    close_ = new QnvAction(this, tr("tip_close"), icon("0034", 16), QString(), this, SLOT(quit()),
                           QKeySequence(Qt::Key_Escape));
    for (auto [action, name] : {std::pair{save_, "save"}, {clear_, "clear"}, {stamp_, "timestamp"}}) {
        QToolButton* b = action->addToolButton(this);
        b->setObjectName(name);
        b->setIconSize(QSize(32, 32));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->addWidget(b);
    }
    row->addStretch(1);
    save_->setEnabled(false);
    QPushButton* closeButton = close_->addPushButton(tabWidget_);
    closeButton->setObjectName("close");
    closeButton->setFlat(true);
    closeButton->setMaximumSize(25, 20);
    tabWidget_->setCornerWidget(closeButton, Qt::TopRightCorner);
    close_->addAccel();

    layout->addWidget(tabWidget_, 1);
    auto* grip = new QSizeGrip(this);
    layout->addWidget(grip, 0, Qt::AlignBottom | Qt::AlignRight);

    // When the last page goes, the index is -1 and widget() gives null, which tabChanged turns
    // into a null current_.
    connect(tabWidget_, &QTabWidget::currentChanged, this, [this](int i) { tabChanged(tabWidget_->widget(i)); });
    connect(manager_, &NoteManager::sendNoteObject, this, &NoteEditor::receivedNoteObject);
    connect(manager_, &NoteManager::wait, this, &NoteEditor::setDummy);
    connect(manager_, &NoteManager::noteStored, this, &NoteEditor::noteStored);

    resize(500, 300);
    show();
}

NoteEditor::~NoteEditor() {
    // The tab widget would destroy the pages too; the list is emptied first.
    const QList<NoteTab*> tabs = tabs_;
    // Deleting a page can make the tab widget report a new current page and so run tabChanged;
    // with the list empty it can't pick up a tab about to be deleted.
    tabs_.clear();
    current_ = nullptr;
    qDeleteAll(tabs);
}

QString NoteEditor::displayName(const ContactObject& c) {
    return GlobalObjects::joinName(c.name, c.firstname, c.company, true).trimmed();
}

QString NoteEditor::timestamp(const QDateTime& when) {
    // Qt counts days from Monday as 1 to Sunday as 7, so a Wednesday looks up "day_short_3".
    const QString day = tr(qPrintable(QString("day_short_%1").arg(when.date().dayOfWeek())));
    return "*** " + day + ' ' + when.toString("dd.MM.yyyy hh:mm");
}

void NoteEditor::openNote(const ContactObject& contact, int index) {
    // Set before getNote, which emits its signal before it returns: the slots read contact_ and
    // index_.
    contact_ = contact;
    index_ = index;
    manager_->getNote(contact.id);
}

// Answers whether the contact still lacks a loaded tab. A placeholder is deleted on the way, so
// the caller must add a tab after true. Changing the list inside the loop works only because the
// method returns straight after.
bool NoteEditor::needsNewTab(const QString& contactId) {
    for (NoteTab* t : std::as_const(tabs_)) {
        if (t->contactId() != contactId) continue;
        if (!t->isPlaceholder()) return false;
        tabs_.removeOne(t);
        if (current_ == t) current_ = nullptr;
        delete t;
        return true;
    }
    return true;
}

void NoteEditor::addTab(NoteTab* tab, const QString& label) {
    // Listed first: adding the first page already reports a current page, and tabChanged looks it
    // up in tabs_.
    tabs_.append(tab);
    tabWidget_->addTab(tab, label);
    tabWidget_->setCurrentWidget(tab);
    current_ = tab;
}

void NoteEditor::setDummy() {
    if (!needsNewTab(contact_.id)) return;
    addTab(new NoteTab(contact_, index_), "...");
}

void NoteEditor::receivedNoteObject(const NoteObject& note) {
    if (needsNewTab(contact_.id)) {
        auto* tab = new NoteTab(note, contact_, index_);
        connect(tab->editor(), &QTextEdit::textChanged, this, &NoteEditor::enableSave);
        addTab(tab, displayName(contact_));
    } else {
        // The contact's note is open already. Its tab comes to the front and keeps its text,
        // unsaved edits included; the note received isn't used.
        for (NoteTab* t : std::as_const(tabs_))
            if (t->contactId() == contact_.id) {
                tabWidget_->setCurrentWidget(t);
                current_ = t;
            }
    }
    focusCurrent();
    enableSave();
    show();
    raise();
}

void NoteEditor::focusCurrent() {
    if (!current_) return;
    current_->editor()->setFocus();
    current_->editor()->moveCursor(QTextCursor::End);
}

void NoteEditor::tabChanged(QWidget* page) {
    current_ = nullptr;
    for (NoteTab* t : std::as_const(tabs_))
        if (t == page) current_ = t;
    focusCurrent();
    enableSave();
}

void NoteEditor::enableSave() {
    // The modified flag is asked afresh here, so callers run this after any change of tab, text or
    // flag.
    save_->setEnabled(current_ && !current_->isPlaceholder() && current_->editor()->document()->isModified());
}

void NoteEditor::save() {
    if (!current_ || current_->isPlaceholder()) return;
    // The tab stays modified until the server has taken the note.
    manager_->putNote(current_->note());
    enableSave();
}

void NoteEditor::noteStored(const NoteObject& note) {
    // If "a" is saved and the user has typed "ab" before the answer comes, the texts differ and
    // the tab stays modified.
    for (NoteTab* t : std::as_const(tabs_))
        if (!t->isPlaceholder() && t->contactId() == note.id && t->note().text == note.text)
            t->editor()->document()->setModified(false);
    enableSave();
}

void NoteEditor::clear() {
    if (!current_ || current_->isPlaceholder()) return;
    // Removing the text through a cursor, unlike QTextEdit::clear(), keeps the undo history, so
    // the user can take it back.
    QTextCursor c(current_->editor()->document());
    c.select(QTextCursor::Document);
    c.removeSelectedText();
}

void NoteEditor::insertTimestamp() {
    if (!current_ || current_->isPlaceholder()) return;
    QTextEdit* e = current_->editor();
    QTextCursor c = e->textCursor();
    // The stamp goes in front of the paragraph the cursor is in. The two line breaks leave an
    // empty line below it, and the cursor ends at the start of the old paragraph.
    c.movePosition(QTextCursor::StartOfBlock);
    c.insertText(timestamp(QDateTime::currentDateTime()) + "\n\n");
    e->setTextCursor(c);
}

bool NoteEditor::closeTab(NoteTab* tab) {
    if (!tab) return false;
    tabWidget_->setCurrentWidget(tab);
    // save() works on current_, so it has to be this tab before the question is answered.
    current_ = tab;
    if (!tab->isPlaceholder() && tab->editor()->document()->isModified()) {
        const ContactObject& c = tab->contact();
        question_->setText(
            tr("save_confirm").arg(GlobalObjects::joinName(c.name, c.firstname, QString(), true).trimmed()));
        question_->exec();
        QAbstractButton* answer = question_->clickedButton();
        question_->hide();
        if (answer == cancel_ || !answer) return false;
        if (answer == yes_) save();
    }
    // Storing doesn't update the manager's cache, so the entry is dropped; opening the contact
    // again then loads the note from the server instead of showing the old text.
    manager_->forgetNote(tab->note());
    tabs_.removeOne(tab);
    if (current_ == tab) current_ = nullptr;
    delete tab;
    tabChanged(tabWidget_->currentWidget());
    return true;
}

// Closes the current tab, and the window with the last one; closeEvent then finds no tabs and
// emits noteEditorClosed.
void NoteEditor::quit() {
    if (!closeTab(current_)) return;
    if (tabs_.isEmpty() && !closing_) close();
}

void NoteEditor::closeEvent(QCloseEvent* event) {
    closing_ = true;
    // A tab leaves the list when closeTab succeeds, so the loop ends. After a cancel at the third
    // tab, the first two stay closed and the window stays open.
    while (!tabs_.isEmpty())
        if (!closeTab(tabs_.first())) {
            closing_ = false;
            event->ignore();
            return;
        }
    closing_ = false;
    event->accept();
    emit noteEditorClosed();
}

QWidget* openNoteIn(QWidget* editor, NoteManager* manager, const ContactObject& contact, int index) {
    // The cast gives null for a null pointer as well as for another kind of widget. A new editor
    // has no parent, so the caller has to keep the returned pointer.
    auto* e = qobject_cast<NoteEditor*>(editor);
    if (!e) e = new NoteEditor(manager);
    e->openNote(contact, index);
    return e;
}
