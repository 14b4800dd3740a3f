#include "client/contacts/import_form.h"

#include "client/baselib/soap_client.h"
#include "client/contacts/file_message.h"
#include "client/contacts/import_export_definition.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

ImportForm::ImportForm(const WhoIsNorvia::Endpoint& endpoint, QWidget* parent)
    : QWidget(parent), endpoint_(endpoint) {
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
    layout->addWidget(fileGroup);

    assignGroup_ = new QGroupBox(tr("group_field_assign"), this);
    auto* assignLayout = new QVBoxLayout(assignGroup_);
    assign_ = new FieldAssignWidget(assignGroup_);
    assignLayout->addWidget(assign_);
    assignGroup_->setEnabled(false);
    layout->addWidget(assignGroup_, 1);

    auto* startGroup = new QGroupBox(tr("group_start"), this);
    auto* startLayout = new QVBoxLayout(startGroup);
    publicBox_ = new QCheckBox(tr("import_as_public"), startGroup);
    publicBox_->setObjectName("import_as_public");
    publicBox_->setChecked(true);
    startLayout->addWidget(publicBox_);
    auto* row = new QHBoxLayout;
    startButton_ = new QPushButton(tr("start_import"), startGroup);
    startButton_->setObjectName("start_import");
    startButton_->setEnabled(false);
    undoButton_ = new QPushButton(startGroup);
    undoButton_->setObjectName("undo");
    row->addWidget(startButton_);
    row->addWidget(undoButton_);
    row->addStretch(1);
    startLayout->addLayout(row);
    layout->addWidget(startGroup);
    updateUndoButton();

    stepTimer_.setSingleShot(true);
    stepTimer_.setInterval(0);
    connect(&stepTimer_, &QTimer::timeout, this, &ImportForm::nextStep);
    connect(selectButton, &QPushButton::clicked, this, &ImportForm::browseFile);
    connect(publicBox_, &QCheckBox::stateChanged, this, &ImportForm::importAsPublicState);
    connect(startButton_, &QPushButton::clicked, this, &ImportForm::import);
    connect(undoButton_, &QPushButton::clicked, this, &ImportForm::undo);
}

ImportForm::~ImportForm() { closeProgress(); }

QString ImportForm::fileName() const { return fileLabel_->text(); }

void ImportForm::setFile(const QString& fileName) {
    fileLabel_->setText(fileName);
    reload();
}

void ImportForm::browseFile() {
    const QString name = QFileDialog::getOpenFileName(this, tr("file_open"), QString(), "Text (*.txt *.csv)");
    if (!name.isEmpty()) setFile(name);
}

void ImportForm::importAsPublicState(int state) { createPublic_ = state != 0; }

void ImportForm::reload() {
    if (fileName().isEmpty()) return;
    QString text;
    if (!contact_text::readFile(fileName(), text)) {
        import_export_ui::showMessage(this, QMessageBox::Warning, tr("error"), tr("error_file_open"), tr("ok"),
                                      "error_file_open");
        return;
    }
    const ImportExportDefinition& def = ImportExportDefinition::global();
    qsizetype pos = 0;
    const QStringList parts = contact_text::readRecord(text, pos, def.separator());
    ColumnAssignmentList columns;
    for (int n = 0; n < parts.size(); ++n) {
        QString column = parts[n];
        ContactFieldInfo field;
        if (def.mode() == "key") {
            field = assign_->fieldByKey(def.hasColumn(column) ? def.fieldOfColumn(column) : column);
        } else if (def.mode() == "pos") {
            if (def.hasLine(n)) {
                field = assign_->fieldByKey(def.fieldOfLine(n));
                if (!def.header()) column = def.columnOfLine(n);
            } else {
                column.clear();
            }
        }
        columns.append({column, field});
    }
    const int count = assign_->setColumns(columns);
    startButton_->setEnabled(count > 0);
    assignGroup_->setEnabled(true);
}

QnvSoapClient* ImportForm::call(const char* method) {
    auto* client = new QnvSoapClient(endpoint_.url ? endpoint_.url() : QUrl(), method, this);
    soapPutString(client->addParam("sid"), endpoint_.sessionId ? endpoint_.sessionId() : QString());
    pending_ = client;
    return client;
}

QProgressDialog* ImportForm::openProgress(const QString& caption) {
    closeProgress();
    progress_ = new QProgressDialog(tr("line_count"), tr("cancel"), 0, 0, this);
    progress_->setObjectName("import_progress");
    progress_->setWindowTitle(caption);
    progress_->setWindowModality(Qt::ApplicationModal);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    return progress_;
}

void ImportForm::closeProgress() {
    if (!progress_) return;
    progress_->hide();
    progress_->deleteLater();
    progress_ = nullptr;
}

