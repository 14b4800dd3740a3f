/*
 * Matches the columns of a delimited text file to contact fields, sends the contacts in batches
 * and can delete what the last import created. Choosing a file or encoding runs reload(), which
 * splits the first record to fill the column list; import() reads the whole file on a worker
 * thread and hands it to fileRead(). From there importStep() or undoStep() sends one call,
 * soapResult() books its answer and starts stepTimer_, and nextStep() goes on. runMode_ admits one
 * run at a time, pending_ names the one client whose answer counts, and endRun() brings the form
 * back to Idle.
 */
#include "client/contacts/import_form.h"

#include "client/baselib/soap_client.h"
#include "client/contacts/file_message.h"
#include "client/contacts/import_export_definition.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QUuid>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Line numbers as a list, the first ones only where there are many.
constexpr int kListedLines = 20;

// With 23 lines the first 20 are joined by commas and the "import_more_lines" text is given the
// remaining 3; with 20 or fewer nothing is added.
QString lineList(const QList<int>& lines) {
    QStringList numbers;
    for (int i = 0; i < lines.size() && i < kListedLines; ++i) numbers << QString::number(lines[i]);
    QString text = numbers.join(", ");
    if (lines.size() > kListedLines)
        text += ' ' + QCoreApplication::translate("ImportForm", "import_more_lines").arg(lines.size() - kListedLines);
    return text;
}

// The text of a key with a count: the key's "_1" form for one.
QString counted(const char* key, qsizetype n) {
    // The key is put together at run time, so both forms have to be in the translations under the
    // ImportForm context; Qt shows the bare key for one that is absent. A count of 0 takes the
    // plain form, as 2 does.
    const QByteArray name = n == 1 ? QByteArray(key) + "_1" : QByteArray(key);
    return QCoreApplication::translate("ImportForm", name.constData()).arg(n);
}

bool anyAssigned(const ColumnAssignmentList& columns) {
    return std::any_of(columns.cbegin(), columns.cend(),
                       [](const ColumnAssignment& c) { return c.second.group != ContactFieldInfo::None; });
}

}  // namespace

