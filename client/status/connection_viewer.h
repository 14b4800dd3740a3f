// The own extension's calls as a tree: the own extension on top, its parties
// below, an internal party's own calls one level further down, joined by
// lines in the colour of the call's state. A click on a party picks it up or
// switches to it, dragging a party more than 50 px away hangs it up; the own
// extension starts a conference on a click and ends the conference,
// transfers or hangs up when dragged; keys do the same.
#pragma once

#include "client/baselib/action_bouncer.h"
#include "client/link/client_services.h"
#include "client/status/extension_action.h"

#include <QColor>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

class ConnectionManager;

class ConnectionViewer : public QGraphicsView {
    Q_OBJECT
public:
    static constexpr int kRepaintDelayMs = 50;
    static constexpr int kBounceMs = 1200;
    static constexpr int kDragLength = 50;

    ConnectionViewer(QWidget* parent, ConnectionManager* manager);
    ~ConnectionViewer() override;

    QGraphicsScene* canvas() { return &canvas_; }
    const std::vector<std::unique_ptr<ExtensionAction>>& groups() const { return items_; }
    const std::vector<std::unique_ptr<QGraphicsLineItem>>& lines() const { return lines_; }
    const QString& ownExtension() const { return own_; }
    bool bouncing() const { return bouncer_.isActive(); }
    QLabel* dragLabel() const { return dragLabel_; }

public slots:
    void paint_screen();
    void settings_changed(const QString& group);
    void really_paint_screen();
    void startConnection();
    void endConnection();
    void startConference();
    void switching(int n);
    void endConference(int n);
    void pickUp();
    void parkCall();
    void unparkCall();
    void stop() { bouncer_.stopTimer(); }

signals:
    void disconnect();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Size {
        int width = 1, height = 1;
    };
    struct Line {
        int c1, r1, c2, r2;
        QGraphicsLineItem* item;
    };
    Size buildTree(const QString& node, int callId, bool leaf, QStringList& visited, int column, int depth);
    void holdTiles(int cells, int rows, int cellWidth);
    void makeItem(const QString& number, int callId, bool leaf, int column, int row);
    QColor lineColour(int state) const;
    void setToolTipFor(const QPointF& point);

    const ClientServices& services_;
    ConnectionManager* manager_;
    QGraphicsScene canvas_;
    QString own_;
    QColor busy_, alerted_, hold_, conference_;
    std::vector<std::unique_ptr<ExtensionAction>> items_;
    std::vector<std::unique_ptr<QGraphicsLineItem>> lines_;
    std::vector<Line> joins_;
    int widest_ = 0;
    int pix_ = 50;
    QFont font_;
    QPointF pressPoint_;
    bool pressed_ = false;
    QPointF drag_;
    bool tipArea_ = false;
    QRectF tipRect_;
    QString tipText_;
    QLabel* dragLabel_;
    QTimer repaint_;
    ActionBouncer bouncer_;
};
