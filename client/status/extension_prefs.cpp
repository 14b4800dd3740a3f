/*
 * Provides three settings widgets: a combo box that chooses the client's own extension, a page of
 * notification options, and a page that assigns pictures to extensions. The first two read and
 * write the "preferences" group, while pictures go to the server in a SOAP request. The combo box
 * and the picture page both build their rows from the service's extension list with the same type
 * filter, and keep a number or list index for each row so that a choice can be traced back to its
 * extension.
 */
#include "client/status/extension_prefs.h"

#include "client/baselib/object_cache.h"
#include "client/baselib/soap_client.h"
#include "client/baselib/translator.h"
#include "client/link/ext_infos.h"
#include "client/link/global_objects.h"
#include "client/status/status_settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

// The activated signal comes only from a choice by the user, so filling the list from code doesn't
// store an extension.
ExtensionClientSelect::ExtensionClientSelect(QWidget* parent, const ClientServices& services)
    : QComboBox(parent), services_(services) {
    setObjectName("ExtensionClientSelect");
    connect(this, &QComboBox::activated, this, &ExtensionClientSelect::entrySelected);
}

// Passing false keeps a mere change of settings from writing the fallback extension.
void ExtensionClientSelect::settingsChanged(const QStringList& groups) {
    if (groups.contains("preferences")) fill(false);
}

// Rebuilds the list from scratch, with numbers_ mapping each row to its extension number. Signals
// are blocked meanwhile, so clearing and selecting don't reach listeners as choices.
void ExtensionClientSelect::fill(bool fallback) {
    const int current = status_settings::number(services_.settings, "preferences", "client", 0);
    qDebug() << QString("extension_client_select: fillingList curClient %1").arg(current);
    const QSignalBlocker quiet(this);
    clear();
    numbers_.clear();
    const QStringList locked = status_settings::list(services_.settings, "system", "locked_numbers");
    const QList<ExtInfo> infos = services_.extensionList();
    int chosen = -1, first = -1;
    for (const ExtInfo& e : infos) {
        if (!services_.mayUseExtension(e.number) || locked.contains(e.number)) continue;
        // Type 0 is let through; a type other than 0 needs at least one bit of kTypeMask.
        if (e.type != 0 && (e.type & kTypeMask) == 0) continue;
        const int n = e.number.toInt();
        if (first == -1) first = n;
        // Taken before addItem, the count is the row the new entry will get: with two entries
        // present, the third gets index 2.
        const int index = count();
        addItem(e.displayName(true));
        numbers_.insert(index, n);
        if (n == current) chosen = index;
    }
    // Only a client without an extension takes the first one; a stored one
    // that is not offered (not of the PBX, not in the rights) stays the
    // user's until he chooses another, shown as such.
    if (fallback && current == 0 && chosen == -1 && first != -1 && !infos.isEmpty()) {
        // The number in first belongs to the first entry added, so its row is 0.
        chosen = 0;
        qDebug() << QString("extension_client_select: selecting fallback %1").arg(first);
        if (services_.settings) services_.settings->writeInt("preferences", "client", first);
    }
    // Removes the tip that an earlier fill may have set for an extension not offered.
    setToolTip(QString());
    // An empty extension list says nothing about the stored number, so no substitute entry is
    // added and the box stays empty.
    if (current != 0 && chosen == -1 && !infos.isEmpty()) {
        qWarning().noquote() << QString("extension_client_select: extension %1 is not offered").arg(current);
        chosen = count();
        addItem(tr("extension_not_offered").arg(current));
        numbers_.insert(chosen, current);
        setToolTip(tr("extension_not_offered_tip").arg(current));
    }
    // An index of -1 leaves the box without a selection.
    setCurrentIndex(chosen);
}

void ExtensionClientSelect::entrySelected(int index) {
    if (numbers_.contains(index)) services_.setClientExtension(QString::number(numbers_.value(index)));
}

namespace {
// The key names both the stored setting and the check box in options_; text is the translation key
// of the label, and def applies when nothing is stored.
struct Option {
    const char* key;
    const char* text;
    int def;
};
// ExtensionSignaled::apply names these keys itself, so a new option must be added there too or it
// is shown but not stored.
const Option kOptions[] = {
    {"notifywindow", "show_notify_window", 1}, {"notifywindow_out", "show_notify_window_out", 1},
    {"infopix", "show_info_pix", 0},           {"linenname", "show_line_name", 0},
    {"infoentries", "show_info_entries", 0},
};
}  // namespace

