// The settings page "tab_server": the server's host, the user and the
// password (kept sealed by the secret store, shown in clear only after it was
// typed again), whether the password is asked for at each connection,
// whether the preferences are kept per PC, and which browser opens the
// server's pages.
#pragma once

#include "client/baselib/prefs_page.h"
#include "client/link/client_services.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;

class ServerPrefs : public QnvPrefsPage {
    Q_OBJECT
public:
    explicit ServerPrefs(const ClientServices& services, QWidget* parent = nullptr);
    QString title() const override;

    QLineEdit* hostEdit() const { return host_; }
    QLineEdit* userEdit() const { return user_; }
    QLineEdit* passwordEdit() const { return password_; }
    QCheckBox* visibleBox() const { return visible_; }
    QCheckBox* askBox() const { return ask_; }
    QCheckBox* askWBox() const { return askW_; }
    QCheckBox* locationBox() const { return location_; }
    QComboBox* browserBox() const { return browser_; }

public slots:
    void showPasswordSlot(bool on);
    // Writes the page's values in one change batch.
    void apply() override;

signals:
    // The browser chosen (0 own window, 1 the user's browser, 2 own window,
    // other engine), emitted by apply() so that the browser switches at once.
    void browserModeChanged(int mode);

private:
    void askToggled(bool ask);

    const ClientServices& services_;
    QLineEdit* host_ = nullptr;
    QLineEdit* user_ = nullptr;
    QString shownPassword_;  // the password as the page showed it first
    QLineEdit* password_ = nullptr;
    QCheckBox* visible_ = nullptr;
    QCheckBox* ask_ = nullptr;
    QCheckBox* askW_ = nullptr;
    QCheckBox* location_ = nullptr;
    QComboBox* browser_ = nullptr;
};
