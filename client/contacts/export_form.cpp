/*
 * Runs an export as a chain of SOAP calls and turns the replies into a table that can be saved as
 * text. The field query fills the selection list, and startExport() freezes the chosen fields into
 * columns. The start's reply then gives the count from which askSets() works out how many sets to
 * request, one at the server at a time. soapResult() and soapFault() mark entries of the asked_
 * queue, and takeSets() empties it from the front into pending_. finishExport() is where a
 * completed, cancelled or failed export hands its rows to the model and announces the end. The
 * request_ state and the client pointers decide which replies still count.
 */
#include "client/contacts/export_form.h"

#include "client/baselib/soap_client.h"
#include "client/contacts/file_message.h"
#include "client/contacts/import_export_definition.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QSplitter>
#include <QTextStream>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// addRow() pairs these names by position with the members of a contact, so a change of order or
// number here needs the same change in its values array and loop bound.
const char* const kContactFields[] = {"contact_name",    "contact_firstname", "contact_middlename", "contact_title",
                                      "contact_company", "contact_position",  "contact_birthday"};
// The order must match the parts array in addRow(), which is walked with the same index.
const char* const kAddressFields[] = {"address_street",  "address_zip",      "address_city",
                                      "address_country", "address_province", "address_description"};

// An int member of a reply, which may also stand alone as the reply's value.
int replyInt(XMLRPC_VALUE data, const char* name) {
    int n = 0;
    XMLRPC_VALUE v = soapReplyMember(data, name);
    if (!v && data && XMLRPC_GetValueType(data) == xmlrpc_int) v = data;
    soapGetInt(v, n);
    return n;
}

QString getString(XMLRPC_VALUE parent, const char* name) {
    QString s;
    soapGetString(soapMember(parent, name), s);
    return s;
}

}  // namespace

// A valid parent means a cell, and cells of a flat table have no children, hence 0.
int ExportResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ExportResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

// The column is checked against titles_, not against the row itself, so each row must hold a text
// per title. addRow() ensures this by filling up to columns_.
QVariant ExportResultModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_.size() || index.column() >= titles_.size())
        return {};
    return rows_[index.row()][index.column()];
}

QVariant ExportResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    return section >= 0 && section < titles_.size() ? QVariant(titles_[section]) : QVariant();
}

