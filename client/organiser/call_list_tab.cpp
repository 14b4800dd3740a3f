/*
 * Shows the calls handed over by the call manager as a sortable table and turns the selected ones
 * into signals, clipboard text or deletions. Calls enter the model through add(), which fills a
 * row from the call itself; an external call gets its contact, name and picture only when the view
 * first paints it, and again on each cache update. The tab keeps the current row in a persistent
 * index and the number of selected rows beside it, and the actions are enabled from both. The
 * filter boxes hide nothing here: they write settings, and the missed-calls box asks the manager
 * to reload.
 */
#include "client/organiser/call_list_tab.h"

#include "client/baselib/action.h"
#include "client/baselib/object_cache.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/contacts/contact_infos.h"
#include "client/contacts/contact_popup.h"
#include "client/link/global_objects.h"
#include "client/link/nvsock_cfg.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace {

QIcon icon54(const QString& name) { return qnvActionIcon(name, 54); }

// Gives 0 without settings, and also when the stored text is not a number, since toInt() then
// returns 0.
int ownExtension(const QnvSettingsManager* settings) {
    return settings ? settings->readString("preferences", "client").toInt() : 0;
}

QString tabText(const char* key) { return QCoreApplication::translate("CallListTab", key); }

// The entries of the four filter boxes: text key and icon (none: "").
struct FilterEntry {
    const char* key;
    const char* icon;
};
// An entry's position is the value kept in the settings, so "unreached" is stored as 2. Reordering
// or inserting entries changes the meaning of values already saved; the outer order must match
// kFilterKeys and the order in which the tab connects its boxes.
const QList<QList<FilterEntry>>& filterEntries() {
    static const QList<QList<FilterEntry>> entries = {
        {{"all_in_out", "0049"}, {"incoming", "0048"}, {"outgoing", "0047"}},
        {{"all_reached_unreached", "0046"}, {"reached", "0045"}, {"unreached", "0044"}},
        {{"all_times", ""},
         {"last_one_hour", ""},
         {"last_two_hours", ""},
         {"today", ""},
         {"last_one_day", ""},
         {"last_two_days", ""}},
        {{"all_extern_intern", ""}, {"internal", ""}, {"external", ""}},
    };
    return entries;
}
const char* const kFilterKeys[4] = {"showcalls", "reached", "calltime", "inext"};

// The list tells its model while it paints.
class CallListView : public QTreeView {
public:
    CallListView(CallListModel* model, QWidget* parent) : QTreeView(parent), model_(model) {}
    // What the texts of the rows in view need.
    using QTreeView::sizeHintForColumn;

protected:
    void paintEvent(QPaintEvent* event) override {
        // The base class asks for the data of the rows it draws inside this call, so the flag
        // covers the drawing and not the measuring done by sizeHintForColumn().
        model_->setPainting(true);
        QTreeView::paintEvent(event);
        model_->setPainting(false);
    }

private:
    CallListModel* model_;
};

}  // namespace

// ---------------------------------------------------------------- model

void CallListItemCO::update() {
    // The row is searched by entry id each time, because sorting and removing shift the row
    // numbers while this object lives.
    const int row = model_->rowOfEntry(entryId_);
    if (row >= 0) model_->refresh(row);
}

CallListModel::CallListModel(const ClientServices& services, QObject* parent)
    : QAbstractTableModel(parent), services_(services) {}
CallListModel::~CallListModel() = default;

int CallListModel::rowCount(const QModelIndex& parent) const {
    // A table has no nested rows, so a valid parent must report none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int CallListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Columns; }

QVariant CallListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The order follows the Column enum; the null entry is the picture column, which has no title.
    static const char* const titles[Columns] = {"number", nullptr, "name", "time", "line", "winner", "duration"};
    return titles[section] ? tabText(titles[section]) : QString();
}

