/*
 * Builds a page of client-wide options from stored values and writes them back on request. The
 * constructor creates the widgets first and fills them at its end from two stores: the settings
 * manager for hot key, idle time and confirmation, and a separate QSettings for the language.
 * apply() reads the widgets and writes to the same stores under the same keys, so a key or unit
 * changed in one method must change in the other. Editing a widget stores nothing by itself.
 */
#include "client/shell/misc_prefs.h"

#include "client/baselib/settings.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSettings>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>

// Looked up in the ClientWidget context, while tr() elsewhere in this class uses the class's own
// context.
QString MiscPrefs::title() const { return QCoreApplication::translate("ClientWidget", "tab_misc"); }

// Keeps a reference to services, which must therefore outlive the page.
MiscPrefs::MiscPrefs(const ClientServices& services, QWidget* parent) : QnvPrefsPage(parent), services_(services) {
    setObjectName("MiscPrefs");
    QnvSettingsManager* s = services_.settings;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);

    auto* hotGroup = new QGroupBox(tr("group_hotkey"), this);
    auto* hotGrid = new QGridLayout(hotGroup);
    hotGrid->addWidget(new QLabel(tr("hotkey"), hotGroup), 0, 0, Qt::AlignTop);
    hotkey_ = new QListWidget(hotGroup);
    hotkey_->setObjectName("hotkey");
    hotkey_->addItem(tr("no_hotkey"));
    // The row number is the stored value: row 0 means no key and row n means Fn, so 5 stands for
    // F5.
    for (int i = 1; i <= 12; ++i) hotkey_->addItem(QString("F%1").arg(i));
    hotGrid->addWidget(hotkey_, 0, 1);
    hotGrid->addWidget(new QLabel(tr("modifier"), hotGroup), 1, 0, Qt::AlignTop);
    auto* mods = new QVBoxLayout;
    alt_ = new QCheckBox(tr("ALT"), hotGroup);
    alt_->setObjectName("alt");
    ctrl_ = new QCheckBox(tr("CTRL"), hotGroup);
    ctrl_->setObjectName("ctrl");
    mods->addWidget(alt_);
    mods->addWidget(ctrl_);
    hotGrid->addLayout(mods, 1, 1);
    layout->addWidget(hotGroup);

    auto* idleGroup = new QGroupBox(tr("group_idle"), this);
    auto* idleGrid = new QGridLayout(idleGroup);
    idle_ = new QSpinBox(idleGroup);
    idle_->setObjectName("idle");
    idle_->setRange(0, 60);
    idle_->setSingleStep(1);
    idle_->setPrefix(tr("auto_hide_after") + ' ');
    idle_->setSuffix(' ' + tr("minutes"));
    // Shown instead of prefix, number and suffix when the box is at its minimum, here 0.
    idle_->setSpecialValueText(tr("never"));
    idleGrid->addWidget(idle_, 0, 0);
    layout->addWidget(idleGroup);

    auto* confGroup = new QGroupBox(tr("group_confirmations"), this);
    auto* confGrid = new QGridLayout(confGroup);
    confirm_ = new QCheckBox(tr("conf_disconnect"), confGroup);
    confirm_->setObjectName("conf_disconnect");
    confGrid->addWidget(confirm_, 0, 0);
    layout->addWidget(confGroup);

    auto* langGroup = new QGroupBox(tr("group_language"), this);
    auto* langGrid = new QGridLayout(langGroup);
    language_ = new QComboBox(langGroup);
    language_->setObjectName("language");
    // The item data is the language code that gets stored; empty data marks the system's language.
    language_->addItem(tr("lang_system"), QString());
    language_->addItem("English", QString("en"));
    language_->addItem("Deutsch", QString("de"));
    langGrid->addWidget(language_, 0, 0);
    auto* restart = new QLabel(tr("lang_restart"), langGroup);
    restart->setWordWrap(true);
    langGrid->addWidget(restart, 1, 0);
    layout->addWidget(langGroup);
    layout->addStretch(1);

    const int key = s ? s->readInt("system", "hotkey", 0) : 0;
    // A stored number outside the thirteen rows, such as 13 or -1, selects row 0.
    hotkey_->setCurrentRow(key >= 0 && key <= 12 ? key : 0);
    alt_->setChecked(s && s->readInt("system", "hotkey_alt", 0) != 0);
    ctrl_->setChecked(s && s->readInt("system", "hotkey_ctrl", 0) != 0);
    // The setting holds seconds and the box minutes: 300 shows as 5, and apply() writes 5 * 60 =
    // 300 again.
    idle_->setValue(s ? s->readInt("preferences", "idle", 0) / 60 : 0);
    confirm_->setChecked(s && s->readInt("preferences", "conf_disconnect", 0) != 0);
    const QSettings lng(QSettings::UserScope, "Olvek", "nvdesk");
    // findData() gives -1 for a code the box doesn't offer, which the next line turns into row 0.
    const int chosen = lng.contains("lng") ? language_->findData(lng.value("lng").toString()) : 0;
    language_->setCurrentIndex(chosen >= 0 ? chosen : 0);
}

void MiscPrefs::apply() {
    QnvSettingsManager* s = services_.settings;
    // Without a settings manager nothing is written, the language included.
    if (!s) return;
    s->writeInt("system", "hotkey_alt", alt_->isChecked() ? 1 : 0);
    s->writeInt("system", "hotkey_ctrl", ctrl_->isChecked() ? 1 : 0);
    // currentRow() is -1 when no row is current; that is stored as 0, no hot key.
    s->writeInt("system", "hotkey", qMax(0, hotkey_->currentRow()));
    s->writeInt("preferences", "idle", idle_->value() * 60);
    s->writeInt("preferences", "conf_disconnect", confirm_->isChecked() ? 1 : 0);
    // The language lies where qnvLanguage reads it; no entry follows the system.
    QSettings lng(QSettings::UserScope, "Olvek", "nvdesk");
    const QString chosen = language_->currentData().toString();
    if (chosen.isEmpty()) lng.remove("lng");
    else lng.setValue("lng", chosen);
}
