/*
 * Shows contacts as a tree, one top-level row per contact with its communications beneath, filled
 * by a search or a drop. A search first puts up a provisional row, then asks the sources;
 * whoIsResult accepts answers to the current request alone and showResults merges them in the
 * order of the sources. requestId_, internal_, unknown_ and lastContact_ carry the state between
 * these steps and are reset when new content begins. Selection, clicks and drags leave as signals
 * with a contact and an index, where -1 stands for the contact itself.
 */
#include "client/contacts/contact_query_list.h"

#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/contacts/contact_drag.h"
#include "client/contacts/contact_infos.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QRegularExpression>

ContactItem::ContactItem(QTreeWidget* list, QTreeWidgetItem* after, const ContactObject& contact,
                         const QPixmap& picture)
    : ContactQueryListItem(list, after), contact_(contact) {
    setText(0, displayName(contact));
    setIcon(0, QIcon(picture));
}

// Joins first name, name and company, turns anything in angle brackets into a space and collapses
// the spaces: "A", "B<br>C" and no company give "A B C". An empty "<>" is kept, as the pattern
// wants at least one character inside.
QString ContactItem::displayName(const ContactObject& c) {
    QString text = c.firstname;
    if (!text.isEmpty()) text += ' ';
    text += c.name;
    if (!c.name.isEmpty()) text += ' ';
    text += c.company;
    static const QRegularExpression angle("<[^<>]+>");
    text.replace(angle, " ");
    return text.simplified();
}

// Takes over names, company and a non-null image. The communications stay as they are, because the
// child rows hold indices into them.
void ContactItem::refresh(const ContactObject& fresh) {
    contact_.name = fresh.name;
    contact_.firstname = fresh.firstname;
    contact_.company = fresh.company;
    if (!fresh.image.pixmap().isNull()) {
        contact_.image = fresh.image;
        setIcon(0, QIcon(fresh.image.pixmap(24)));
    }
    setText(0, displayName(contact_));
}

// Keeps the index instead of a copy, so it has to stay valid in the parent's contact.
CommunicationItem::CommunicationItem(ContactItem* parent, int index, const QPixmap& picture)
    : ContactQueryListItem(parent), index_(index) {
    const ContactObject::Communication& c = parent->contact().getComm(index);
    setText(0, c.number);
    setText(1, c.type_desc + ' ' + c.kind_desc);
    setText(2, c.description);
    setIcon(0, QIcon(picture));
}

QnvContactQueryList::QnvContactQueryList(QWidget* parent, const WhoIsEnv* env)
    : QTreeWidget(parent), env_(env ? *env : WhoIsEnv::none()) {
    numberIcon_ = qnvIcon("0008", 24);
    commIcon_ = qnvIcon("0020", 24);
    setColumnCount(3);
    setHeaderLabels({tr("number"), tr("type"), tr("description")});
    header()->resizeSection(0, 200);
    header()->resizeSection(1, 120);
    header()->resizeSection(2, 120);
    // Rows must stay where they are inserted: rowBefore relies on their order following the
    // sources.
    setSortingEnabled(false);
    setIconSize(QSize(24, 24));
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::itemSelectionChanged, this, &QnvContactQueryList::selection_changed);
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { left_button_double_click(item); });
    // With this policy Qt emits customContextMenuRequested; itemAt gives null over empty space,
    // which right_button_click tolerates.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { right_button_click(itemAt(at)); });
    // While expand_ is set the rows cannot stay collapsed: a collapse is undone at once.
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (expand_) item->setExpanded(true);
    });
}

// The base class deletes the rows, so lastContact_ would dangle if it were kept.
void QnvContactQueryList::clear() {
    QTreeWidget::clear();
    lastContact_ = nullptr;
}

