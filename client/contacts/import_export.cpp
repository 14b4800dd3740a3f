/*
 * Builds the window and keeps its controls, the two forms and the shared definition in step. The
 * constructor reads the default definition once per process, fills the controls from the
 * definition in force and only then connects their signals. From then on a user's change goes into
 * ImportExportDefinition::global() first, and the forms are told afterwards. showDefinition()
 * works the other way, from the definition back to the controls.
 */
#include "client/contacts/import_export.h"

#include "client/contacts/export_form.h"
#include "client/contacts/file_message.h"
#include "client/contacts/import_export_definition.h"
#include "client/contacts/import_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// The default definition is read when the first window opens; a definition
// chosen later stays in force for the windows that follow.
bool defaultRead = false;
}  // namespace

ImportExport::ImportExport(const WhoIsNorvia::Endpoint& endpoint, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    setObjectName("ImportExport");
    setWindowTitle("Norvia Contact Import/Export");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    ImportExportDefinition& def = ImportExportDefinition::global();
    bool readFailed = false;
    if (!defaultRead) {
        // Set before the outcome is known, so a failed read is not tried again by later windows.
        // When findFile() finds nothing it returns "", which parse() reports as a failure, leaving
        // the defaults in force.
        defaultRead = true;
        readFailed = !def.parse(ImportExportDefinition::findFile(ImportExportDefinition::kDefaultFile));
    }

    auto* mapping = new QGroupBox(tr("group_auto_mapping"), this);
    auto* row = new QHBoxLayout(mapping);
    row->setSpacing(5);
    definitions_ = new QComboBox(mapping);
    definitions_->setObjectName("definitions");
    definitions_->setEditable(false);
    row->addWidget(definitions_);
    row->addWidget(new QLabel(tr("field_separator"), mapping));
    separators_ = new QComboBox(mapping);
    separators_->setObjectName("separators");
    separators_->setEditable(true);
    separators_->addItems({";", ",", "<tab>"});
    row->addWidget(separators_, 1);
    fieldNames_ = new QCheckBox(tr("field_names"), mapping);
    fieldNames_->setObjectName("field_names");
    row->addWidget(fieldNames_);
    layout->addWidget(mapping);

    // The definitions by their names in the language of the user interface.
    const QString language = ImportExportDefinition::uiLanguage();
    // The item shows the info text and carries the path as its data; mfSelected() needs that path
    // to parse the file.
    for (const auto& [name, path] : ImportExportDefinition::definitionFiles())
        definitions_->addItem(ImportExportDefinition::readInfo(path, language), path);
    definitions_->addItem(tr("text_no_mapping"), QString());

    tabs_ = new QTabWidget(this);
    import_ = new ImportForm(endpoint, tabs_);
    export_ = new ExportForm(endpoint, tabs_);
    tabs_->addTab(import_, tr("tab_import"));
    tabs_->addTab(export_, tr("tab_export"));
    layout->addWidget(tabs_, 1);

    // The definition in force stays chosen; without info it is "no mapping".
    int current = definitions_->count() - 1;
    // The "no mapping" entry was added last, hence count() - 1. The search uses the same language
    // as the entries above, otherwise the names would not match.
    if (!def.info().isEmpty()) {
        const int found = definitions_->findText(def.info(language));
        if (found >= 0) current = found;
    }
    definitions_->setCurrentIndex(current);
    showDefinition();

    // textActivated fires only on a user's choice, so the setCurrentIndex() above could not
    // trigger a parse. currentTextChanged also fires on changes made by code, which is why
    // showDefinition() has to block it.
    connect(definitions_, &QComboBox::textActivated, this, &ImportExport::mfSelected);
    connect(separators_, &QComboBox::currentTextChanged, this, &ImportExport::separatorChanged);
    connect(fieldNames_, &QCheckBox::toggled, this, &ImportExport::fieldNamesToggled);
    // An import or its undo changes which fields occur: the export's field
    // list follows without being asked.
    connect(import_, &ImportForm::runEnded, export_, &ExportForm::getFieldInfo);
    // A separator found in a new file is shown, and the export writes it too.
    connect(import_, &ImportForm::separatorFound, this, [this] {
        showDefinition();
        export_->refresh();
    });

    export_->getFieldInfo();
    export_->refresh();
    // Held back until here so that the box opens over a window whose controls and forms are set
    // up.
    if (readFailed)
        import_export_ui::showMessage(this, QMessageBox::Warning, tr("error"), tr("error_read_map"), tr("ok"),
                                      "error_read_map");
}

void ImportExport::mfSelected(const QString& text) {
    const int index = definitions_->findText(text);
    const QString path = index >= 0 ? definitions_->itemData(index).toString() : QString();
    ImportExportDefinition& def = ImportExportDefinition::global();
    // "No mapping" has an empty path and ends in the defaults, as does a file that cannot be
    // opened. The definition must be settled before the forms below are told.
    if (path.isEmpty() || !def.parse(path)) def.reset();
    import_->reload();
    export_->refresh();
    showDefinition();
}

void ImportExport::separatorChanged(const QString& text) {
    ImportExportDefinition::global().setSeparator(text);
    import_->reload();
    export_->refresh();
}

void ImportExport::fieldNamesToggled(bool on) { ImportExportDefinition::global().setHeader(on); }

void ImportExport::showDefinition() {
    const ImportExportDefinition& def = ImportExportDefinition::global();
    // Without the blockers, setting the text would call separatorChanged() and reload the import,
    // even while answering the import's own separatorFound. The signals come back when the
    // function returns.
    const QSignalBlocker blockSeparators(separators_);
    const QSignalBlocker blockNames(fieldNames_);
    const QString separator = def.separator();
    separators_->setEditText(separator == "\t" ? QString("<tab>") : separator);
    fieldNames_->setChecked(def.header());
}
