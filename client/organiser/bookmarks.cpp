/*
 * Shows a user's bookmarked contact numbers as rows of picture, name and number, and asks for a
 * call through the dial signal when a row is clicked or picked from its menu. A row keeps an id, a
 * source and a number, looks its contact up from these, and does so again when the cache reports
 * an update. The list lives in the settings as text: rows are written after an add, move or delete
 * and rebuilt when the settings report a change from elsewhere. Hovering, pressing, the menu and
 * drags all meet in selected_, which a timer clears again, so code that acts later must check it
 * for null.
 */
#include "client/organiser/bookmarks.h"

#include "client/baselib/action.h"
#include "client/baselib/object_cache.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/contacts/contact_drag.h"
#include "client/contacts/contact_infos.h"
#include "client/link/global_objects.h"
#include "client/link/nvsock_cfg.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDebug>
#include <QDrag>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>

namespace {
QString shownName(const ContactObject& c) {
    return GlobalObjects::joinName(c.name, c.firstname, QString(), true).trimmed();
}
}  // namespace

// Relays the cache's signal to its row. The companion is the context object of the connection, so
// the connection ends with the row that holds it. Without a cache the row is refreshed only by
// direct calls.
MyBookmarkItemCO::MyBookmarkItemCO(MyBookmarkItem* item, QnvObjectCache* cache) : item_(item) {
    if (cache) connect(cache, &QnvObjectCache::update, this, &MyBookmarkItemCO::update);
}

void MyBookmarkItemCO::update() { item_->myBookmarkList(); }

// The contact starts as a bare one with the given source and id, so storedForm() gives back what
// was stored even while the configuration is not ready and no lookup can run.
MyBookmarkItem::MyBookmarkItem(const ClientServices& services, const QString& source, const QString& contactId,
                               const QString& originNumber)
    : services_(services),
      origin_(originNumber),
      id_(contactId),
      source_(source),
      contact_(1, source),
      companion_(this, services.cache) {
    contact_.id = contactId;
    myBookmarkList();
}

// Negative when the contact does not have the number; callers test for that before getComm().
int MyBookmarkItem::originIndex() const { return contact_.indexOfNumber(origin_); }

