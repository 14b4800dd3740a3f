/*
 * Draws the configured extensions as tiles in a graphics scene, coloured by their call state, and
 * turns mouse actions on them into calls. rebuild is the full path: it reads the settings, makes
 * the tiles, measures them and lays them out. Resizing only lays out again and a call change only
 * recolours, both through single-shot timers that gather bursts. Press, move, release and drop
 * share pressed_, a bare pointer into tiles_, which rebuild must clear before the tiles go.
 */
#include "client/status/status_monitor.h"

#include "client/baselib/object_cache.h"
#include "client/baselib/settings.h"
#include "client/contacts/contact_drag.h"
#include "client/link/connection_manager.h"
#include "client/link/ext_infos.h"
#include "client/status/status_settings.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGraphicsPixmapItem>
#include <QGraphicsSimpleTextItem>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>

namespace {

using status_settings::colour;
using status_settings::text;

}  // namespace

// The "&" that marks a menu's shortcut key is taken out, so "&File" would appear in the text as
// "File".
QString StatusCanvas::infoText() { return tr("info").replace("%1", tr("menu_file").remove(QLatin1Char('&'))); }

void StatusCanvas::drawBackground(QPainter* painter, const QRectF& rect) {
    QGraphicsScene::drawBackground(painter, rect);
    if (!showInfo) return;
    painter->save();
    const QRectF area = sceneRect();
    painter->setClipRect(area);
    QTextDocument doc;
    QFont f("Helvetica", 10, QFont::Normal, true);
    doc.setDefaultFont(f);
    doc.setHtml(infoText());
    doc.setTextWidth(area.width() - 12);
    painter->translate(4, 4);
    doc.drawContents(painter);
    painter->restore();
}

StatusExtension::StatusExtension(ConnectionManager* manager, QGraphicsScene* canvas, bool busy, const QPixmap& picture,
                                 const QString& number, const QString& label, const QColor& normal)
    : services_(manager ? manager->services() : ClientServices::none()),
      group_(std::make_unique<ExtensionAction>(manager, QString(), 0)),
      canvas_(canvas),
      number_(number),
      label_(label),
      picture_(picture),
      normal_(normal),
      busy_(busy) {
    group_->setPicture(picture, canvas);
    group_->addName(label, canvas);
    group_->addNumber(number, canvas);
    group_->addBox(canvas);
    settingsChanged("statussettings");
}

StatusExtension::~StatusExtension() = default;

void StatusExtension::settingsChanged(const QString& group) {
    if (group != "statussettings") return;
    busyColor_ = colour(services_.settings, "statussettings", "busyextcolor", "#ff0000");
    alertedColor_ = colour(services_.settings, "statussettings", "alertedextcolor", "#ffcc00");
}

void StatusExtension::paintBox(const QColor& c) {
    if (RoundBox* b = group_->box()) b->setBrush(QBrush(c, Qt::SolidPattern));
}

void StatusExtension::setBusy(bool busy) {
    busy_ = busy;
    paintBox(busy ? busyColor_ : normal_);
}

// Paints the normal colour when switched off, as setBusy does, and the last of the two to run
// decides the box. Callers therefore leave out setBusy while the extension is alerted, or the
// alert colour would be lost.
void StatusExtension::setAlerted(bool alerted) {
    alerted_ = alerted;
    paintBox(alerted ? alertedColor_ : normal_);
}

QColor StatusExtension::boxColor() const {
    RoundBox* b = group_->box();
    return b ? b->brush().color() : QColor();
}

// Position and visibility are read before the picture is replaced and put back afterwards, so the
// new one appears where the old one was without a new layout.
void StatusExtension::setPixmap(const QPixmap& picture) {
    picture_ = picture;
    const bool shown = group_->picture() && group_->picture()->isVisible();
    const QPointF at = group_->picture() ? group_->picture()->pos() : QPointF();
    group_->setPicture(picture, canvas_);
    group_->picture()->setPos(at);
    group_->picture()->setZValue(1);
    group_->picture()->setVisible(shown);
}

