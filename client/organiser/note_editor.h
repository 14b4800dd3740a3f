// The note window: the notes of several contacts as tabs, each a text editor
// whose paragraphs starting with "***" are blue, with save, clear, a time
// stamp and close (Escape); a placeholder tab stands for a note still
// loading, and closing a modified tab asks whether to save it.
#pragma once

#include "client/contacts/contact_object.h"
#include "client/organiser/note_manager.h"

#include <QDateTime>
#include <QList>
#include <QSyntaxHighlighter>
#include <QWidget>

class QMessageBox;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QnvAction;

// Colours every paragraph that starts with "***" blue over its whole length.
class NoteHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    void highlightBlock(const QString& text) override;
};

class NoteTab : public QWidget {
    Q_OBJECT
public:
    // A tab with a loaded note.
    NoteTab(const NoteObject& note, const ContactObject& contact, int index, QWidget* parent = nullptr);
    // A placeholder for a contact whose note is still loading.
    NoteTab(const ContactObject& contact, int index, QWidget* parent = nullptr);

    bool isPlaceholder() const { return placeholder_; }
    const QString& contactId() const { return contactId_; }
    const NoteObject& note() const { return note_; }
    const ContactObject& contact() const { return contact_; }
    int index() const { return index_; }
    QTextEdit* editor() const { return edit_; }

public slots:
    void setNoteText();

private:
    void build(const QString& name);

    QString contactId_;
    NoteObject note_;
    ContactObject contact_;
    int index_;
    bool placeholder_;
    QTextEdit* edit_ = nullptr;
};

class NoteEditor : public QWidget {
    Q_OBJECT
public:
    explicit NoteEditor(NoteManager* manager, QWidget* parent = nullptr);
    ~NoteEditor() override;

    void openNote(const ContactObject& contact, int index);

    // The tab's label for a contact: name, first name and company joined.
    static QString displayName(const ContactObject& contact);
    // The line a time stamp starts with: "*** ", the day's short name from
    // the language file and "dd.MM.yyyy hh:mm".
    static QString timestamp(const QDateTime& when);

    // For tests and the wiring.
    const QList<NoteTab*>& noteTabs() const { return tabs_; }
    NoteTab* currentTab() const { return current_; }
    QTabWidget* tabWidget() const { return tabWidget_; }
    QMessageBox* saveQuestion() const { return question_; }
    QnvAction* saveAction() const { return save_; }
    QnvAction* closeAction() const { return close_; }

public slots:
    void receivedNoteObject(const NoteObject& note);
    void setDummy();
    void insertTimestamp();
    void quit();
    void clear();
    void save();
    void tabChanged(QWidget* page);
    void enableSave();
    // The server took a stored note: its tab is no longer modified when it
    // still holds the stored text.
    void noteStored(const NoteObject& note);

signals:
    void noteEditorClosed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool needsNewTab(const QString& contactId);
    void addTab(NoteTab* tab, const QString& label);
    void focusCurrent();
    // Closes a tab, asking to save it when modified; false when the user cancels.
    bool closeTab(NoteTab* tab);

    NoteManager* manager_;
    ContactObject contact_;
    int index_ = 0;
    QList<NoteTab*> tabs_;
    NoteTab* current_ = nullptr;
    QTabWidget* tabWidget_;
    QMessageBox* question_;
    QPushButton* yes_;
    QPushButton* no_;
    QPushButton* cancel_;
    QnvAction* save_;
    QnvAction* clear_;
    QnvAction* stamp_;
    QnvAction* close_;
    bool closing_ = false;
};

// Hands a contact's note to the editor given, or to a new one when there is
// none; returns the editor.
QWidget* openNoteIn(QWidget* editor, NoteManager* manager, const ContactObject& contact, int index);