// Looks the contact up again and then redraws text and picture. Before the configuration is ready
// the lookup is skipped and the contact held so far is drawn.
void MyBookmarkItem::myBookmarkList() {
    if (services_.cfg && services_.cfg->ready()) {
        // The number decides first: one with a leading '#' is looked up by number even if an id is
        // stored. Otherwise an id other than "-1" goes through the cache, and what remains is
        // looked up by number.
        if (origin_.startsWith('#')) contact_ = services_.contactForNumber(origin_, true);
        else if (!id_.isEmpty() && id_ != "-1" && services_.cache)
            contact_ = InformationItemContactInfos::contact(services_.cache, origin_, source_, id_);
        else contact_ = services_.contactForNumber(origin_, false);
        qDebug().noquote() << QString("myBookmarkList: ci %1, originNumber %2, name %3")
                                  .arg(originIndex())
                                  .arg(origin_, contact_.name);
        if (contact_.notStored == 0 && originIndex() < 0) {
            // The contact no longer has the number: its first one that can be used stands in.
            origin_ = "?";
            for (const ContactObject::Communication& c : std::as_const(contact_.communications))
                if (c.canActivate()) {
                    // If no number can be used, origin_ stays "?", which dialForSelected() does
                    // not add as a number.
                    origin_ = c.number;
                    break;
                }
        }
    }
    setText(1, shownName(contact_) + '\n' + contact_.storedNumber(origin_));
    QPixmap pic = contact_.image.pixmap(kPictureSize);
    if (pic.isNull()) {
        // Telephone numbers get no badge, nor does the fallback icon, since this branch needs a
        // picture of the contact's own.
        pic = qnvIcon("0026", 32).scaled(kPictureSize, kPictureSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (const int i = originIndex(); i >= 0 && !contact_.getComm(i).isTelephone()) {
        // The kind of the number as a badge in the bottom right corner.
        const QPixmap badge = contact_.getComm(i).icon(16);
        if (!badge.isNull()) {
            pic = pic.copy();
            QPainter p(&pic);
            // Sizes are taken in device-independent units, as the painter's coordinates are. A
            // picture 96 pixels wide at ratio 2 counts 48, so a badge 16 wide starts at x = 32.
            const QSize b = badge.deviceIndependentSize().toSize();
            p.drawPixmap(pic.deviceIndependentSize().width() - b.width(),
                         pic.deviceIndependentSize().height() - b.height(), badge);
        }
    }
    picture_ = pic;
    setIcon(0, QIcon(pic));
}

// For example "17$norvia&200". loadBookmarks() cuts at the first '&' and then at the first '$'
// before it, so the number may hold either sign, the id neither and the source no '&'.
QString MyBookmarkItem::storedForm() const { return contact_.id + '$' + contact_.source + '&' + origin_; }

MyBookmarks::MyBookmarks(const ClientServices& services, QWidget* parent)
    : QTreeWidget(parent), services_(services), settings_(services.settings) {
    setObjectName("MyBookmarks");
    setColumnCount(2);
    header()->hide();
    header()->setSectionResizeMode(QHeaderView::Fixed);
    // Header resizing is switched off because fitColumns() sets both widths itself.
    header()->setStretchLastSection(false);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setAllColumnsShowFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setIconSize(QSize(MyBookmarkItem::kPictureSize, MyBookmarkItem::kPictureSize));
    setUniformRowHeights(false);
    setWordWrap(false);
    // Without tracking, moves with no button held would not arrive and hovering could not select a
    // row.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    viewport()->setAcceptDrops(true);

    unselect_.setSingleShot(true);
    unselect_.setInterval(kUnselectMs);
    connect(&unselect_, &QTimer::timeout, this, &MyBookmarks::stopUnselectTimer);

    // These three actions are shared by all popups and act on selected_, not on a row of their
    // own.
    dial_ = new QnvAction(this, tr("tip_dial"), qnvActionIcon("0017", 54), tr("dial"), this, SLOT(dialForSelected()));
    staple_ = new QnvAction(this, tr("tip_staple_dial"), qnvActionIcon("0019", 54), tr("staple_dial"), this,
                            SLOT(stapleDial()));
    delete_ = new QnvAction(this, tr("tip_delete"), qnvActionIcon("0034", 16), tr("delete_bookmark"), this,
                            SLOT(deleteBookmark()));

    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* row) { dialForThisBookmark(row); });
    // Keeps selected_ in step with the view, so a plain clearSelection() on a selected row also
    // sets it to null.
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> rows = selectedItems();
        selected_ = rows.isEmpty() ? nullptr : static_cast<MyBookmarkItem*>(rows.first());
    });
    // Applies just the background colour; the bookmarks are not loaded here.
    settingsChanged({"bookmarksettings"});
}

// The cast holds because addBookmarkItem() is where rows are created, and it makes nothing but
// MyBookmarkItem.
MyBookmarkItem* MyBookmarks::row(int i) const { return static_cast<MyBookmarkItem*>(topLevelItem(i)); }

QStringList MyBookmarks::storedForms() const {
    QStringList out;
    for (int i = 0; i < rowCount(); ++i) out << row(i)->storedForm();
    return out;
}

QString MyBookmarks::infoText() const { return tr("info"); }

// Does not save, so that loadBookmarks() can use it for rows that come from the settings. The
// first row widens the picture column and fits the columns anew.
MyBookmarkItem* MyBookmarks::addBookmarkItem(const QString& source, const QString& contactId, const QString& number) {
    auto* item = new MyBookmarkItem(services_, source, contactId, number);
    item->setTextAlignment(0, Qt::AlignCenter);
    item->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
    addTopLevelItem(item);
    if (pictureWidth_ < MyBookmarkItem::kPictureSize + 15) {
        pictureWidth_ = MyBookmarkItem::kPictureSize + 15;
        fitColumns(viewport()->width());
    }
    return item;
}

void MyBookmarks::addNewBookmark(const ContactObject& contact, const QString& number) {
    MyBookmarkItem* item = addBookmarkItem(contact.source, contact.id, number);
    selectRow(item);
    startUnselectTimer();
    saveBookmarks();
}

// Writes the rows in their present order, so callers change the tree first. An equal list returns
// early: saving_ would otherwise stay set with no signal to clear it, and the next change from
// outside would be swallowed.
void MyBookmarks::saveBookmarks() {
    if (!settings_) return;
    const QStringList entries = storedForms();
    // Only a write that changes the list is signalled back.
    if (entries == settings_->readList("bookmarks", "list")) return;
    // Set before the write, so that settingsChanged() takes the resulting signal as an echo and
    // does not rebuild the rows, which would lose the selection.
    saving_ = true;
    settings_->writeList("bookmarks", "list", entries);
}