QVariant CallListModel::data(const QModelIndex& index, int role) const {
    // item() returns null for a row out of range, which includes the -1 of an invalid index.
    CallListItem* it = item(index.row());
    if (!it || !index.isValid()) return {};
    if (role == Qt::DisplayRole || role == Qt::DecorationRole) {
        // First painted: the row finds its contact and follows the cache.
        if (painting_ && !it->painted && it->call.internal == 0 && !inData_) {
            // Set before the lookup, so a row takes this path once. Internal calls never take it,
            // as fill() has already found their contact.
            it->painted = true;
            ++lookups_;
            // The companion is connected before the lookup, so an update the cache reports from
            // here on reaches the row. The item owns it, so the connection ends with the row.
            it->co = std::make_unique<CallListItemCO>(const_cast<CallListModel*>(this), it->entry_id);
            if (services_.cache)
                connect(services_.cache, &QnvObjectCache::update, it->co.get(), &CallListItemCO::update);
            // While this is set, a data() call that arrives during the lookup cannot start the
            // lookup of another row.
            inData_ = true;
            // Uses refreshItem() rather than refresh(): the new texts are returned just below,
            // with no dataChanged signal in the middle of a paint.
            refreshItem(*it);
            inData_ = false;
        }
    }
    switch (role) {
    case Qt::DisplayRole: return it->texts[index.column()];
    case Qt::DecorationRole:
        if (index.column() == Number && !it->stateIcon.isNull()) return it->stateIcon;
        if (index.column() == Picture && !it->picture.isNull()) return it->picture;
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == Picture) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default: return {};
    }
}

// Writes what the call alone can tell. The name of an external call stays empty until
// refreshItem() runs.
void CallListModel::fill(CallListItem& it) const {
    const CallObject& c = it.call;
    it.entry_id = c.entry_id;
    it.number = c.number;
    it.line = c.internal ? tabText("internal") : c.line;
    const int own = ownExtension(services_.settings);
    // For an incoming call the state decides first; only with state 1 does it matter whether the
    // winner is the own extension. An outgoing call is told apart by its state alone.
    const char* icon = c.incoming ? (c.state != 1      ? "0042"
                                     : c.winner == own ? "0043"
                                                       : "0067")
                                  : (c.state == 1 ? "0041" : "0040");
    it.stateIcon = qnvIcon(icon, 24);
    it.texts[Number] = it.number;
    // Internal calls are resolved at once, because data() starts no lookup for them.
    if (c.internal) {
        it.call.contact = services_.contactForNumber(it.number, true);
        it.picture = services_.extensionPixmap(it.number, 24);
        it.texts[Name] = services_.extensionName(it.number);
    }
    it.texts[Time] = services_.dateText(c.time);
    it.texts[Line] = it.line;
    it.texts[Winner] = winnerText(c);
    // A duration of 0 leaves the column empty. Otherwise the seconds are split up: 3725 gives 3725
    // / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, shown as 01:02:05.
    if (c.duration != 0)
        it.texts[Duration] =
            QString::asprintf("%02i:%02i:%02i", c.duration / 3600, c.duration / 60 % 60, c.duration % 60);
}

QString CallListModel::winnerText(const CallObject& c) const {
    // Who took the call, the own extension too (its icon tells the two apart).
    return c.incoming && c.winner != -1 ? services_.extensionName(QString::number(c.winner)) : QString();
}

// Looks the contact up again and rewrites the texts that depend on it, without telling the view;
// refresh() adds the signal.
void CallListModel::refreshItem(CallListItem& it) const {
    // The extensions' names may have come since the row was made.
    it.texts[Winner] = winnerText(it.call);
    it.call.contact = services_.contactForNumber(it.number, it.call.internal != 0);
    const ContactObject& k = it.call.contact;
    // Only the shown text changes to the contact's stored form. it.number stays as the call gave
    // it, because it is the key of the next lookup.
    it.texts[Number] = k.storedNumber(it.number);
    // A caller nobody knows has the number for a name: the column stays
    // empty rather than repeat it.
    const QString name = GlobalObjects::joinName(k.name, k.firstname, k.company, true).trimmed();
    // Compared with both forms, since the name may repeat the number as called or as stored.
    it.texts[Name] = name == it.number || name == it.texts[Number] ? QString() : name;
    it.picture = k.image.pixmap(24);
    const bool lineNames = services_.settings && services_.settings->readInt("preferences", "linenname", 0);
    it.texts[Line] = lineNames && services_.cfg && it.call.internal == 0 ? services_.cfg->lineName(it.line) : it.line;
    // A line without a configured name falls back to the line text of the call.
    if (it.texts[Line].isEmpty()) it.texts[Line] = it.line;
}