StatusMonitor::StatusMonitor(QWidget* parent, ConnectionManager* manager)
    : QGraphicsView(parent),
      canvas_(new StatusCanvas(this)),
      services_(manager ? manager->services() : ClientServices::none()),
      manager_(manager) {
    setObjectName("StatusMonitor");
    canvas_->setSceneRect(0, 0, 400, 400);
    setScene(canvas_);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumSize(30, 30);
    setMouseTracking(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    arrange_.setSingleShot(true);
    colour_.setSingleShot(true);
    connect(&arrange_, &QTimer::timeout, this, &StatusMonitor::arrangeItems);
    connect(&colour_, &QTimer::timeout, this, &StatusMonitor::reallyUpdateBusyExtensions);
    rebuild();
}

StatusMonitor::~StatusMonitor() {
    tiles_.clear();  // before the scene goes
}

void StatusMonitor::update() {
    // Only new extension information makes new tiles (caller names do not).
    const QnvObjectCache* cache = services_.cache;
    if (cache && !cache->changedKeys().isEmpty() && !cache->changedKeys().contains("extension")) return;
    rebuild();
}

void StatusMonitor::settingsChanged(const QStringList& groups) {
    if (groups.contains("server") || groups.contains("preferences") || groups.contains("statussettings")) rebuild();
}

void StatusMonitor::readSettings() {
    own_ = text(services_.settings, "preferences", "client", "");
    mode_ = status_settings::number(services_.settings, "statussettings", "namenumberpix", 0);
    pix_ = status_settings::number(services_.settings, "statussettings", "pixsize", 20);
    normal_ = colour(services_.settings, "statussettings", "extcolor", "#ffffff");
    back_ = colour(services_.settings, "statussettings", "backcolor", "#ffffff");
    textColor_ = colour(services_.settings, "statussettings", "textcolor", "#000000");
    // Reset first, so that a text fromString rejects leaves the default font and not the one from
    // the last rebuild.
    font_ = QFont();
    font_.fromString(text(services_.settings, "statussettings", "font", "helvetica,-1,12,0,50,0,0,0,0,0"));
}

// The order matters: paintScreen needs the mode and picture size from readSettings, and
// computeTileSize measures the names, so the font must be set on the tiles before it.
void StatusMonitor::rebuild() {
    pressed_ = nullptr;
    pressedFlag_ = false;
    tiles_.clear();
    readSettings();
    paintScreen();
    for (auto& t : tiles_) {
        t->item().setColor(textColor_);
        t->item().setFont(font_);
    }
    computeTileSize();
    keepOneRowInView();
    if (mode_ == 2 || mode_ == 3) textHeight_ = 0;
    // Cleared only after computeTileSize, which still uses the picture size as the least tile
    // width. From here on pix_ and textHeight_ serve the layout: a 20 pixel picture and a 15 pixel
    // name make a block of 40.
    if (mode_ == 3 || mode_ == 4 || mode_ == 5 || mode_ == 7) pix_ = 0;
    block_ = textHeight_ + pix_ + 5;
    arrangeItems();
}

// Goes with the picture choice in paintScreen: modes 0, 1 and 6 show a text beside a picture, 5, 7
// and 4 the same texts alone, 2 the picture alone and 3 neither.
QString StatusMonitor::label(const ExtInfo& e) const {
    switch (mode_) {
    case 0:
    case 5: return e.displayName(true);
    case 1:
    case 7: return e.number;
    case 4:
    case 6: return e.displayName(false);
    default: return QString();
    }
}

bool StatusMonitor::alerted(const QString& number) const {
    // The internal query takes the number with "#" in front, the external one without. Dialling,
    // transfer and dragging use the "#" form for an extension too.
    return manager_->isAlertedByInternalCall("#" + number) || manager_->isAlertedByExternalCall(number);
}

bool StatusMonitor::busy(const QString& number) const {
    return !manager_->activeConnectionsOf(number, "", true).isEmpty();
}

StatusExtension* StatusMonitor::tile(const QString& number) const {
    for (const auto& t : tiles_)
        if (t->number() == number) return t.get();
    return nullptr;
}

void StatusMonitor::paintScreen() {
    wrapNumbers_.clear();
    wrapPositions_.clear();
    const QList<ExtInfo> infos = services_.extensionList();
    const QStringList list = status_settings::list(services_.settings, "preferences", "statusExts");
    const QString listText = text(services_.settings, "preferences", "statusExts", "");
    if (listText.length() != lastLength_) {
        lastLength_ = static_cast<int>(listText.length());
        viewport()->update();
    }
    // A "*" starts a new row at the entry after it. For 11, *, 12 this records the number 12 for
    // the layout and the position 1, which dropAt needs to put the "*" back.
    for (int i = 0; i < list.size(); ++i)
        if (list[i] == "*") {
            wrapNumbers_ << (i + 1 < list.size() ? list[i + 1] : QString());
            wrapPositions_ << i;
        }
    const bool withPicture = mode_ == 0 || mode_ == 1 || mode_ == 2 || mode_ == 6;
    // The outer loop runs over the setting, so the tiles take its order and an entry without
    // extension information gets none. A number listed twice keeps one tile, which its second turn
    // only brings up to date.
    for (const QString& entry : list)
        for (const ExtInfo& e : infos) {
            if (e.number != entry) continue;
            const QPixmap picture = withPicture ? services_.extensionPixmap(e.number, pix_) : QPixmap();
            const bool a = alerted(e.number);
            const bool b = !a && busy(e.number);
            if (StatusExtension* t = tile(e.number)) {
                if (t->isAlerted() != a) t->setAlerted(a);
                if (!a && t->isBusy() != b) t->setBusy(b);
                if (t->pixmap().cacheKey() != picture.cacheKey()) t->setPixmap(picture);
                continue;
            }
            auto t = std::make_unique<StatusExtension>(manager_, canvas_, b, picture, e.number, label(e), normal_);
            t->setAlerted(a);
            // Runs after setAlerted(false) has painted the normal colour, so a busy extension ends
            // in the busy colour and an alerted one is not painted over.
            if (!a) t->setBusy(b);
            tiles_.push_back(std::move(t));
        }
    canvas_->showInfo = listText.isEmpty();
    canvas_->setBackgroundBrush(back_);
    canvas_->update();
}

// With a widest name of 60, a name height of 15 and 20 pixel pictures, a tile is 80 x 55; without
// pictures it is 63 x 18. The first tile's name height stands for the rest, since rebuild gives
// them one font. Without tiles the old sizes stay.
void StatusMonitor::computeTileSize() {
    if (tiles_.empty()) return;
    int widest = pix_;
    for (const auto& t : tiles_) widest = std::max(widest, t->item().textWidth("name"));
    const int nameHeight = tiles_.front()->item().itemHeight("name");
    if (mode_ == 0 || mode_ == 1 || mode_ == 2 || mode_ == 6) {
        w_ = widest + 20;
        h_ = nameHeight + pix_ + 20;
    } else {
        w_ = widest + 3;
        h_ = nameHeight + 3;
    }
    textHeight_ = nameHeight;
}

void StatusMonitor::keepOneRowInView() {
    // A dock is never squeezed (by hand or by a layout saved for other
    // tiles) below one whole row of tiles: the arrangement puts a row at
    // y 5 and leaves 5 below it. (A view narrower than a tile still puts
    // one tile in each row.)
    const int frame = 2 * frameWidth();
    setMinimumSize(30, tiles_.empty() ? 30 : std::max(30, h_ + 10 + frame));
}

// Counts the tiles between row breaks. It takes the width from the scene, so arrangeItems must set
// the scene rectangle first.
int StatusMonitor::longestRow() const {
    const int cw = static_cast<int>(canvas_->sceneRect().width());
    int i = 0, best = 0;
    for (size_t k = 0; k < tiles_.size(); ++k) {
        if (wrapNumbers_.contains(tiles_[k]->number()) || (w_ + 5) * i >= cw) {
            best = std::max(best, i);
            i = 0;
        }
        ++i;
        if (k + 1 == tiles_.size()) best = std::max(best, i);
    }
    return best;
}

// Centres the rows as a group by the longest one. With a view 300 wide and tiles 80 wide, n is 300
// / 85 = 3; if there are only two tiles it drops to 2, and x0 is 150 - 165 / 2 = 68, which puts
// them at 68 and 153.
void StatusMonitor::arrangeItems() {
    canvas_->setSceneRect(0, 0, vw_, vh_);
    const int cw = vw_;
    int ch = vh_;
    int n = std::max(1, cw / (w_ + 5));
    const int longest = longestRow();
    if (longest != 0 && longest < n) n = longest;
    int x0 = cw / 2 - (w_ * n + 5 * n - 5) / 2;
    if (x0 < 0) x0 = 10;
    int row = 1, column = 1, y = 5;
    bool first = true;
    for (const auto& t : tiles_) {
        // The first tile is exempt from the width test; otherwise a view narrower than one tile
        // would start with an empty row.
        const bool past = !first && x0 + (column - 1) * (w_ + 5) + w_ >= cw;
        if (past || wrapNumbers_.contains(t->number())) {
            column = 1;
            y = (h_ + 5) * row + 5;
            ++row;
        }
        first = false;
        // Rows below the view's edge make the scene higher, so they can be scrolled to: with h_ 55
        // and a view 200 high, the fourth row raises it to 60 * 4 + 5 = 245.
        if ((h_ + 5) * row + 5 >= ch) {
            ch = (h_ + 5) * row + 5;
            canvas_->setSceneRect(0, 0, cw, ch);
        }
        const int x = x0 + (column - 1) * (w_ + 5);
        ExtensionAction& g = t->item();
        if (RoundBox* b = g.box()) {
            b->setRect(0, 0, w_, h_);
            b->setPos(x, y);
            b->show();
        }
        QGraphicsPixmapItem* p = g.picture();
        const int pw = p ? p->pixmap().width() : 0;
        // Centres picture and name as one block: with h_ 55 and block_ 40 the picture starts at y
        // + 7 and the name at y + 32. In a text-only tile of height 18 the block is 20, py is y -
        // 1, and the 3 added below put the name at y + 2.
        const int py = y + h_ / 2 - block_ / 2;
        if (p) {
            p->setPos(x + w_ / 2 - pw / 2, py);
            p->setZValue(1);
            p->show();
        }
        if (QGraphicsSimpleTextItem* name = g.text("name")) {
            const bool empty = !p || p->pixmap().isNull();
            name->setPos(x + w_ / 2 - g.textWidth("name") / 2, empty ? py + 3 : py + pix_ + 5);
            name->setZValue(1);
            name->show();
        }
        ++column;
    }
    canvas_->update();
}

// Each call restarts the running timer, so a burst of changes ends in one recolouring,
// kColourDelayMs after the last of them.
void StatusMonitor::updateBusyExtensions() { colour_.start(kColourDelayMs); }

void StatusMonitor::reallyUpdateBusyExtensions() {
    ++colourUpdates_;
    for (const auto& t : tiles_) {
        if (alerted(t->number())) t->setAlerted(true);
        else t->setBusy(busy(t->number()));
    }
    canvas_->update();
}

void StatusMonitor::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    vw_ = viewport()->width();
    vh_ = viewport()->height();
    sizeChanged();
}

