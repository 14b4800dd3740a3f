// A page of the preferences dialog. The dialog shows each page's title as
// its tab's label; on OK it calls apply() on every page it enabled, all in
// one change batch of the settings, and after the dialog has closed (OK or
// Cancel) finish() on every page.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QnvPrefsPage : public QWidget {
    Q_OBJECT
public:
    explicit QnvPrefsPage(QWidget* parent = nullptr) : QWidget(parent) {}

    // The tab's label.
    virtual QString title() const = 0;
    // Writes the page's values.
    virtual void apply() = 0;
    // The dialog is done with the page (it is deleted with the dialog).
    virtual void finish() {}
};

// How a folder hands a page to the preferences dialog: the dialog makes it
// for each of its runs. The dialog orders its pages by "order" (the server
// page is 10, the miscellaneous page 60); a page that needs a session is
// disabled, and not applied, without one.
struct QnvPrefsPageEntry {
    int order = 0;
    bool needsLogin = false;
    std::function<QnvPrefsPage*(QWidget* parent)> make;
};
