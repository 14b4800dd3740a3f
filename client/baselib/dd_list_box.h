// A list whose entries can be dragged to another DDListBox; the receiver of
// dragAction moves the entries itself.
#pragma once

#include <QListWidget>
#include <QPoint>

class QDrag;
class QMimeData;

class DDListBox : public QListWidget {
    Q_OBJECT
public:
    explicit DDListBox(QWidget* parent = nullptr);

    // The data a drag from source carries: the index as text, and the source
    // list itself, so that a drop knows it even where the platform does not
    // report the drag's source.
    static QMimeData* dragData(DDListBox* source, int index);

signals:
    void dragAction(DDListBox* source, int sourceIndex, int targetIndex);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Runs the drag that carries the index as text (a copy drag).
    virtual void execDrag(QDrag* drag);

private:
    QPoint pressPos_;
    bool pressed_ = false;
};
