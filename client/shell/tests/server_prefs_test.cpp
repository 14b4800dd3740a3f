// The settings page "tab_server": its values from the settings, the password
// kept sealed by the secret store (a key file of the test's own), shown in
// clear only after it was typed again, the ask-password boxes, the per-PC
// box with the address, the browser choice, own-server mode, and the page in
// the main window's preferences dialog.
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/shell/client_widget.h"
#include "client/link/global_objects.h"
#include "client/link/secret_store.h"
#include "client/shell/server_prefs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QHostAddress>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Drives the ServerPrefs page and the preferences dialog through their widgets and checks what
// reaches the settings. init() rebuilds the secret store and the settings for every test function
// and data row, and lends them to services_ as raw pointers, from which each page or window is
// then built. A test edits widgets, calls apply() or closes the dialog, and reads the stored
// values back. Modal dialogs block their caller, so the answer to one is queued as a zero timer
// before the call that opens it.
class ServerPrefsTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    std::unique_ptr<SecretStore> store_;
    std::unique_ptr<QnvSettingsManager> settings_;
    ClientServices services_;

    // Answers the next password prompt with text (or cancels it) once it shows.
    void answerPrompt(const QString& text, bool accept) {
        // The timer fires inside the event loop that the modal prompt runs, so this must be called
        // before the click that opens the prompt. Queued afterwards it would never run, because
        // the click does not return while the prompt is open.
        QTimer::singleShot(0, this, [text, accept] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QString("Norvia-Client"));
            QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
            dialog->setTextValue(text);
            accept ? dialog->accept() : dialog->reject();
        });
    }

