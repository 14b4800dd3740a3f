/*
 * Draws the own extension's calls as a tree of tiles and turns clicks, drags and keys into call
 * actions. A request to paint only starts a timer; when it fires, the whole picture is rebuilt:
 * buildTree walks the connections, makeItem creates a tile for each party, and really_paint_screen
 * places tiles and lines once the sizes are known. The mouse handlers and the digit keys work on
 * the same list of tiles, so its order and lifetime matter to them too. A second timer holds back
 * repeated clicks and keys.
 */
#include "client/status/connection_viewer.h"

#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/contacts/contact_object.h"
#include "client/link/connection_manager.h"
#include "client/link/ext_infos.h"
#include "client/link/global_objects.h"
#include "client/status/status_settings.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsSimpleTextItem>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPen>
#include <QToolTip>

namespace {

// All colours come from the "statussettings" group; the default applies as status_settings::colour
// decides.
QColor colourSetting(const QnvSettingsManager* settings, const char* key, const char* def) {
    return status_settings::colour(settings, "statussettings", key, def);
}

}  // namespace

ConnectionViewer::ConnectionViewer(QWidget* parent, ConnectionManager* manager)
    : QGraphicsView(parent),
      services_(manager ? manager->services() : ClientServices::none()),
      manager_(manager),
      dragLabel_(new QLabel(this)) {
    setObjectName("ConnectionViewer");
    setScene(&canvas_);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events come only while a button is held, and the tool tips need them
    // without one.
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    dragLabel_->setAutoFillBackground(true);
    QPalette pal = dragLabel_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    dragLabel_->setPalette(pal);
    dragLabel_->setPixmap(qnvIcon("0021", 32));
    dragLabel_->adjustSize();
    dragLabel_->hide();
    repaint_.setSingleShot(true);
    connect(&repaint_, &QTimer::timeout, this, &ConnectionViewer::really_paint_screen);
    // Each group loads only its own part, so both are needed at the start. Both also ask for a
    // paint, which the timer delivers after construction.
    settings_changed("preferences");
    settings_changed("statussettings");
    // Must be known before holdTiles, which works out the height from it.
    pix_ = services_.settings ? services_.settings->readInt("statussettings", "pixsize", 50) : 50;
    holdTiles(0, 0, pix_ + 40);
    setFocus();
}

// The tiles and lines go first, while canvas_ still exists: the destructor body runs before the
// members are destroyed.
ConnectionViewer::~ConnectionViewer() {
    items_.clear();
    lines_.clear();
}

// Starting the timer again pushes it back, so a burst of changes ends in one rebuild.
void ConnectionViewer::paint_screen() { repaint_.start(kRepaintDelayMs); }

// Every group leads to a repaint, even one that loads nothing here, because the picture size and
// the font are read during painting.
void ConnectionViewer::settings_changed(const QString& group) {
    if (group == "preferences" || group == "server")
        own_ = services_.settings ? services_.settings->readString("preferences", "client", "21") : "21";
    if (group == "statussettings") {
        busy_ = colourSetting(services_.settings, "busyextcolor", "#ff0000");
        alerted_ = colourSetting(services_.settings, "alertedextcolor", "#ffcc00");
        hold_ = colourSetting(services_.settings, "holdextcolor", "#ffcc00");
        conference_ = colourSetting(services_.settings, "conferenceextcolor", "#ffcc00");
    }
    paint_screen();
}

// Maps a connection state to the colour of its line; states 2, 6 and 7 share one colour, and
// states not listed are drawn black.
QColor ConnectionViewer::lineColour(int state) const {
    switch (state) {
    case 1: return busy_;
    case 2:
    case 6:
    case 7: return alerted_;
    case 4: return hold_;
    case 5: return conference_;
    default: return Qt::black;
    }
}

void ConnectionViewer::holdTiles(int cells, int rows, int cellWidth) {
    // Without scroll bars the view holds its tiles whole: at least the own
    // extension and one caller below it (so that a call does not make the
    // window jump), more rows and columns as the picture has them.
    const int box = pix_ + 40, row = pix_ + 80, frame = 2 * frameWidth();
    // With a picture size of 50, a cell width of 90 and no calls this gives 90 + 20 = 110 wide and
    // 130 + 90 + 20 = 240 high, plus the frame.
    setMinimumSize(std::max(1, cells) * cellWidth + 20 + frame, (std::max(2, rows) - 1) * row + box + 20 + frame);
}