// A row that is gone is ignored. The row keeps its place even when the text it was sorted by has
// changed; the next sort() moves it.
void CallListModel::refresh(int row) {
    CallListItem* it = item(row);
    if (!it) return;
    refreshItem(*it);
    emit dataChanged(index(row, 0), index(row, Columns - 1));
}

// Returns -1 when no row has the id, for instance after the call was deleted.
int CallListModel::rowOfEntry(int entryId) const {
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i)
        if (rows_[i]->entry_id == entryId) return i;
    return -1;
}

// Keys are compared as text. The ISO form starts with the year, so its text order is the order in
// time, which the displayed date text need not give. Durations work as text because their parts
// are padded with zeros.
QString CallListModel::sortKey(const CallListItem& it, int column) const {
    switch (column) {
    case Time: return it.call.time.toString(Qt::ISODate);
    case Picture:
    case Name:
        // The name, then the number: rows of one contact stay together.
        return it.texts[Name] + ' ' + it.number;
    default: return it.texts[column];
    }
}

// Reorders the rows and moves the persistent indexes along, so the selection and the tab's current
// call stay with their calls. Column and order are remembered because add() sorts by them again.
void CallListModel::sort(int column, Qt::SortOrder order) {
    sortColumn_ = column;
    sortOrder_ = order;
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<CallListItem*> oldOrder;
    // The plain pointers remember who stood where. They stay valid during the sort, which moves
    // the owning pointers and not the items.
    for (const auto& r : rows_) oldOrder.push_back(r.get());
    std::stable_sort(rows_.begin(), rows_.end(), [&](const auto& a, const auto& b) {
        const QString ka = sortKey(*a, column), kb = sortKey(*b, column);
        // Descending order swaps the operands instead of negating the result: a negated comparison
        // would be true for equal keys, which std::stable_sort does not allow.
        return order == Qt::AscendingOrder ? ka < kb : kb < ka;
    });
    QModelIndexList after;
    for (const QModelIndex& i : before) {
        // Finds the item the index meant before and then its new row. If rows A, B, C become C, A,
        // B, an index on row 2 (C) becomes one on row 0.
        CallListItem* it = oldOrder[static_cast<size_t>(i.row())];
        int row = 0;
        while (rows_[static_cast<size_t>(row)].get() != it) ++row;
        after << index(row, i.column());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void CallListModel::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void CallListModel::add(const QList<CallObject>& calls) {
    // beginInsertRows() needs a last row that is not before the first, which an empty list cannot
    // give.
    if (calls.isEmpty()) return;
    const int first = static_cast<int>(rows_.size());
    // With 3 rows present and 2 new calls, rows 3 to 4 are announced.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(calls.size()) - 1);
    for (const CallObject& c : calls) {
        auto it = std::make_unique<CallListItem>();
        it->call = c;
        fill(*it);
        rows_.push_back(std::move(it));
    }
    endInsertRows();
    // New rows are appended first and sorted into place only after the insertion is complete, as
    // the two kinds of model change must not overlap.
    sort(sortColumn_, sortOrder_);
}

void CallListModel::remove(const QList<int>& rows) {
    QList<int> sorted = rows;
    // Highest row first, so a removal does not shift those still to come: of rows 1 and 3, row 3
    // goes first and row 1 still means the same call.
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    for (int r : sorted) {
        if (r < 0 || r >= rowCount()) continue;
        beginRemoveRows(QModelIndex(), r, r);
        rows_.erase(rows_.begin() + r);
        endRemoveRows();
    }
}

// ---------------------------------------------------------------- tab

CallListTab::CallListTab(const ClientServices& services, CallManager* calls, QWidget* parent)
    : QWidget(parent), services_(services), calls_(calls) {
    setObjectName("CallListTab");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    filterRow_ = new QWidget(this);
    filterRow_->setObjectName("filters");
    auto* filters = new QHBoxLayout(filterRow_);
    filters->setContentsMargins(0, 0, 0, 0);
    filters->setSpacing(10);
    const char* names[4] = {"direction", "reached", "time", "inext"};
    // The box number b links the entries, the settings key and the slot connected below.
    for (int b = 0; b < 4; ++b) {
        auto* box = new QComboBox(filterRow_);
        box->setObjectName(names[b]);
        box->setIconSize(QSize(16, 16));
        for (const FilterEntry& e : filterEntries()[b]) {
            if (*e.icon) box->addItem(QIcon(qnvIcon(e.icon, 16)), tr(e.key));
            else box->addItem(tr(e.key));
        }
        boxes_[b] = box;
        filters->addWidget(box);
    }
    connect(boxes_[0], &QComboBox::textActivated, this, &CallListTab::saveSelect);
    connect(boxes_[1], &QComboBox::textActivated, this, &CallListTab::saveReachedState);
    connect(boxes_[2], &QComboBox::textActivated, this, &CallListTab::saveTimeState);
    connect(boxes_[3], &QComboBox::textActivated, this, &CallListTab::saveInExt);
    filters->addStretch(1);
    layout->addWidget(filterRow_);
    missed_ = new QCheckBox(tr("show_only_missed_calls"), this);
    missed_->setObjectName("only_missed");
    connect(missed_, &QCheckBox::toggled, this, &CallListTab::setMissedCallsBox);
    layout->addWidget(missed_);

    model_ = new CallListModel(services_, this);
    list_ = new CallListView(model_, this);
    list_->setObjectName("calls");
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setIconSize(QSize(24, 24));
    list_->setStyleSheet("QTreeView::item { padding: 4px 0px; }");
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The model must be set before the selection model is connected below, because setModel()
    // gives the view a new one.
    list_->setModel(model_);
    list_->setSortingEnabled(true);
    list_->sortByColumn(CallListModel::Time, Qt::DescendingOrder);
    list_->header()->setSortIndicatorShown(true);
    // The default widths go in before the stored header state is read, so they cannot overwrite
    // it.
    const int widths[CallListModel::Columns] = {100, 40, 100, 100, 100, 100, 100};
    for (int c = 0; c < CallListModel::Columns; ++c) list_->setColumnWidth(c, widths[c]);
    readHeaderState(services_.settings, "calllist_header", list_->header());
    layout->addWidget(list_, 1);
    setFocusProxy(list_);
    // Texts change as rows come and find their contacts: the columns follow
    // once the changes of a turn of the event loop are in.
    fit_ = new QTimer(this);
    fit_->setSingleShot(true);
    fit_->setInterval(0);
    connect(fit_, &QTimer::timeout, this, &CallListTab::fitColumns);
    // Restarting a running timer only puts it off, so many row changes in one turn lead to a
    // single fitColumns().
    const auto fitLater = [this] { fit_->start(); };
    connect(model_, &QAbstractItemModel::rowsInserted, fit_, fitLater);
    connect(model_, &QAbstractItemModel::dataChanged, fit_, fitLater);
    connect(model_, &QAbstractItemModel::modelReset, fit_, fitLater);
    fitColumns();
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) { setSelectedItem(index); });
    // Needed beside currentChanged: adding rows to the selection or taking them out can change the
    // count while the current row stays.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CallListTab::checkSelection);
    connect(list_, &QTreeView::doubleClicked, this, qOverload<const QModelIndex&>(&CallListTab::dial));
    connect(list_, &QTreeView::customContextMenuRequested, this, &CallListTab::contextMenu);
    // The row companions connect when their rows are painted, later than this, and so are called
    // later. Checking after the event loop lets them renew their contacts before the actions are
    // judged by them.
    if (services_.cache)
        connect(services_.cache, &QnvObjectCache::update, this, &CallListTab::checkSelectionAfterEventLoop);

    // The names are keys: updateActions(), updateContactLook() and contextMenu() fetch the actions
    // by them and use the pointers unchecked. The slots are matched by their text at run time.
    actions_ = qnvActions(this,
                          {
                              {"reminder", "create_reminder", "tip_reminder", "Alt+V", "0010", SLOT(openReminder())},
                              {"dial", "dial", "tip_dial", "Alt+W", "0017", SLOT(dial())},
                              {"staple", "staple_dial", "tip_staple_dial", "Alt+T", "0019", SLOT(stapleDial())},
                              {"note", "note", "tip_note", "Alt+N", "0003", SLOT(newNote())},
                              {"contact", "edit_contact", "tip_edit_contact", "Alt+K", "0006", SLOT(editContact())},
                              {"delete", "delete", "tip_delete", "Del", "0015", SLOT(deleteCall())},
                              {"copy", "copy_number", "tip_copy_number", "Ctrl+C", nullptr, SLOT(copyNumber())},
                          },
                          &CallListTab::tr, icon54);
    layout->addLayout(qnvToolButtonRow(this, actions_, {"delete", "dial", "staple", "reminder", "note", "contact"}));
    // Return and the keypad's Enter are different keys in Qt, so both are added.
    actions_["dial"]->addAccel(QKeySequence(Qt::Key_Return));
    actions_["dial"]->addAccel(QKeySequence(Qt::Key_Enter));

    updateActions();
    // Brings the saved filter choices into the boxes; the argument must be the group that the slot
    // accepts.
    settingsChanged("callsettings");
}

