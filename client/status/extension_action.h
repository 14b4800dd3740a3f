// The graphics items that show one extension or call party (picture, name,
// number, company and a rounded box), grouped with what a click (primary
// action) and a drag (secondary action) do with it; the connection viewer
// and the status monitor's tiles draw with these groups.
#pragma once

#include "client/link/client_services.h"
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QGraphicsRectItem>
#include <QHash>
#include <QPixmap>
#include <QString>

class ConnectionManager;
class QGraphicsScene;
class QGraphicsSimpleTextItem;
class QGraphicsPixmapItem;

// A rectangle drawn with rounded corners (radius 20 % of each side).
class RoundBox : public QGraphicsRectItem {
public:
    static constexpr int kRoundness = 20;
    using QGraphicsRectItem::QGraphicsRectItem;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
};

class ExtensionAction {
public:
    ExtensionAction(ConnectionManager* context, const QString& text, int value);
    virtual ~ExtensionAction();
    ExtensionAction(const ExtensionAction&) = delete;
    ExtensionAction& operator=(const ExtensionAction&) = delete;

    virtual QString typeName() const { return "ExtensionAction"; }
    virtual void primaryAction() {}
    virtual void secondaryAction() {}
    virtual QString label() const { return ""; }

    // Replaces the "picture" item by one of the pixmap.
    void setPicture(const QPixmap& pixmap, QGraphicsScene* scene);
    void addName(const QString& text, QGraphicsScene* scene);
    void addNumber(const QString& text, QGraphicsScene* scene);
    void addCompany(const QString& text, QGraphicsScene* scene);
    // The "box": outlined dark grey for the own extension, else light grey.
    void addBox(QGraphicsScene* scene);

    QGraphicsItem* item(const QString& key) const { return items_.value(key); }
    QGraphicsPixmapItem* picture() const;
    QGraphicsSimpleTextItem* text(const QString& key) const;
    RoundBox* box() const;
    void setFont(const QFont& font);
    const QFont& font() const { return font_; }
    void setColor(const QColor& color);
    int textWidth(const QString& key) const;
    int itemHeight(const QString& key) const;

    ConnectionManager* context() const { return context_; }
    const QString& groupText() const { return text_; }
    int value() const { return value_; }
    const QString& number() const { return number_; }
    int gridColumn = 0;
    int gridRow = 0;

protected:
    const ClientServices& services_;
    ConnectionManager* context_;

private:
    void put(const QString& key, QGraphicsItem* item, QGraphicsScene* scene);
    void addText(const QString& key, const QString& text, QGraphicsScene* scene);

    QString text_;
    int value_;
    QString number_;
    QFont font_;
    QHash<QString, QGraphicsItem*> items_;
};

// A party of an own call: a click picks its ringing call up or switches to
// it, a drag hangs its call up.
class ExtensionActionCalled : public ExtensionAction {
public:
    ExtensionActionCalled(ConnectionManager* context, const QString& text, int value, const QString& peer)
        : ExtensionAction(context, text, value), peer_(peer) {}
    QString typeName() const override { return "ExtensionActionCalled"; }
    void primaryAction() override;
    void secondaryAction() override;
    QString label() const override { return peer_; }

private:
    QString peer_;
};

// The own extension: a click starts a conference, a drag ends it, transfers
// or hangs up.
class ExtensionActionInit : public ExtensionAction {
public:
    using ExtensionAction::ExtensionAction;
    QString typeName() const override { return "ExtensionActionInit"; }
    void primaryAction() override;
    void secondaryAction() override;
    QString label() const override { return groupText(); }
};