ImportForm::ImportForm(const WhoIsNorvia::Endpoint& endpoint, QWidget* parent) : QWidget(parent), endpoint_(endpoint) {
    setObjectName("ImportForm");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);

    auto* fileGroup = new QGroupBox(tr("group_file"), this);
    auto* fileLayout = new QHBoxLayout(fileGroup);
    auto* selectButton = new QPushButton(tr("select_file"), fileGroup);
    selectButton->setObjectName("select_file");
    fileLayout->addWidget(selectButton);
    fileLabel_ = new QLabel(fileGroup);
    fileLabel_->setObjectName("file_name");
    fileLabel_->setTextFormat(Qt::PlainText);
    fileLayout->addWidget(fileLabel_, 1);
    fileLayout->addWidget(new QLabel(tr("encoding"), fileGroup));
    encodingBox_ = new QComboBox(fileGroup);
    encodingBox_->setObjectName("encoding");
    encodingBox_->addItems(contact_text::encodings());
    encodingBox_->setCurrentText(contact_text::kFallbackEncoding);
    fileLayout->addWidget(encodingBox_);
    layout->addWidget(fileGroup);
    encodingNote_ = new QLabel(this);
    encodingNote_->setObjectName("encoding_note");
    encodingNote_->setTextFormat(Qt::PlainText);
    encodingNote_->setWordWrap(true);
    layout->addWidget(encodingNote_);

    assignGroup_ = new QGroupBox(tr("group_field_assign"), this);
    auto* assignLayout = new QVBoxLayout(assignGroup_);
    columnsNote_ = new QLabel(tr("no_known_column"), assignGroup_);
    columnsNote_->setObjectName("no_known_column");
    columnsNote_->setWordWrap(true);
    columnsNote_->setVisible(false);
    assignLayout->addWidget(columnsNote_);
    assign_ = new FieldAssignWidget(assignGroup_);
    assignLayout->addWidget(assign_);
    assignGroup_->setEnabled(false);
    layout->addWidget(assignGroup_, 1);

    auto* startGroup = new QGroupBox(tr("group_start"), this);
    auto* startLayout = new QVBoxLayout(startGroup);
    publicBox_ = new QCheckBox(tr("import_as_public"), startGroup);
    publicBox_->setObjectName("import_as_public");
    // Agrees with the initial value of createPublic_. The signal is connected further down, so
    // this call does not reach importAsPublicState().
    publicBox_->setChecked(true);
    startLayout->addWidget(publicBox_);
    auto* row = new QHBoxLayout;
    startButton_ = new QPushButton(tr("start_import"), startGroup);
    startButton_->setObjectName("start_import");
    // Stays off until reload() has found at least one column.
    startButton_->setEnabled(false);
    undoButton_ = new QPushButton(startGroup);
    undoButton_->setObjectName("undo");
    row->addWidget(startButton_);
    row->addWidget(undoButton_);
    row->addStretch(1);
    startLayout->addLayout(row);
    layout->addWidget(startGroup);
    // The button was made without a text; this gives it its label and, with nothing to undo yet,
    // disables it.
    updateUndoButton();

    // With an interval of 0 the next step runs from the event loop once soapResult() has returned,
    // so the steps of a long import do not nest inside the handlers of their answers.
    stepTimer_.setSingleShot(true);
    stepTimer_.setInterval(0);
    connect(&stepTimer_, &QTimer::timeout, this, &ImportForm::nextStep);
    connect(selectButton, &QPushButton::clicked, this, &ImportForm::browseFile);
    connect(publicBox_, &QCheckBox::stateChanged, this, &ImportForm::importAsPublicState);
    connect(startButton_, &QPushButton::clicked, this, &ImportForm::import);
    connect(undoButton_, &QPushButton::clicked, this, &ImportForm::undo);
    // activated is emitted for a choice by the user and not for setCurrentText(), so readText()
    // can preselect an encoding without starting another reload.
    connect(encodingBox_, &QComboBox::activated, this, &ImportForm::encodingChosen);
    connect(&reading_, &QFutureWatcher<FileRecords>::finished, this, &ImportForm::fileRead);
}

ImportForm::~ImportForm() { closeProgress(); }

// The label is the only place the path is kept, which is why it is set to plain text: the text
// read back must be the path itself.
QString ImportForm::fileName() const { return fileLabel_->text(); }

void ImportForm::setFile(const QString& fileName) {
    fileLabel_->setText(fileName);
    // Forgetting the recognised file makes readText() look at the encoding and separator afresh,
    // even when the same path is chosen again after its content has changed.
    recognisedFile_.clear();
    reload();
}

QString ImportForm::encoding() const { return encodingBox_->currentText(); }

// Setting the box from code does not emit activated, so the reload is started here. The recognised
// file is kept, and readText() therefore leaves this choice alone.
void ImportForm::setEncoding(const QString& encoding) {
    encodingBox_->setCurrentText(encoding);
    reload();
}

void ImportForm::encodingChosen(int) { reload(); }

void ImportForm::browseFile() {
    const QString name = QFileDialog::getOpenFileName(this, tr("file_open"), QString(), "Text (*.txt *.csv)");
    if (!name.isEmpty()) setFile(name);
}

void ImportForm::importAsPublicState(int state) { createPublic_ = state != 0; }