// Goes below the lowest contact row, or to the top when there is none, as a null predecessor
// inserts first. The row is no ContactItem, so rowContact refuses it and clicks on it report
// nothing.
void QnvContactQueryList::addPlainRow(const QString& text) {
    auto* row = new ContactQueryListItem(this, lastContact_ ? static_cast<QTreeWidgetItem*>(lastContact_) : nullptr);
    row->setText(0, text);
}

// Remembers the search, so query() without arguments can repeat it.
void QnvContactQueryList::query(const QStringList& sources, const WhoIsSearchCondList& conditions) {
    sources_ = sources;
    conditions_ = conditions;
    query();
}

void QnvContactQueryList::query() {
    emit new_content();
    emit sources_failed({});
    clear();
    // Disowns the previous request: its late answers no longer match in whoIsResult and cannot mix
    // with the new content.
    requestId_ = -1;
    if (conditions_.isEmpty()) {
        addPlainRow(tr("noresults"));
        emit no_entry_found();
        return;
    }
    internal_ = unknown_ = false;
    // A search for a single number gets a row at once, before any source answers, so the number
    // can be used meanwhile.
    if (conditions_.size() == 1 && conditions_.firstKey() == "number" && !conditions_.first().isEmpty()) {
        QString number = conditions_.first();
        searchedNumber_ = number;
        ContactObject c(1, "norvia");
        QPixmap picture;
        if (number.startsWith('#') || number.startsWith('*')) {
            internal_ = true;
            c.name = tr("number_internal") + ' ' + number;
            // "#12" asks for the picture and name of extension "12"; without a name, or for a bare
            // "#", the row keeps the general text with the number.
            if (number.size() > 1 && number[1].isDigit()) {
                const QString ext = number.mid(1);
                picture = env_.extensionPixmap(ext, 24);
                const QString name = env_.extensionName(ext);
                if (!name.isEmpty()) c.name = name;
            }
            c.internal = 1;
        } else {
            unknown_ = true;
            c.name = tr("number_unknown");
            number = ContactObject::canonicalNumber(number);
        }
        // Checked again because the canonical form may be empty even though the search text was
        // not.
        if (!number.isEmpty())
            c.communications.append(ContactObject::Communication(number, ContactObject::canonicalNumber(number),
                                                                 tr("fon"), "fon", tr("business"), "business",
                                                                 QString(), 0, 0));
        auto* row = new ContactItem(this, nullptr, c, picture.isNull() ? numberIcon_ : picture);
        lastContact_ = row;
        if (!c.communications.isEmpty()) {
            auto* comm = new CommunicationItem(row, 0, commIcon_);
            setCurrentItem(comm);
            comm->setSelected(true);
        }
        row->setExpanded(expand_);
    }
    // An internal number is settled by the row above; no source is asked and requestId_ stays -1.
    // For an unknown number that row already stands, so the "lookup" text is left out.
    if (internal_) return;
    if (!unknown_) addPlainRow(tr("lookup"));
    if (WhoIsManager* manager = WhoIsManager::instance())
        requestId_ = manager->query(this, conditions_, sources_, WhoIsRequest::Each);
}

// Answers to an earlier search, or any after a drop has set requestId_ to -1, are dropped here.
void QnvContactQueryList::whoIsResult(WhoIsRequest* request) {
    if (request->id() != requestId_) return;
    emit sources_failed(request->failures());
    showResults(request->results(), request->firstHit(), request->finished(), request->total() == 0);
}