void ImportForm::import() {
    if (runMode_ != Idle) return;  // one run at a time
    undoList_.clear();
    undoSent_ = 0;
    updateUndoButton();
    if (!contact_text::readFile(fileName(), text_)) {
        import_export_ui::showMessage(this, QMessageBox::Warning, tr("error"), tr("error_file_open"), tr("ok"),
                                      "error_file_open");
        return;
    }
    const ImportExportDefinition& def = ImportExportDefinition::global();
    openProgress(tr("import"));
    const int lines = contact_text::countRecords(text_, def.separator());
    position_ = 0;
    dataLines_ = lines;
    created_ = 0;
    total_ = 0;
    skipped_ = 0;
    brokenLines_.clear();
    countedTo_ = 0;
    countedLines_ = 0;
    if (def.header() && lines > 0) {
        dataLines_ = lines - 1;
        contact_text::readRecord(text_, position_, def.separator());
    }
    progress_->setLabelText(tr("progress"));
    progress_->setMaximum(dataLines_);
    progress_->setValue(0);
    progress_->show();
    runMode_ = Importing;
    importStep();
}

void ImportForm::importStep() {
    const ImportExportDefinition& def = ImportExportDefinition::global();
    const ColumnAssignmentList& columns = assign_->columns();
    ContactObjectArray batch;
    const bool stopped = !progress_ || progress_->wasCanceled();
    while (!stopped && batch.size() < kBatchSize && position_ < text_.size()) {
        const qsizetype start = position_;
        bool broken = false;
        const QStringList parts = contact_text::readRecord(text_, position_, def.separator(), &broken);
        if (broken) {
            // Unbalanced quotes: the line is skipped, and the reading goes on
            // with the next line rather than with what the quote swallowed.
            countedLines_ += static_cast<int>(QStringView(text_).mid(countedTo_, start - countedTo_).count('\n'));
            countedTo_ = start;
            brokenLines_ << countedLines_ + 1;
            const qsizetype lineEnd = text_.indexOf('\n', start);
            position_ = lineEnd < 0 ? text_.size() : lineEnd + 1;
            ++skipped_;
            continue;
        }
        if (parts.size() == 1 && parts[0].trimmed().isEmpty()) {
            ++skipped_;  // a blank line
            continue;
        }
        ContactObject contact(0, "norvia");
        ContactFieldAssign assign(contact);
        for (qsizetype i = 0; i < parts.size() && i < columns.size(); ++i) assign.assign(columns[i].second, parts[i]);
        assign.flush();
        batch << contact;
    }
    if (batch.isEmpty()) {
        endRun();
        if (!stopped) dataLines_ = total_ + skipped_;  // the lines read, the header not counted
        QString text = tr("import_result_detail").arg(created_).arg(dataLines_);
        if (skipped_ > 0) text += '\n' + tr("import_skipped").arg(skipped_);
        if (!brokenLines_.isEmpty()) {
            QStringList numbers;
            for (int line : brokenLines_) numbers << QString::number(line);
            text += '\n' + tr("import_broken").arg(numbers.join(", "));
        }
        import_export_ui::showMessage(this, QMessageBox::Information, tr("import_result"), text, tr("ok"),
                                      "import_result");
        return;
    }
    total_ += static_cast<int>(batch.size());
    progress_->setValue(std::min(total_, progress_->maximum()));
    QnvSoapClient* client = call("contactImportContacts");
    contactArrayToSoap(client->addParam("contacts"), batch);
    soapPutBool(client->addParam("checkdup"), true);
    soapPutBool(client->addParam("create_public"), createPublic_);
    runMode_ = Importing;
    client->send();
}

void ImportForm::undo() {
    if (runMode_ != Idle || undoList_.isEmpty()) return;
    openProgress(tr("undo"));
    progress_->setLabelText(tr("progress"));
    progress_->setMaximum(static_cast<int>(undoList_.size()));
    progress_->setValue(0);
    progress_->show();
    total_ = 0;
    undoSent_ = 0;
    runMode_ = Undoing;
    undoStep();
}

void ImportForm::undoStep() {
    if (undoSent_ >= undoList_.size()) {
        undoList_.clear();
        undoSent_ = 0;
        endRun();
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

void ImportForm::endRun() {
    runMode_ = Idle;
    text_.clear();
    position_ = 0;
    closeProgress();
    updateUndoButton();
    emit runEnded();
}

void ImportForm::soapResult(QnvSoapClient* client) {
    if (client != pending_ || runMode_ == Idle) return;
    pending_ = nullptr;
    if (runMode_ == Importing) {
        for (XMLRPC_VALUE status : soapElements(soapReplyMember(client->result(), "status"))) {
            int state = 0;
            QString id;
            soapGetInt(soapMember(status, "state"), state);
            soapGetString(soapMember(status, "id"), id);
            if (state == 1) {
                undoList_ << id;
                ++created_;
            }
        }
    }
    stepTimer_.start();
}

void ImportForm::soapFault(QnvSoapClient* client) {
    if (client != pending_ || runMode_ == Idle) return;
    pending_ = nullptr;
    const bool undoing = runMode_ == Undoing;
    endRun();
    // Contacts created before the fault stay, and so do their ids for an undo.
    import_export_ui::showMessage(this, QMessageBox::Warning, tr("error"),
                                  tr(undoing ? "undo_failed" : "import_failed").arg(client->errorMessage()), tr("ok"),
                                  undoing ? "undo_failed" : "import_failed");
}

void ImportForm::nextStep() {
    if (runMode_ == Importing) importStep();
    else if (runMode_ == Undoing) undoStep();
}

void ImportForm::updateUndoButton() {
    undoButton_->setText(tr("undo_label").arg(undoList_.size()));
    undoButton_->setEnabled(!undoList_.isEmpty() && runMode_ == Idle);
}