// Reads and decodes the whole file in the encoding shown in the box. The first read of a file also
// preselects that encoding and may replace the separator of the global definition, so callers
// should take the separator from there after this call.
bool ImportForm::readText(QString& text) {
    QFile file(fileName());
    if (fileName().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        import_export_ui::showMessage(this, QMessageBox::Warning, tr("error"), tr("error_file_open"), tr("ok"),
                                      "error_file_open");
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Recognition runs once per file. On a later reload it would overwrite the encoding the user
    // has just picked.
    if (recognisedFile_ != fileName()) {
        separatorChecked_ = false;
        // A new file: its encoding recognised where it can be; else the
        // fallback is offered, and the user's choice is kept for the file.
        const contact_text::Recognised found = contact_text::recognise(bytes);
        recognisedFile_ = fileName();
        recognised_ = found.encoding;
        found_ = static_cast<int>(found.how);
        encodingBox_->setCurrentText(found.encoding.isEmpty() ? QString(contact_text::kFallbackEncoding)
                                                              : found.encoding);
    }
    const bool newFile = recognisedFile_ != fileName() || !separatorChecked_;
    // text is passed by reference, so showEncoding() sees what decodeAs() has put into it,
    // whatever the order in which the arguments are evaluated.
    showEncoding(contact_text::decodeAs(bytes, encoding(), text), text);
    if (newFile) {
        // Looked for once per file, so a separator set in the definition afterwards is not
        // replaced by a reload of the same file.
        separatorChecked_ = true;
        ImportExportDefinition& def = ImportExportDefinition::global();
        const QString found = contact_text::findSeparator(text, def.separator());
        if (found != def.separator()) {
            def.setSeparator(found);
            emit separatorFound();
        }
    }
    return true;
}

// Writes one note on where the encoding came from and at most one on the text. A failed decoding
// takes precedence over control characters.
void ImportForm::showEncoding(bool valid, const QString& text) {
    QStringList notes;
    using contact_text::Found;
    // The order of the tests matters: first whether nothing was recognised, then whether the user
    // has departed from what was recognised, and only then how it was recognised, since found_
    // describes the recognised encoding and not another one in the box.
    if (recognised_.isEmpty() && encoding() == contact_text::kFallbackEncoding)
        notes << tr("encoding_not_recognised").arg(contact_text::kFallbackEncoding);
    else if (recognised_.isEmpty()) notes << tr("encoding_not_recognised_chosen").arg(encoding());
    else if (encoding() != recognised_) notes << tr("encoding_chosen").arg(recognised_);
    else if (found_ == int(Found::ByteOrderMark)) notes << tr("encoding_bom");
    else if (found_ == int(Found::Utf16ZeroBytes)) notes << tr("encoding_utf16");
    else notes << tr("encoding_utf8");
    if (!valid) notes << tr("encoding_invalid").arg(encoding());
    else if (contact_text::hasControlCharacters(text)) notes << tr("encoding_controls");
    encodingNote_->setText(notes.join(' '));
}

// Rebuilds the column list from the file's first record and the definition in force. The
// definition is consulted after readText(), so a separator found there already applies to the
// split.
void ImportForm::reload() {
    if (fileName().isEmpty()) return;
    QString text;
    if (!readText(text)) return;
    const ImportExportDefinition& def = ImportExportDefinition::global();
    qsizetype pos = 0;
    const QStringList parts = contact_text::readRecord(text, pos, def.separator());
    ColumnAssignmentList columns;
    for (int n = 0; n < parts.size(); ++n) {
        QString column = parts[n];
        ContactFieldInfo field;
        // Key mode matches by the column's text, position mode by its index. In any other mode the
        // columns keep their text and get no field.
        if (def.mode() == "key") {
            // The definition's column name, else a field key or a field as
            // the forms show it in any language (an export's header without
            // a definition, from a client of whichever language).
            if (def.hasColumn(column)) field = assign_->fieldByKey(def.fieldOfColumn(column));
            if (field.group == ContactFieldInfo::None) field = assign_->fieldByName(column);
        } else if (def.mode() == "pos") {
            // Without a header the first record holds values, so the name comes from the
            // definition, where it has an entry for that position. With a header the text from the
            // file stays.
            if (def.hasLine(n)) {
                field = assign_->fieldByKey(def.fieldOfLine(n));
                if (!def.header()) column = def.columnOfLine(n);
            } else {
                // A position the definition does not know is shown without a name and without a
                // field, rather than with a value that might pass for a name.
                column.clear();
            }
        }
        columns.append({column, field});
    }
    const int count = assign_->setColumns(columns);
    // Having columns is enough here, as assignments can still be made in the widget; import()
    // checks them when it starts.
    startButton_->setEnabled(count > 0);
    assignGroup_->setEnabled(true);
    columnsNote_->setVisible(count > 0 && !anyAssigned(columns));
}

// Makes a client with the session id as its first parameter and registers it as pending_, so that
// its answer is accepted. The caller adds the remaining parameters and sends it.
QnvSoapClient* ImportForm::call(const char* method) {
    auto* client = new QnvSoapClient(endpoint_.url ? endpoint_.url() : QUrl(), method, this);
    // With 0 no timeout is set and the client keeps its own.
    if (callTimeoutMs_ > 0) client->setTimeout(callTimeoutMs_);
    soapPutString(client->addParam("sid"), endpoint_.sessionId ? endpoint_.sessionId() : QString());
    pending_ = client;
    return client;
}

QProgressDialog* ImportForm::openProgress(const QString& caption) {
    closeProgress();
    // A range of 0 to 0 makes Qt show a busy bar until the number of steps is known.
    progress_ = new QProgressDialog(tr("line_count"), tr("cancel"), 0, 0, this);
    progress_->setObjectName("import_progress");
    progress_->setWindowTitle(caption);
    progress_->setWindowModality(Qt::ApplicationModal);
    // Without these two the dialog would reset and hide itself on reaching its maximum, although
    // the last answer is still to come.
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    return progress_;
}

void ImportForm::closeProgress() {
    if (!progress_) return;
    progress_->hide();
    // Deleted from the event loop, so that code still running inside the dialog can return first.
    // The pointer is cleared at once, and a second call finds nothing to do.
    progress_->deleteLater();
    progress_ = nullptr;
}

void ImportForm::import() {
    if (runMode_ != Idle) return;  // one run at a time
    // Checked before anything is reset, so an import refused here leaves the undo of the previous
    // one intact.
    if (!anyAssigned(assign_->columns())) {
        import_export_ui::showMessage(this, QMessageBox::Warning, tr("error"), tr("import_no_fields"), tr("ok"),
                                      "import_no_fields");
        return;
    }
    undoList_.clear();
    undoSent_ = 0;
    unanswered_ = false;
    updateUndoButton();
    const ImportExportDefinition& def = ImportExportDefinition::global();
    openProgress(tr("import"));
    progress_->show();
    created_ = 0;
    duplicates_ = 0;
    total_ = 0;
    skipped_ = 0;
    for (QList<int>& list : skippedByReason_) list.clear();
    longLines_.clear();
    controlLines_.clear();
    cancelled_ = false;
    // A new id for each import keeps the server's note of this one apart from those before it.
    importId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Set before the read begins, because fileRead() ignores a result that arrives in any other
    // mode.
    runMode_ = Importing;
    // The file is read, decoded and split into records off the window
    // thread; the progress shows meanwhile.
    reading_.setFuture(
        QtConcurrent::run(&ImportForm::readFileRecords, fileName(), encoding(), def.separator(), def.header()));
}

// Runs on a worker thread and is static: it works on copies of the name, encoding and separator
// and touches no member, so neither the widgets nor the global definition are used off the window
// thread.
ImportForm::FileRecords ImportForm::readFileRecords(const QString& fileName, const QString& encoding,
                                                    const QString& separator, bool header) {
    FileRecords out;
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly)) return out;
    // Tells a file that cannot be opened from an empty one, since both come back without records.
    out.opened = true;
    QString text;
    contact_text::decodeAs(file.readAll(), encoding, text);  // the form has said whether it is valid
    out.records = contact_text::readRecords(text, separator, header);
    return out;
}