// Throws the old picture away and builds a new one, so pointers to tiles or lines do not outlast a
// paint. The joins point to the lines and are emptied together with them.
void ConnectionViewer::really_paint_screen() {
    items_.clear();
    lines_.clear();
    joins_.clear();
    widest_ = 0;
    pix_ = services_.settings ? services_.settings->readInt("statussettings", "pixsize", 50) : 50;
    font_ = QFont();
    font_.fromString(services_.settings
                         ? services_.settings->readString("statussettings", "font", "helvetica,-1,12,0,50,0,0,0,0,0")
                         : QString("helvetica,-1,12,0,50,0,0,0,0,0"));
    const int P = pix_;
    int W = P + 40;
    const int B = P + 40, R = P + 80;
    int cells = 0, rows = 0;
    QStringList visited;
    // Without an active connection of the own extension no tree is built and the scene stays
    // empty.
    if (!manager_->activeConnectionsOf(own_, own_, false).isEmpty()) {
        const Size tree = buildTree(own_, 0, false, visited, 0, 0);
        cells = tree.width;
        rows = tree.height;
    }
    // Known only after the tree is built, because makeItem measures the names. With a widest name
    // of 120 the cells grow from 90 to 140, all alike.
    W = std::max(W, widest_ + 20);
    holdTiles(cells, rows, W);
    // Centres the tree in the viewport: 400 wide with 2 cells of 90 gives (400 - 20 - 180) / 2 +
    // 10 = 110.
    const int X0 = (viewport()->width() - 20 - cells * W) / 2 + 10;
    for (const auto& g : items_) {
        const int x = X0 + g->gridColumn * W;
        if (RoundBox* b = g->box()) {
            b->setRect(0, 0, W, B);
            b->setPos(x, g->gridRow * R + 10);
            b->show();
        }
        QGraphicsPixmapItem* p = g->picture();
        const int pw = p ? p->pixmap().width() : 0;
        if (p) {
            p->setPos(x + (W - pw) / 2, g->gridRow * R + 18);
            p->setZValue(1);
            p->show();
        }
        if (QGraphicsSimpleTextItem* n = g->text("name")) {
            // A tile without a picture puts its name where the picture would have started.
            const qreal below = p ? p->sceneBoundingRect().bottom() : g->gridRow * R + 18;
            n->setPos(x + (W - g->textWidth("name")) / 2, below + 8);
            n->setZValue(1);
            n->show();
        }
    }
    for (const Line& l : joins_) {
        // Leaves a gap of 5 at both ends. With a picture size of 50 the upper box spans 10 to 100
        // and the next starts at 140, so the line runs from 105 to 135.
        l.item->setLine(X0 + l.c1 * W + W / 2, l.r1 * R + B + 15, X0 + l.c2 * W + W / 2, l.r2 * R + 5);
        l.item->show();
    }
    canvas_.setSceneRect(0, 0, std::max(1, viewport()->width() - 4), std::max(1, viewport()->height() - 4));
    canvas_.update();
}

