/*
 * Turns typed text into search signals and lets the user switch lookup sources; no lookup is run
 * here. Edits of the fields restart one single-shot timer, and startSearch reads mode and texts
 * only when it runs, so it sees the state of that moment. The checked state of complex_ is the
 * mode, and setMode makes the widgets follow it. fillSources rebuilds the source list and ends in
 * sourceSelected, which replaces the field grid and the members describing it together. The
 * preferences page holds its changes in widgets until apply writes them to the factories.
 */
#include "client/contacts/whois_search.h"

#include "client/baselib/settings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

WhoIsSearchDialog::WhoIsSearchDialog(QnvSettingsManager* settings, QWidget* parent, const QString& name)
    : QWidget(parent) {
    if (!name.isEmpty()) setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    simple_ = new QLineEdit(this);
    simple_->setObjectName("simple");
    layout->addWidget(simple_);
    setFocusProxy(simple_);
    complex_ = new QPushButton(tr("complex"), this);
    complex_->setCheckable(true);
    complex_->hide();
    layout->addWidget(complex_, 0, Qt::AlignLeft);

    complexRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(complexRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* left = new QVBoxLayout;
    sourceList_ = new QTreeWidget(complexRow_);
    sourceList_->setColumnCount(2);
    sourceList_->setHeaderHidden(true);
    sourceList_->setRootIsDecorated(false);
    sourceList_->setSelectionMode(QAbstractItemView::SingleSelection);
    sourceList_->setIconSize(QSize(24, 24));
    left->addWidget(sourceList_);
    auto* clearButton = new QPushButton(tr("clear"), complexRow_);
    left->addWidget(clearButton);
    row->addLayout(left);
    gridHolder_ = new QVBoxLayout;
    row->addLayout(gridHolder_, 1);
    complexRow_->hide();
    layout->addWidget(complexRow_);

    delay_.setSingleShot(true);
    connect(&delay_, &QTimer::timeout, this, &WhoIsSearchDialog::startSearch);
    connect(simple_, &QLineEdit::textChanged, this, &WhoIsSearchDialog::textChanged);
    connect(complex_, &QPushButton::toggled, this, &WhoIsSearchDialog::setMode);
    connect(sourceList_, &QTreeWidget::itemSelectionChanged, this, &WhoIsSearchDialog::sourceSelected);
    connect(clearButton, &QPushButton::clicked, this, &WhoIsSearchDialog::clearSearch);
    if (settings)
        connect(settings, qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged), this,
                &WhoIsSearchDialog::settingsChanged);
    // Comes last because sourceSelected, called from it, needs sourceList_, complexRow_ and
    // gridHolder_ to exist.
    fillSources();
}

// Examples: "+49 30" becomes "004930" and is a number; so is "Studio 54", which leaves "54". "7"
// is too short, and "1#2" fails because its second kept character is no digit.
bool WhoIsSearchDialog::looksLikeNumber(const QString& text) {
    if (text.startsWith('#') || text.startsWith('*')) return true;
    QString digits;
    for (QChar c : text) {
        if (c == '+') digits += "00";
        else if (c.isDigit() || c == '#' || c == '*') digits += c;
    }
    // The length test comes first, as it guards the two index accesses.
    return digits.size() >= 2 && digits[0].isDigit() && digits[1].isDigit();
}

// An empty list means no filter. The refill selects the first source again but starts no search.
void WhoIsSearchDialog::setSources(const QStringList& sources) {
    filter_ = sources;
    fillSources();
}

void WhoIsSearchDialog::setComplexAllowed(bool on) {
    complexAllowed_ = on;
    if (on) {
        complex_->show();
    } else {
        // Emits toggled only if the button was checked; setMode then enables the simple field
        // again and gives it the focus.
        complex_->setChecked(false);
        complex_->hide();
        complexRow_->hide();
    }
}

// The keys are the object names set in sourceSelected. The pointer is valid only until the next
// source selection, which deletes the edits; an unknown key gives null.
QLineEdit* WhoIsSearchDialog::field(const QString& key) const {
    for (QLineEdit* e : edits_)
        if (e->objectName() == key) return e;
    return nullptr;
}