void ImportForm::fileRead() {
    if (runMode_ != Importing) return;
    // Taken out of the future: the form's records are their only copy.
    FileRecords read = reading_.future().takeResult();
    if (!read.opened) {
        // Ends the run first, so the modal progress dialog is gone before the message appears.
        endRun();
        import_export_ui::showMessage(this, QMessageBox::Warning, tr("error"), tr("error_file_open"), tr("ok"),
                                      "error_file_open");
        return;
    }
    records_ = std::move(read.records);
    next_ = 0;
    // The count of all records serves as the maximum of the bar. An empty file gives 0, and the
    // first importStep() then ends the import with its result.
    dataLines_ = static_cast<int>(records_.size());
    if (progress_) {
        progress_->setLabelText(tr("progress"));
        progress_->setMaximum(dataLines_);
        progress_->setValue(0);
    }
    importStep();
}

QString ImportForm::resultText() const {
    // One contact and one line in the singular.
    static const char* const kDetail[2][2] = {{"import_result_detail", "import_result_detail_line"},
                                              {"import_result_detail_contact", "import_result_detail_one"}};
    // Each comparison picks an index of 0 or 1: one contact from five lines is kDetail[1][0],
    // "import_result_detail_contact"; one from one is kDetail[1][1].
    QString text = tr(kDetail[created_ == 1][dataLines_ == 1]).arg(created_).arg(dataLines_);
    if (cancelled_) text = tr("import_cancelled") + '\n' + text;
    if (duplicates_ > 0) text += '\n' + counted("import_duplicates", duplicates_);
    if (skipped_ > 0) text += '\n' + counted("import_skipped", skipped_);
    // In the order of SkipReason, which is the index of both arrays; a new reason needs its text
    // at the same place.
    static const char* const kReasons[SkipReasons] = {"import_blank", "import_broken", "import_no_name"};
    for (int r = 0; r < SkipReasons; ++r)
        if (!skippedByReason_[r].isEmpty()) text += '\n' + tr(kReasons[r]).arg(lineList(skippedByReason_[r]));
    if (!longLines_.isEmpty()) text += '\n' + tr("import_long_lines").arg(lineList(longLines_));
    if (!controlLines_.isEmpty()) text += '\n' + tr("import_controls").arg(lineList(controlLines_));
    return text;
}