// Lays out the node and everything below it and returns the size in cells. Children are placed
// first, side by side, and the node is then centred above them. Three children of one cell each
// start at columns 0, 2 and 4, the total width is 3 + 2 = 5, and the parent sits in column 2.
ConnectionViewer::Size ConnectionViewer::buildTree(const QString& node, int callId, bool leaf, QStringList& visited,
                                                   int column, int depth) {
    const ConnectionList conns = manager_->activeConnectionsOf(node, "", false);
    visited << node;
    Size size;
    std::vector<size_t> mine;  // the joins to this node's children
    if (!leaf) {
        int width = 0, tallest = 0, count = 0;
        for (const Connection& c : conns) {
            // Internal peers are visited as their extension number (the
            // cycle guard: a call between two watched extensions shows once).
            const QString peer = c.internal ? c.peerNumber(true) : c.peer;
            // A peer already in the tree is skipped unless the connection's prefix is 1.
            if (visited.contains(peer) && c.prefix != 1) continue;
            const int start = column + width + count;
            // External peers become leaves: their own connections are not followed.
            const Size s = buildTree(peer, c.callId, !c.internal, visited, start, depth + 1);
            auto* line = new QGraphicsLineItem;
            QPen pen(lineColour(manager_->connectionState(c.user, c.callId)), 5);
            pen.setCapStyle(Qt::RoundCap);
            line->setPen(pen);
            line->hide();
            canvas_.addItem(line);
            lines_.emplace_back(line);
            // An index and not a pointer, since joins_ keeps growing during the recursion. The
            // parent's column is still unknown here, so c1 is filled in after the loop.
            mine.push_back(joins_.size());
            joins_.push_back({0, depth, start + s.width / 2, depth + 1, line});
            width += s.width;
            tallest = std::max(tallest, s.height);
            ++count;
        }
        if (count > 0) {
            size.width = width + count - 1;
            size.height = 1 + tallest;
        }
    }
    const int own = column + size.width / 2;
    for (size_t i : mine) joins_[i].c1 = own;
    // Comes after the children, so items_ lists them before their parent and the own extension
    // last; switching() relies on this.
    makeItem(node, callId, leaf, own, depth);
    return size;
}

// Creates one tile without placing it. The own extension gets a different action type from all
// others, which decides what click and drag do.
void ConnectionViewer::makeItem(const QString& number, int callId, bool leaf, int column, int row) {
    std::unique_ptr<ExtensionAction> g;
    if (number == own_) g = std::make_unique<ExtensionActionInit>(manager_, own_, callId);
    else g = std::make_unique<ExtensionActionCalled>(manager_, own_, callId, number);
    g->setFont(font_);
    QPixmap picture;
    QString name, company;
    if (leaf) {
        const ContactObject c = services_.contactForNumber(number, false);
        picture = c.image.pixmap(pix_);
        if (!number.isEmpty()) name = GlobalObjects::joinName(c.name, c.firstname, QString()).trimmed();
        company = c.company;
    } else {
        picture = services_.extensionPixmap(number, pix_);
        name = InformationItemExtensionInfos::extension(services_, number).displayName(true);
    }
    // The shown name falls back from the person or extension to the company and then to "unknown".
    if (name.isEmpty()) name = company;
    if (name.isEmpty()) name = tr("unknown");
    g->setPicture(picture, &canvas_);
    g->addName(name, &canvas_);
    g->addCompany(company, &canvas_);
    g->addNumber(number, &canvas_);
    // The number stays in the group but is not drawn.
    if (QGraphicsItem* n = g->item("number")) n->hide();
    g->addBox(&canvas_);
    g->gridColumn = column;
    g->gridRow = row;
    widest_ = std::max(widest_, g->textWidth("name"));
    items_.push_back(std::move(g));
}

// Keeps the press point only if it lies in a tile; otherwise the far-off point set on release
// remains and matches no tile.
void ConnectionViewer::mousePressEvent(QMouseEvent* event) {
    const QPointF p = mapToScene(event->position().toPoint());
    for (const auto& g : items_)
        if (g->box() && g->box()->sceneBoundingRect().contains(p)) pressPoint_ = p;
    pressed_ = true;
    drag_ = QPointF();
}

// The conference hint replaces the switching hint on the own tile. The tile's area is remembered
// so that mouseMoveEvent can leave the tip alone while the pointer stays inside.
void ConnectionViewer::setToolTipFor(const QPointF& point) {
    for (const auto& g : items_) {
        if (!g->box() || !g->box()->sceneBoundingRect().contains(point)) continue;
        QString text;
        if (manager_->canSwitchToPeer(g->label())) text = tr("on_click_switching");
        if (g->label() == own_ && manager_->canStartConference()) text = tr("on_click_conference");
        if (!text.isEmpty()) {
            setToolTip(text);
            tipArea_ = true;
            tipRect_ = g->box()->sceneBoundingRect();
            tipText_ = text;
        }
        return;
    }
}

