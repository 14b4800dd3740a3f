// The main window against a real nvsock with the simulated PBX: login and
// its indicator, the pages by the link's state, the applications the
// greeting offers, the server pages opened with the session id, the
// server's notices (a dial from another user is refused, the contact page's
// dial reaches the PBX, changes of others are handled after the delay, the
// own ones not), the preferences in one batch, a contact picture, the update
// check with signed, tampered and unsigned files.
#include "client/baselib/action.h"
#include "client/baselib/object_cache.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/contacts/export_form.h"
#include "client/contacts/import_export.h"
#include "client/link/client_link.h"
#include "client/shell/client_widget.h"
#include "client/link/global_objects.h"
#include "client/shell/mfv_window.h"
#include "client/shell/misc_prefs.h"
#include "client/shell/update_check.h"
#include "client/link/tests/support/link_rig.h"
#include "client/link/tests/support/update_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolBar>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>
#include <QtTest>

#include <sodium.h>

#include <memory>

using client_test::sign;
using client_test::writeFile;

namespace {

constexpr int kWaitMs = 30000;

ConnectionIntervals fast() {
    ConnectionIntervals i;
    i.retry = 200;
    i.dialLock = 100;
    return i;
}

}  // namespace

// A preferences page of another folder: writes preferences/probe = 1.
class ProbePage : public QnvPrefsPage {
    Q_OBJECT
public:
    ProbePage(QWidget* parent, QnvSettingsManager* settings) : QnvPrefsPage(parent), settings_(settings) {
        setObjectName("interesting");
    }
    QString title() const override { return QCoreApplication::translate("ClientWidget", "tab_interesting"); }
    void apply() override { settings_->writeInt("preferences", "probe", 1); }
    // Set once the dialog is done with the page, accepted or not.
    void finish() override { finished = true; }
    static inline bool finished = false;

private:
    QnvSettingsManager* settings_;
};

// A page with nothing to write.
class BlankPage : public QnvPrefsPage {
public:
    using QnvPrefsPage::QnvPrefsPage;
    QString title() const override { return "blank"; }
    void apply() override {}
};

// Tiles that want 240x160 but can be squeezed, as the status monitor's.
class SqueezableTiles : public QWidget {
public:
    QSize sizeHint() const override { return {240, 160}; }
    QSize minimumSizeHint() const override { return {10, 10}; }
};

class ClientWidgetTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;
    std::unique_ptr<ClientWidget> window_;
    QList<QUrl> opened_;
    int hotKeyRuns_ = 0;
    QString publish_;  // the update folder the server names
    QnvTranslator translator_;

    // The window of a client of the user, logged in with a ready session.
    void client(const QString& user, const QString& password) {
        window_.reset();
        link_.reset();
        settings_ = std::make_unique<QnvSettingsManager>(false);
        client_test::writeLinkSettings(*settings_, *rig_, user, password);
        settings_->writeString("preferences", "client", "11");
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_, fast());
        window_ = std::make_unique<ClientWidget>(link_.get());
        connect(window_.get(), &ClientWidget::pageRequested, this, [this](const QUrl& url) { opened_ << url; });
        connect(window_.get(), &ClientWidget::preferencesApplied, this, [this] { ++hotKeyRuns_; });
        QSignalSpy ready(&link_->session(), &nvsock_session::sessionReady);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() >= 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(link_->manager().listener().isGreeted(), kWaitMs);
    }

    std::optional<cti_test::line_client> other(const char* service) {
        std::string error;
        auto c = rig_->login(std::string(service) + "admin:" + client_test::kAdminPassword, "127.0.0.1", error);
        if (!c) qWarning() << error.c_str();
        return c;
    }