QString ExtensionSignaled::title() const { return QCoreApplication::translate("ClientWidget", "tab_interesting"); }

ExtensionSignaled::ExtensionSignaled(QWidget* parent, const ClientServices& services, const QString& group,
                                     const QString& key, const QString& label, bool restrict)
    : ExtensionSelect(parent, services, group, key, label, restrict, kTypeMask) {
    auto* box = new QGroupBox(tr("options"), this);
    auto* l = new QVBoxLayout(box);
    for (const Option& o : kOptions) {
        auto* c = new QCheckBox(tr(o.text), box);
        c->setChecked(status_settings::number(services_.settings, "preferences", o.key, o.def) != 0);
        options_.insert(o.key, c);
        l->addWidget(c);
    }
    // The minimum, 0, is displayed as the special text for all extensions. A stored value outside
    // the range is clamped, so 150 appears as 99 and apply then writes 99.
    max_ = new QSpinBox(box);
    max_->setRange(0, 99);
    max_->setPrefix(tr("extn_prefix") + " ");
    max_->setSuffix(" " + tr("extn_suffix"));
    max_->setSpecialValueText(tr("all_extensions"));
    max_->setValue(status_settings::number(services_.settings, "preferences", "max_num_extn", 0));
    l->addWidget(max_);
    column()->addWidget(box);
}

// The base class stores its selection first, which happens even without a settings manager; the
// options need one.
void ExtensionSignaled::apply() {
    ExtensionSelect::apply();
    QnvSettingsManager* s = services_.settings;
    if (!s) return;
    for (const char* key : {"infopix", "notifywindow", "notifywindow_out", "linenname"})
        s->writeInt("preferences", key, options_[key]->isChecked() ? 1 : 0);
    s->writeInt("preferences", "max_num_extn", max_->value());
    s->writeInt("preferences", "infoentries", options_["infoentries"]->isChecked() ? 1 : 0);
}

QString ExtensionPrefs::title() const { return QCoreApplication::translate("ClientWidget", "tab_images"); }

