/*
 * Keeps the graphics items of one extension or call party under string keys and turns clicks and
 * drags into requests to the connection manager. setPicture and the add functions go through put,
 * and the typed getters read the items back by the same keys. The group owns its items even while
 * a scene shows them.
 */
#include "client/status/extension_action.h"

#include "client/baselib/settings.h"
#include "client/link/connection_manager.h"

#include <QFontMetrics>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QPainterPath>

void RoundBox::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(pen());
    painter->setBrush(brush());
    QPainterPath path;
    // With Qt::RelativeSize the radii are percentages of half the width and height, so a box of
    // 100 by 40 gets corner radii of 10 and 4.
    path.addRoundedRect(rect(), kRoundness, kRoundness, Qt::RelativeSize);
    painter->drawPath(path);
}

ExtensionAction::ExtensionAction(ConnectionManager* context, const QString& text, int value)
    : services_(context ? context->services() : ClientServices::none()),
      context_(context),
      text_(text),
      value_(value),
      font_("Times") {}

// Deleting an item also takes it out of its scene. A scene deletes the items it still holds, so
// the group must go before the scene does.
ExtensionAction::~ExtensionAction() {
    for (QGraphicsItem* i : std::as_const(items_)) delete i;
}

// A key holds one item at most: the old one is deleted first, and take gives null for a new key,
// which delete ignores. The new item starts hidden, so the caller has to place and show it.
void ExtensionAction::put(const QString& key, QGraphicsItem* item, QGraphicsScene* scene) {
    delete items_.take(key);
    item->hide();
    if (scene) scene->addItem(item);
    items_.insert(key, item);
}

void ExtensionAction::setPicture(const QPixmap& pixmap, QGraphicsScene* scene) {
    put("picture", new QGraphicsPixmapItem(pixmap), scene);
}

void ExtensionAction::addText(const QString& key, const QString& text, QGraphicsScene* scene) {
    auto* t = new QGraphicsSimpleTextItem(text);
    t->setFont(font_);
    put(key, t, scene);
}

void ExtensionAction::addName(const QString& text, QGraphicsScene* scene) { addText("name", text, scene); }

void ExtensionAction::addNumber(const QString& text, QGraphicsScene* scene) {
    number_ = text;
    addText("number", text, scene);
}

void ExtensionAction::addCompany(const QString& text, QGraphicsScene* scene) { addText("company", text, scene); }

// The outline colour is fixed here from number_, so addNumber has to run before addBox.
void ExtensionAction::addBox(QGraphicsScene* scene) {
    auto* b = new RoundBox;
    const QString own = services_.settings ? services_.settings->readString("preferences", "client", "") : QString();
    b->setPen(QPen(number_ == own ? QColor(80, 80, 80) : QColor(204, 204, 204), 3, Qt::SolidLine));
    put("box", b, scene);
}

QGraphicsPixmapItem* ExtensionAction::picture() const {
    return static_cast<QGraphicsPixmapItem*>(items_.value("picture"));
}

// The key check guards the cast, because "picture" and "box" hold items of other types.
QGraphicsSimpleTextItem* ExtensionAction::text(const QString& key) const {
    if (key != "name" && key != "number" && key != "company") return nullptr;
    return static_cast<QGraphicsSimpleTextItem*>(items_.value(key));
}

RoundBox* ExtensionAction::box() const { return static_cast<RoundBox*>(items_.value("box")); }

void ExtensionAction::setFont(const QFont& font) {
    font_ = font;
    for (const char* key : {"number", "name"})
        if (QGraphicsSimpleTextItem* t = text(key)) t->setFont(font);
}

void ExtensionAction::setColor(const QColor& color) {
    for (const char* key : {"number", "name"})
        if (QGraphicsSimpleTextItem* t = text(key)) t->setBrush(color);
}

int ExtensionAction::textWidth(const QString& key) const {
    QGraphicsSimpleTextItem* t = text(key);
    return t ? QFontMetrics(font_).horizontalAdvance(t->text()) : 0;
}

int ExtensionAction::itemHeight(const QString& key) const {
    QGraphicsItem* i = item(key);
    return i ? static_cast<int>(i->boundingRect().height()) : 0;
}

// The value is the call id. Picking up is tried first; switching is considered only when the call
// can't be picked up.
void ExtensionActionCalled::primaryAction() {
    if (context_->canPickUp(value())) context_->pickUp(value());
    else if (context_->canSwitchToCall(value(), true)) context_->switchToCall(value());
}

void ExtensionActionCalled::secondaryAction() {
    if (context_->canHangUp(value())) context_->disconnectCall(value());
}

void ExtensionActionInit::primaryAction() { context_->startConference(); }

// The order matters: a running conference is ended before a transfer is considered, and hanging up
// is the last resort.
void ExtensionActionInit::secondaryAction() {
    if (context_->isInConference()) context_->endConference();
    else if (context_->canTransfer(QString())) context_->transfer(QString());
    else context_->disconnectCall(0);
}