void QnvContactQueryList::showResults(const ContactObjectArray& results, bool firstHit, bool finished, bool nothing) {
    if (finished && nothing) {
        // The provisional row for a number remains as the result when no source knows it; other
        // searches say so in a plain row.
        if (internal_ || unknown_) return;
        clear();
        addPlainRow(tr("noresults"));
        emit no_entry_found();
        return;
    }
    // The first hit removes the provisional or "lookup" row; later answers add to the rows already
    // there.
    if (firstHit) clear();
    QTreeWidgetItem* candidate = nullptr;
    const QString wanted = unknown_ ? ContactObject::canonicalNumber(searchedNumber_) : QString();
    // Answers come as the sources give them; the rows stay in the sources'
    // order: a source's rows go after those of the sources before it.
    QTreeWidgetItem* preceding = nullptr;
    QString precedingSource;
    for (const ContactObject& c : results) {
        // The position is looked up when the source changes; further contacts of that source
        // simply follow the previous row and so keep their order.
        if (!preceding || c.source != precedingSource) {
            preceding = rowBefore(c.source);
            precedingSource = c.source;
        }
        auto* row = new ContactItem(this, preceding, c, c.image.pixmap(24));
        preceding = row;
        // lastContact_ tracks the lowest contact row, not the newest, since a source ranking
        // earlier may answer later and be inserted above.
        if (!lastContact_ || indexOfTopLevelItem(row) > indexOfTopLevelItem(lastContact_)) lastContact_ = row;
        for (int i = 0; i < c.communications.size(); ++i) {
            auto* comm = new CommunicationItem(row, i, c.communications[i].iconWithPowerDial(24));
            // After a number search the row to select is the first whose canonical number contains
            // the wanted one, otherwise the first communication of all. An empty wanted must be
            // excluded, as any string contains it.
            if (unknown_) {
                if (!candidate && !wanted.isEmpty() && c.communications[i].realnumber.contains(wanted))
                    candidate = comm;
            } else if (!candidate) {
                candidate = comm;
            }
        }
        row->setExpanded(expand_);
    }
    // Done for the first hit alone, so later answers do not take away a selection the user has
    // made since.
    if (firstHit && candidate) {
        setCurrentItem(candidate);
        candidate->setSelected(true);
    }
    if (!selectedItems().isEmpty()) scrollToItem(selectedItems().first());
}

// Finds the row after which a contact of this source belongs: the last one before the first
// contact of a later source. With sources A, B, C and rows A, A, C, a B goes after the second A. A
// source not among the factories ranks last, and null means the top.
QTreeWidgetItem* QnvContactQueryList::rowBefore(const QString& source) const {
    const QList<WhoIsFactory*>& sources = WhoIsFactory::factories();
    const auto rank = [&sources](const QString& id) {
        for (qsizetype i = 0; i < sources.size(); ++i)
            if (sources[i]->name() == id) return i;
        return sources.size();
    };
    const qsizetype own = rank(source);
    QTreeWidgetItem* before = nullptr;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        auto* row = dynamic_cast<ContactItem*>(topLevelItem(i));
        if (row && rank(row->contact().source) > own) break;
        before = topLevelItem(i);
    }
    return before;
}

// On false, contact and index are left untouched, so callers must not use them. The contact is
// copied out, which lets a receiver of the signals clear the list.
bool QnvContactQueryList::rowContact(QTreeWidgetItem* item, ContactObject& contact, int& index) {
    if (auto* c = dynamic_cast<CommunicationItem*>(item)) {
        contact = c->contact();
        index = c->index();
        return true;
    }
    if (auto* c = dynamic_cast<ContactItem*>(item)) {
        contact = c->contact();
        index = -1;
        return true;
    }
    return false;
}

void QnvContactQueryList::selection_changed() {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) {
        emit nothing_selected();
        return;
    }
    ContactObject contact;
    int index;
    if (rowContact(selected.first(), contact, index)) emit entry_selected(contact, index);
}

void QnvContactQueryList::right_button_click(QTreeWidgetItem* item) {
    ContactObject contact;
    int index;
    if (item && rowContact(item, contact, index)) emit entry_selected_right_click(contact, index);
}

void QnvContactQueryList::left_button_double_click(QTreeWidgetItem* item) {
    ContactObject contact;
    int index;
    if (item && rowContact(item, contact, index)) emit entry_selected_double_click(contact, index);
}

