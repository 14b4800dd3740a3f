/*
 * Carries a row number from one list to another by drag and drop. A press stores its position, a
 * move far enough from it starts a drag with the dragData() payload, and the target's dropEvent()
 * checks that payload and emits dragAction. No entry is moved here.
 */
#include "client/baselib/dd_list_box.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

namespace {
constexpr const char* kSourceProperty = "DDListBox.source";
}

QMimeData* DDListBox::dragData(DDListBox* source, int index) {
    auto* data = new QMimeData;
    data->setText(QString("%1").arg(index));
    data->setProperty(kSourceProperty, QVariant::fromValue(static_cast<QObject*>(source)));
    return data;
}

DDListBox::DDListBox(QWidget* parent) : QListWidget(parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
}

void DDListBox::mousePressEvent(QMouseEvent* event) {
    pressPos_ = event->position().toPoint();
    pressed_ = true;
    QListWidget::mousePressEvent(event);
}

void DDListBox::mouseReleaseEvent(QMouseEvent* event) {
    pressed_ = false;
    pressPos_ = QPoint();
    QListWidget::mouseReleaseEvent(event);
}

void DDListBox::mouseMoveEvent(QMouseEvent* event) {
    // The distance is the sum of both axes: with a start distance of 10, 6 right and 5 down make
    // 11 and start the drag.
    if (pressed_ && (event->position().toPoint() - pressPos_).manhattanLength() > QApplication::startDragDistance()) {
        pressed_ = false;
        pressPos_ = QPoint();
        auto* drag = new QDrag(this);
        drag->setMimeData(dragData(this, currentRow()));
        execDrag(drag);
        return;
    }
    // Moves short of the distance are kept from QListWidget, which could otherwise begin a drag
    // with its own data.
    if (!pressed_) QListWidget::mouseMoveEvent(event);
}

void DDListBox::execDrag(QDrag* drag) { drag->exec(Qt::CopyAction); }

void DDListBox::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasText()) event->acceptProposedAction();
    else event->ignore();
}

void DDListBox::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasText()) event->acceptProposedAction();
    else event->ignore();
}

// Only a drop from another DDListBox, with an index as its text, on an item.
void DDListBox::dropEvent(QDropEvent* event) {
    auto* source = qobject_cast<DDListBox*>(event->source());
    if (!source) source = qobject_cast<DDListBox*>(event->mimeData()->property(kSourceProperty).value<QObject*>());
    bool ok = false;
    const int sourceIndex = event->mimeData()->text().toInt(&ok);
    QListWidgetItem* target = itemAt(event->position().toPoint());
    // The enter and move handlers let any text through, so text that is no number, a drop on the
    // same list and one on empty space are turned away here.
    if (!source || source == this || !ok || !target) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit dragAction(source, sourceIndex, row(target));
}