ExtensionPrefs::ExtensionPrefs(QWidget* parent, const ClientServices& services)
    : QnvPrefsPage(parent), services_(services), list_(new QTreeWidget(this)), menu_(new QMenu(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(5, 5, 5, 5);
    list_->setColumnCount(2);
    list_->setHeaderLabels({tr("image"), tr("extension")});
    list_->headerItem()->setTextAlignment(0, Qt::AlignCenter);
    list_->setSelectionMode(QAbstractItemView::MultiSelection);
    list_->setSortingEnabled(false);
    list_->setRootIsDecorated(false);
    list_->setIconSize(QSize(kMaxPicture, kMaxPicture));
    column->addWidget(list_);
    auto* row = new QHBoxLayout;
    auto* choose = new QPushButton(tr("choose_pixmap"), this);
    auto* defaults = new QPushButton(tr("choose_default"), this);
    row->addWidget(choose);
    row->addWidget(defaults);
    column->addLayout(row);
    // The value 1000 stands for no picture, well clear of the entries 0 to 5 below.
    menu_->addAction(QIcon(qnvIcon("0026", 54)), QString(), this, [this] { selectDefaultPixmap(1000); });
    menu_->addSeparator();
    for (int i = 0; i <= 5; ++i)
        menu_->addAction(QIcon(qnvIcon(QString("00%1").arg(58 + i), 54)), QString(), this,
                         [this, i] { selectDefaultPixmap(i); });
    defaults->setMenu(menu_);
    connect(choose, &QPushButton::clicked, this, &ExtensionPrefs::selectPixmap);
    if (services_.cache) connect(services_.cache, &QnvObjectCache::update, this, &ExtensionPrefs::setSelection);
    setSelection();
}

// Also runs whenever the cache reports an update. Clearing the list drops the user's selection,
// while the scroll position is restored from the one assignPicture saved.
void ExtensionPrefs::setSelection() {
    list_->clear();
    const QList<ExtInfo> infos = services_.extensionList();
    for (int i = 0; i < infos.size(); ++i) {
        const ExtInfo& e = infos[i];
        if (e.type != 0 && (e.type & kTypeMask) == 0) continue;
        auto* row = new QTreeWidgetItem(list_);
        // Stores the index in the full list, not the row: if the entry at index 1 is filtered out,
        // the second row carries 2.
        row->setData(0, Qt::UserRole, i);
        row->setIcon(0, QIcon(e.picture.pixmap(kMaxPicture)));
        row->setText(1, e.displayName(true));
    }
    list_->verticalScrollBar()->setValue(scroll_);
}

// Only shrinks, never enlarges. A picture twice kMaxPicture wide and exactly kMaxPicture high ends
// up kMaxPicture wide and half that high. A null picture passes through, since assignPicture uses
// it to remove a picture.
QPixmap ExtensionPrefs::fitted(const QPixmap& picture) {
    if (picture.isNull() || (picture.width() <= kMaxPicture && picture.height() <= kMaxPicture)) return picture;
    return picture.scaled(kMaxPicture, kMaxPicture, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Sends the selected extensions with their new picture in one request. Returns false, with nothing
// sent, when no selected row leads to an extension.
bool ExtensionPrefs::assignPicture(const QPixmap& picture) {
    const QPixmap p = fitted(picture);
    const QList<ExtInfo> infos = services_.extensionList();
    QList<ExtInfo> changed;
    for (QTreeWidgetItem* row : list_->selectedItems()) {
        const int i = row->data(0, Qt::UserRole).toInt();
        // The list is fetched anew, so a stored index may lie beyond its end. Indexes are
        // meaningful only while the order is the one setSelection saw.
        if (i < 0 || i >= infos.size()) continue;
        // Works on a copy; the list itself isn't changed here.
        ExtInfo e = infos[i];
        e.picture = QnvScaledPixmap(p);
        changed << e;
    }
    if (changed.isEmpty()) return false;
    auto* client = new QnvSoapClient(services_.soapUrl(), "pbxSetExtImages", this);
    soapPutString(client->addParam("sid"), services_.sessionId());
    soapPutString(client->addParam("token"), GlobalObjects::clientToken());
    XMLRPC_VALUE exts = client->addParam("exts");
    XMLRPC_SetIsVector(exts, xmlrpc_vector_array);
    for (const ExtInfo& e : changed) e.toSoap(soapAddStruct(exts));
    client->send();
    // Blocks further input, so no second request can be started from the page while this one runs;
    // soapResult enables it again.
    setEnabled(false);
    scroll_ = list_->verticalScrollBar()->value();
    return true;
}

void ExtensionPrefs::assignFile(const QString& fileName) {
    QPixmap p;
    if (!p.load(fileName) || p.isNull()) {
        QMessageBox box(QMessageBox::Warning, tr("choose_pixmap"), tr("pixmap_unreadable").arg(fileName),
                        QMessageBox::Ok, this);
        // Emitted before exec, which blocks until the box is closed. The box lives on the stack,
        // so receivers must not keep the pointer.
        emit boxShown(&box);
        box.exec();
        return;
    }
    assignPicture(p);
}

void ExtensionPrefs::selectPixmap() {
    const QString f = QFileDialog::getOpenFileName(this, tr("choose_pixmap"), QString(),
                                                   tr("picture_filter").arg("*.png *.xpm *.jpg *.gif"));
    // A cancelled dialog returns an empty name, and nothing changes.
    if (!f.isEmpty()) assignFile(f);
}

// Numbers 0 to 5 lead to the icons "0058" to "0063", the same ones the menu shows; 1000 gives a
// null pixmap.
void ExtensionPrefs::selectDefaultPixmap(int n) {
    assignPicture(n == 1000 ? QPixmap() : qnvIcon(QString("00%1").arg(58 + n), 54));
}

// The cache is cleared before sent goes out, so a receiver that asks for the extensions again
// doesn't meet the old entries there.
void ExtensionPrefs::soapResult(QnvSoapClient*) {
    if (services_.cache) services_.cache->clearCache();
    setEnabled(true);
    emit sent();
}

void ExtensionPrefs::soapFault(QnvSoapClient* client) {
    qDebug() << "ExtensionPrefs: pbxSetExtImages failed:" << client->errorText();
}
