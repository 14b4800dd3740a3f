/*
 * Builds preference pages that load their values from the settings, hold edits in widgets and
 * members, and write them back only in apply. In the extension list the rows themselves are the
 * state: fill creates them from the stored list and the known extensions, ticking and dragging
 * change them, and storedForm reads them back from top to bottom. A cache signal runs update,
 * which merges new server data into the rows. The look page keeps colours, font, sizes and three
 * tile flags as members; the flags are packed into one mode number on saving and unpacked in the
 * constructor.
 */
#include "client/status/status_prefs.h"

#include "client/baselib/object_cache.h"
#include "client/baselib/scaled_pixmap.h"
#include "client/link/ext_infos.h"
#include "client/status/status_settings.h"

#include <QCoreApplication>
#include <QApplication>
#include <QColorDialog>
#include <QDebug>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {
// The value under this role identifies a row: an extension number, or "*" for a row break. Code
// compares it instead of the visible text, which changes with the display name.
constexpr int kValueRole = Qt::UserRole;
QString valueOf(const QTreeWidgetItem* i) { return i->data(0, kValueRole).toString(); }
}  // namespace

MyExtListView::MyExtListView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setSortingEnabled(false);
    setRootIsDecorated(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { selectionChanged(item); });
}

void MyExtListView::mousePressEvent(QMouseEvent* event) {
    pressedRow_ = itemAt(event->position().toPoint());
    // The press position serves three later steps: the drag threshold, finding the row to drag,
    // and choosing above or below in dropEvent.
    pressPos_ = event->position().toPoint();
    pressed_ = true;
    QTreeWidget::mousePressEvent(event);
}

void MyExtListView::mouseReleaseEvent(QMouseEvent* event) {
    pressed_ = false;
    QTreeWidget::mouseReleaseEvent(event);
}

void MyExtListView::mouseMoveEvent(QMouseEvent* event) {
    // The distance must exceed the platform threshold: with a threshold of 10, a move of 6 right
    // and 4 down gives 10 and starts nothing. Moves are not passed to QTreeWidget, so its own drag
    // handling stays out of the way.
    if (!pressed_ || (event->position().toPoint() - pressPos_).manhattanLength() <= QApplication::startDragDistance())
        return;
    // Cleared before exec, which runs its own event loop and swallows the mouse release; otherwise
    // a later move could start a second drag.
    pressed_ = false;
    // Looks up the row at the press point, not at the pointer, which may already be over a
    // neighbour. A press on empty space yields null and no drag.
    QTreeWidgetItem* row = itemAt(pressPos_);
    if (!row) return;
    draggedRow_ = row;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setText(valueOf(row));
    drag->setMimeData(data);
    // The result is ignored because dropEvent relocates the row itself through draggedRow_; the
    // text is only the payload for a receiver. The drag owns the mime data.
    drag->exec(Qt::MoveAction);
}

void MyExtListView::dragEnterEvent(QDragEnterEvent* event) {
    overRow_ = itemAt(event->position().toPoint());
    event->acceptProposedAction();
}

