// The call legs as a list (the call page's calls until a view of its own
// joins): one line per leg with the caller's name.
#pragma once

#include "client/contacts/contact_object.h"

#include <QListWidget>
#include <QString>

#include <functional>

class QMenu;
class ClientLink;

// The call legs: a leg drags its caller out as a contact (a vCard file for
// other programs), a dropped contact or number is dialled, and a leg's
// context menu lists the caller's addresses (the chosen one's label goes to
// the clipboard).
class LegList : public QListWidget {
    Q_OBJECT
public:
    explicit LegList(QWidget* parent);
    // The caller's contact of a row (the number is the item's user data).
    std::function<ContactObject(const QString& number)> contactOf;
    // A drop's contact and communication index.
    std::function<void(const ContactObject&, int)> dropped;

    // The context menu of a row (owned by the caller).
    QMenu* rowMenu(int row);
    // Handles a drop's data; true when it held a contact or number.
    bool dropData(const QMimeData* data);
    // One line per leg of the link's calls from now on (with the caller's
    // name once a who-is source knows it); drops dial on the own extension.
    void attach(ClientLink& link);

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