void WhoIsSearchDialog::fillSources() {
    // Clearing and selecting would otherwise run sourceSelected on a half-filled list; it is
    // called once by hand at the end instead.
    const QSignalBlocker block(sourceList_);
    sourceList_->clear();
    for (WhoIsFactory* f : WhoIsFactory::factories()) {
        if (!(f->capabilities() & WhoIsFactory::FieldSearch) || !f->isEnabled()) continue;
        if (!filter_.isEmpty() && !filter_.contains(f->name())) continue;
        auto* item = new QTreeWidgetItem(sourceList_);
        const QPixmap icon = f->icon();
        if (!icon.isNull())
            item->setIcon(0, QIcon(icon.scaled(24, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        item->setText(1, f->displayName());
        item->setData(0, Qt::UserRole, f->name());
    }
    if (sourceList_->topLevelItemCount() > 0) {
        const int h = sourceList_->visualItemRect(sourceList_->topLevelItem(0)).height();
        // Makes room for all rows without scrolling, counting at least the icon height for each:
        // three rows of 18 pixels need 3 * 24 + 20 = 92.
        sourceList_->setMinimumHeight(qMax(h, 24) * sourceList_->topLevelItemCount() + 20);
        sourceList_->topLevelItem(0)->setSelected(true);
        sourceList_->setCurrentItem(sourceList_->topLevelItem(0));
    }
    sourceSelected();
}

// Rebuilds the line edits for the selected source and carries texts over where the generic keys
// match. Without a selection or a matching factory the present grid stays.
void WhoIsSearchDialog::sourceSelected() {
    const QList<QTreeWidgetItem*> selected = sourceList_->selectedItems();
    if (selected.isEmpty()) return;
    const QString id = selected.first()->data(0, Qt::UserRole).toString();
    WhoIsFactory* factory = nullptr;
    for (WhoIsFactory* f : WhoIsFactory::factories())
        if (f->name() == id) factory = f;
    if (!factory) return;
    // Must be filled before the grid goes, since the texts live in its edits. If two fields share
    // a generic key, the later non-empty one wins.
    QMap<QString, QString> saved;  // generic key -> text
    for (QLineEdit* e : edits_)
        if (!e->text().isEmpty()) saved[fieldMap_.value(e->objectName(), e->objectName())] = e->text();
    // Takes the labels and edits with it as its children, so the pointers to them are dropped
    // right after.
    delete grid_;
    edits_.clear();
    fieldMap_.clear();
    firstField_ = nullptr;
    grid_ = new QWidget(complexRow_);
    auto* grid = new QGridLayout(grid_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    QWidget* previous = sourceList_;
    int row = 0;
    for (const WhoIsFactory::Field& f : factory->fields()) {
        auto* label = new QLabel(f.label, grid_);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* edit = new QLineEdit(grid_);
        edit->setObjectName(f.key);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        ++row;
        // A field without a generic key is matched by its own key. If field "a" here and "b" in
        // the next source both map to "g", the text of "a" reappears in "b".
        fieldMap_[f.key] = f.generic.isNull() ? f.key : f.generic;
        edit->setText(saved.value(fieldMap_[f.key]));
        // Connected after setText so that restoring a text does not start the search timer.
        connect(edit, &QLineEdit::textChanged, this, &WhoIsSearchDialog::textChanged);
        if (!firstField_) firstField_ = edit;
        // Chains the tab key from the source list through the edits in field order.
        QWidget::setTabOrder(previous, edit);
        previous = edit;
        edits_ << edit;
    }
    gridHolder_->addWidget(grid_);
    grid_->show();
    currentSource_ = factory->name();
}

// Starting a running timer begins its wait anew: keys at 0 and 300 ms give one search at 800 ms.
void WhoIsSearchDialog::textChanged(const QString&) { delay_.start(kDelayMs); }

// Also works as a direct call: stopping the timer keeps a pending timeout from sending the same
// search again.
void WhoIsSearchDialog::startSearch() {
    delay_.stop();
    WhoIsSearchCondList conditions;
    if (complex_->isChecked()) {
        // Complex conditions go out under the source's own field keys, not the generic ones, and
        // to that source alone.
        for (QLineEdit* e : edits_)
            if (!e->text().isEmpty()) conditions[e->objectName()] = e->text();
        emit search(QStringList{currentSource_}, conditions);
        return;
    }
    const QString text = simple_->text();
    int required = 0;
    if (!text.isEmpty() && looksLikeNumber(text)) {
        conditions["number"] = text;
        // A leading "!" is skipped by looksLikeNumber, so "!0123" counts as a number. It
        // additionally demands the exact-number capability, and the text is passed on with the
        // "!".
        required = text.startsWith('!') ? WhoIsFactory::ByNumber | WhoIsFactory::ExactNumber : WhoIsFactory::ByNumber;
    } else if (!text.isEmpty()) {
        conditions["name"] = text;
        required = WhoIsFactory::ByName;
    }
    QStringList sources;
    for (WhoIsFactory* f : WhoIsFactory::factories()) {
        if (!filter_.isEmpty() && !filter_.contains(f->name())) continue;
        // All required bits must be present. For an empty text required is 0, so each source that
        // passes the filter is named, with no conditions.
        if ((f->capabilities() & required) == required) sources << f->name();
    }
    emit search(sources, conditions);
}

// Runs on the toggled signal of complex_. The simple field is only disabled in complex mode, so
// its text is still there on return.
void WhoIsSearchDialog::setMode(bool on) {
    if (on) {
        complexRow_->show();
        simple_->setEnabled(false);
        if (firstField_) firstField_->setFocus();
    } else {
        complexRow_->hide();
        simple_->setEnabled(true);
        simple_->setFocus();
    }
}

// A changed text starts the timer through textChanged; setting the same text again starts nothing.
// Complex mode is left before the delayed search can read it.
void WhoIsSearchDialog::setText(const QString& text) {
    simple_->setText(text);
    complex_->setChecked(false);
}

void WhoIsSearchDialog::selectAll() {
    simple_->selectAll();
    complex_->setChecked(false);
}

// In complex mode this empties the simple field and leaves the mode, without emitting a search
// itself. In simple mode it stops the timer that emptying may have started and at once emits a
// search with neither sources nor conditions.
void WhoIsSearchDialog::clear() {
    simple_->clear();
    if (complex_->isChecked()) {
        complex_->setChecked(false);
        return;
    }
    delay_.stop();
    emit search(QStringList(), WhoIsSearchCondList());
}

// Each emptied edit restarts the same timer, so one search follows for all of them. The mode stays
// complex.
void WhoIsSearchDialog::clearSearch() {
    for (QLineEdit* e : edits_) e->clear();
    if (firstField_) firstField_->setFocus();
}

// The changed groups are not looked at; any change refills the list. The button appears only if
// complex mode is allowed and a searchable source exists, and a null manager counts as having
// none.
void WhoIsSearchDialog::settingsChanged(const QStringList&) {
    fillSources();
    WhoIsManager* manager = WhoIsManager::instance();
    if (manager && manager->anySearchableSource()) {
        if (complexAllowed_) complex_->show();
    } else {
        complex_->setChecked(false);
        complex_->hide();
    }
}

// Uses the translation context "ClientWidget"; tr() would look the key up under this class
// instead.
QString WhoIsPrefs::title() const { return QCoreApplication::translate("ClientWidget", "tab_whois"); }

WhoIsPrefs::WhoIsPrefs(QnvSettingsManager* settings, QWidget* parent) : QnvPrefsPage(parent), settings_(settings) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    // Made without a parent, as the scroll area takes ownership in setWidget.
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    for (WhoIsFactory* f : WhoIsFactory::factories()) {
        if (!f->isConfigurable()) continue;
        auto* box = new QGroupBox(f->displayName(), inner);
        box->setObjectName(f->name());
        auto* boxLayout = new QVBoxLayout(box);
        // The box says what it switches: the group's title alone names the source.
        auto* check = new QCheckBox(tr("whois_use_source").arg(f->displayName()), box);
        check->setIcon(QIcon(f->icon()));
        check->setObjectName("enable");
        check->setChecked(f->isEnabled());
        boxLayout->addWidget(check);
        boxes_[check] = f;
        if (QnvPrefsPage* pane = f->createPrefPage(box)) {
            boxLayout->addWidget(pane);
            panes_[f->name()] = pane;
            paneList_.append(pane);
            // The box was checked before this connection existed, so the pane's first visibility
            // has to be set by hand below.
            connect(check, &QCheckBox::toggled, pane, &QWidget::setVisible);
            pane->setVisible(check->isChecked());
        }
        layout->addWidget(box);
    }
    layout->addStretch(1);
    scroll->setWidget(inner);
}

// boxes_ is keyed by check box, so finding a source means walking through it.
QCheckBox* WhoIsPrefs::enableBox(const QString& source) const {
    for (auto it = boxes_.constBegin(); it != boxes_.constEnd(); ++it)
        if (it.value()->name() == source) return it.key();
    return nullptr;
}

void WhoIsPrefs::apply() {
    if (settings_) settings_->beginChange();
    // Panes of switched-off sources are applied too, though they are hidden. The list keeps the
    // factories' order, which the hash panes_ would not.
    for (QnvPrefsPage* pane : paneList_) pane->apply();
    for (auto it = boxes_.constBegin(); it != boxes_.constEnd(); ++it) it.value()->setEnabled(it.key()->isChecked());
    if (settings_) settings_->endChange();
}