void MyBookmarks::loadBookmarks() {
    const QStringList entries = settings_ ? settings_->readList("bookmarks", "list") : QStringList();
    qDebug().noquote() << QString("MyBookmarks: list: %1").arg(entries.join(", "));
    // Must come before clear(), which deletes the rows selected_ may point to.
    setItemsUnselected();
    clear();
    for (const QString& entry : entries) {
        if (entry.isEmpty()) continue;
        // "<id>$<source>&<number>", or "<id>&<number>" for the server's contacts.
        const qsizetype amp = entry.indexOf('&');
        // "17&200" gives key "17" and number "200"; having no '$', the whole key is the id. An
        // entry without '&' is all key and leaves the number empty.
        const QString key = amp < 0 ? entry : entry.left(amp);
        const QString number = amp < 0 ? QString() : entry.mid(amp + 1);
        const qsizetype dollar = key.indexOf('$');
        const QString id = dollar < 0 ? key : key.left(dollar);
        QString source = dollar < 0 ? QString() : key.mid(dollar + 1);
        // An entry without an id keeps its empty source, so it is written back as it was read.
        if (source.isEmpty() && !id.isEmpty()) source = "norvia";
        addBookmarkItem(source, id, number);
    }
    viewport()->update();
}

void MyBookmarks::settingsChanged(const QStringList& groups) {
    if (groups.contains("bookmarks")) {
        qDebug() << "MyBookmarks: loading bookmarks";
        // The flag covers one signal: it is cleared here, and the next one loads the list.
        if (saving_) saving_ = false;
        else loadBookmarks();
    }
    if (groups.contains("bookmarksettings")) {
        const QString name = settings_ ? settings_->readString("bookmarksettings", "backgroundcolor") : QString();
        QPalette p = palette();
        const QColor colour(name.isEmpty() ? QString("#ffffff") : name);
        p.setColor(QPalette::Base, colour);
        p.setColor(QPalette::Window, colour);
        setPalette(p);
        viewport()->setPalette(p);
        viewport()->setAutoFillBackground(true);
    }
}

void MyBookmarks::repaintBookmarks() {
    for (int i = 0; i < rowCount(); ++i) row(i)->myBookmarkList();
}

// From 80 pixels on, picture and text stand side by side; below that the text column shrinks to
// nothing and the picture is centred. With w = 200 and a picture column of 63 the text gets 200 -
// 63 - 2 + 3 = 138; the maximum with 0 covers a picture column wider than the view.
void MyBookmarks::fitColumns(int w) {
    if (w >= 80) {
        setColumnWidth(0, pictureWidth_);
        for (int i = 0; i < rowCount(); ++i) row(i)->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        setColumnWidth(1, std::max(0, w - columnWidth(0) - 2 + 3));
    } else {
        setColumnWidth(1, 0);
        setColumnWidth(0, w + 3);
        for (int i = 0; i < rowCount(); ++i) row(i)->setTextAlignment(0, Qt::AlignCenter);
    }
}

void MyBookmarks::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    fitColumns(viewport()->width());
}

// Draws the hint text over the empty view; with at least one row the tree's own painting is
// enough. The text starts 4 pixels in, and the 11 taken off its width leave 7 on the right.
void MyBookmarks::paintEvent(QPaintEvent* event) {
    QTreeWidget::paintEvent(event);
    if (rowCount() > 0) return;
    QPainter p(viewport());
    QTextDocument doc;
    QFont font("Helvetica", 10, QFont::Normal, true);
    doc.setDefaultFont(font);
    doc.setHtml(infoText());
    doc.setTextWidth(std::max(0, viewport()->width() - 11));
    p.translate(4, 4);
    QAbstractTextDocumentLayout::PaintContext context;
    // The document does not know the widget's palette, so the text colour is handed over here.
    context.palette.setColor(QPalette::Text, palette().color(QPalette::Text));
    doc.documentLayout()->draw(&p, context);
}

// A null row changes nothing, so a press beside the rows leaves the selection as it is.
void MyBookmarks::selectRow(QTreeWidgetItem* row) {
    if (!row) return;
    setCurrentItem(row);
    row->setSelected(true);
    selectionChanged(row);
}

void MyBookmarks::selectionChanged(QTreeWidgetItem* row) {
    if (row) row->setSelected(true);
    selected_ = static_cast<MyBookmarkItem*>(row);
}