private slots:
    void initTestCase() {
        QVERIFY(sodium_init() >= 0);
        QVERIFY(translator_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&translator_);
        rig_ = std::make_unique<client_test::LinkRig>("clientwidget");
        publish_ = QString::fromStdString((rig_->dir / "publish").string());
        QVERIFY(QDir().mkpath(publish_));
        rig_->ini_extra = "[app]\ncontact=1\n[update]\nurl_linux=file://" + publish_.toStdString() + "\n";
        QVERIFY(
            writeFile(QString::fromStdString((rig_->dir / "update.xml").string()), client_test::kUpdateDescription));
        const QString error = rig_->startAll();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanup() {
        window_.reset();
        link_.reset();
        settings_.reset();
        opened_.clear();
    }
    void cleanupTestCase() { rig_.reset(); }

    // Before the login the log page; logged in the indicator turns green,
    // the status line names the user, and the applications of the greeting
    // (set, contact; bill is off) are enabled; settings only for admins.
    void loginModesAndApplications() {
        settings_ = std::make_unique<QnvSettingsManager>(false);
        client_test::writeLinkSettings(*settings_, *rig_, "mia", client_test::kMiaPassword);
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_, fast());
        window_ = std::make_unique<ClientWidget>(link_.get());
        window_->show();
        QVERIFY(window_->logPage()->isVisible());
        QVERIFY(!window_->callPage()->isVisible());
        QVERIFY(!window_->appAction("nvcfg")->isEnabled());
        QSignalSpy ready(&link_->session(), &nvsock_session::sessionReady);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() >= 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window_->logPage()->isVisible(), kWaitMs);
        // Yellow while the configuration is still being read, green once it is.
        QTRY_COMPARE_WITH_TIMEOUT(window_->indicator()->palette().color(QPalette::Window), QColor(0, 255, 0), kWaitMs);
        QVERIFY2(window_->messageLabel()->text().contains("connected to Norvia Server 3.3.20 as mia"),
                 qPrintable(window_->messageLabel()->text()));
        QCOMPARE(window_->logPage()->count(), 1);
        QVERIFY(window_->appAction("nvcfg")->isEnabled());
        QVERIFY(window_->appAction("contact")->isEnabled());
        QVERIFY(!window_->appAction("bill")->isEnabled());
        QVERIFY(!window_->appAction("settings")->isEnabled());
        // Hidden while disabled: the tool bar and the no-CTI page show only usable applications.
        QVERIFY(!window_->appAction("bill")->toolButton()->isVisible());
        // The PBX link decides between the call page and the hint (F3 ignores it).
        QTRY_VERIFY_WITH_TIMEOUT(link_->manager().ctiEnabled(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(window_->callPage()->isVisible(), kWaitMs);
        QVERIFY(!window_->hintPage()->isVisible());
        link_->manager().cti_enable_status(false);
        QVERIFY(window_->hintPage()->isVisible());
        QVERIFY(!window_->callPage()->isVisible());
        window_->ignore();
        QVERIFY(window_->callPage()->isVisible());
        QVERIFY(!window_->hintPage()->isVisible());

        client("admin", client_test::kAdminPassword);
        QVERIFY(window_->appAction("settings")->isEnabled());
    }

    // The server pages carry the session id; the contact's page its id too.
    void serverPagesCarryTheSession() {
        client("mia", client_test::kMiaPassword);
        const QString sid = link_->services().sessionId();
        QCOMPARE(sid.size(), 32);
        window_->appContact();
        window_->appSet();
        ContactObject contact(0, "norvia");
        contact.id = "17";
        window_->editContact(contact);
        const QString base = QString("http://127.0.0.1:%1/").arg(rig_->base + 80);
        QCOMPARE(opened_.size(), 3);
        QCOMPARE(opened_[0].toString(), base + "contact?NVSID=" + sid);
        QCOMPARE(opened_[1].toString(), base + "nvcfg?NVSID=" + sid);
        QCOMPARE(opened_[2].toString(), base + "contact?NVSID=" + sid + "&contactid=17");
    }

    // The applications menu opens one import/export window at a time, which
    // reaches the server with the client's session.
    void importExportWindow() {
        client("mia", client_test::kMiaPassword);
        QAction* open = window_->findChild<QAction*>("menu_app_import_export");
        QVERIFY(open);
        QVERIFY(open->isEnabled());
        const auto windows = [] {
            QList<ImportExport*> out;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* ie = qobject_cast<ImportExport*>(w); ie && ie->isVisible()) out << ie;
            return out;
        };
        open->trigger();
        open->trigger();
        QCOMPARE(windows().size(), 1);
        QPointer<ImportExport> shown = windows().first();
        QTRY_VERIFY_WITH_TIMEOUT(shown->exportForm()->fieldList()->count() >= 7, kWaitMs);
        shown->close();
        QTRY_VERIFY_WITH_TIMEOUT(shown.isNull(), kWaitMs);
        open->trigger();
        QCOMPARE(windows().size(), 1);
    }

    // Another user's "dial" to every client is refused; the contact page's
    // dial link (no sender) reaches the PBX from the own extension.
    void dialNoticesOnlyFromTrustedSenders() {
        client("mia", client_test::kMiaPassword);
        auto admin = other("dis");
        QVERIFY(admin);
        const int before = rig_->ctiCommands().size();
        admin->send("*|dial num=\"1\" num1=\"0699111\"\n");
        const QString url = QString("http://127.0.0.1:%1/contact?NVSID=%2&call=0521123456")
                                .arg(rig_->base + 80)
                                .arg(link_->services().sessionId());
        QProcess curl;
        curl.start("curl", {"-s", "-m", "20", url});
        QVERIFY(curl.waitForFinished(kWaitMs));
        QCOMPARE(curl.readAllStandardOutput(), QByteArray("<ok/>"));
        QTRY_VERIFY_WITH_TIMEOUT(rig_->ctiCommands().size() > before, kWaitMs);
        const QStringList sent = rig_->ctiCommands().mid(before);
        QVERIFY2(sent.last().endsWith("0521123456"), qPrintable(sent.join(", ")));
        QVERIFY2(!sent.join(' ').contains("0699111"), qPrintable(sent.join(", ")));
    }

    // The dial pad sends its keys as tones once the own call is connected.
    void dialPadSendsTones() {
        client("mia", client_test::kMiaPassword);
        ConnectionManager& m = link_->manager();
        QTRY_VERIFY_WITH_TIMEOUT(m.ctiEnabled(), kWaitMs);
        MFVWindow* pad = window_->dialPad();
        QVERIFY(rig_->record("10301234567", "00117", "123"));
        QTRY_VERIFY_WITH_TIMEOUT(!m.ringingConnections().isEmpty(), kWaitMs);
        QVERIFY(!pad->keyFrame()->isEnabled());
        QVERIFY(rig_->record("21042", "00117"));
        QTRY_VERIFY_WITH_TIMEOUT(pad->keyFrame()->isEnabled(), kWaitMs);
        const int before = rig_->ctiCommands().size();
        pad->keyButton('5')->click();
        pad->keyButton('#')->click();
        QTRY_VERIFY_WITH_TIMEOUT(rig_->ctiCommands().size() >= before + 2, kWaitMs);
        const QStringList sent = rig_->ctiCommands().mid(before);
        QVERIFY2(sent[0].endsWith("22060045") && sent[1].endsWith("2206004#"), qPrintable(sent.join(", ")));
        QVERIFY(rig_->record("21052", "00117"));
        QTRY_VERIFY_WITH_TIMEOUT(!pad->keyFrame()->isEnabled(), kWaitMs);
    }

    // A dial notice with 40 numbers uses 32, dialled in their order as the
    // contact page sends them: num1 (powerdial 1) first, num32 last.
    void dialNoticeTable() {
        client("mia", client_test::kMiaPassword);
        QSignalSpy dials(&link_->manager(), &ConnectionManager::stapleState);
        const qsizetype before = rig_->ctiCommands().size();
        ParamstrParser many("dial");
        many.set("num", "40");
        for (int i = 1; i <= 40; ++i) many.set(QString("num%1").arg(i), QString("0521%1").arg(100 + i));
        many.set("name", "Berg");
        link_->notices().dispatch(many, "", "");
        ParamstrParser none("dial");
        none.set("num", "x");
        link_->notices().dispatch(none, "", "");
        QTRY_VERIFY_WITH_TIMEOUT(!dials.isEmpty(), kWaitMs);
        const auto contact = dials.first().at(0).value<ContactObject>();
        QCOMPARE(contact.communications.size(), 32);
        QCOMPARE(contact.getComm(0).number, QString("0521101"));
        QCOMPARE(contact.getComm(0).powerdial, 1);
        QCOMPARE(contact.getComm(31).number, QString("0521132"));
        QCOMPARE(contact.getComm(31).powerdial, 32);
        QCOMPARE(dials.first().at(1).toInt(), 0);
        // The PBX is asked to dial num1.
        QTRY_VERIFY_WITH_TIMEOUT(rig_->ctiCommands().size() > before, kWaitMs);
        QVERIFY2(rig_->ctiCommands().at(before).contains("0521101"), qPrintable(rig_->ctiCommands().at(before)));
        QCOMPARE(contact.name, QString("Berg"));
        link_->manager().stapleStop();
    }

    // A change of another client waits 10 to 29 s and is handled once; the
    // own change token is ignored (not even the timer runs).
    void changedNotices() {
        client("mia", client_test::kMiaPassword);
        new QnvCachedObject(&link_->cache(), "probe");
        QCOMPARE(link_->cache().count(), 1);
        ParamstrParser own("changed");
        own.set("token", GlobalObjects::clientToken());
        own.set("key", "ext_images");
        link_->notices().dispatch(own, "@mia", "*");
        QVERIFY(!link_->notices().delayTimer().isActive());
        QVERIFY(link_->notices().pendingKeys().isEmpty());

        // From another client through the server's routing.
        auto admin = other("dis");
        QVERIFY(admin);
        admin->send("*|changed token=\"t1\" key=\"ext_images\"\n");
        admin->send("*|changed token=\"t1\" key=\"ext_images\"\n");
        QTRY_COMPARE_WITH_TIMEOUT(link_->notices().pendingKeys().size(), 2, kWaitMs);
        QVERIFY(link_->notices().delayTimer().isActive());
        const int delay = link_->notices().delayTimer().interval();
        QVERIFY2(delay >= 10000 && delay <= 29000 && delay % 1000 == 0, qPrintable(QString::number(delay)));
        QCOMPARE(link_->cache().count(), 1);
        link_->notices().dispatchDelayTimeout();
        QCOMPARE(link_->cache().count(), 0);
        QVERIFY(link_->notices().pendingKeys().isEmpty());
    }

    // A picture for a contact is sent scaled to 50 x 50 as PNG; the change
    // notice after it is handled at once. A file that is no picture sends
    // nothing (it would delete the contact's picture).
    void contactPicture() {
        client("mia", client_test::kMiaPassword);
        const QString dir = QString::fromStdString(rig_->dir.string());
        QImage big(200, 100, QImage::Format_RGB32);
        big.fill(Qt::red);
        QVERIFY(big.save(dir + "/big.png"));
        QVERIFY(writeFile(dir + "/broken.png", "not a picture"));
        QSignalSpy sent(window_.get(), &ClientWidget::imageSent);
        QSignalSpy refused(window_.get(), &ClientWidget::imageRefused);
        window_->setImageChooser([dir] { return dir + "/broken.png"; });
        window_->assignImageToContact("1");
        QCOMPARE(refused.count(), 1);
        QVERIFY(!link_->notices().immediate());
        window_->setImageChooser([dir] { return dir + "/big.png"; });
        window_->assignImageToContact("1");
        QVERIFY(link_->notices().immediate());
        QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, kWaitMs);
        ParamstrParser changed("changed");
        changed.set("token", "t2");
        changed.set("key", "con_images");
        link_->notices().dispatch(changed, "@admin", "*");
        QCOMPARE(link_->notices().delayTimer().interval(), 1);
        link_->notices().dispatch(changed, "@admin", "*");
        QVERIFY(link_->notices().delayTimer().interval() >= 10000);
    }

    // The picture notice of the user's own client opens the picture dialog
    // once its line is read: a call that rings while the dialog is open
    // still reaches the client (and pops up), and a second notice while it
    // is open opens no second dialog.
    void pictureNoticeLeavesCallsComing() {
        client("mia", client_test::kMiaPassword);
        ConnectionManager& m = link_->manager();
        QTRY_VERIFY_WITH_TIMEOUT(m.ctiEnabled(), kWaitMs);
        std::string error;
        auto own = rig_->login("dismia:" + std::string(client_test::kMiaPassword), "127.0.0.1", error);
        QVERIFY2(own, error.c_str());
        QSignalSpy notices(&link_->notices(), &ServerNotices::imageUploadRequested);
        int choices = 0;
        bool rang = false;
        window_->setImageChooser([&] {
            if (++choices > 1) return QString();
            own->send("*|image_upload id=\"2\"\n");
            rang = rig_->record("10301234567", "00117", "123") &&
                   QTest::qWaitFor([&] { return notices.count() == 2 && !m.ringingConnections().isEmpty(); }, kWaitMs);
            return QString();  // the dialog cancelled
        });
        own->send("*|image_upload id=\"1\"\n");
        QTRY_COMPARE_WITH_TIMEOUT(choices, 1, kWaitMs);
        QVERIFY(rang);
        QVERIFY(rig_->record("21052", "00117"));
        QTRY_VERIFY_WITH_TIMEOUT(m.ringingConnections().isEmpty(), kWaitMs);
        QCOMPARE(choices, 1);
    }

    // The help menu opens the server's help pages in the user's language
    // (no help file is installed beside the test program); the build writes
    // the client's help page in both languages.
    void helpLocations() {
        client("mia", client_test::kMiaPassword);
        QSettings lng(QSettings::UserScope, "Olvek", "nvdesk");
        lng.setValue("lng", "de");
        const QString base = link_->services().soapUrl().toString().chopped(5);  // without "/soap"
        QCOMPARE(window_->helpLocation("norvia_3_client", "/help/client_<lang>.html"), base + "/help/client_de.html");
        QCOMPARE(window_->helpLocation("norvia_3", "/glossary"), base + "/glossary");
        lng.remove("lng");
        for (const char* page : {"client_en.html", "client_de.html"}) {
            QFile file(QString(NV_BINARY_DIR "/server/nvsock/help/") + page);
            QVERIFY2(file.open(QIODevice::ReadOnly), page);
            QVERIFY(file.readAll().contains("Norvia Client"));
        }
    }

    // Ctrl+E opens the preferences also while a line edit (the lookup field)
    // has the focus, which would take it as "end of line".
    void preferencesKeyInALineEdit() {
        client("mia", client_test::kMiaPassword);
        auto* field = new QLineEdit;
        window_->addTab(field, {10, QIcon(), "lookup"});
        window_->show();
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get(), kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(field->isVisible(), kWaitMs);
        field->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), kWaitMs);
        bool opened = false;
        const QMetaObject::Connection c =
            connect(window_.get(), &ClientWidget::preferencesOpened, this, [&opened](QDialog* dialog) {
                opened = true;
                QTimer::singleShot(0, dialog, &QDialog::reject);
            });
        QTest::keyClick(field, Qt::Key_E, Qt::ControlModifier);
        disconnect(c);
        QVERIFY(opened);
    }

    // The preferences store every page in one batch, then the hot key; the
    // pages that need a session are disabled without one.
    void preferencesInOneBatch() {
        client("mia", client_test::kMiaPassword);
        window_->addPrefsPage(
            {20, true, [this](QWidget* parent) -> QnvPrefsPage* { return new ProbePage(parent, settings_.get()); }});
        QSignalSpy changes(settings_.get(), qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged));
        QStringList tabs;
        bool loginPageEnabled = false;
        QMetaObject::Connection first =
            connect(window_.get(), &ClientWidget::preferencesOpened, this, [&](QDialog* dialog) {
                auto* pages = dialog->findChild<QTabWidget*>("pages");
                for (int i = 0; i < pages->count(); ++i) tabs << pages->tabText(i);
                loginPageEnabled = dialog->findChild<QWidget*>("interesting")->isEnabled();
                auto* misc = dialog->findChild<MiscPrefs*>("MiscPrefs");
                misc->hotKeyList()->setCurrentRow(12);
                misc->altBox()->setChecked(true);
                misc->idleBox()->setValue(2);
                QTimer::singleShot(0, dialog, &QDialog::accept);
            });
        const int runs = hotKeyRuns_;
        window_->preferences();
        QCOMPARE(tabs, (QStringList{"Server", "Signalled", "Miscellaneous"}));
        QVERIFY(loginPageEnabled);
        QCOMPARE(hotKeyRuns_, runs + 1);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(settings_->readInt("system", "hotkey"), 12);
        QCOMPARE(settings_->readInt("system", "hotkey_alt"), 1);
        QCOMPARE(settings_->readInt("preferences", "idle"), 120);
        QCOMPARE(settings_->readInt("preferences", "probe"), 1);

        // Without a session: the page is disabled and not applied.
        disconnect(first);
        link_->session().discard_session();
        connect(window_.get(), &ClientWidget::preferencesOpened, this, [&](QDialog* dialog) {
            loginPageEnabled = dialog->findChild<QWidget*>("interesting")->isEnabled();
            QTimer::singleShot(0, dialog, &QDialog::accept);
        });
        settings_->writeInt("preferences", "probe", 0);
        ProbePage::finished = false;
        window_->preferences();
        QVERIFY(!loginPageEnabled);
        QCOMPARE(settings_->readInt("preferences", "probe"), 0);
        // Not applied, but finished all the same.
        QVERIFY(ProbePage::finished);
    }

    // Sized from the contents: the preferences show every tab's label whole
    // (no scroll arrows), whatever its language; the log page wraps a long
    // line instead of scrolling sideways. The language chosen on the
    // miscellaneous page is stored, and "as the system" stores none.
    void sizedFromContents() {
        client("mia", client_test::kMiaPassword);
        const QStringList labels = {"Leitungsanzeige und Rufsignalisierung", "Statusmonitor der Nebenstellen",
                                    "Bilder der Teilnehmer", "Darstellung und Fenster", "Suche"};
        for (int order : {20, 30, 40, 50, 70})
            window_->addPrefsPage(
                {order, false, [](QWidget* parent) -> QnvPrefsPage* { return new BlankPage(parent); }});
        QStringList cut;
        QString chosen = "de";
        const QMetaObject::Connection c =
            connect(window_.get(), &ClientWidget::preferencesOpened, this, [&](QDialog* dialog) {
                auto* pages = dialog->findChild<QTabWidget*>("pages");
                for (int i = 1; i < pages->count(); ++i) pages->setTabText(i, labels[(i - 1) % labels.size()]);
                auto* misc = dialog->findChild<MiscPrefs*>("MiscPrefs");
                misc->languageBox()->setCurrentIndex(misc->languageBox()->findData(chosen));
                QTimer::singleShot(0, dialog, [&, dialog, pages] {
                    QTabBar* bar = pages->tabBar();
                    for (int i = 0; i < bar->count(); ++i)
                        if (!bar->rect().contains(bar->tabRect(i))) cut << bar->tabText(i);
                    for (QToolButton* arrow : bar->findChildren<QToolButton*>())
                        if (arrow->isVisible()) cut << "scroll arrow";
                    dialog->accept();
                });
            });
        window_->preferences();
        QCOMPARE(cut, QStringList());
        QSettings lng(QSettings::UserScope, "Olvek", "nvdesk");
        QCOMPARE(lng.value("lng").toString(), QString("de"));
        chosen = QString();  // as the system
        window_->preferences();
        disconnect(c);
        lng.sync();
        QVERIFY(!lng.contains("lng"));

        window_->resize(400, 300);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QListWidget* log = window_->logPage();
        log->addItem(QString("refused the login ").repeated(20));
        log->setVisible(true);
        QTRY_VERIFY_WITH_TIMEOUT(log->isVisible(), kWaitMs);
        QListWidgetItem* item = log->item(log->count() - 1);
        QTRY_VERIFY_WITH_TIMEOUT(log->visualItemRect(item).height() > 2 * log->fontMetrics().height(), kWaitMs);
        QVERIFY(log->visualItemRect(item).width() <= log->viewport()->width());
        QVERIFY(!log->horizontalScrollBar()->isVisible());
    }

    // A refused login's long message wraps in the status bar and shows
    // whole, and neither it nor a saved size wider than the screen (the
    // size of a window such a message had widened) takes the window past
    // the screen.
    void keptOnTheScreen_data() {
        QTest::addColumn<int>("savedWidth");
        QTest::addColumn<int>("repeats");  // of the refused login's text
        QTest::newRow("long message") << 640 << 12;
        QTest::newRow("saved too wide") << 3000 << 1;
    }
    void keptOnTheScreen() {
        QFETCH(int, savedWidth);
        QFETCH(int, repeats);
        QnvSettingsManager settings(false);
        settings.writeInt("window", "win_x", 100);
        settings.writeInt("window", "win_w", savedWidth);
        const ClientServices services{&settings};
        ClientWidget window(services);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.showLoginStatus(QString("user unknown ").repeated(repeats).trimmed(), 0);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QLabel* message = window.messageLabel();
        QTRY_VERIFY_WITH_TIMEOUT(message->height() >= message->heightForWidth(message->width()), kWaitMs);
        QVERIFY2(message->text().contains("refused the login"), qPrintable(message->text()));
        QVERIFY(message->heightForWidth(message->width()) > (repeats > 1 ? 2 : 0) * message->fontMetrics().height());
        // Its corner (pos, where a frame begins) and size are on the screen.
        const QRect placed(window.pos(), window.size());
        QVERIFY2(screen.contains(placed), qPrintable(QDebug::toString(screen) + QDebug::toString(placed)));
        window.saveSettings();
        QVERIFY(settings.readInt("window", "win_w") <= screen.width());
    }

    // A dock squeezed below what its contents need (a restored layout) grows
    // back to it.
    void squeezedDockGrows() {
        client("mia", client_test::kMiaPassword);
        auto* tiles = new SqueezableTiles;
        auto* dock = window_->addDock(
            tiles, {20, "statusDock", "Extensions", Qt::BottomDockWidgetArea, 0, "menu_view_monitor", "view_monitor"});
        window_->resize(640, 560);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        dock->show();
        window_->resizeDocks({dock}, {30}, Qt::Vertical);
        QTRY_VERIFY_WITH_TIMEOUT(tiles->height() < 160, kWaitMs);
        window_->restoreState(window_->saveState());
        window_->fitDocks();
        QTRY_VERIFY_WITH_TIMEOUT(tiles->height() >= 160, kWaitMs);
    }

    // Docks handed in by the folders above: their toggles stand in the view
    // menu by their order, not by when they came; a dock moved to another
    // area is there again in the next window, whose layout is restored once
    // its docks are in.
    void docksTakeTheirSavedPlaces() {
        client("mia", client_test::kMiaPassword);
        const ClientWidget::DockSpec monitor{20, "statusDock",        "Extensions",  Qt::BottomDockWidgetArea,
                                             0,  "menu_view_monitor", "view_monitor"};
        const ClientWidget::DockSpec bookmarks{10,  "bookmarkDock",        "Bookmarks",     Qt::LeftDockWidgetArea,
                                               150, "menu_view_bookmarks", "view_bookmarks"};
        window_->addDock(new QWidget, monitor);
        window_->addDock(new QWidget, bookmarks);
        QStringList entries;
        for (QAction* a : window_->menu("menu_view")->actions()) entries << (a->isSeparator() ? "-" : a->objectName());
        QCOMPARE(entries, (QStringList{"menu_view_bookmarks", "menu_view_bookmarks_float", "menu_view_bookmarks_fix",
                                       "-", "menu_view_monitor", "menu_view_monitor_float", "menu_view_monitor_fix",
                                       "-", "menu_view_mfv"}));
        window_->restoreLayout();
        window_->addDockWidget(Qt::RightDockWidgetArea, window_->dock("bookmarkDock"));
        window_->saveSettings();

        ClientWidget next(link_.get());
        next.addDock(new QWidget, monitor);
        next.addDock(new QWidget, bookmarks);
        QCOMPARE(next.dockWidgetArea(next.dock("bookmarkDock")), Qt::LeftDockWidgetArea);
        next.restoreLayout();
        QCOMPARE(next.dockWidgetArea(next.dock("bookmarkDock")), Qt::RightDockWidgetArea);
        QCOMPARE(next.dockWidgetArea(next.dock("statusDock")), Qt::BottomDockWidgetArea);
    }

    // The update check against the server's description: the newest file of
    // the update folder is offered, its signature checked after the
    // download; a signed file is opened, a tampered or unsigned one deleted;
    // the clean-up deletes no file but a downloaded update.
    void updateCheck() {
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        UpdateCheck::setPublicKey(QByteArray(reinterpret_cast<char*>(pk), sizeof pk));
        client("mia", client_test::kMiaPassword);
        const QString home = QString::fromStdString((rig_->dir / "home").string());
        QVERIFY(QDir().mkpath(home));
        qputenv("HOME", home.toUtf8());
        struct Case {
            const char* name;
            QByteArray signature;  // of the file's bytes unless tampered
            bool tamper;
            bool opens;
        };
        const QByteArray bytes = "installer bytes";
        const Case cases[] = {{"signed", sign(bytes, sk), false, true},
                              {"tampered", sign(bytes, sk), true, false},
                              {"unsigned", QByteArray(), false, false}};
        int revision = 1;
        for (const Case& c : cases) {
            QDir(publish_).removeRecursively();
            QVERIFY(QDir().mkpath(publish_));
            const QString file = QString("nvdesk-olvek-3.5.%1.deb").arg(revision++);
            QVERIFY(writeFile(publish_ + "/" + file, c.tamper ? bytes + "!" : bytes));
            QVERIFY(writeFile(publish_ + "/nvdesk-olvek-3.4.9.deb", "older"));
            QVERIFY(writeFile(publish_ + "/nvdesk-3.9.9.deb", "three placeholders only"));
            if (!c.signature.isEmpty()) QVERIFY(writeFile(publish_ + "/" + file + ".sig", c.signature));
            UpdateCheck check(link_->services());
            QStringList openedFiles;
            check.setOpener([&openedFiles](const QString& f) {
                openedFiles << f;
                return true;
            });
            QSignalSpy states(&check, &UpdateCheck::updateState);
            check.performCheck();
            QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().at(0).toInt() != UpdateCheck::Searching,
                                     kWaitMs);
            QCOMPARE(states.last().at(0).toInt(), int(UpdateCheck::Available));
            QCOMPARE(check.version(), file.mid(13, 5));
            check.startUpdate();
            QTRY_VERIFY_WITH_TIMEOUT(states.last().at(0).toInt() == UpdateCheck::Downloaded ||
                                         states.last().at(0).toInt() == UpdateCheck::Failed,
                                     kWaitMs);
            const QString local = home + "/update_" + file;
            if (c.opens) {
                QCOMPARE(states.last().at(0).toInt(), int(UpdateCheck::Downloaded));
                QCOMPARE(settings_->readString("update", "delete_file"), local);
                check.startInstaller();
                QCOMPARE(openedFiles, QStringList{local});
                check.cleanup();
            } else {
                QCOMPARE(states.last().at(0).toInt(), int(UpdateCheck::Failed));
                QVERIFY(openedFiles.isEmpty());
            }
            QVERIFY2(!QFile::exists(local) || c.opens, c.name);
            QVERIFY(!QFile::exists(local));  // deleted, or removed by the clean-up
        }
        // "update:delete_file" is kept on the server: the clean-up deletes
        // only a downloaded update, never another file it names.
        for (const QString& victim : {QString::fromStdString((rig_->dir / "update_victim").string()), home + "/victim",
                                      home + "/sub/update_victim"}) {
            QVERIFY(QDir().mkpath(QFileInfo(victim).absolutePath()));
            QVERIFY(writeFile(victim, "kept"));
            settings_->writeString("update", "delete_file", victim);
            UpdateCheck(link_->services()).cleanup();
            QVERIFY2(QFile::exists(victim), qPrintable(victim));
            QCOMPARE(settings_->readString("update", "delete_file"), QString());
        }

        // An ignored version is not offered.
        UpdateCheck check(link_->services());
        QSignalSpy states(&check, &UpdateCheck::updateState);
        settings_->writeString("update", "ignore_version", "3.5.3");
        check.performCheck();
        QTRY_VERIFY_WITH_TIMEOUT(states.size() >= 2, kWaitMs);
        QCOMPARE(states.last().at(0).toInt(), int(UpdateCheck::NoUpdate));
        UpdateCheck::setPublicKey(QByteArray());
    }
};

QTEST_MAIN(ClientWidgetTest)
#include "client_widget_test.moc"