void MyExtListView::dragMoveEvent(QDragMoveEvent* event) {
    // Making the row under the pointer current shows where the drop will land. It also fires
    // currentItemChanged, so a page listening to the list follows along during the drag.
    if (QTreeWidgetItem* row = itemAt(event->position().toPoint())) setCurrentItem(row);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void MyExtListView::dropEvent(QDropEvent* event) {
    const int dropY = event->position().toPoint().y();
    qDebug() << QString("Item Pos %1 %2").arg(pressPos_.y()).arg(dropY);
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    // A drop below the last row has no target, so nothing moves.
    if (!target) return;
    // A drag that did not start in this list leaves draggedRow_ null and moves no row.
    if (event->dropAction() == Qt::MoveAction && draggedRow_) moveRow(draggedRow_, target, pressPos_.y(), dropY);
    event->accept();
    draggedRow_ = nullptr;
}

void MyExtListView::moveRow(QTreeWidgetItem* dragged, QTreeWidgetItem* target, int pressY, int dropY) {
    if (!dragged || !target || dragged == target || pressY == dropY) return;
    QTreeWidgetItem* row = takeTopLevelItem(indexOfTopLevelItem(dragged));
    // The target index is read after the dragged row is taken out, since removal shifts the rows
    // below it. With A B C D, dragging A onto C leaves B C D, so t is 1 and A goes in at 2: B C A
    // D. Dragging D onto B gives t = 1 and A D B C.
    const int t = indexOfTopLevelItem(target);
    insertTopLevelItem(dropY < pressY ? t : t + 1, row);
    setCurrentItem(row);
}

void MyExtListView::setOneUp(QTreeWidgetItem* item) {
    const int i = indexOfTopLevelItem(item);
    // Covers the first row as well as an item that is not in the list, whose index is -1.
    if (i <= 0) return;
    insertTopLevelItem(i - 1, takeTopLevelItem(i));
    // Scrolls to the row above the new place, so the user still sees what comes next: an item
    // moved from 3 to 2 brings row 1 into view.
    scrollToItem(topLevelItem(std::max(0, i - 2)));
    // Taking the item out hands the current row to another one, so it has to be set again.
    setCurrentItem(item);
}

void MyExtListView::setOneDown(QTreeWidgetItem* item) {
    const int i = indexOfTopLevelItem(item);
    if (i < 0 || i + 1 >= topLevelItemCount()) return;
    // After the take, the former next row sits at i, so i + 1 lands just behind it: moving A down
    // in A B C gives B A C.
    insertTopLevelItem(i + 1, takeTopLevelItem(i));
    scrollToItem(topLevelItem(std::min(topLevelItemCount() - 1, i + 2)));
    setCurrentItem(item);
}

ExtensionSelect::ExtensionSelect(QWidget* parent, const ClientServices& services, const QString& group,
                                 const QString& key, const QString& label, bool restrict, int typeMask)
    : QnvPrefsPage(parent),
      services_(services),
      group_(group),
      key_(key),
      mask_(typeMask),
      restrict_(restrict),
      list_(new MyExtListView(this)),
      column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(5, 5, 5, 5);
    list_->setHeaderLabels({label});
    column_->addWidget(list_);
    auto* row = new QHBoxLayout;
    auto* all = new QPushButton(tr("select_all"), this);
    auto* none = new QPushButton(tr("select_none"), this);
    row->addWidget(all);
    row->addWidget(none);
    column_->addLayout(row);
    connect(all, &QPushButton::clicked, this, &ExtensionSelect::selectAll);
    connect(none, &QPushButton::clicked, this, &ExtensionSelect::selectNone);
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { setCurrentItem(item); });
    // The rows are filled here once; without a cache no later signal refreshes them.
    fill(status_settings::list(services_.settings, group.toLatin1(), key.toLatin1()));
    if (services_.cache) connect(services_.cache, &QnvObjectCache::update, this, &ExtensionSelect::update);
}

bool ExtensionSelect::offered(const ExtInfo& e, bool typed) const {
    // A restricted page needs a session as well as the permission, so without a session it offers
    // no extension at all.
    if (restrict_ && !(services_.session && services_.mayUseExtension(e.number))) return false;
    // The type check is skipped for entries the user stored earlier. Otherwise type 0 passes, and
    // any other type needs one bit in common with the mask: with 0x82209F, type 0x10 passes and
    // 0x20 does not.
    return !typed || e.type == 0 || (e.type & mask_) != 0;
}

void ExtensionSelect::refresh(QTreeWidgetItem* row, const ExtInfo& e) {
    // Touches only text and icon, so update can call it on existing rows without losing a tick or
    // the value.
    row->setText(0, e.displayName(true));
    row->setIcon(0, QIcon(e.picture.pixmap(16)));
}

QTreeWidgetItem* ExtensionSelect::extensionRow(const ExtInfo& e, bool checked) {
    // Passing the list as parent appends the row at the end, so the order of calls is the order of
    // rows.
    auto* row = new QTreeWidgetItem(list_);
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled |
                  Qt::ItemIsDropEnabled);
    row->setData(0, kValueRole, e.number);
    row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    refresh(row, e);
    return row;
}

QTreeWidgetItem* ExtensionSelect::markerRow() {
    // Created without a parent: the caller chooses the position, and the list takes ownership on
    // insertion. With no check state set, the row shows no check box.
    auto* row = new QTreeWidgetItem;
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    row->setText(0, kMarkerText);
    row->setData(0, kValueRole, "*");
    return row;
}

