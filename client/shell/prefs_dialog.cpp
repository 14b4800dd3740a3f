/*
 * Assembles a tabbed dialog from page factories and passes apply and finish on to the pages it
 * made. The constructor decides once, from the login state it is given, which pages are enabled,
 * and records that in shown_. OK and Cancel only close the dialog with a result; values are
 * written when apply() is called.
 */
#include "client/shell/prefs_dialog.h"

#include "client/baselib/settings.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

PrefsDialog::PrefsDialog(const QList<QnvPrefsPageEntry>& entries, bool loggedIn, QWidget* parent) : QDialog(parent) {
    setObjectName("settings");
    setWindowTitle("Norvia Client");
    auto* layout = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName("pages");
    layout->addWidget(pages);
    for (const QnvPrefsPageEntry& entry : entries) {
        // The factory gets the tab widget as parent. An entry without a factory, or whose factory
        // returns null, gets no tab and no place in shown_.
        QnvPrefsPage* page = entry.make ? entry.make(pages) : nullptr;
        if (!page) continue;
        pages->addTab(page, page->title());
        const bool enabled = !entry.needsLogin || loggedIn;
        page->setEnabled(enabled);
        shown_.append({page, enabled});
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QCoreApplication::translate("ClientWidget", "cancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Every tab's label is shown whole: the dialog is as wide as its tab row.
    pages->tabBar()->setUsesScrollButtons(false);
    // Set before sizeHint() is read below, since both tab bar settings affect the width it
    // reports.
    pages->tabBar()->setElideMode(Qt::ElideNone);
    resize(sizeHint());
}

void PrefsDialog::apply(QnvSettingsManager* settings) {
    if (settings) settings->beginChange();
    // Without settings the pages are still applied, just outside a batch.
    for (const Shown& page : shown_)
        if (page.applied) page.page->apply();
    if (settings) settings->endChange();
}

// Unlike apply(), this reaches the disabled pages too.
void PrefsDialog::finish() {
    for (const Shown& page : shown_) page.page->finish();
}