// The list is still alive here, as child widgets are deleted only afterwards by the QWidget
// destructor.
CallListTab::~CallListTab() { writeHeaderState(services_.settings, "calllist_header", list_->header()); }

void CallListTab::fitColumns() {
    QHeaderView* header = list_->header();
    // The untitled picture column shows only while a row has a picture:
    // else it is an empty gap between the number and the name.
    bool pictures = false;
    // Stops at the first row that has a picture.
    for (int r = 0; r < model_->rowCount() && !pictures; ++r) pictures = !model_->item(r)->picture.isNull();
    list_->setColumnHidden(CallListModel::Picture, !pictures);
    for (int c = 0; c < CallListModel::Columns; ++c) {
        if (c == CallListModel::Picture || header->isSectionHidden(c)) continue;
        // The cast is valid because the constructor makes list_ a CallListView; that class makes
        // the protected sizeHintForColumn() callable.
        const int need = std::max(header->sectionSizeHint(c), static_cast<CallListView*>(list_)->sizeHintForColumn(c));
        // A column 100 wide that needs 130 grows to 130; one that needs 80 stays at 100.
        if (list_->columnWidth(c) < need) list_->setColumnWidth(c, need);
    }
}

// The pointer belongs to the model and is good only until its row is removed or the list is filled
// again.
CallListItem* CallListTab::currentItem() const { return current_.isValid() ? model_->item(current_.row()) : nullptr; }