void StatusMonitor::sizeChanged() { arrange_.start(kArrangeDelayMs); }

StatusExtension* StatusMonitor::tileAt(const QPointF& point) const {
    for (const auto& t : tiles_) {
        RoundBox* b = t->item().box();
        if (b && b->isVisible() && b->sceneBoundingRect().contains(point)) return t.get();
    }
    return nullptr;
}

void StatusMonitor::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) return;
    const QPointF p = mapToScene(event->position().toPoint());
    // Stays set after the release, because the menu's actions and the double click work on it
    // later. pressedFlag_ alone tells whether a click or drag can still follow.
    pressed_ = tileAt(p);
    if (pressed_) {
        pressPos_ = p;
        pressedFlag_ = true;
    }
}

ContactObject StatusMonitor::dragContact(const StatusExtension& tile) {
    ContactObject c(0, "norvia");
    c.internal = 1;
    c.name = tile.label();
    c.image = QnvScaledPixmap(tile.pixmap());
    c.addCommunication("#" + tile.number(), false, "fon", "business", QString(), 0, 0);
    return c;
}

void StatusMonitor::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = mapToScene(event->position().toPoint());
    if (!pressedFlag_ || !pressed_ || (p - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared before exec, which runs its own event loop until the drop, so that no second drag
    // starts meanwhile. pressed_ must stay until then: dropAt takes it as the tile being moved.
    pressedFlag_ = false;
    auto* drag = new QDrag(this);
    drag->setMimeData(new ContactDrag(dragContact(*pressed_), 0));
    if (!pressed_->pixmap().isNull()) drag->setPixmap(pressed_->pixmap());
    drag->exec(Qt::CopyAction);
    pressed_ = nullptr;
}

void StatusMonitor::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF p = mapToScene(event->position().toPoint());
    const bool wasPressed = pressedFlag_;
    pressedFlag_ = false;
    // A release as far from the press as a drag would need is not a click.
    if (!pressed_ || !wasPressed || (p - pressPos_).manhattanLength() >= QApplication::startDragDistance()) return;
    const QString number = pressed_->number();
    if (event->modifiers() & Qt::ControlModifier) {
        if (services_.mayUseExtension(number)) services_.setClientExtension(number);
    } else if (number != own_) {
        if (manager_->ringingCallIdFrom(number) == -1) {
            startDial();
        } else {
            QMenu menu(this);
            menu.addAction(tr("dial"), this, &StatusMonitor::startDial);
            menu.addAction(tr("pickup"), this, &StatusMonitor::pickUp);
            emit menuShown(&menu);
            menu.exec(QCursor::pos());
        }
    } else {
        const int id = manager_->ringingCallIdAtOwnExtension();
        if (id != -1) {
            manager_->pickUp(id);
            startBouncer();
        }
    }
}