private slots:
    void initTestCase() {
        // The system's own texts, so that the page's captions are checked as users read them.
        auto* texts = new QnvTranslator(this);
        QVERIFY(texts->load(QString(NV_BINARY_DIR) + "/server/nvsock/nvdesk_en.lng"));
        // Installing does not pass ownership to the application; the parent given above keeps the
        // translator alive as long as the test object.
        QCoreApplication::installTranslator(texts);
    }
    // Runs before each test function and each data row, so no test sees values written by another.
    // Mode and address are set here because a page reads them while it is being built.
    void init() {
        QVERIFY(dir_.isValid());
        // The assignment destroys the previous test's store; cleanup() has already cleared
        // services_.secrets, so nothing points to it by then. The key file has the same path in
        // each test.
        store_ = std::make_unique<SecretStore>(dir_.filePath("nvclient.key"), false);
        services_.secrets = store_.get();
        GlobalObjects::localServerMode = false;
        GlobalObjects::setLocalAddresses({QHostAddress("192.168.7.9")});
        settings_ = std::make_unique<QnvSettingsManager>(false);
        services_.settings = settings_.get();
        settings_->writeString("server", "host", "pbx.example");
        settings_->writeString("server", "user", "mia");
        // Stored sealed, as the page expects it: the edit shows the opened text "s3cret", not this
        // value.
        settings_->writeString("server", "password", store_->seal("s3cret"));
        settings_->writeInt("system", "std_browser", 1);
    }
    // Drops the borrowed pointers before the next init() replaces the objects behind them, and
    // resets the global mode even when the own-server test stopped early at a failed check.
    void cleanup() {
        services_.settings = nullptr;
        services_.secrets = nullptr;
        GlobalObjects::localServerMode = false;
    }

    void showsAndWritesTheSettings() {
        ServerPrefs page(services_);
        QCOMPARE(page.hostEdit()->text(), QString("pbx.example"));
        QCOMPARE(page.userEdit()->text(), QString("mia"));
        QCOMPARE(page.passwordEdit()->text(), QString("s3cret"));
        QCOMPARE(page.passwordEdit()->echoMode(), QLineEdit::Password);
        // The box index is the stored std_browser number itself: init() wrote 1, so entry 1 is
        // current.
        QCOMPARE(page.browserBox()->currentIndex(), 1);
        QCOMPARE(page.locationBox()->text(), QString("Keep the preferences per PC (this PC: 192.168.7.9)"));
        QCOMPARE(page.browserBox()->itemText(1), QString("The system's default browser"));
        // The second ask box depends on the first, which is off because init() stores no
        // ask_password.
        QVERIFY(!page.askWBox()->isEnabled());

        page.hostEdit()->setText("10.0.0.5");
        page.passwordEdit()->setText("n3w");
        page.locationBox()->setChecked(true);
        page.browserBox()->setCurrentIndex(2);
        // Created after the edits, so it counts only what apply() causes. The edits touch the
        // groups "server" and "system", yet one signal must carry both.
        QSignalSpy changes(settings_.get(), qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged));
        QSignalSpy browser(&page, &ServerPrefs::browserModeChanged);
        page.apply();
        QCOMPARE(changes.count(), 1);  // one batch
        QCOMPARE(browser.count(), 1);
        QCOMPARE(browser.at(0).at(0).toInt(), 2);
        QCOMPARE(settings_->readString("server", "host"), QString("10.0.0.5"));
        QCOMPARE(settings_->readInt("server", "location_based"), 1);
        QCOMPARE(settings_->readInt("system", "std_browser"), 2);
        // Never kept in clear; it opens to the typed text. (Its Base64 may
        // hold the three letters by chance, about once in 4,500 runs.)
        const QString stored = settings_->readString("server", "password");
        QVERIFY(!stored.isEmpty() && stored != "n3w");
        QCOMPARE(store_->open(stored), QString("n3w"));
        // The same password read by way of the services, which need both the settings and the
        // store for it.
        QCOMPARE(services_.serverPassword(), QString("n3w"));
    }

    void anEmptyPasswordStaysEmpty() {
        ServerPrefs page(services_);
        page.passwordEdit()->clear();
        page.apply();
        QCOMPARE(settings_->readString("server", "password", "<none>"), QString(""));
    }

    void askPasswordClearsAndSwitchesTheEdits() {
        ServerPrefs page(services_);
        // click() acts like a user and emits clicked() as well as toggled(); setChecked() would
        // emit only toggled().
        page.askBox()->click();
        QVERIFY(page.askBox()->isChecked());
        QVERIFY(!page.passwordEdit()->isEnabled());
        QVERIFY(page.askWBox()->isEnabled());
        QCOMPARE(page.passwordEdit()->text(), QString());
        page.askWBox()->setChecked(true);
        page.askBox()->click();  // unchecked again: the edit stays empty until typed anew
        QVERIFY(page.passwordEdit()->isEnabled());
        QVERIFY(!page.askWBox()->isEnabled());
        QCOMPARE(page.passwordEdit()->text(), QString());
        // The third click: on, off, on again. The second box was checked during the first "on" and
        // keeps its check while disabled, so both values are stored as 1 below.
        page.askBox()->click();
        page.apply();
        QCOMPARE(settings_->readInt("server", "ask_password"), 1);
        QCOMPARE(settings_->readInt("server", "ask_password_w"), 1);
        QCOMPARE(settings_->readString("server", "password", "<none>"), QString(""));
    }

    void revealNeedsTheRetypedPassword_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("shown");
        QTest::newRow("right password") << "s3cret" << true << true;
        // One character differs from the stored "s3cret", so the prompt is accepted but the
        // password stays hidden.
        QTest::newRow("wrong password") << "secret" << true << false;
        // The right text does not count when the prompt is cancelled.
        QTest::newRow("cancelled") << "s3cret" << false << false;
    }
    void revealNeedsTheRetypedPassword() {
        QFETCH(QString, typed);
        QFETCH(bool, accept);
        QFETCH(bool, shown);
        ServerPrefs page(services_);
        answerPrompt(typed, accept);
        page.visibleBox()->click();
        // After a wrong or cancelled prompt the box must have gone back to unchecked, in step with
        // the echo mode.
        QCOMPARE(page.visibleBox()->isChecked(), shown);
        QCOMPARE(page.passwordEdit()->echoMode(), shown ? QLineEdit::Normal : QLineEdit::Password);
        if (shown) {
            // Hiding again asks nothing: no answer is queued here, so a prompt would block the
            // test.
            page.visibleBox()->click();
            QCOMPARE(page.passwordEdit()->echoMode(), QLineEdit::Password);
        }
    }

    // The preferences dialog shows the page first; OK applies it, Cancel does not.
    void preferencesDialogOpensThePage() {
        ClientWidget window(services_);
        // Cancel comes first, while the host is still "pbx.example" from init(); after the
        // accepted round that value is gone and a cancel could not be checked against it.
        for (bool accept : {false, true}) {
            QTimer::singleShot(0, this, [accept] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                auto* page = dialog->findChild<ServerPrefs*>();
                QVERIFY(page);
                page->hostEdit()->setText(accept ? "accepted.example" : "cancelled.example");
                accept ? dialog->accept() : dialog->reject();
            });
            // Returns once the queued answer has closed the dialog, so the setting can be read
            // directly afterwards.
            window.preferences();
            QCOMPARE(settings_->readString("server", "host"), QString(accept ? "accepted.example" : "pbx.example"));
        }
    }

    // OK with nothing changed changes no server setting (so the client does
    // not log in again); the same password typed anew neither.
    void unchangedDialogChangesNoServerSetting() {
        ClientWidget window(services_);
        QSignalSpy changes(settings_.get(), qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged));
        // The first round leaves the page alone, the second types the stored password again; both
        // end with OK.
        for (bool retype : {false, true}) {
            QTimer::singleShot(0, this, [retype] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                if (retype) dialog->findChild<ServerPrefs*>()->passwordEdit()->setText("s3cret");
                dialog->accept();
            });
            window.preferences();
        }
        // Each signal carries the list of changed groups. Other groups may appear, and no signal
        // at all passes too; only "server" must be absent.
        for (const QList<QVariant>& change : changes)
            QVERIFY2(!change.at(0).toStringList().contains("server"),
                     qPrintable(change.at(0).toStringList().join(',')));
        QCOMPARE(services_.serverPassword(), QString("s3cret"));
    }

    void ownServerModeWritesOnlyTheBrowser() {
        // Must be set before the page is built, since the constructor decides whether the server
        // edits exist; in this mode hostEdit() returns null.
        GlobalObjects::localServerMode = true;
        ServerPrefs page(services_);
        QVERIFY(page.findChild<QLabel*>("no_server_settings"));
        QVERIFY(!page.hostEdit());
        page.browserBox()->setCurrentIndex(0);
        // Kept to compare the sealed text itself: apply() must neither clear nor replace it.
        const QString sealed = settings_->readString("server", "password");
        page.apply();
        // The default -1 keeps a missing value from passing as the chosen index 0.
        QCOMPARE(settings_->readInt("system", "std_browser", -1), 0);
        QCOMPARE(settings_->readString("server", "host"), QString("pbx.example"));
        QCOMPARE(settings_->readString("server", "password"), sealed);
    }
};

QTEST_MAIN(ServerPrefsTest)
#include "server_prefs_test.moc"