// Stored entries come first in their saved order, then the remaining offered extensions, unticked.
// With "12", "*", "10" stored and 10, 11, 12 known, the rows are 12 ticked, a marker, 10 ticked,
// 11 unticked. A stored number with no known or permitted extension gets no row.
void ExtensionSelect::fill(const QStringList& stored) {
    list_->clear();
    const QList<ExtInfo> infos = services_.extensionList();
    for (const QString& entry : stored) {
        if (entry == "*") {
            list_->addTopLevelItem(markerRow());
            continue;
        }
        for (const ExtInfo& e : infos)
            if (e.number == entry && offered(e, false)) extensionRow(e, true);
    }
    for (const ExtInfo& e : infos)
        if (offered(e, true) && !stored.contains(e.number)) extensionRow(e, false);
}

void ExtensionSelect::update() {
    // Names and pictures follow the server; the user's ticks and order stay.
    const QList<ExtInfo> infos = services_.extensionList();
    bool anyExtension = false;
    // Markers do not count: a list that holds only row breaks was built before the extensions
    // arrived and must be filled again from the settings.
    for (int i = 0; i < list_->topLevelItemCount(); ++i) anyExtension |= valueOf(list_->topLevelItem(i)) != "*";
    if (!anyExtension) {
        fill(status_settings::list(services_.settings, group_.toLatin1(), key_.toLatin1()));  // nothing known before
        return;
    }
    QStringList shown;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list_->topLevelItem(i);
        const QString v = valueOf(row);
        shown << v;
        for (const ExtInfo& e : infos)
            if (e.number == v) refresh(row, e);
    }
    // Newly known extensions go to the end, unticked. Rows whose extension is no longer reported
    // stay in place.
    for (const ExtInfo& e : infos)
        if (offered(e, true) && !shown.contains(e.number)) extensionRow(e, false);
}

QStringList ExtensionSelect::storedForm() const {
    QStringList out;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = list_->topLevelItem(i);
        const QString v = valueOf(row);
        // Markers have no check state, so they are taken by value. Rows 12 ticked, marker, 11
        // unticked, 10 ticked give "12", "*", "10", where rows() gives "12+", "*", "11", "10+".
        if (v == "*" || row->checkState(0) == Qt::Checked) out << v;
    }
    return out;
}

QStringList ExtensionSelect::rows() const {
    QStringList out;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = list_->topLevelItem(i);
        const QString v = valueOf(row);
        out << (v != "*" && row->checkState(0) == Qt::Checked ? v + "+" : v);
    }
    return out;
}

void ExtensionSelect::apply() {
    if (services_.settings) services_.settings->writeList(group_, key_, storedForm());
}