// Builds a batch from the records starting at from, and writes its call without sending it.
// Counters, next_ and pending_ are left alone and everything learned is returned in the Batch, so
// a batch made ahead can be dropped without a trace.
ImportForm::Batch ImportForm::makeBatch(qsizetype from) {
    const ColumnAssignmentList& columns = assign_->columns();
    Batch batch;
    batch.made = true;
    ContactObjectArray contacts;
    qsizetype next = from;
    // Counts contacts and not records, so skipped lines do not shrink a batch: with 3 blank lines
    // among 23 records, all 23 are used up to give 20 contacts.
    while (contacts.size() < kBatchSize && next < records_.size()) {
        const contact_text::Record& record = std::as_const(records_)[next++];
        const int line = record.line;
        if (record.broken) {
            batch.skips.append({Broken, line});
            continue;
        }
        // Also true for a record without any fields, so each record that gets past this test has
        // at least one.
        if (std::all_of(record.fields.cbegin(), record.fields.cend(),
                        [](const QString& p) { return p.trimmed().isEmpty(); })) {
            batch.skips.append({Blank, line});  // a blank line, or one of separators only
            continue;
        }
        // Control characters (a field copied from another program, a byte
        // the encoding leaves undefined) are dropped, the rest of the line
        // imported, and the line named. Only such a line is copied: the
        // records stay as read, so that no list of them is copied one by one.
        QStringList cleaned;
        if (std::any_of(record.fields.cbegin(), record.fields.cend(), contact_text::hasControlCharacters)) {
            for (const QString& part : record.fields) cleaned << contact_text::withoutControlCharacters(part);
            batch.controlLines << line;
        }
        // An empty list can only mean that nothing had to be cleaned, as blank records have been
        // skipped above.
        const QStringList& parts = cleaned.isEmpty() ? record.fields : cleaned;
        ContactObject contact(0, "norvia");
        ContactFieldAssign assign(contact);
        // Stops at the shorter of the two: a short line leaves its last columns unassigned, and
        // surplus values are looked at below.
        for (qsizetype i = 0; i < parts.size() && i < columns.size(); ++i) assign.assign(columns[i].second, parts[i]);
        // Has to come before the test of the names and before the contact is copied into the
        // batch.
        assign.flush();
        if (contact.name.trimmed().isEmpty() && contact.firstname.trimmed().isEmpty() &&
            contact.company.trimmed().isEmpty()) {
            batch.skips.append({NoName, line});  // a short line, or its name columns empty
            continue;
        }
        // Values beyond the last column are dropped, and said so.
        if (parts.size() > columns.size() &&
            std::any_of(parts.cbegin() + columns.size(), parts.cend(), [](const QString& p) { return !p.isEmpty(); }))
            batch.longLines << line;
        if (contacts.isEmpty()) batch.firstLine = line;
        contacts << contact;
    }
    // Set even when no contact was found, so that the lines skipped at the end of the file are
    // still reported.
    batch.next = next;
    batch.size = static_cast<int>(contacts.size());
    // The loop ends without a contact only when the records have run out, so a batch without a
    // client is how importStep() recognises the end.
    if (contacts.isEmpty()) return batch;
    // Not made through call(), which would put this client in the place of the one in flight as
    // pending_ and have the answer to that one ignored.
    auto* client = new QnvSoapClient(endpoint_.url ? endpoint_.url() : QUrl(), "contactImportContacts", this);
    if (callTimeoutMs_ > 0) client->setTimeout(callTimeoutMs_);
    soapPutString(client->addParam("sid"), endpoint_.sessionId ? endpoint_.sessionId() : QString());
    contactArrayToSoap(client->addParam("contacts"), contacts);
    soapPutBool(client->addParam("checkdup"), true);
    soapPutBool(client->addParam("create_public"), createPublic_);
    soapPutString(client->addParam("import_id"), importId_);
    batch.client = client;
    return batch;
}

