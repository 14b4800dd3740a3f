// The bookmark list of the main window's dock: favourite numbers, each a
// contact with one chosen (origin) number drawn with the contact's picture,
// name and number. A click dials (once per 500 ms), the context menu offers
// the contact's other numbers, staple dial and delete; rows come from the
// lookup tab or a dropped contact or number and are reordered by dragging.
// The rows are kept in bookmarks:list as "<contact id>$<source>&<number>",
// the background colour in bookmarksettings:backgroundcolor.
#pragma once

#include "client/contacts/contact_object.h"
#include "client/baselib/action_bouncer.h"
#include "client/link/client_services.h"

#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

class QMimeData;
class QnvAction;
class QnvObjectCache;
class QnvSettingsManager;
class MyBookmarkItem;

// Redraws its row whenever the object cache has news.
class MyBookmarkItemCO : public QObject {
    Q_OBJECT
public:
    MyBookmarkItemCO(MyBookmarkItem* item, QnvObjectCache* cache);

public slots:
    void update();

private:
    MyBookmarkItem* item_;
};

class MyBookmarkItem : public QTreeWidgetItem {
public:
    static constexpr int kPictureSize = 40;

    MyBookmarkItem(const ClientServices& services, const QString& source, const QString& contactId,
                   const QString& originNumber);

    // Resolves the contact (with the PBX configuration at hand) and draws the row.
    void myBookmarkList();
    // The entry of bookmarks:list.
    QString storedForm() const;

    const QString& originNumber() const { return origin_; }
    const QString& contactId() const { return id_; }
    const QString& source() const { return source_; }
    const ContactObject& contact() const { return contact_; }
    // The contact's communication of the origin number (-1 when it has none).
    int originIndex() const;
    QPixmap picture() const { return picture_; }

private:
    const ClientServices& services_;
    QString origin_, id_, source_;
    ContactObject contact_;
    QPixmap picture_;
    MyBookmarkItemCO companion_;
};

class MyBookmarks : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kBounceMs = 500;
    static constexpr int kUnselectMs = 5000;
    // A menu entry's id for the contact's communication i is kCommId + i.
    static constexpr int kCommId = 2000;

    explicit MyBookmarks(const ClientServices& services, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(10, 10); }
    QSize minimumSizeHint() const override { return QSize(10, 10); }

    // For tests and the wiring.
    MyBookmarkItem* row(int i) const;
    int rowCount() const { return topLevelItemCount(); }
    MyBookmarkItem* selectedRow() const { return selected_; }
    QTimer& unselectTimer() { return unselect_; }
    bool bouncing() const { return bouncer_.isActive(); }
    int pictureColumnWidth() const { return pictureWidth_; }
    // The entries of the stored form, in the list's order.
    QStringList storedForms() const;
    // Moves the selected row as a drop at a viewport point does.
    void moveBookmark(const QPoint& dropPosition);
    // Handles a drop at a viewport point (own: the drag began in this list);
    // false when it was refused.
    bool dropAt(const QPoint& pos, const QMimeData* data, bool own);
    // The context menu of the last showPopup (null when none is open).
    QMenu* popup() const { return popup_; }
    // The empty list's hint (rich text).
    QString infoText() const;

public slots:
    void addNewBookmark(const ContactObject& contact, const QString& number);
    void settingsChanged(const QStringList& groups);
    void deleteBookmark();
    void setItemsUnselected();
    void startUnselectTimer();
    void stopUnselectTimer();
    void showPopup(QTreeWidgetItem* row, const QPoint& globalPos);
    void selectionChanged(QTreeWidgetItem* row);
    void dialForSelected();
    void dialSingleNumber(int id);
    void dialForThisBookmark(QTreeWidgetItem* row);
    void stapleDial();
    // Draws every row again (new pictures or contact data).
    void repaintBookmarks();

signals:
    void dial(const ContactObject& contact, int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    MyBookmarkItem* addBookmarkItem(const QString& source, const QString& contactId, const QString& number);
    void loadBookmarks();
    void saveBookmarks();
    void fitColumns(int width);
    void selectRow(QTreeWidgetItem* row);
    void startDrag();

    const ClientServices& services_;
    QnvSettingsManager* settings_;
    MyBookmarkItem* selected_ = nullptr;
    int pictureWidth_ = 0;
    bool saving_ = false;
    bool pressed_ = false;
    QPoint pressPos_;
    bool hover_ = false;
    QTimer unselect_;
    ActionBouncer bouncer_;
    QnvAction* dial_;
    QnvAction* staple_;
    QnvAction* delete_;
    QPointer<QMenu> popup_;
};
