#include "client/app/note_views.h"

#include "client/shell/client_widget.h"
#include "client/organiser/note_editor.h"

#include <QEvent>
#include <QTimer>

NoteViews::NoteViews(ClientWidget& window, NoteManager& notes) : QObject(&window), window_(&window), notes_(notes) {
    connect(&window, &ClientWidget::noteRequested, this, &NoteViews::open);
    window.installEventFilter(this);
}

NoteViews::~NoteViews() { delete editor_; }

void NoteViews::open(const ContactObject& contact, int index) {
    contact_ = contact;
    index_ = index;
    QTimer::singleShot(0, this, &NoteViews::doOpen);
}

void NoteViews::doOpen() {
    // Notes are kept for the server's contacts only (a contact of another
    // source or one not stored gets no note until it is added there).
    if (!contact_.isStoredOnServer()) return;
    if (!editor_ && contact_.internal) return;
    const bool made = !editor_;
    editor_ = openNoteIn(editor_, &notes_, contact_, index_);
    if (!editor_) return;
    if (made)
        if (auto* e = qobject_cast<NoteEditor*>(editor_.data()))
            connect(e, &NoteEditor::noteEditorClosed, this, &NoteViews::deleteEditor);
    editor_->activateWindow();
}

void NoteViews::deleteEditor() {
    // The editor signals from within its own close handling: deleted later.
    if (editor_) editor_->deleteLater();
    editor_ = nullptr;
}

bool NoteViews::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && editor_) {
        if (event->type() == QEvent::Show) editor_->show();
        else if (event->type() == QEvent::Hide) editor_->hide();
    }
    return QObject::eventFilter(watched, event);
}
