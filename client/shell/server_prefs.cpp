/*
 * Shows the server connection and browser choice, and writes back what the user changed. In local
 * server mode the constructor creates no connection fields, so their pointers stay null and
 * apply() skips them by testing the same flag. The password is opened from its sealed form for
 * display, and its first shown text is kept to tell later whether it changed. The ask box and the
 * password field exclude each other through askToggled().
 */
#include "client/shell/server_prefs.h"

#include "client/baselib/settings.h"
#include "client/link/global_objects.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

QString ServerPrefs::title() const { return QCoreApplication::translate("ClientWidget", "tab_server"); }

// The services reference is kept and must outlive the page. Null settings are allowed: numbers
// then read as 0, and host and user stay empty instead of showing their defaults.
ServerPrefs::ServerPrefs(const ClientServices& services, QWidget* parent) : QnvPrefsPage(parent), services_(services) {
    setObjectName("tab_server");
    QnvSettingsManager* settings = services_.settings;
    const auto readInt = [settings](const char* group, const char* key) {
        return settings ? settings->readInt(group, key, 0) : 0;
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);

    auto* server = new QGroupBox(tr("server"), this);
    server->setObjectName("server");
    layout->addWidget(server);
    auto* grid = new QGridLayout(server);
    // The flag must have the same value here and in apply(), which uses the fields of the other
    // branch without testing them for null.
    if (GlobalObjects::localServerMode) {
        auto* none = new QLabel(tr("no_server_settings"), server);
        none->setObjectName("no_server_settings");
        grid->addWidget(none, 0, 0);
    } else {
        const auto edit = [server, grid](const QString& label, const char* name, int row) {
            grid->addWidget(new QLabel(label, server), row, 0);
            auto* e = new QLineEdit(server);
            e->setObjectName(name);
            grid->addWidget(e, row, 1);
            return e;
        };
        const auto box = [server, grid](const QString& text, const char* name, int row) {
            auto* b = new QCheckBox(text, server);
            b->setObjectName(name);
            grid->addWidget(b, row, 0, 1, 3);
            return b;
        };
        host_ = edit(tr("host"), "host", 0);
        host_->setText(settings ? settings->readString("server", "host", "localhost") : QString());
        user_ = edit(tr("user"), "user", 1);
        user_->setText(settings ? settings->readString("server", "user", "admin") : QString());
        password_ = edit(tr("password"), "password", 2);
        password_->setEchoMode(QLineEdit::Password);
        const QString sealed = settings ? settings->readString("server", "password", "") : QString();
        password_->setText(services_.openSecret(sealed));
        // Taken from the field and not from the opened secret, so that apply() compares two texts
        // that both came out of the same widget.
        shownPassword_ = password_->text();
        visible_ = new QCheckBox(tr("make_visible"), server);
        visible_->setObjectName("make_visible");
        grid->addWidget(visible_, 2, 2);
        connect(visible_, &QCheckBox::toggled, this, &ServerPrefs::showPasswordSlot);
        ask_ = box(tr("ask_password"), "ask_password", 3);
        askW_ = box(tr("ask_password_w"), "ask_password_w", 4);
        ask_->setChecked(readInt("server", "ask_password") != 0);
        askW_->setChecked(readInt("server", "ask_password_w") != 0);
        // Called directly because the signal is connected only afterwards; the fields thus match
        // the stored value even when setChecked() changed nothing.
        askToggled(ask_->isChecked());
        // toggled also follows changes made by code, while clicked comes only from the user, so
        // loading the stored value doesn't clear the password.
        connect(ask_, &QCheckBox::toggled, this, &ServerPrefs::askToggled);
        // Every click clears the password: it is typed anew or asked for.
        connect(ask_, &QCheckBox::clicked, password_, &QLineEdit::clear);
        QString locationText = tr("location_based");
        const QString ip = services_.locationAddress();
        if (!ip.contains("0.0.0.0")) locationText += ' ' + tr("location_based_for_ip").arg(ip);
        location_ = box(locationText, "location_based", 5);
        location_->setChecked(readInt("server", "location_based") != 0);
    }

    auto* browser = new QGroupBox(tr("browser"), this);
    browser->setObjectName("browser");
    layout->addWidget(browser);
    auto* browserLayout = new QVBoxLayout(browser);
    browser_ = new QComboBox(browser);
    browser_->setObjectName("std_browser");
    browser_->addItems({tr("browser_ie"), tr("browser_system"), tr("browser_mozilla")});
    // The item order is the stored number, so items must not be reordered. Values out of range are
    // clamped: 7 selects 2 and -1 selects 0.
    browser_->setCurrentIndex(qBound(0, readInt("system", "std_browser"), 2));
    browserLayout->addWidget(browser_);
    layout->addStretch(1);
}

// With asking on, the password field is off and the ask_password_w box is on; with asking off it
// is the other way round.
void ServerPrefs::askToggled(bool ask) {
    password_->setEnabled(!ask);
    askW_->setEnabled(ask);
}

void ServerPrefs::showPasswordSlot(bool on) {
    // The slot is public and the field doesn't exist in local server mode.
    if (!password_) return;
    if (!on) {
        password_->setEchoMode(QLineEdit::Password);
        return;
    }
    bool ok = false;
    const QString typed =
        QInputDialog::getText(this, "Norvia-Client", tr("password_check"), QLineEdit::Password, QString(), &ok);
    const QString expected = services_.serverPassword();
    // ok is tested as well because a cancelled dialog returns an empty text, which would otherwise
    // match an empty password.
    if (!ok || typed != (expected.isNull() ? QString("") : expected)) {
        // Unticking the box would emit toggled and enter this slot again, so the signal is held
        // back and the echo mode is set here.
        const QSignalBlocker block(visible_);
        visible_->setChecked(false);
        password_->setEchoMode(QLineEdit::Password);
        return;
    }
    password_->setEchoMode(QLineEdit::Normal);
}

void ServerPrefs::apply() {
    QnvSettingsManager* settings = services_.settings;
    // Returns before beginChange(), so the batch is never left open.
    if (!settings) return;
    settings->beginChange();
    if (!GlobalObjects::localServerMode) {
        settings->writeString("server", "host", host_->text());
        settings->writeString("server", "user", user_->text());
        // Sealing gives a new text each time: an unchanged password is not
        // written again, so that it changes no setting (and no login follows).
        const QString plain = password_->text();
        // An empty password is written even when it is unchanged.
        if (plain != shownPassword_ || plain.isEmpty())
            settings->writeString("server", "password", services_.sealSecret(plain));
        // A box left as it was changes nothing (an unset value reads as 0).
        const auto tick = [settings](const char* key, bool on) {
            // Compares as yes or no: a stored 5 with the box ticked counts as equal and stays 5.
            if ((settings->readInt("server", key, 0) != 0) != on) settings->writeInt("server", key, on ? 1 : 0);
        };
        tick("ask_password", ask_->isChecked());
        tick("ask_password_w", askW_->isChecked());
        tick("location_based", location_->isChecked());
    }
    settings->writeInt("system", "std_browser", browser_->currentIndex());
    // Emitted at each apply, even for an unchanged choice, and before endChange(): a directly
    // connected slot runs while the batch is still open.
    emit browserModeChanged(browser_->currentIndex());
    settings->endChange();
}