void ExtensionSelect::selectAll() {
    // Markers are skipped because setting a check state would give them a check box; selectNone
    // does the same.
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (valueOf(list_->topLevelItem(i)) != "*") list_->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void ExtensionSelect::selectNone() {
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (valueOf(list_->topLevelItem(i)) != "*") list_->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

void ExtensionSelect::setCurrentItem(QTreeWidgetItem* item) {
    // The list reports null when no row is current; the last marker state is then kept.
    if (!item) return;
    marker_ = valueOf(item) == "*";
    emit wrapChanged(marker_);
}

// One button has two jobs: it deletes the current row if that is a marker, and otherwise inserts a
// marker above the current row.
void ExtensionSelect::insertLineWrap() {
    QTreeWidgetItem* current = list_->currentItem();
    if (current && marker_) {
        // Deleting the item also removes it from the tree, and the list may choose a new current
        // row.
        delete current;
        QTreeWidgetItem* now = list_->currentItem();
        // Recomputed here because setCurrentItem ignores null, so deleting the last row would
        // otherwise leave the marker state set.
        marker_ = now && valueOf(now) == "*";
        emit wrapChanged(marker_);
        return;
    }
    const int i = current ? list_->indexOfTopLevelItem(current) : -1;
    // With the current row at 2, the marker becomes row 2 and the extension moves to 3. With no
    // current row it goes to the top.
    list_->insertTopLevelItem(i > 0 ? i : 0, markerRow());
}

// Looks the text up in the ClientWidget context, where tr() would use this class's own.
QString StatusSelect::title() const { return QCoreApplication::translate("ClientWidget", "tab_status"); }

StatusSelect::StatusSelect(QWidget* parent, const ClientServices& services, const QString& group, const QString& key,
                           const QString& label, bool restrict)
    : ExtensionSelect(parent, services, group, key, label, restrict, kTypeMask), wrap_(new QPushButton(this)) {
    column()->addWidget(wrap_);
    // Matches the initial marker state, since wrapChanged is connected only afterwards.
    setTextOnWrapButton(false);
    connect(wrap_, &QPushButton::clicked, this, &ExtensionSelect::insertLineWrap);
    connect(this, &ExtensionSelect::wrapChanged, this, &StatusSelect::setTextOnWrapButton);
}

void StatusSelect::setTextOnWrapButton(bool marker) {
    wrap_->setText(marker ? tr("delete_breakpoint") : tr("insert_breakpoint"));
}

namespace {

// One row of the colour grid: settings key, default, button text for tr, and the slot the button
// calls. The slot is a string resolved at run time, so renaming a slot in StatusPrefs breaks its
// button without a compile error.
struct ColourKey {
    const char* key;
    const char* def;
    const char* button;
    const char* slot;
};
const ColourKey kColours[] = {
    {"extcolor", "#e6e1fa", "ext_color", SLOT(extensionColor())},
    {"busyextcolor", "#ff0000", "busy_ext_color", SLOT(busyExtensionColor())},
    {"alertedextcolor", "#f4f632", "alerted_ext_color", SLOT(alertedExtensionColor())},
    {"holdextcolor", "#ffbdbd", "hold_ext_color", SLOT(holdExtensionColor())},
    {"conferenceextcolor", "#5d70ff", "conference_ext_color", SLOT(conferenceExtensionColor())},
    {"backcolor", "#ffffff", "status_back", SLOT(backgroundColor())},
    {"textcolor", "#000000", "text_color", SLOT(textColor())},
};

void paintSample(QLabel* l, const QColor& c) {
    // A label does not fill its background by default, so the palette colour would stay invisible
    // without this.
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, c);
    l->setPalette(p);
}

}  // namespace

int StatusPrefs::tileMode(bool number, bool name, bool picture) {
    // The eight values are distinct and cover 0 to 7, which lets the constructor turn a stored
    // mode back into flags. Number and picture without the name give 1, all three give 0, none
    // gives 3.
    static const int modes[2][2][2] = {
        // [number][name][picture]
        {{3, 2}, {4, 6}},
        {{7, 1}, {5, 0}},
    };
    return modes[number][name][picture];
}

int StatusPrefs::tileMode() const { return tileMode(number_, name_, pix_); }

QString StatusPrefs::title() const { return QCoreApplication::translate("ClientWidget", "tab_appear"); }

StatusPrefs::StatusPrefs(QWidget* parent, const ClientServices& services) : QnvPrefsPage(parent), services_(services) {
    pixSize_ = status_settings::number(services_.settings, "statussettings", "pixsize", 20);
    // A stored 0 is treated like a missing value here and for the column count below.
    if (pixSize_ == 0) pixSize_ = 20;
    columns_ = status_settings::number(services_.settings, "statussettings", "colcount", 5);
    if (columns_ == 0) columns_ = 5;
    for (const ColourKey& c : kColours)
        colours_[c.key] = status_settings::colour(services_.settings, "statussettings", c.key, c.def);
    // The bookmark colour lives in another settings group, so it is handled apart from the table,
    // here and in apply.
    colours_["bookmark"] =
        status_settings::colour(services_.settings, "bookmarksettings", "backgroundcolor", "#ffffff");
    font_ = QApplication::font();
    const QString stored = status_settings::text(services_.settings, "statussettings", "font");
    if (!stored.isEmpty()) font_.fromString(stored);
    const int mode = status_settings::number(services_.settings, "statussettings", "namenumberpix", 0);
    // Inverts tileMode by trying all eight combinations. A stored 4 matches only the name flag; a
    // number outside 0 to 7 matches none and leaves the three flags at their default, true.
    for (bool n : {false, true})
        for (bool m : {false, true})
            for (bool p : {false, true})
                if (tileMode(n, m, p) == mode) {
                    number_ = n;
                    name_ = m;
                    pix_ = p;
                }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(5, 5, 5, 5);
    auto* status = new QGroupBox(tr("group_status"), this);
    auto* grid = new QGridLayout(status);
    int row = 0;
    for (const ColourKey& c : kColours) {
        auto* b = new QPushButton(tr(c.button), status);
        auto* s = new QLabel(status);
        s->setMinimumWidth(40);
        paintSample(s, colours_[c.key]);
        samples_[c.key] = s;
        // The string form of connect is needed because the slot comes from the table as text.
        connect(b, SIGNAL(clicked()), this, c.slot);
        grid->addWidget(b, row, 0);
        grid->addWidget(s, row++, 1);
    }
    auto* fontButton = new QPushButton(tr("text_style"), status);
    fontLabel_ = new QLabel(font_.family(), status);
    connect(fontButton, &QPushButton::clicked, this, &StatusPrefs::extensionFont);
    grid->addWidget(fontButton, row, 0);
    grid->addWidget(fontLabel_, row++, 1);
    auto* view = new QLabel(tr("view_options"), status);
    view->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* boxes = new QHBoxLayout;
    const std::pair<const char*, bool> defs[] = {{"number", number_}, {"name", name_}, {"pixmap", pix_}};
    for (const auto& [key, on] : defs) {
        auto* b = new QCheckBox(tr(key), status);
        // Set before toggled is connected, so building the page does not call the slots; the flags
        // already hold these values. The spin box below follows the same order.
        b->setChecked(on);
        boxes_[key] = b;
        boxes->addWidget(b);
    }
    connect(boxes_["number"], &QCheckBox::toggled, this, &StatusPrefs::numberToggled);
    connect(boxes_["name"], &QCheckBox::toggled, this, &StatusPrefs::nameToggled);
    connect(boxes_["pixmap"], &QCheckBox::toggled, this, &StatusPrefs::pixToggled);
    grid->addWidget(view, row, 0);
    grid->addLayout(boxes, row++, 1);
    grid->addWidget(new QLabel(tr("pixmap_size"), status), row, 0);
    spin_ = new QSpinBox(status);
    spin_->setRange(20, 100);
    spin_->setSingleStep(1);
    spin_->setSuffix(tr(" Pixel"));
    spin_->setValue(pixSize_);
    connect(spin_, &QSpinBox::valueChanged, this, &StatusPrefs::setCurrent);
    grid->addWidget(spin_, row++, 1);
    column->addWidget(status);

    auto* bookmarks = new QGroupBox(tr("group_bookmarks"), this);
    auto* bg = new QGridLayout(bookmarks);
    auto* bb = new QPushButton(tr("bookmark_back_color"), bookmarks);
    auto* bs = new QLabel(bookmarks);
    bs->setMinimumWidth(40);
    paintSample(bs, colours_["bookmark"]);
    samples_["bookmark"] = bs;
    connect(bb, &QPushButton::clicked, this, &StatusPrefs::bookmarkBackColor);
    bg->addWidget(bb, 0, 0);
    bg->addWidget(bs, 0, 1);
    column->addWidget(bookmarks);
    column->addStretch(1);
}

void StatusPrefs::setColour(const QString& key, const QColor& c) {
    // A cancelled colour dialog returns an invalid colour, which leaves the old one in place.
    if (!c.isValid()) return;
    colours_[key] = c;
    // A key without a sample still stores its colour; only the repainting is skipped.
    if (QLabel* s = samples_.value(key)) paintSample(s, c);
}

void StatusPrefs::pick(const QString& key) { setColour(key, QColorDialog::getColor(colours_.value(key), this)); }

void StatusPrefs::extensionFont() {
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, font_, this);
    // On cancel the old font and its label stay as they are.
    if (!ok) return;
    font_ = f;
    fontLabel_->setText(f.family());
}

void StatusPrefs::apply() {
    QnvSettingsManager* s = services_.settings;
    if (!s) return;
    const int mode = tileMode();
    // All writes sit between beginChange and endChange, so an early return added in between would
    // leave the change open.
    s->beginChange();
    s->writeInt("statussettings", "pixsize", pixSize_);
    // No widget on this page edits the column count; unless setColumns is called, the loaded value
    // is written back.
    s->writeInt("statussettings", "colcount", columns_);
    // These keys must match kColours, or a colour shown on the page would not be saved. Colours
    // are written as #rrggbb, the form the defaults use.
    for (const char* key : {"extcolor", "busyextcolor", "alertedextcolor", "holdextcolor", "conferenceextcolor",
                            "backcolor", "textcolor"})
        s->writeString("statussettings", key, colours_[key].name());
    s->writeInt("statussettings", "namenumberpix", mode);
    s->writeString("statussettings", "textweight", "Normal");
    s->writeString("statussettings", "font", font_.toString());
    s->writeString("bookmarksettings", "backgroundcolor", colours_["bookmark"].name());
    s->endChange();
}