void QnvContactQueryList::refreshFromCache(QnvObjectCache* cache) {
    if (!cache) return;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        auto* row = dynamic_cast<ContactItem*>(topLevelItem(i));
        if (!row) continue;
        const ContactObject& c = row->contact();
        // Internal rows are refreshed from the extension data: "#12" looks up "12". Only icon and
        // text change, not the row's contact.
        if (c.internal != 0 && c.communications.size() == 1) {
            const QString number = c.communications[0].number;
            if (number.size() > 1 && number[1].isDigit()) {
                const QPixmap p = env_.extensionPixmap(number.mid(1), 24);
                if (!p.isNull()) row->setIcon(0, QIcon(p));
                const QString name = env_.extensionName(number.mid(1));
                if (!name.isEmpty()) row->setText(0, name);
            }
            continue;
        }
        if (!c.isStoredOnServer()) continue;
        const ContactObject fresh = InformationItemContactInfos::contact(cache, QString(), c.source, c.id);
        // Accepts just a stored contact with the same id, so a miss in the cache does not blank
        // the row.
        if (fresh.notStored == 0 && fresh.id == c.id) row->refresh(fresh);
    }
}

// Copies the contact at press time, so the drag does not depend on the row still existing. The
// base class still gets the event and handles selection.
void QnvContactQueryList::mousePressEvent(QMouseEvent* event) {
    pressed_ = false;
    if (event->button() == Qt::LeftButton &&
        rowContact(itemAt(event->position().toPoint()), dragContact_, dragIndex_)) {
        press_ = event->position().toPoint();
        pressed_ = true;
    }
    QTreeWidget::mousePressEvent(event);
}

void QnvContactQueryList::mouseMoveEvent(QMouseEvent* event) {
    // Starts once the pointer has moved further than the platform's drag distance: at 10, a move
    // of 6 by 5 (11) starts a drag, 5 by 5 does not. Clearing pressed_ first keeps it to one drag
    // per press.
    if (pressed_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - press_).manhattanLength() > QApplication::startDragDistance()) {
        pressed_ = false;
        emit create_drag_object(dragContact_, dragIndex_);
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

void QnvContactQueryList::mouseReleaseEvent(QMouseEvent* event) {
    pressed_ = false;
    QTreeWidget::mouseReleaseEvent(event);
}

DropContactQueryList::DropContactQueryList(QnvSettingsManager* settings, QWidget* parent, const WhoIsEnv* env)
    : QnvContactQueryList(parent, env), settings_(settings) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Switches off Qt's own dragging of rows; drags out of the list go through create_drag_object.
    setDragDropMode(QAbstractItemView::DropOnly);
    readHeaderState(settings_, "lookup_header", header());
}

// The header still exists here, as the base classes are destroyed afterwards. settings_ must
// outlive the list.
DropContactQueryList::~DropContactQueryList() { writeHeaderState(settings_, "lookup_header", header()); }

void DropContactQueryList::showDropped(const QMimeData* data) {
    ContactObject contact(1, "norvia");
    int index = -1;
    ContactDrag::decode(data, contact, index);
    if (contact.source.isEmpty()) contact.source = "norvia";
    emit new_content();
    clear();
    // A search still running must not add to the dropped contact, and the cleared flags make
    // showResults select its first communication.
    requestId_ = -1;
    internal_ = unknown_ = false;
    showResults({contact}, true, true, false);
}

void DropContactQueryList::dragEnterEvent(QDragEnterEvent* event) {
    if (ContactDrag::canDecode(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

// Overridden along with dragEnterEvent because the base class would judge the data by the model's
// own formats and not by ContactDrag.
void DropContactQueryList::dragMoveEvent(QDragMoveEvent* event) {
    if (ContactDrag::canDecode(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void DropContactQueryList::dropEvent(QDropEvent* event) {
    if (!ContactDrag::canDecode(event->mimeData())) {
        event->ignore();
        return;
    }
    showDropped(event->mimeData());
    event->acceptProposedAction();
}