// Qt delivers the first press and release before this event, so pressed_ is already set and the
// single click has had its effect. The release that follows does nothing, as pressedFlag_ is off.
void StatusMonitor::mouseDoubleClickEvent(QMouseEvent*) {
    if (pressed_) manager_->transfer("#" + pressed_->number());
}

void StatusMonitor::startDial() {
    // A rebuild while the menu is open clears pressed_, so the chosen action may find no tile.
    if (!pressed_) return;
    ContactObject c(1, "norvia");
    c.internal = 1;
    c.name = pressed_->label();
    const QString number = "#" + pressed_->number();
    c.communications.append(
        ContactObject::Communication(number, number, tr("fon"), "fon", tr("internal"), "internal", QString(), 0, 0));
    emit dial(c, 0);
    startBouncer();
}

void StatusMonitor::pickUp() {
    if (!pressed_) return;
    manager_->pickUp(manager_->ringingCallIdFrom(pressed_->number()));
    emit pickupAction();
}

void StatusMonitor::startBouncer() {
    if (!bouncer_.isActive()) bouncer_.start(500);
}

void StatusMonitor::dragEnterEvent(QDragEnterEvent* event) {
    if (ContactDrag::canDecode(event->mimeData())) event->acceptProposedAction();
}

// Accepting the enter event is not enough: QGraphicsView's own handler would offer the move to the
// scene's items and could refuse the drop.
void StatusMonitor::dragMoveEvent(QDragMoveEvent* event) {
    if (ContactDrag::canDecode(event->mimeData())) event->acceptProposedAction();
}