// ---------------------------------------------------------------- filters

void CallListTab::saveFilter(int box, const char* key, const QString& text) {
    // Finds the choice by its translated text and stores its position: "incoming" in the first box
    // writes 1 under "showcalls". Two entries of one box must not share a translation, as the
    // first match wins.
    const QList<FilterEntry>& entries = filterEntries()[box];
    for (int i = 0; i < entries.size(); ++i) {
        if (tr(entries[i].key) != text) continue;
        if (services_.settings) services_.settings->writeInt("callsettings", key, i);
        return;
    }
}

void CallListTab::saveSelect(const QString& text) { saveFilter(0, kFilterKeys[0], text); }
void CallListTab::saveReachedState(const QString& text) { saveFilter(1, kFilterKeys[1], text); }
void CallListTab::saveTimeState(const QString& text) { saveFilter(2, kFilterKeys[2], text); }
void CallListTab::saveInExt(const QString& text) { saveFilter(3, kFilterKeys[3], text); }

void CallListTab::settingsChanged(const QString& group) {
    if (group != "callsettings" || !services_.settings) return;
    for (int b = 0; b < 4; ++b) {
        const int i = services_.settings->readInt("callsettings", kFilterKeys[b], 0);
        const QList<FilterEntry>& entries = filterEntries()[b];
        // A stored value out of range leaves the box as it is. setCurrentText() does not emit
        // textActivated, so showing a setting does not write it back.
        if (i >= 0 && i < entries.size()) boxes_[b]->setCurrentText(tr(entries[i].key));
    }
}

void CallListTab::setMissedCallsBox(bool on) {
    // Set while enableFilter() ticks the box itself; without this return, that would reload the
    // calls as if the user had clicked.
    if (guard_) return;
    enableFilter(on);
    if (!calls_) return;
    // The manager must know the choice before it reloads.
    calls_->setOnlyMissed(on);
    calls_->reloadFilters();
}

// Changes only the look: "on" ticks the missed-calls box and disables the row of filters, and the
// manager is not told.
void CallListTab::enableFilter(bool on) {
    guard_ = true;
    missed_->setChecked(on);
    filterRow_->setEnabled(!on);
    guard_ = false;
}

