// The settings page "tab_misc": the global hot key (F1 to F12 with Alt and
// Ctrl), the idle time after which the main window hides, and whether
// hanging up asks first, and the client's language.
#pragma once

#include "client/baselib/prefs_page.h"
#include "client/link/client_services.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QListWidget;
class QSpinBox;

class MiscPrefs : public QnvPrefsPage {
    Q_OBJECT
public:
    explicit MiscPrefs(const ClientServices& services, QWidget* parent = nullptr);
    QString title() const override;
    QListWidget* hotKeyList() const { return hotkey_; }
    QCheckBox* altBox() const { return alt_; }
    QCheckBox* ctrlBox() const { return ctrl_; }
    QSpinBox* idleBox() const { return idle_; }
    QCheckBox* confirmBox() const { return confirm_; }
    // The language: the system's (no setting), English or German; it takes
    // effect when the client starts again.
    QComboBox* languageBox() const { return language_; }

public slots:
    // Writes the page's values (inside the dialog's change batch).
    void apply() override;

private:
    const ClientServices& services_;
    QListWidget* hotkey_;
    QCheckBox* alt_;
    QCheckBox* ctrl_;
    QSpinBox* idle_;
    QCheckBox* confirm_;
    QComboBox* language_;
};