void ImportForm::prepareNext() {
    // Works only while a call is in flight, and on one batch at a time. If the answer came first,
    // importStep() makes the batch itself.
    if (runMode_ != Importing || !pending_ || prepared_.made) return;
    // importStep() has already moved next_ past the batch it sent. It is not moved here, so a
    // dropped batch can be made again from the same record.
    prepared_ = makeBatch(next_);
    // A request that cannot be written is made again when it is sent.
    if (prepared_.client && !prepared_.client->prepare()) prepared_ = Batch();
}

// The client was written but not sent, so no answer is due and it can simply be deleted.
void ImportForm::dropPrepared() {
    if (prepared_.client) prepared_.client->deleteLater();
    prepared_ = Batch();
}

void ImportForm::importStep() {
    // A cancel takes effect between batches: the one in flight is answered and counted first, so
    // its contacts can be undone. A dialog that no longer exists counts as a cancel. dataLines_
    // keeps the number of all records in the file.
    if (!progress_ || progress_->wasCanceled()) {
        dropPrepared();
        endRun();
        cancelled_ = true;
        import_export_ui::showMessage(this, QMessageBox::Information, tr("import_result"), resultText(), tr("ok"),
                                      "import_result");
        return;
    }
    // Takes the batch made ahead and leaves an empty one in its place, so that prepareNext() can
    // make another.
    const Batch batch = prepared_.made ? std::exchange(prepared_, Batch()) : makeBatch(next_);
    next_ = batch.next;
    // Skipped lines are booked when their batch is taken up, not when it is made, so the result of
    // a cancelled import leaves out lines it had not come to.
    for (const auto& [reason, line] : batch.skips) {
        skippedByReason_[reason] << line;
        ++skipped_;
    }
    longLines_ += batch.longLines;
    controlLines_ += batch.controlLines;
    if (!batch.client) {
        endRun();
        dataLines_ = total_ + skipped_;  // the lines read, the header not counted
        cancelled_ = false;
        import_export_ui::showMessage(this, QMessageBox::Information, tr("import_result"), resultText(), tr("ok"),
                                      "import_result");
        return;
    }
    total_ += batch.size;
    batchSize_ = batch.size;
    batchLine_ = batch.firstLine;
    // Contacts and skipped lines both move the bar: 20 contacts and 3 skipped lines take it to 23.
    // A modal progress dialog may process events in setValue(); pending_ is still null at this
    // point, so prepareNext() and the answer handlers would return at once.
    progress_->setValue(std::min(total_ + skipped_, progress_->maximum()));
    // Set before sending, since an answer from any client other than pending_ is ignored.
    pending_ = batch.client;
    runMode_ = Importing;
    batch.client->send();
    // Sent from the event loop: the next batch is made after it went out.
    QTimer::singleShot(0, this, &ImportForm::prepareNext);
}