// ---------------------------------------------------------------- filling

void CallListTab::update() {
    // The current call is dropped before the rows it belongs to. The list is then refilled and its
    // first row selected, whatever was selected before.
    current_ = QPersistentModelIndex();
    model_->clear();
    if (calls_) model_->add(calls_->storedCalls());
    setFirstItem();
    checkSelectionAfterEventLoop();
}

void CallListTab::addNewEntry() {
    if (calls_) model_->add(calls_->lastReply());
    // The top row depends on the sorting. With the initial one, by time and descending, it is the
    // latest call.
    setFirstItem();
}

void CallListTab::selectRow(int row) {
    QItemSelectionModel* sel = list_->selectionModel();
    const QModelIndex index = model_->index(row, 0);
    sel->clearSelection();
    sel->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list_->scrollTo(index);
    // Called directly as well, because the selection model sends no currentChanged when the index
    // was already the current one.
    setSelectedItem(index);
}

void CallListTab::setFirstItem() {
    if (model_->rowCount() == 0) {
        current_ = QPersistentModelIndex();
        checkSelection();
        return;
    }
    selectRow(0);
}

// ---------------------------------------------------------------- selection

void CallListTab::setSelectedItem(const QModelIndex& index) {
    // Held as a persistent index of column 0, so it follows its call through sorting and becomes
    // invalid when the row is removed.
    current_ = index.isValid() ? QPersistentModelIndex(model_->index(index.row(), 0)) : QPersistentModelIndex();
    checkSelection();
    updateContactLook();
}

void CallListTab::checkSelection() {
    selected_ = static_cast<int>(list_->selectionModel()->selectedRows().size());
    updateActions();
}

void CallListTab::checkSelectionAfterEventLoop() { QTimer::singleShot(0, this, &CallListTab::checkSelection); }

// The count comes from the selection, the contact from the current row; without a current row the
// actions that depend on the contact are disabled.
void CallListTab::updateActions() {
    const CallListItem* it = currentItem();
    const bool one = selected_ == 1;
    const ContactObject* c = it ? &it->call.contact : nullptr;
    actions_["dial"]->setEnabled(one);
    actions_["delete"]->setEnabled(selected_ >= 1);
    actions_["staple"]->setEnabled(one && c && c->hasPowerDial());
    actions_["note"]->setEnabled(one && c && c->internal == 0);
    actions_["contact"]->setEnabled(one && c && c->internal == 0);
    actions_["reminder"]->setEnabled(one);
    actions_["copy"]->setEnabled(true);
}

void CallListTab::updateContactLook() {
    const CallListItem* it = currentItem();
    if (!it) return;
    const ContactObject& c = it->call.contact;
    QnvAction* a = actions_["contact"];
    // A contact that is not stored is offered for creation whatever its source. A stored one is
    // imported if it comes from another source than the one named here, and edited otherwise.
    if (c.notStored == 0 && c.source != "norvia") {
        a->setIconSet(icon54("0068"));
        a->setText(tr("import_contact"));
    } else if (c.notStored != 0) {
        a->setIconSet(icon54("0007"));
        a->setText(tr("create_contact"));
    } else {
        a->setIconSet(icon54("0006"));
        a->setText(tr("edit_contact"));
    }
}

// ---------------------------------------------------------------- actions

void CallListTab::dial() { dial(current_); }

void CallListTab::dial(const QModelIndex& index) {
    const CallListItem* it = model_->item(index.row());
    if (!index.isValid() || !it || it->call.number.isEmpty()) return;
    // Copied, so the contact outlives its row should a receiver of the signal change the list.
    const ContactObject contact = it->call.contact;
    // An internal contact is dialled by its first communication; for others the called number is
    // looked up, and nothing is dialled if the contact does not have it.
    const int i = contact.internal ? 0 : contact.indexOfNumber(it->call.number);
    if (i == -1) return;
    startDial(contact, i);
}

void CallListTab::startDial(const ContactObject& contact, int index) { emit dial(contact, index); }

void CallListTab::stapleDial() {
    const CallListItem* it = currentItem();
    // -2 stands in place of a communication index. With fewer than two communications nothing is
    // emitted.
    if (it && it->call.contact.communications.size() > 1) emit dial(it->call.contact, -2);
}

