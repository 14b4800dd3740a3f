// Joins the note window to the main window: a contact's note that a view
// asks for opens in the note window (one for all notes, made on the first),
// which is shown and hidden with the main window.
#pragma once

#include "client/contacts/contact_object.h"

#include <QObject>
#include <QPointer>

class ClientWidget;
class NoteManager;
class QWidget;

class NoteViews : public QObject {
    Q_OBJECT
public:
    // A child of the window; deletes the note window with it.
    NoteViews(ClientWidget& window, NoteManager& notes);
    ~NoteViews() override;

    QWidget* editor() const { return editor_; }

public slots:
    // Opens the contact's note (after a 0 ms single shot, in doOpen).
    void open(const ContactObject& contact, int index);
    void doOpen();
    void deleteEditor();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    NoteManager& notes_;
    QPointer<QWidget> editor_;
    ContactObject contact_;
    int index_ = 0;
};