void StatusMonitor::dropEvent(QDropEvent* event) {
    dropAt(mapToScene(event->position().toPoint()), event->mimeData());
    event->acceptProposedAction();
}

// Swaps the two tiles and writes the new order. For 11, 12, *, 13 with 11 dropped on 13, the tiles
// give 13, 12, 11, and the "*" returns to position 2: 13, 12, *, 11. So a row break keeps its
// place and does not move with a number. Nothing is laid out here; the tiles move at the next
// arrangement.
void StatusMonitor::dropAt(const QPointF& point, const QMimeData* data) {
    if (!pressed_ || !ContactDrag::canDecode(data)) return;
    StatusExtension* target = tileAt(point);
    if (!target || target == pressed_) return;
    auto a = std::find_if(tiles_.begin(), tiles_.end(), [this](const auto& t) { return t.get() == pressed_; });
    auto b = std::find_if(tiles_.begin(), tiles_.end(), [target](const auto& t) { return t.get() == target; });
    if (a == tiles_.end() || b == tiles_.end()) return;
    std::iter_swap(a, b);
    QStringList list;
    for (const auto& t : tiles_) list << t->number();
    // The positions count in the full list with its "*" entries and ascend, so each insertion
    // makes the next one right. The minimum covers a list that is shorter because some entries
    // have no tile.
    for (int pos : wrapPositions_) list.insert(std::min<int>(pos, static_cast<int>(list.size())), "*");
    pressed_ = nullptr;
    if (services_.settings) services_.settings->writeList("preferences", "statusExts", list);
}