void ImportForm::undo() {
    // An unanswered import may be undone even with an empty list, as the ids may be known to the
    // server alone.
    if (runMode_ != Idle || (undoList_.isEmpty() && !unanswered_)) return;
    openProgress(tr("undo"));
    progress_->setMaximum(static_cast<int>(undoList_.size()));
    progress_->setValue(0);
    progress_->show();
    // During an undo total_ counts the ids sent for deletion and no longer the contacts sent.
    total_ = 0;
    undoSent_ = 0;
    runMode_ = Undoing;
    askCreated();
}

void ImportForm::askCreated() {
    // First the server's own note of what the import created: a batch whose
    // answer never came may have been stored all the same.
    if (importId_.isEmpty()) {
        progress_->setLabelText(tr("progress"));
        undoStep();
        return;
    }
    // Tells soapResult() and soapFault() that the next answer is about the list of ids and not
    // about a deletion; runMode_ is Undoing for both.
    askingCreated_ = true;
    QnvSoapClient* client = call("contactImportCreated");
    soapPutString(client->addParam("import_id"), importId_);
    client->send();
}

// Sends the next 50 ids, or finishes when none remain: 120 ids go out as 50, 50 and 20, and the
// fourth pass reports 120. The list is emptied only after the last answer, so after a fault undo()
// starts again with all of it.
void ImportForm::undoStep() {
    if (undoSent_ >= undoList_.size()) {
        const int removed = static_cast<int>(undoList_.size());
        undoList_.clear();
        undoSent_ = 0;
        // With the list, the id and the unanswered mark gone, the same import cannot be undone
        // twice.
        importId_.clear();
        unanswered_ = false;
        endRun();
        import_export_ui::showMessage(this, QMessageBox::Information, tr("undo"), counted("undo_done", removed),
                                      tr("ok"), "undo_done");
        return;
    }
    const QStringList ids = undoList_.mid(undoSent_, kUndoBatchSize);
    undoSent_ += static_cast<int>(ids.size());
    total_ += static_cast<int>(ids.size());
    if (progress_) progress_->setValue(std::min(total_, progress_->maximum()));
    QnvSoapClient* client = call("contactDeleteContacts");
    XMLRPC_VALUE array = client->addParam("ids");
    XMLRPC_SetIsVector(array, xmlrpc_vector_array);
    for (const QString& id : ids) XMLRPC_AddValueToVector(array, soapPutString(XMLRPC_CreateValueEmpty(), id));
    runMode_ = Undoing;
    client->send();
}

// The common end of every run. The mode has to be Idle before the undo button is updated, as the
// button is enabled in no other, and runEnded comes last so that its receivers find the form ready
// for a new run. Undo list and counters stay for the result and the undo.
void ImportForm::endRun() {
    dropPrepared();
    runMode_ = Idle;
    records_.clear();
    next_ = 0;
    closeProgress();
    updateUndoButton();
    emit runEnded();
}