// Compares texts, not numbers: "10" comes before "9". Descending order flips the comparison
// instead of reversing the result, so equal rows keep their order in both directions. The column
// check also covers a table without columns, for which finishExport() still asks to sort by column
// 0.
void ExportResultModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= titles_.size()) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::stable_sort(rows_.begin(), rows_.end(), [column, order](const QStringList& a, const QStringList& b) {
        const int c = a[column].compare(b[column]);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ExportResultModel::reset(const QStringList& titles) {
    beginResetModel();
    titles_ = titles;
    rows_.clear();
    endResetModel();
}

// Takes the list over when the table is empty and copies otherwise, so the caller's list may still
// hold its rows afterwards. An empty list causes no reset, which would cost the view its selection
// and scroll position.
void ExportResultModel::append(QList<QStringList>&& rows) {
    if (rows.isEmpty()) return;
    beginResetModel();
    if (rows_.isEmpty()) rows_ = std::move(rows);
    else rows_ += rows;
    endResetModel();
}

ExportForm::ExportForm(const WhoIsNorvia::Endpoint& endpoint, QWidget* parent) : QWidget(parent), endpoint_(endpoint) {
    setObjectName("ExportForm");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter);

    auto* selection = new QGroupBox(tr("group_field_selection"), splitter);
    auto* selectionLayout = new QVBoxLayout(selection);
    fieldList_ = new QListWidget(selection);
    fieldList_->setObjectName("field_list");
    fieldList_->setSelectionMode(QAbstractItemView::MultiSelection);
    fieldList_->setMinimumWidth(200);
    selectionLayout->addWidget(fieldList_, 1);
    auto* selectAllButton = new QPushButton(tr("select_all"), selection);
    selectAllButton->setObjectName("select_all");
    selectionLayout->addWidget(selectAllButton);
    auto* infoButton = new QPushButton(tr("field_info"), selection);
    infoButton->setObjectName("field_info");
    selectionLayout->addWidget(infoButton);

    auto* result = new QGroupBox(tr("group_export_result"), splitter);
    auto* resultLayout = new QVBoxLayout(result);
    auto* startButton = new QPushButton(tr("start_export"), result);
    startButton->setObjectName("start_export");
    resultLayout->addWidget(startButton);
    table_ = new QTableView(result);
    table_->setObjectName("result");
    table_->setModel(&model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    // A fixed row height spares the view from measuring the contents of each row, which matters
    // with thousands of contacts.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setStretchLastSection(true);
    resultLayout->addWidget(table_, 1);
    fieldNamesBox_ = new QCheckBox(tr("fieldnames_for_db"), result);
    fieldNamesBox_->setObjectName("fieldnames_for_db");
    // Set before the signal is connected below; the member fieldNamesForDb_ starts as true as
    // well, so the two agree without a call of the slot.
    fieldNamesBox_->setChecked(true);
    resultLayout->addWidget(fieldNamesBox_);
    auto* saveButton = new QPushButton(tr("save_result"), result);
    saveButton->setObjectName("save_result");
    resultLayout->addWidget(saveButton);
    splitter->setSizes({250, 500});

    connect(selectAllButton, &QPushButton::clicked, this, &ExportForm::selectAll);
    connect(infoButton, &QPushButton::clicked, this, &ExportForm::getFieldInfo);
    connect(startButton, &QPushButton::clicked, this, &ExportForm::startExport);
    connect(saveButton, &QPushButton::clicked, this, [this] { saveResult(); });
    connect(fieldNamesBox_, &QCheckBox::stateChanged, this, &ExportForm::fieldNamesForDbState);
}

ExportForm::~ExportForm() { closeProgress(); }

// Returns the client unsent, so the caller can add parameters, connect signals and remember the
// pointer before a reply can arrive. The session id is put in first for each call. The form is the
// client's parent.
QnvSoapClient* ExportForm::call(const char* method) {
    auto* client = new QnvSoapClient(endpoint_.url ? endpoint_.url() : QUrl(), method, this);
    soapPutString(client->addParam("sid"), endpoint_.sessionId ? endpoint_.sessionId() : QString());
    return client;
}

void ExportForm::getFieldInfo() {
    // A running export keeps its state; soapResult() recognises the answer to this call by its
    // method name, not by request_.
    if (request_ == Finished) request_ = FieldInfo;
    call("contactGetFieldInfo")->send();
}

// Fixes the columns for the whole export at the moment of the start: later changes of the
// selection affect neither the rows nor the saved file. The table stays empty until
// finishExport(), as rows gather in pending_.
void ExportForm::startExport() {
    QnvSoapClient* client = call("contactExportStart");
    soapPutInt(client->addParam("max_in_set"), kSetSize);
    request_ = Started;

    table_->setSortingEnabled(false);
    pending_.clear();
    columnByKey_.clear();
    columnFields_.clear();
    columns_ = 0;
    QStringList titles;
    for (int i = 0; i < fieldList_->count(); ++i) {
        QListWidgetItem* item = fieldList_->item(i);
        if (!item->isSelected()) continue;
        const ContactFieldInfo field = offeredByDisplay_.value(item->text());
        // Columns are numbered in list order without gaps: with the first, fourth and ninth field
        // selected, their keys map to 0, 1 and 2. columnFields_ and the titles grow in step, so
        // one index serves all three.
        columnByKey_.insert(field.persistentKey(), columns_++);
        columnFields_ << field;
        titles << field.displayText();
    }
    model_.reset(titles);

    closeProgress();
    // A range of 0 to 0 shows a busy indicator until the start's reply supplies the count.
    progress_ = new QProgressDialog(tr("line_count"), tr("cancel"), 0, 0, this);
    progress_->setObjectName("export_progress");
    progress_->setWindowTitle(tr("export"));
    progress_->setWindowModality(Qt::ApplicationModal);
    // By default the dialog resets and hides itself at its maximum. The export goes on past that
    // point until the closing empty set is in, so only closeProgress() may end it.
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    received_ = 0;
    total_ = 0;
    // From here on only this client's reply moves the export forward; late answers to an earlier
    // start or to earlier sets fail the comparison with exportCall_.
    exportCall_ = client;
    client->send();
}

// Does nothing unless the export is running, no call is waiting at the server and the limit is not
// reached, so it may be called after any event. A set that has been received but not yet parsed
// does not hold back the next request.
void ExportForm::askSets() {
    const bool atServer = std::any_of(asked_.cbegin(), asked_.cend(), [](const AskedSet& s) { return !s.received; });
    if (request_ != SetAsked || atServer || setsAsked_ >= setsExpected_) return;
    AskedSet set;
    set.call = call("contactExport");
    // This signal only frees the server slot. The contents are read later in soapResult(), which
    // sets answered.
    connect(set.call, &QnvSoapClient::replyReceived, this, [this](QnvSoapClient* client) {
        for (AskedSet& s : asked_)
            if (s.call == client) s.received = true;
        askSets();
    });
    // Queued before sending, because the handlers find a set by its client in asked_ and ignore
    // clients that are not there.
    asked_ << set;
    ++setsAsked_;
    set.call->send();
}

void ExportForm::takeSets() {
    // Showing the progress runs the event loop (the dialog is modal): a
    // reply that comes meanwhile is taken by the loop already running.
    if (taking_) return;
    taking_ = true;
    // Sets asked for minus those still queued are the ones taken in earlier runs: 3 asked and 1
    // queued gives 2. The value is kept locally from here, as both numbers can grow while the loop
    // runs.
    int taken = setsAsked_ - static_cast<int>(asked_.size());
    // The conditions are read anew each round, since events handled inside setValue() can append
    // sets or mark them answered. An unanswered first set stops the loop, which keeps rows in the
    // order asked.
    while (request_ == SetAsked && !asked_.isEmpty() && asked_.first().answered) {
        // Taken out as a copy: finishExport() clears asked_, and the error text is still needed
        // after it.
        const AskedSet set = asked_.takeFirst();
        ++taken;
        if (set.failed) {
            // Ends the export before the message opens, so the application-modal progress dialog
            // is gone by the time the warning appears.
            finishExport();
            import_export_ui::showMessage(this, QMessageBox::Warning, tr("error"), tr("export_failed").arg(set.error),
                                          tr("ok"), "export_failed");
            break;
        }
        // A cancel is noticed here, when the next set is taken, and that set's contacts are
        // dropped. Rows from earlier sets are still shown.
        if (set.contacts.isEmpty() || !progress_ || progress_->wasCanceled()) {
            finishExport();
            break;
        }
        for (const ContactObject& c : set.contacts) {
            addRow(c);
            ++received_;
        }
        // More came than the count called for: one more set is asked.
        if (taken >= setsExpected_) setsExpected_ = taken + 1;
        // Capped because more contacts may arrive than were counted. This call can process events
        // and so re-enter soapResult(), which is why taking_ is still set.
        progress_->setValue(std::min(received_, progress_->maximum()));
    }
    // Released before asking again, because the loop may have raised setsExpected_. For a count of
    // 20, three sets are expected; if the third still has contacts, the limit becomes 4 and this
    // call requests it. After finishExport() the call has no effect.
    taking_ = false;
    askSets();
}

void ExportForm::soapResult(QnvSoapClient* client) {
    XMLRPC_VALUE data = client->result();
    // The field information may answer while an export runs; an export's
    // answers count only from its latest call.
    const bool fieldInfo = client->method() == "contactGetFieldInfo";
    if (!fieldInfo && request_ == SetAsked) {
        const auto set =
            std::find_if(asked_.begin(), asked_.end(), [client](const AskedSet& s) { return s.call == client; });
        // The set belongs to an export that has ended, so its contacts are ignored.
        if (set == asked_.end()) return;
        set->answered = true;
        contactArrayFromSoap(soapReplyMember(data, "contacts"), set->contacts);
        takeSets();
        return;
    }
    if (!fieldInfo && client != exportCall_) return;
    switch (fieldInfo ? int(FieldInfo) : request_) {
    case FieldInfo: {
        commInfos_.clear();
        addrInfos_.clear();
        // The lists may sit in an "info" member or directly in the reply.
        XMLRPC_VALUE info = soapMember(data, "info");
        if (!info) info = data;
        for (auto [list, name] : {std::pair{&commInfos_, "communication"}, std::pair{&addrInfos_, "address"}})
            for (XMLRPC_VALUE v : soapElements(soapMember(info, name))) {
                Info i;
                soapGetInt(soapMember(v, "c"), i.c);
                i.kind = getString(v, "kind");
                i.type = getString(v, "type");
                i.kind_desc = getString(v, "kind_desc");
                i.type_desc = getString(v, "type_desc");
                *list << i;
            }
        offered_.clear();
        for (const char* name : kContactFields) offered_ << ContactFieldInfo::make(name, ContactFieldInfo::Contact);
        // Each entry gives c fields that differ only in their index: c = 3 yields the indexes 0, 1
        // and 2, and c = 0 yields none.
        for (const Info& i : std::as_const(commInfos_))
            for (int n = 0; n < i.c; ++n)
                offered_ << ContactFieldInfo::make(i.type, ContactFieldInfo::Communication, i.type, i.kind, n);
        for (const Info& i : std::as_const(addrInfos_))
            for (int n = 0; n < i.c; ++n)
                for (const char* name : kAddressFields)
                    offered_ << ContactFieldInfo::make(name, ContactFieldInfo::Address, QString(), i.kind, n);
        fieldList_->clear();
        offeredByDisplay_.clear();
        // List rows are added in the order of offered_, and refresh() depends on row i being
        // offered_[i]. The map leads from a row's text back to its field in startExport().
        for (const ContactFieldInfo& f : std::as_const(offered_)) {
            fieldList_->addItem(f.displayText());
            offeredByDisplay_.insert(f.displayText(), f);
        }
        refresh();
        break;
    }
    case Started:
        total_ = replyInt(data, "count");
        if (progress_) {
            progress_->setLabelText(tr("progress"));
            progress_->setMaximum(total_);
            progress_->setValue(0);
            progress_->show();
        }
        received_ = 0;
        exportCall_ = nullptr;
        // The sets of the count and the empty one after them.
        setsExpected_ = (total_ + kSetSize - 1) / kSetSize + 1;
        setsAsked_ = 0;
        asked_.clear();
        // Set after the counters and the queue are reset, since askSets() works only in this state
        // and reads both. For 25 contacts in sets of 10 the limit is 3 + 1 = 4, for none it is 1.
        request_ = SetAsked;
        askSets();
        break;
    default: break;
    }
}

// During the sets a fault is only recorded in its queue entry, and takeSets() reports it when its
// turn comes. A failed start ends the export at once. A failed field query matches neither case
// and leaves the list as it is.
void ExportForm::soapFault(QnvSoapClient* client) {
    if (request_ == SetAsked) {
        // Taken in its order: the sets before it are shown first.
        const auto set =
            std::find_if(asked_.begin(), asked_.end(), [client](const AskedSet& s) { return s.call == client; });
        if (set == asked_.end()) return;
        // received is set too, so that askSets() does not count the failed call as still waiting
        // at the server.
        set->received = set->answered = set->failed = true;
        set->error = client->errorMessage();
        takeSets();
        return;
    }
    if (client != exportCall_ || request_ != Started) return;
    finishExport();
    import_export_ui::showMessage(this, QMessageBox::Warning, tr("error"),
                                  tr("export_failed").arg(client->errorMessage()), tr("ok"), "export_failed");
}

// The state changes first, so that the askSets() call at the end of takeSets() requests nothing
// more. The signal comes last, when the table is filled and sorted by its first column and the
// dialog is closed, so listeners see the final result.
void ExportForm::finishExport() {
    request_ = Finished;
    exportCall_ = nullptr;
    // Sets still asked for are answered to no one.
    asked_.clear();
    model_.append(std::move(pending_));
    pending_.clear();
    model_.sort(0, Qt::AscendingOrder);
    closeProgress();
    emit exportEnded();
}

// May be called with no dialog open. The pointer is cleared at once although the deletion waits
// for the event loop; takeSets() treats a null progress_ like a cancel.
void ExportForm::closeProgress() {
    if (!progress_) return;
    progress_->hide();
    progress_->deleteLater();
    progress_ = nullptr;
}

// Turns a contact into one text per column. Values are matched by persistentKey(), so fields built
// here must have the same group, name, type, kind and index as those built in soapResult(). Fields
// that were not selected are dropped.
void ExportForm::addRow(const ContactObject& contact) {
    QMap<int, QString> row;
    const auto put = [&](const ContactFieldInfo& field, const QString& value) {
        if (auto it = columnByKey_.constFind(field.persistentKey()); it != columnByKey_.cend())
            row.insert(it.value(), value);
    };
    const QString values[] = {contact.name,    contact.firstname, contact.middlename, contact.title,
                              contact.company, contact.position,  contact.birthday};
    for (int i = 0; i < 7; ++i) put(ContactFieldInfo::make(kContactFields[i], ContactFieldInfo::Contact), values[i]);
    QMap<QString, int> seen;
    for (const ContactObject::Communication& m : contact.communications) {
        // Numbers the entries of one type and kind in the order they come: two business "fon"
        // entries get 0 and 1 and land in the columns with these indexes. Counting happens before
        // the lookup, so an unselected first number does not shift the second.
        const int n = seen[m.type + '|' + m.kind]++;
        put(ContactFieldInfo::make(m.type, ContactFieldInfo::Communication, m.type, m.kind, n), m.number);
    }
    seen.clear();
    for (const ContactObject::Address& a : contact.addresses) {
        const int n = seen[a.kind]++;
        const QString parts[] = {a.street, a.zip, a.city, a.country, a.province, a.description};
        for (int i = 0; i < 6; ++i)
            put(ContactFieldInfo::make(kAddressFields[i], ContactFieldInfo::Address, QString(), a.kind, n), parts[i]);
    }
    QStringList texts;
    texts.reserve(columns_);
    // Columns without a value get an empty text, which gives each row the full length the model
    // relies on.
    for (int i = 0; i < columns_; ++i) texts << row.value(i);
    pending_ << std::move(texts);
}

// Applies the definition to the form: its name labels the check box, and its fields replace the
// user's selection. If the definition's info() is empty, the selection stays untouched.
void ExportForm::refresh() {
    const ImportExportDefinition& def = ImportExportDefinition::global();
    const QString name = def.info(ImportExportDefinition::uiLanguage());
    fieldNamesBox_->setText(tr("fieldnames_for_db").arg(name.isEmpty() ? tr("db_app") : name));
    if (def.info().isEmpty()) return;
    for (int i = 0; i < fieldList_->count() && i < offered_.size(); ++i)
        fieldList_->item(i)->setSelected(def.hasField(offered_[i].indexedKey()));
}

void ExportForm::selectAll() {
    for (int i = 0; i < fieldList_->count(); ++i) fieldList_->item(i)->setSelected(true);
}

void ExportForm::fieldNamesForDbState(int state) { fieldNamesForDb_ = state != 0; }

void ExportForm::saveResult() {
    const QString name = QFileDialog::getSaveFileName(this, tr("file_save"), QString(), "Text (*.txt *.csv)", nullptr);
    if (!name.isEmpty()) saveTo(name);
}

// Writes the columns fixed by the last startExport(), in the current row order of the table. The
// file is truncated on opening, so its former contents are lost even if writing fails later.
bool ExportForm::saveTo(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        import_export_ui::showMessage(this, QMessageBox::Warning, tr("error"), tr("error_file_open"), tr("ok"),
                                      "error_file_open");
        return false;
    }
    const ImportExportDefinition& def = ImportExportDefinition::global();
    const bool byPosition = def.mode() == "pos";
    QList<int> positions;
    // Maps column to place in the line: in "pos" mode the definition decides, otherwise the
    // column's own number.
    for (int i = 0; i < columns_; ++i) positions << (byPosition ? def.lineOfField(columnFields_[i].indexedKey()) : i);
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);
    if (def.header()) {
        QMap<int, QString> row;
        for (int i = 0; i < columns_; ++i) {
            // The definition's name for the column, else the field as the
            // forms show it, which the import reads back.
            const QString key = columnFields_[i].indexedKey();
            const QString title = model_.titles().value(i);
            row.insert(positions[i], fieldNamesForDb_ && def.hasField(key) ? def.columnOfField(key) : title);
        }
        writeResultLine(row, columns_, stream);
    }
    for (int r = 0; r < model_.rowCount(); ++r) {
        QMap<int, QString> row;
        for (int i = 0; i < columns_; ++i) row.insert(positions[i], model_.text(r, i));
        writeResultLine(row, columns_, stream);
    }
    // Both buffers are emptied before success is reported, because a full disk may show only when
    // the data is really written.
    stream.flush();
    if (stream.status() != QTextStream::Ok || !file.flush()) {
        import_export_ui::showMessage(this, QMessageBox::Warning, tr("error"), tr("error_file_open"), tr("ok"),
                                      "error_file_open");
        return false;
    }
    return true;
}

// In "pos" mode the line has as many parts as the definition counts, whatever was exported: with a
// count of 4 and values at 0 and 2, parts 1 and 3 are made from empty texts. Entries of row
// outside the range are not written.
void ExportForm::writeResultLine(QMap<int, QString> row, int columns, QTextStream& stream) {
    const ImportExportDefinition& def = ImportExportDefinition::global();
    const QString separator = def.separator();
    const int count = def.mode() == "pos" ? def.count() : columns;
    QStringList parts;
    for (int p = 0; p < count; ++p) parts << contact_text::quoted(row.value(p), separator);
    stream << parts.join(separator) << '\n';
}
