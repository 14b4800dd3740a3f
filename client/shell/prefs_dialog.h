// The preferences dialog "settings": the pages handed in, in their order, as
// tabs (every label shown whole: the dialog is as wide as its tab row), OK
// and Cancel. A page that needs a session is disabled without one.
#pragma once

#include "client/baselib/prefs_page.h"

#include <QDialog>
#include <QList>

class QnvSettingsManager;

class PrefsDialog : public QDialog {
    Q_OBJECT
public:
    PrefsDialog(const QList<QnvPrefsPageEntry>& entries, bool loggedIn, QWidget* parent = nullptr);

    // Writes every enabled page, in the dialog's order, in one change batch
    // of the settings (when there are settings).
    void apply(QnvSettingsManager* settings);
    // Tells every page that the dialog is done with it.
    void finish();

private:
    struct Shown {
        QnvPrefsPage* page;
        bool applied;
    };
    QList<Shown> shown_;
};
