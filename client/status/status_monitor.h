// The status monitor: one rounded tile per watched extension (the list
// "preferences"/"statusExts", "*" a row break), coloured free, busy or
// alerted; a click dials or picks up, Ctrl+click makes the tile the own
// extension, a double click transfers, a drag carries the extension as a
// contact, a tile dropped onto another swaps the two.
#pragma once

#include "client/contacts/contact_object.h"
#include "client/baselib/action_bouncer.h"
#include "client/link/client_services.h"
#include "client/status/extension_action.h"

#include <QColor>
#include <QFont>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class ConnectionManager;
class ContactDrag;
class QMimeData;
struct ExtInfo;

// The scene of the monitor; shows the hint on how to add tiles while the list is empty.
class StatusCanvas : public QGraphicsScene {
    Q_OBJECT
public:
    using QGraphicsScene::QGraphicsScene;
    bool showInfo = false;
    // The hint's rich text.
    static QString infoText();

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;
};

class StatusExtension : public QWidget {
    Q_OBJECT
public:
    StatusExtension(ConnectionManager* manager, QGraphicsScene* canvas, bool busy, const QPixmap& picture,
                    const QString& number, const QString& label, const QColor& normal);
    ~StatusExtension() override;

    void setBusy(bool busy);
    void setAlerted(bool alerted);
    bool isBusy() const { return busy_; }
    bool isAlerted() const { return alerted_; }
    const QString& number() const { return number_; }
    const QString& label() const { return label_; }
    const QPixmap& pixmap() const { return picture_; }
    void setPixmap(const QPixmap& picture);
    ExtensionAction& item() { return *group_; }
    // The box's fill colour.
    QColor boxColor() const;

public slots:
    void settingsChanged(const QString& group);

private:
    void paintBox(const QColor& c);
    const ClientServices& services_;
    std::unique_ptr<ExtensionAction> group_;
    QGraphicsScene* canvas_;
    QString number_, label_;
    QPixmap picture_;
    QColor normal_, busyColor_, alertedColor_;
    bool busy_ = false, alerted_ = false;
};

class StatusMonitor : public QGraphicsView {
    Q_OBJECT
public:
    static constexpr int kColourDelayMs = 50;
    static constexpr int kArrangeDelayMs = 500;

    StatusMonitor(QWidget* parent, ConnectionManager* manager);
    ~StatusMonitor() override;

    QSize sizeHint() const override { return QSize(50, 50); }
    StatusCanvas* canvas() const { return canvas_; }
    const std::vector<std::unique_ptr<StatusExtension>>& tiles() const { return tiles_; }
    StatusExtension* tile(const QString& number) const;
    int tileWidth() const { return w_; }
    int tileHeight() const { return h_; }
    StatusExtension* pressedTile() const { return pressed_; }
    // The contact a drag of the tile carries.
    static ContactObject dragContact(const StatusExtension& tile);
    // Handles a drop at a scene point (the drag began at the pressed tile).
    void dropAt(const QPointF& point, const QMimeData* data);
    // How many colour updates ran (each recolours every tile once).
    int colourUpdates() const { return colourUpdates_; }
    bool bouncing() const { return bouncer_.isActive(); }

public slots:
    void update();
    void arrangeItems();
    void paintScreen();
    void settingsChanged(const QStringList& groups);
    void updateBusyExtensions();
    void sizeChanged();
    void reallyUpdateBusyExtensions();
    void startDial();
    void pickUp();

signals:
    void dial(const ContactObject& contact, int index);
    void pickupAction();
    // The popup with dial and pick-up is open (tests close it).
    void menuShown(QMenu* menu);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void readSettings();
    void computeTileSize();
    void keepOneRowInView();
    int longestRow() const;
    StatusExtension* tileAt(const QPointF& point) const;
    bool alerted(const QString& number) const;
    bool busy(const QString& number) const;
    QString label(const ExtInfo& e) const;
    void startBouncer();

    StatusCanvas* canvas_;
    int vw_ = 400, vh_ = 400;
    const ClientServices& services_;
    ConnectionManager* manager_;
    std::vector<std::unique_ptr<StatusExtension>> tiles_;
    QTimer arrange_, colour_;
    ActionBouncer bouncer_;
    QString own_;
    int mode_ = 0, pix_ = 20;
    QColor normal_, back_, textColor_;
    QFont font_;
    int w_ = 100, h_ = 100, textHeight_ = 0, block_ = 0;
    QStringList wrapNumbers_;
    QList<int> wrapPositions_;
    StatusExtension* pressed_ = nullptr;
    bool pressedFlag_ = false;
    QPointF pressPos_;
    int lastLength_ = -1;
    int colourUpdates_ = 0;
};
