// The result list of a who-is search: one row per contact with a child row
// per communication, the number row of a number search (an extension or an
// unknown number) until a source finds the number, the first hit selected;
// contacts dragged out of it and dropped into it.
#pragma once

#include "client/contacts/whois.h"

#include <QPixmap>
#include <QPoint>
#include <QTreeWidget>

class QnvObjectCache;
class QnvSettingsManager;

// Plain rows (searching, no results) and the base of the two row kinds.
class ContactQueryListItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    virtual const char* className() const { return "ContactQueryListItem"; }
};

class ContactItem : public ContactQueryListItem {
public:
    ContactItem(QTreeWidget* list, QTreeWidgetItem* after, const ContactObject& contact, const QPixmap& picture);
    const char* className() const override { return "ContactItem"; }
    const ContactObject& contact() const { return contact_; }
    // Takes the names and the picture of a fresher copy of the contact.
    void refresh(const ContactObject& fresh);
    // First name, name and company joined by blanks, parts in <> removed.
    static QString displayName(const ContactObject& c);

private:
    ContactObject contact_;
};

class CommunicationItem : public ContactQueryListItem {
public:
    CommunicationItem(ContactItem* parent, int index, const QPixmap& picture);
    const char* className() const override { return "CommunicationItem"; }
    int index() const { return index_; }
    const ContactObject& contact() const { return static_cast<ContactItem*>(parent())->contact(); }

private:
    int index_;
};

class QnvContactQueryList : public QTreeWidget {
    Q_OBJECT
public:
    // The PBX's extensions are named and pictured through env (when given).
    explicit QnvContactQueryList(QWidget* parent = nullptr, const WhoIsEnv* env = nullptr);

    int requestId() const { return requestId_; }
    bool internalShown() const { return internal_; }
    bool unknownShown() const { return unknown_; }
    // Names and pictures of the shown stored contacts taken from the cache.
    void refreshFromCache(QnvObjectCache* cache);

public slots:
    void query(const QStringList& sources, const WhoIsSearchCondList& conditions);
    void query();
    void whoIsResult(WhoIsRequest* request);
    void selection_changed();
    void right_button_click(QTreeWidgetItem* item);
    void left_button_double_click(QTreeWidgetItem* item);
    void clear();

signals:
    void new_content();
    void nothing_selected();
    void entry_selected(const ContactObject& contact, int index);
    void entry_selected_right_click(const ContactObject& contact, int index);
    void entry_selected_double_click(const ContactObject& contact, int index);
    void no_entry_found();
    // The sources of the search that could not search ("<name>: <why>");
    // empty when a new search starts.
    void sources_failed(const QStringList& failures);
    void create_drag_object(const ContactObject& contact, int index);

protected:
    void showResults(const ContactObjectArray& results, bool firstHit, bool finished, bool nothing);
    void addPlainRow(const QString& text);
    // The last top-level row before which no row of a source later than the
    // given one stands (null: the start), in the sources' registry order.
    QTreeWidgetItem* rowBefore(const QString& source) const;
    // The contact and index a row stands for; false for plain rows.
    static bool rowContact(QTreeWidgetItem* item, ContactObject& contact, int& index);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    QPixmap numberIcon_, commIcon_;
    QString searchedNumber_;
    bool expand_ = true;
    QPoint press_;
    bool pressed_ = false;
    ContactObject dragContact_{1, "norvia"};
    int dragIndex_ = -1;
    int requestId_ = -1;
    ContactItem* lastContact_ = nullptr;
    QStringList sources_;
    WhoIsSearchCondList conditions_;
    bool internal_ = false, unknown_ = false;
    const WhoIsEnv& env_;
};

// The query list that accepts dropped contacts and keeps its header layout in
// window:lookup_header.
class DropContactQueryList : public QnvContactQueryList {
    Q_OBJECT
public:
    // The header layout is read from and kept in the settings (when given).
    explicit DropContactQueryList(QnvSettingsManager* settings = nullptr, QWidget* parent = nullptr,
                                  const WhoIsEnv* env = nullptr);
    ~DropContactQueryList() override;
    // Shows a dropped contact as the only result.
    void showDropped(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QnvSettingsManager* settings_;
};