void ConnectionViewer::mouseMoveEvent(QMouseEvent* event) {
    if (items_.empty()) return;
    const QPointF p = mapToScene(event->position().toPoint());
    if (!pressed_ && tipArea_ && !tipText_.isEmpty() && tipRect_.contains(p)) return;
    tipArea_ = false;
    tipText_.clear();
    setToolTip(QString());
    // Tips appear only with more than two tiles, that is, the own extension and at least two
    // others.
    if (items_.size() > 2 && !pressed_) {
        setToolTipFor(p);
        return;
    }
    if (pressed_) drag_ = p - pressPoint_;
    if (drag_.manhattanLength() > kDragLength) {
        dragLabel_->move(event->position().toPoint());
        dragLabel_->show();
    } else {
        dragLabel_->hide();
    }
}

// Tells a click from a drag by the distance moved. Below kDragLength the tile under the pointer
// gets its primary action; above it, the tile where the drag began gets the secondary one,
// wherever the button is released. Exactly kDragLength does neither.
void ConnectionViewer::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF p = mapToScene(event->position().toPoint());
    if (pressed_) drag_ = p - pressPoint_;
    const qreal length = drag_.manhattanLength();
    // Collect first: an action may lead to a repaint that replaces the groups.
    std::vector<ExtensionAction*> primary, secondary;
    for (const auto& g : items_) {
        if (!g->box()) continue;
        const QRectF r = g->box()->sceneBoundingRect();
        if (r.contains(p) && length < kDragLength && !bouncer_.isActive()) primary.push_back(g.get());
        if (r.contains(pressPoint_) && length > kDragLength) secondary.push_back(g.get());
    }
    for (ExtensionAction* g : primary) {
        g->primaryAction();
        // Further clicks are ignored until this runs out, so a double click acts once.
        bouncer_.start(kBounceMs);
    }
    for (ExtensionAction* g : secondary) g->secondaryAction();
    dragLabel_->hide();
    pressed_ = false;
    drag_ = QPointF();
    // A point far outside the scene, so a later press beside the tiles does not reuse the old one.
    pressPoint_ = QPointF(-1e9, -1e9);
}

void ConnectionViewer::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    canvas_.setSceneRect(0, 0, std::max(1, width() - 4), std::max(1, height() - 4));
    // The tiles are centred by the viewport's width, so a new size needs a new layout.
    paint_screen();
}

void ConnectionViewer::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: startConnection(); break;
    case Qt::Key_Escape: endConnection(); break;
    case Qt::Key_K: startConference(); break;
    case Qt::Key_H: pickUp(); break;
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4: switching(event->key() - Qt::Key_1); break;
    case Qt::Key_P: parkCall(); break;
    case Qt::Key_U: unparkCall(); break;
    // Keys not handled here go to the base class, which decides about accepting them; the return
    // skips the accept below.
    default: QGraphicsView::keyPressEvent(event); return;
    }
    event->accept();
}

void ConnectionViewer::startConnection() { manager_->connectRingingCall(); }

// Only emits the signal; ConnectionTab asks for confirmation if that is set and passes the request
// on.
void ConnectionViewer::endConnection() { emit disconnect(); }

void ConnectionViewer::startConference() {
    if (manager_->canStartConference() && !bouncer_.isActive()) {
        manager_->startConference();
        bouncer_.start(kBounceMs);
    }
}

// The digit keys 1 to 4 arrive as 0 to 3. The size test keeps the last tile, the own extension,
// out of reach: with two callers there are three tiles, so n = 1 passes (3 >= 3) and n = 2 does
// not (3 >= 4).
void ConnectionViewer::switching(int n) {
    if (static_cast<int>(items_.size()) >= n + 2 && !bouncer_.isActive()) {
        manager_->switchToCall(items_[n]->value());
        bouncer_.start(kBounceMs);
    }
}

void ConnectionViewer::endConference(int n) {
    if (manager_->isInConference() && n < static_cast<int>(items_.size())) manager_->switchToCall(items_[n]->value());
}

void ConnectionViewer::pickUp() { manager_->pickUp(manager_->pickUpCallId()); }

// The key works regardless of whether the tab's button is enabled, so the test is made here again.
void ConnectionViewer::parkCall() {
    if (manager_->canParkCall()) manager_->parkCall();
}

void ConnectionViewer::unparkCall() {
    if (manager_->canUnparkCall()) manager_->unparkCall();
}