void CallListTab::newNote() {
    CallListItem* it = currentItem();
    if (!it) return;
    // The signal passes a changeable reference, so the receiver works on a copy and the row is
    // renewed by a lookup instead.
    ContactObject contact = it->call.contact;
    emit newNoteEdit(contact, 0);
    // If the receiver removed the row, the persistent index gives row -1 and refresh() does
    // nothing.
    model_->refresh(current_.row());
    updateContactLook();
}

void CallListTab::editContact() {
    CallListItem* it = currentItem();
    if (!it) return;
    ContactObject contact = it->call.contact;
    // The id "-1" leads to creation, which also passes the index of the called number within the
    // contact.
    if (contact.id != "-1") emit editContact(contact);
    else emit createContact(contact, contact.indexOfNumber(it->call.number));
    // Cleared before the refresh, so the lookup that follows does not meet the old entries under
    // this key.
    if (services_.cache) services_.cache->clearCacheForKey(InformationItemContactInfos::kKey);
    if (current_.isValid()) model_->refresh(current_.row());
    updateContactLook();
}

void CallListTab::openReminder() {
    const CallListItem* it = currentItem();
    // Without a current call, a contact made on the spot is sent instead.
    emit createReminder(it ? it->call.contact : ContactObject(1, "norvia"));
}

void CallListTab::deleteCall() {
    QItemSelectionModel* sel = list_->selectionModel();
    QList<int> ids, rows;
    // The row to select afterwards: the last unselected row that directly follows a selected one,
    // or row 0 if it is unselected and no such row exists. With 1 and 2 of five rows selected, row
    // 3 is found and becomes 3 - 2 = 1. It stays -1 when all rows are selected.
    int candidate = -1;
    bool previousSelected = true;
    for (int r = 0; r < model_->rowCount(); ++r) {
        const bool selected = sel->isRowSelected(r, QModelIndex());
        if (selected) {
            ids << model_->item(r)->entry_id;
            rows << r;
        } else if (previousSelected) {
            candidate = r - static_cast<int>(rows.size());  // its row once the selected ones are gone
        }
        previousSelected = selected;
    }
    if (ids.isEmpty()) return;
    // The ids are collected by now, as removing a row destroys its item. Current row and selection
    // are emptied first, so no action refers to a call that is going.
    current_ = QPersistentModelIndex();
    sel->clearSelection();
    model_->remove(rows);
    if (candidate >= 0) selectRow(candidate);
    else setSelectedItem(QModelIndex());
    // Told last and by entry id, so a refill this may set off meets a list that is already
    // consistent.
    if (calls_) calls_->deleteCallObjects(ids);
}

void CallListTab::copyNumber() {
    const CallListItem* it = currentItem();
    if (!it) return;
    // Copies the contact's stored form of the number, the same one refreshItem() puts into the
    // number column.
    QApplication::clipboard()->setText(it->call.contact.storedNumber(it->call.number));
}

void CallListTab::addressSelected(int index) {
    const CallListItem* it = currentItem();
    if (it) QApplication::clipboard()->setText(it->call.contact.addressLabel(index));
}

void CallListTab::contextMenu(const QPoint&) {
    // popup() returns at once, so the menu cannot live on the stack; it is kept until the next
    // request deletes it here.
    delete popup_;
    popup_ = new QMenu(this);
    popup_->setObjectName("calllist_popup");
    actions_["delete"]->addTo(popup_);
    popup_->addSeparator();
    actions_["dial"]->addTo(popup_);
    actions_["staple"]->addTo(popup_);
    if (const CallListItem* it = currentItem())
        new ContactObjectAddressPopup(
            it->call.contact, tr("address_hint"), [this](int i) { addressSelected(i); }, popup_);
    popup_->addSeparator();
    actions_["reminder"]->addTo(popup_);
    actions_["note"]->addTo(popup_);
    actions_["contact"]->addTo(popup_);
    popup_->addSeparator();
    actions_["copy"]->addTo(popup_);
    // Opens at the mouse pointer; the position passed in is not used.
    popup_->popup(QCursor::pos());
}

void CallListTab::keyPressEvent(QKeyEvent* event) {
    // This key press only moves the focus to the list. The base class still gets the event.
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier) list_->setFocus();
    QWidget::keyPressEvent(event);
}