void MyBookmarks::setItemsUnselected() {
    clearSelection();
    selected_ = nullptr;
}

// Starting a running timer begins its interval again, so continued hovering keeps the row
// selected.
void MyBookmarks::startUnselectTimer() { unselect_.start(); }

void MyBookmarks::stopUnselectTimer() {
    unselect_.stop();
    clearSelection();
}

// With no button held, the row under the mouse is selected and marked as hovered. With one held,
// the move may become a drag: at a start distance of 10, a move by (6, 5) counts 11 and starts it.
// The base class is not called, so its own drag selection stays out.
void MyBookmarks::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (event->buttons() == Qt::NoButton) {
        if (QTreeWidgetItem* r = itemAt(pos)) {
            selectRow(r);
            hover_ = true;
            startUnselectTimer();
        }
        return;
    }
    if (pressed_ && selected_ && (pos - pressPos_).manhattanLength() > QApplication::startDragDistance()) {
        // Cleared first, because the drag usually takes over the mouse and the release may not
        // arrive here.
        pressed_ = false;
        startDrag();
    }
}

void MyBookmarks::leaveEvent(QEvent* event) {
    QTreeWidget::leaveEvent(event);
    // Clears a selection made by hovering; a press resets hover_, so a pressed row stays selected
    // until the timer ends.
    if (hover_) {
        hover_ = false;
        setItemsUnselected();
    }
}