void ImportForm::soapResult(QnvSoapClient* client) {
    // Drops answers that belong to no current call, such as one arriving after its run has ended.
    if (client != pending_ || runMode_ == Idle) return;
    pending_ = nullptr;
    if (runMode_ == Importing) {
        for (XMLRPC_VALUE status : soapElements(soapReplyMember(client->result(), "status"))) {
            int state = 0;
            QString id;
            soapGetInt(soapMember(status, "state"), state);
            soapGetString(soapMember(status, "id"), id);
            // State 1 is a contact created and its id is kept for the undo; state 2 is one that
            // existed already, which must not enter the list or the undo would delete it. Other
            // states are not counted.
            if (state == 1) {
                undoList_ << id;
                ++created_;
            } else if (state == 2) {
                ++duplicates_;
            }
        }
    } else if (askingCreated_) {
        askingCreated_ = false;
        // Adds only ids not yet in the list: with 40 known and 60 noted by the server, the 20 from
        // a lost answer are appended and the bar's maximum becomes 60.
        const QSet<QString> known(undoList_.cbegin(), undoList_.cend());
        for (XMLRPC_VALUE v : soapElements(soapReplyMember(client->result(), "ids"))) {
            QString id;
            soapGetString(v, id);
            if (!id.isEmpty() && !known.contains(id)) undoList_ << id;
        }
        if (progress_) {
            progress_->setLabelText(tr("progress"));
            progress_->setMaximum(static_cast<int>(undoList_.size()));
        }
    }
    // Answers to a deletion come straight here, as nothing is read from them.
    stepTimer_.start();
}

void ImportForm::soapFault(QnvSoapClient* client) {
    if (client != pending_ || runMode_ == Idle) return;
    pending_ = nullptr;
    // Read before endRun() sets the mode to Idle; the texts below depend on it.
    const bool undoing = runMode_ == Undoing;
    // Only a fault sent by the server lets the undo go on with the ids at hand. Any other error
    // ends the undo, and as the list and the import's id are kept it can be tried again.
    if (askingCreated_ && client->errorKind() == QnvSoapClient::Fault) {
        // A server that keeps no note of imports: the ids answered are all
        // there is to undo.
        askingCreated_ = false;
        if (progress_) progress_->setLabelText(tr("progress"));
        stepTimer_.start();
        return;
    }
    askingCreated_ = false;
    // Without a reply the call may have been stored all the same.
    if (!undoing) unanswered_ = client->errorKind() != QnvSoapClient::Fault;
    // Comes after unanswered_ is set, because the undo button takes its label and state from it.
    endRun();
    const bool timedOut = client->errorKind() == QnvSoapClient::Network && client->errorCode() == 2;
    QString text;
    if (undoing) {
        text = timedOut ? tr("undo_timeout") : tr("undo_failed").arg(client->errorMessage());
    } else if (timedOut) {
        // The batch may have been stored: its ids are asked for by the undo.
        text = tr("import_timeout").arg(batchLine_).arg(created_).arg(batchSize_);
    } else {
        text = tr("import_failed").arg(batchLine_).arg(client->errorMessage()).arg(created_);
    }
    // Contacts created before the fault stay, and so do their ids for an undo.
    import_export_ui::showMessage(this, QMessageBox::Warning, tr("error"), text, tr("ok"),
                                  undoing ? "undo_failed" : "import_failed");
}

// Does nothing when Idle, so a timer that fires after a run has ended starts no call.
void ImportForm::nextStep() {
    if (runMode_ == Importing) importStep();
    else if (runMode_ == Undoing) undoStep();
}

void ImportForm::updateUndoButton() {
    // The count covers the ids known so far. After an unanswered call there may be more on the
    // server, so that case has its own label, and the button is enabled even at 0.
    undoButton_->setText(counted(unanswered_ ? "undo_label_unanswered" : "undo_label", undoList_.size()));
    undoButton_->setEnabled((!undoList_.isEmpty() || unanswered_) && runMode_ == Idle);
}