void MyBookmarks::mousePressEvent(QMouseEvent* event) {
    hover_ = false;
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* r = itemAt(pos);
    selectRow(r);
    if (event->button() == Qt::RightButton) {
        selectRow(r);
        // Returns before the base class sees the press, so a right button does not lead to the
        // click that dials.
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    pressPos_ = pos;
    if (r) {
        QTreeWidget::mousePressEvent(event);
        startUnselectTimer();
    }
}

void MyBookmarks::mouseReleaseEvent(QMouseEvent* event) {
    pressed_ = false;
    QTreeWidget::mouseReleaseEvent(event);
}

void MyBookmarks::contextMenuEvent(QContextMenuEvent* event) { showPopup(itemAt(event->pos()), event->globalPos()); }

void MyBookmarks::dialForThisBookmark(QTreeWidgetItem* row) {
    if (!row) return;
    selected_ = static_cast<MyBookmarkItem*>(row);
    dialForSelected();
}

// Clicks that follow within kBounceMs are dropped, so a double click dials once. The number "-1"
// stands for the contact's first one.
void MyBookmarks::dialForSelected() {
    if (!selected_ || bouncer_.isActive()) return;
    // A copy, so the number added below does not end up in the row's contact.
    ContactObject contact = selected_->contact();
    const QString number = selected_->originNumber();
    int index = number == "-1" ? 0 : selected_->originIndex();
    if (index < 0 && !number.isEmpty() && number != "?") {
        // A contact the lookups do not know: its number is dialled as stored.
        contact.addCommunication(number, false, "fon", "business", QString(), 0, 0);
        index = static_cast<int>(contact.communications.size()) - 1;
    }
    emit dial(contact, index);
    bouncer_.start(kBounceMs);
}

void MyBookmarks::stapleDial() {
    // The -2 takes the place of a number's index and marks this kind of dialling for the receiver.
    if (selected_) emit dial(selected_->contact(), -2);
}

void MyBookmarks::dialSingleNumber(int id) {
    // Undoes the offset showPopup() adds: the entry for number 2 passes kCommId + 2 and 2 is
    // emitted.
    if (selected_ && id >= 0) emit dial(selected_->contact(), id - kCommId);
}

void MyBookmarks::showPopup(QTreeWidgetItem* r, const QPoint& globalPos) {
    if (!r) return;
    // The menu's actions work on selected_, so the timer must not clear it while the menu is open;
    // it is started again when the menu hides.
    unselect_.stop();
    selectRow(r);
    auto* item = static_cast<MyBookmarkItem*>(r);
    const ContactObject& c = item->contact();
    const int origin = item->originIndex();
    if (popup_) popup_->close();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    popup_ = menu;
    dial_->setText(c.storedNumber(item->originNumber()) + '\t' +
                   (origin >= 0 ? c.getComm(origin).displayText() : QString()));
    dial_->setIconSet(origin >= 0 ? QIcon(c.getComm(origin).icon(54)) : QIcon());
    dial_->addTo(menu);
    staple_->setEnabled(c.hasPowerDial());
    staple_->addTo(menu);
    bool first = true;
    for (int i = 0; i < c.communications.size(); ++i) {
        const ContactObject::Communication& comm = c.getComm(i);
        // The bookmarked number is left out because the dial action above already offers it.
        if (!(comm.isTelephone() || comm.type == "email") || i == origin) continue;
        if (first) menu->addSeparator();
        first = false;
        QAction* a = menu->addAction(QIcon(comm.icon(54)), comm.number + '\t' + comm.displayText());
        connect(a, &QAction::triggered, this, [this, i] { dialSingleNumber(kCommId + i); });
    }
    menu->addSeparator();
    delete_->addTo(menu);
    connect(menu, &QMenu::aboutToHide, this, &MyBookmarks::startUnselectTimer);
    // Returns at once, unlike exec(), so the chosen action runs later from the event loop.
    menu->popup(globalPos);
}

void MyBookmarks::deleteBookmark() {
    if (!selected_) return;
    MyBookmarkItem* r = selected_;
    // Cleared before the delete, so nothing reached from it finds a pointer to the dead row.
    // Deleting the item also takes it out of the tree, which must happen before the save reads the
    // rows.
    selected_ = nullptr;
    delete r;
    saveBookmarks();
    viewport()->update();
}

// Needs a selected row, which mouseMoveEvent() checks. A drop on this same list moves selected_;
// the 0 passed here just has to differ from -1 for dropAt() to go on.
void MyBookmarks::startDrag() {
    auto* drag = new QDrag(this);
    drag->setMimeData(new ContactDrag(selected_->contact(), 0));
    QPixmap pic = selected_->contact().image.pixmap(32);
    if (pic.isNull()) pic = qnvIcon("0026", 32);
    drag->setPixmap(pic);
    drag->exec(Qt::CopyAction);
}

// Enter and move are both answered here, because the base view would judge the data by its own
// model's formats.
void MyBookmarks::dragEnterEvent(QDragEnterEvent* event) {
    if (ContactDrag::canDecode(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void MyBookmarks::dragMoveEvent(QDragMoveEvent* event) {
    if (ContactDrag::canDecode(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void MyBookmarks::dropEvent(QDropEvent* event) {
    if (dropAt(event->position().toPoint(), event->mimeData(), event->source() == this)) event->acceptProposedAction();
    else event->ignore();
}

// Returns true when the drop was handled. An index still at -1 after decoding means no number was
// chosen; from another source it must also lie within the contact's numbers, so 2 is refused for a
// contact with two.
bool MyBookmarks::dropAt(const QPoint& pos, const QMimeData* data, bool own) {
    pressed_ = false;
    ContactObject contact(1, "norvia");
    int index = -1;
    ContactDrag::decode(data, contact, index);
    if (index == -1 || (!own && index >= contact.communications.size())) {
        // A contact without a chosen number: nothing to bookmark. Shown
        // without a nested event loop inside the drop.
        auto* box =
            new QMessageBox(QMessageBox::Information, "Norvia-Client", tr("info_drag_number"), QMessageBox::Ok, this);
        box->setObjectName("dragNumberInfo");
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
        return false;
    }
    if (own) {
        moveBookmark(pos);
        return true;
    }
    const ContactObject::Communication& comm = contact.getComm(index);
    // The realnumber is preferred for the bookmark, with the plain number used where it is empty.
    addNewBookmark(contact, comm.realnumber.isEmpty() ? comm.number : comm.realnumber);
    return true;
}

void MyBookmarks::moveBookmark(const QPoint& drop) {
    if (!selected_) return;
    // Kept locally, because taking the row out of the tree can change the selection and with it
    // selected_.
    MyBookmarkItem* moving = selected_;
    QTreeWidgetItem* target = itemAt(drop);
    if (target != moving) {
        const bool up = drop.y() < pressPos_.y();
        takeTopLevelItem(indexOfTopLevelItem(moving));
        if (!target) {
            addTopLevelItem(moving);
        } else {
            // The target's place is read after the removal. With rows A, B, C, dragging A down
            // onto C finds C at 1 and inserts at 2, giving B, C, A; dragging C up onto A inserts
            // at 0, giving C, A, B. A drop beside the rows appends.
            const int at = indexOfTopLevelItem(target);
            insertTopLevelItem(up ? at : at + 1, moving);
        }
        selectRow(moving);
        saveBookmarks();
    }
    startUnselectTimer();
}
