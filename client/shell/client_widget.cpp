/*
 * Builds and runs the client's main window: a central column of three pages (call tabs, no-CTI
 * hint, log) with docks, tool bar, menus, status bar and tray menu around it. setMode() decides
 * which page is seen, from the session id, the listener's greeting and the CTI state; signals of
 * the connection manager and the session lead back to it. Tabs, docks and preference pages are
 * registered from outside and kept in lists sorted by order number. Dialling and server work is
 * handed to the ConnectionManager and the services, or leaves as a signal. Actions must be built
 * before the tool bar, and the tool bar before the menus.
 */
#include "client/shell/client_widget.h"

#include "client/baselib/action.h"
#include "client/baselib/clip_watch.h"
#include "client/baselib/idle.h"
#include "client/baselib/settings.h"
#include "client/baselib/soap_client.h"
#include "client/baselib/translator.h"
#include "client/baselib/tray_icon.h"
#include "client/contacts/contact_wizard.h"
#include "client/contacts/import_export.h"
#include "client/link/client_link.h"
#include "client/link/connection_manager.h"
#include "client/link/global_objects.h"
#include "client/shell/misc_prefs.h"
#include "client/shell/mfv_window.h"
#include "client/link/nvsock_cfg.h"
#include "client/link/nvsock_proc.h"
#include "client/link/nvsock_session.h"
#include "client/shell/prefs_dialog.h"
#include "client/shell/server_prefs.h"
#include "client/shell/service_ctl.h"
#include "client/baselib/transparent_window.h"
#include "client/shell/update_check.h"
#include "client/baselib/object_cache.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr const char* kName = "Norvia Client";
constexpr const char* kServerName = "Norvia Server";

// Without a settings store the default comes back, so the window can be built and used with no
// settings at all.
int readInt(const QnvSettingsManager* settings, const char* group, const char* key, int def) {
    return settings ? settings->readInt(group, key, def) : def;
}

// Without a settings store the write is dropped silently; callers need no test of their own.
void writeInt(QnvSettingsManager* settings, const char* group, const char* key, int value) {
    if (settings) settings->writeInt(group, key, value);
}

// A label does not paint its palette's Window colour by itself, so the fill has to be switched on
// first or the new colour would stay unseen.
void setBackground(QLabel* label, const QColor& color) {
    label->setAutoFillBackground(true);
    QPalette p = label->palette();
    p.setColor(QPalette::Window, color);
    label->setPalette(p);
}

}  // namespace

// ---------------------------------------------------------------- window

ClientWidget::ClientWidget(ClientLink* link, const QString& serverDir, QWidget* parent)
    : ClientWidget(link, link ? link->services() : ClientServices::none(), serverDir, parent) {}

// A window without a link: manager() returns null from here on, so dialling and hanging up do
// nothing, and setMode() stays on the log page. The empty server directory also keeps the service
// control entry out of the menu.
ClientWidget::ClientWidget(const ClientServices& services, QWidget* parent)
    : ClientWidget(nullptr, services, QString(), parent) {}

// Both other constructors end here. The steps depend on each other: pages first, then actions,
// tool bar, menus and status bar, then the signal connections, and setMode() last, when everything
// it shows or hides exists.
ClientWidget::ClientWidget(ClientLink* link, const ClientServices& services, const QString& serverDir, QWidget* parent)
    : QMainWindow(parent), services_(services), link_(link), serverDir_(serverDir) {
    setObjectName("ClientWidget");
    setWindowTitle(kName);
    setWindowIcon(qnvAppIcon());
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);

    auto* central = new QWidget(this);
    auto* box = new QVBoxLayout(central);
    box->setContentsMargins(0, 0, 0, 0);
    callPage_ = new QWidget(central);
    callPage_->setObjectName("callPage");
    auto* callLayout = new QVBoxLayout(callPage_);
    callLayout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(callPage_);
    tabs_->setObjectName("tabs");
    callLayout->addWidget(tabs_);
    connect(tabs_, &QTabWidget::currentChanged, this, &ClientWidget::tabChanged);
    hintPage_ = new QWidget(central);
    hintPage_->setObjectName("noCtiPage");
    logPage_ = new QListWidget(central);
    logPage_->setObjectName("logPage");
    // Long lines wrap instead of scrolling sideways.
    logPage_->setWordWrap(true);
    logPage_->setTextElideMode(Qt::ElideNone);
    logPage_->setResizeMode(QListView::Adjust);
    logPage_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->addWidget(callPage_);
    box->addWidget(hintPage_);
    box->addWidget(logPage_);
    setCentralWidget(central);

    // Read before the tool bar and the menus are built, as both leave out the clipboard toggle
    // when the watch is disabled. The setting is a negative one: 0 or missing means allowed.
    clipWatchAllowed_ = readInt(services_.settings, "system", "clipwatch_disabled", 0) == 0;
    buildActions();
    buildToolBar();
    buildMenus();
    buildStatusBar();

    auto* hintLayout = new QVBoxLayout(hintPage_);
    hintLayout->setContentsMargins(5, 5, 5, 5);
    auto* hint = new QLabel(tr("no_cti_hint"), hintPage_);
    hint->setObjectName("noCtiHint");
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hintLayout->addWidget(hint);
    // The hint page gets a push button for each application, made from the same QnvAction as the
    // tool button and the menu entry, so one enable or disable in enableAppActions() is made in
    // one place.
    for (auto& [page, action] : appActions_) {
        QPushButton* b = action->addPushButton(hintPage_);
        b->setObjectName("push_" + page);
        hintLayout->addWidget(b);
    }
    // The call page all the same (as F3 does).
    auto* showCalls = new QPushButton(tr("show_call_page"), hintPage_);
    showCalls->setObjectName("showCallPage");
    connect(showCalls, &QPushButton::clicked, this, &ClientWidget::ignore);
    hintLayout->addWidget(showCalls);

    // Function keys of the window.
    const auto key = [this](const QKeySequence& seq, auto slot) {
        auto* s = new QShortcut(seq, this);
        connect(s, &QShortcut::activated, this, slot);
    };
    // Shows the call page although CTI is missing; the button on the hint page leads to the same
    // slot.
    key(Qt::Key_F3, &ClientWidget::ignore);
    key(QKeySequence(Qt::CTRL | Qt::Key_H), &QWidget::hide);
    // The path is relative, so the file is looked for in the working directory of the process, and
    // only once, while the window is built.
    if (QFileInfo::exists("cebit.ini")) key(QKeySequence(Qt::ALT | Qt::Key_F12), &ClientWidget::enableSettingsSaving);

    idle_ = new QnvIdle(this);
    connect(idle_, &QnvIdle::timeout, this, &QWidget::hide);
    clip_ = new QnvClipWatch(this);
    connect(clip_, &QnvClipWatch::dataChanged, this, &ClientWidget::clipboardDataChanged);
    // The saved state of the toggle has to be applied by hand here: it was set before its signal
    // was connected, and clip_ did not exist at that time.
    if (clipWatchAllowed_ && clipToggle_->isChecked()) clip_->install();
    // checkHide() polls the window state every 2000 ms for as long as the window lives.
    hideTimer_.setInterval(2000);
    connect(&hideTimer_, &QTimer::timeout, this, &ClientWidget::checkHide);
    hideTimer_.start();

    // Saved at quit as well as in the destructor; writing the same values twice does no harm.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ClientWidget::saveSettings);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ClientWidget::aboutToQuit);
    if (QnvSettingsManager* s = services_.settings)
        connect(s, qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged), this,
                &ClientWidget::settingsChanged);
    // Each source of signals may be missing, depending on the services the window was given, so
    // each block of connections has its own test.
    if (ConnectionManager* m = manager()) {
        connect(m, &ConnectionManager::loginState, this, &ClientWidget::showLoginStatus);
        // Queued: the dialog runs after the link has finished with the refusal.
        connect(m, &ConnectionManager::passwordRefused, this, &ClientWidget::passwordRefused, Qt::QueuedConnection);
        connect(m, &ConnectionManager::connectionDuration, this, &ClientWidget::setConnectionDuration);
        connect(m, &ConnectionManager::ctiStatusChanged, this, &ClientWidget::setMode);
        // Activity on the connection holds off the idle timer, whose timeout would hide the
        // window.
        connect(m, &ConnectionManager::activity, idle_, &QnvIdle::suspend);
    }
    if (CfgManager* c = services_.cfg) {
        connect(c, &CfgManager::progress, this, &ClientWidget::cfgProgress);
        if (services_.cache) connect(c, &CfgManager::requestFinished, services_.cache, &QnvObjectCache::clearCache);
    }
    // Readiness and closing of the session both go to setMode(), which reads the state anew
    // instead of trusting which signal came.
    if (nvsock_session* s = services_.session) {
        connect(s, &nvsock_session::sessionReady, this, &ClientWidget::enableAppActions);
        connect(s, &nvsock_connection::nvsock_closed, this, &ClientWidget::setMode);
        connect(s, &nvsock_session::sessionReady, this, &ClientWidget::setMode);
    }
    // The order numbers 10 and 60 leave room for pages registered later to go between these two.
    addPrefsPage({10, false, [this](QWidget* parent) { return new ServerPrefs(services_, parent); }});
    addPrefsPage({60, false, [this](QWidget* parent) { return new MiscPrefs(services_, parent); }});
    if (link_) {
        connect(&link_->notices(), &ServerNotices::dialRequested, this, &ClientWidget::dialNotice);
        connect(&link_->notices(), &ServerNotices::imageUploadRequested, this, &ClientWidget::pictureRequested);
        connect(&link_->pictures(), &PictureUpload::sent, this, &ClientWidget::imageSent);
    }
    restoreGeometry();
    // Called by hand once to set the idle timeout from the stored value; later changes come in
    // through the store's signal.
    settingsChanged({"preferences"});
    // Up to this point setMode() returns at once. The flag must be set before the call below, or
    // the first choice of page would be lost.
    constructed_ = true;
    setMode();
}

// Settings are saved first, while the docks still exist, because saveState() describes them. The
// settings store therefore has to outlive the window. The popups belong to this window, and the
// import/export window has no parent, so both are deleted by hand.
ClientWidget::~ClientWidget() {
    saveSettings();
    qDeleteAll(popups_);
    delete importExport_.data();
}

// Creates the application actions, all disabled until enableAppActions() learns what the server
// offers. Tool bar, hint page, application menu and tray menu are filled from this list in its
// order.
void ClientWidget::buildActions() {
    struct App {
        const char* page;
        const char* text;
        const char* icon;
        const char* tip;
        void (ClientWidget::*slot)();
    };
    // The page keys are looked up by name in enableAppActions(), which uses the result without a
    // null test, and setupTrayMenu() takes the first three rows by index. Renaming or reordering
    // rows means changing those two as well.
    const App apps[] = {
        {"nvcfg", "Norvia Cfg", "app_set_off.png", "tip_app_set", &ClientWidget::appSet},
        {"bill", "Norvia Bill", "app_bill_off.png", "tip_app_bill", &ClientWidget::appBill},
        {"contact", "Norvia Contact", "app_phone_off.png", "tip_app_contact", &ClientWidget::appContact},
        {"settings", nullptr, "app_settings_off.png", "tip_app_settings", &ClientWidget::appSettings}};
    for (const App& a : apps) {
        // A row without a text of its own takes a translated one; the product names are the same
        // in each language.
        auto* action =
            new QnvAction(this, tr(a.tip), QIcon(qnvImage(a.icon)), a.text ? QString(a.text) : tr("norvia_settings"));
        action->setObjectName(QString("app_") + a.page);
        action->setKeepVisible(false);
        action->setEnabled(false);
        connect(action, &QnvAction::activated, this, a.slot);
        appActions_.append({a.page, action});
    }
}

// Returns null for a page that buildActions() did not create.
QnvAction* ClientWidget::appAction(const QString& page) const {
    for (const auto& [p, a] : appActions_)
        if (p == page) return a;
    return nullptr;
}

// An unknown key gives null here and in viewAction() below, as value() returns a default-made
// pointer.
QMenu* ClientWidget::menu(const QString& key) const { return menus_.value(key); }
QAction* ClientWidget::viewAction(const QString& key) const { return viewActions_.value(key); }

// Creates more than the bar itself: the clipboard, handset, headset and MFV toggles made here are
// used again by buildMenus() and addDock(), so this has to run before them.
void ClientWidget::buildToolBar() {
    toolBar_ = addToolBar(tr("toolbar"));
    toolBar_->setObjectName("toolbar");
    toolBar_->setMovable(false);
    toolBar_->setMinimumHeight(25);
    toolBar_->setIconSize(QSize(24, 24));
    for (auto& [page, action] : appActions_) {
        QToolButton* b = action->addToolButton(toolBar_);
        b->setObjectName("tool_" + page);
        // The tool bar shows a widget by its action's visibility.
        QAction* shown = toolBar_->addWidget(b);
        shown->setVisible(action->isEnabled());
        // Kept so that enableAppActions() can show or hide the button later; hiding the button
        // widget itself would not last in a tool bar.
        toolActions_.insert(page, shown);
    }
    clipToggle_ = new QAction(qnvActionIcon("0057", 24), tr("menu_observe_cb"), this);
    clipToggle_->setObjectName("menu_observe_cb");
    clipToggle_->setToolTip(tr("tip_observe_cb"));
    clipToggle_->setCheckable(true);
    clipToggle_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F11));
    // Checked before the signal is connected, so that loading the state neither writes it back nor
    // reaches observeClipboard() while clip_ is still missing.
    clipToggle_->setChecked(clipWatchAllowed_ && readInt(services_.settings, "system", "observe_cb", 0) != 0);
    connect(clipToggle_, &QAction::toggled, this, &ClientWidget::observeClipboard);
    if (clipWatchAllowed_) {
        toolBar_->addSeparator();
        toolBar_->addAction(clipToggle_);
    }
    toolBar_->addSeparator();
    // The exclusive group unchecks one of the two when the other is checked, so exactly one stays
    // on once the stored choice has been applied.
    auto* group = new QActionGroup(this);
    group->setObjectName("headsetToggle");
    group->setExclusive(true);
    handset_ = new QAction(qnvActionIcon("0055", 24), tr("menu_handset"), group);
    handset_->setObjectName("menu_handset");
    handset_->setShortcut(Qt::Key_F11);
    headset_ = new QAction(qnvActionIcon("0056", 24), tr("menu_headset"), group);
    headset_->setObjectName("menu_headset");
    headset_->setShortcut(Qt::Key_F12);
    for (QAction* a : {handset_, headset_}) {
        a->setCheckable(true);
        toolBar_->addAction(a);
    }
    (readInt(services_.settings, "callsettings", "headset", 0) != 0 ? headset_ : handset_)->setChecked(true);
    // Connected to triggered, not toggled: triggered comes from the user, while setChecked() in
    // settingsChanged() raises only toggled. A change read from the settings is thus not written
    // back to them.
    connect(handset_, &QAction::triggered, this, &ClientWidget::useHandset);
    connect(headset_, &QAction::triggered, this, &ClientWidget::useHeadset);
    toolBar_->addWidget(new QLabel(" ", toolBar_));
    toolBar_->addWidget(new QLabel(tr("dial_for_extn_label"), toolBar_));
    toolBar_->addWidget(new QLabel(" ", toolBar_));
    // This separator is remembered as the place for the extension choice, which
    // setExtensionChoice() inserts in front of it later.
    extSlot_ = toolBar_->addSeparator();
    mfv_ = new MFVWindow(manager(), this);
    mfvToggle_ = new QAction(qnvActionIcon("0069", 24), tr("menu_view_mfv"), this);
    mfvToggle_->setObjectName("menu_view_mfv");
    mfvToggle_->setCheckable(true);
    mfvToggle_->setShortcut(Qt::Key_F9);
    // The toggle and the MFV window follow each other in both directions. This does not run in
    // circles, because toggled is raised only when the checked state really changes.
    connect(mfvToggle_, &QAction::toggled, mfv_, &MFVWindow::toggleVisibility);
    connect(mfv_, &MFVWindow::visibilityChanged, mfvToggle_, &QAction::setChecked);
    toolBar_->addAction(mfvToggle_);
    toolBar_->addSeparator();
    auto* hide = new QToolButton(toolBar_);
    hide->setObjectName("hide");
    hide->setText(tr("tip_hide"));
    hide->setIcon(QIcon(qnvImage("hide.png")));
    hide->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    hide->setMinimumWidth(50);
    hide->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(hide, &QToolButton::clicked, this, &QWidget::hide);
    toolBar_->addWidget(hide);
}

// Puts the widget between the label and the separator made in buildToolBar(). Without focus policy
// it does not take the keyboard away from the page in use when it is clicked.
void ClientWidget::setExtensionChoice(QWidget* choice) {
    choice->setMinimumWidth(150);
    choice->setFocusPolicy(Qt::NoFocus);
    toolBar_->insertWidget(extSlot_, choice);
}

// Adds a checkable entry in front of the given one and ties it to a setting of the "window" group.
// The key serves as translation key, object name and lookup key for viewAction(), so it must be
// unique. The stored state is set before the connection, so a caller that needs an effect at the
// start has to apply it itself, as addDock() does.
QAction* ClientWidget::addViewToggle(QMenu* menu, QAction* before, const QString& key, const QString& settingKey,
                                     int def) {
    QAction* a = new QAction(tr(key.toLatin1().constData()), menu);
    menu->insertAction(before, a);
    a->setObjectName(key);
    a->setCheckable(true);
    a->setChecked(readInt(services_.settings, "window", settingKey.toLatin1().constData(), def) != 0);
    connect(a, &QAction::toggled, this, [this, settingKey](bool on) {
        if (services_.settings) services_.settings->writeInt("window", settingKey, on ? 1 : 0);
    });
    viewActions_.insert(key, a);
    return a;
}

void ClientWidget::buildMenus() {
    QMenu* file = menuBar()->addMenu(tr("menu_file"));
    menus_.insert("menu_file", file);
    if (clipWatchAllowed_) {
        file->addAction(clipToggle_);
        file->addSeparator();
    }
    QAction* prefs = file->addAction(tr("menu_preferences"), this, &ClientWidget::preferences);
    prefs->setObjectName("menu_preferences");
    prefs->setToolTip(tr("tip_preferences"));
    prefs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    // A line edit of the window (the lookup field has the focus at start)
    // would take Ctrl+E as "end of line": the window's shortcut goes first.
    qApp->installEventFilter(this);
    file->addSeparator();
    // Goes to requestQuit() and not to close(), since closing the window normally only hides it.
    QAction* quit = file->addAction(tr("menu_quit"), qApp, &GlobalObjects::requestQuit);
    quit->setObjectName("menu_quit");
    quit->setToolTip(tr("tip_quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* app = menuBar()->addMenu(tr("menu_app"));
    menus_.insert("menu_app", app);
    for (auto& [page, action] : appActions_) action->addTo(app);
    app->addSeparator();
    QAction* ie = app->addAction(tr("menu_app_import_export"), this, &ClientWidget::appImportExport);
    ie->setObjectName("menu_app_import_export");
    ie->setToolTip(tr("tip_app_import_export"));
    // The service control entry needs three things: no local server mode, a known server
    // directory, and an executable nvsockctrl in it.
    if (!GlobalObjects::localServerMode && !serverDir_.isEmpty() &&
        QFileInfo(serverDir_ + "/nvsockctrl").isExecutable()) {
        app->addSeparator();
        QAction* svc = app->addAction(tr("menu_app_service_ctl"), this, &ClientWidget::appServiceCtl);
        svc->setObjectName("menu_app_service_ctl");
        svc->setToolTip(tr("tip_app_service_ctl"));
    }
    if (!GlobalObjects::localServerMode) {
        app->addSeparator();
        app->addAction(tr("menu_app_update"), this, &ClientWidget::checkForUpdates)->setObjectName("menu_app_update");
    }

    // The docks' toggles go before the dial pad's as the docks come in.
    QMenu* view = menuBar()->addMenu(tr("menu_view"));
    menus_.insert("menu_view", view);
    view->addAction(mfvToggle_);

    QMenu* help = menuBar()->addMenu(tr("menu_help"));
    menus_.insert("menu_help", help);
    help->addAction(tr("menu_help_client"), this, &ClientWidget::helpClient)->setObjectName("menu_help_client");
    help->addAction(tr("menu_help_norvia"), this, &ClientWidget::helpNorvia)->setObjectName("menu_help_norvia");
    help->addSeparator();
    QAction* about = help->addAction(tr("menu_about"), this, &ClientWidget::about);
    about->setObjectName("menu_about");
    about->setToolTip(tr("tip_about"));
}

void ClientWidget::buildStatusBar() {
    status_ = new MyStatusBar(this);
    setStatusBar(status_);
    message_ = new StatusMessage(status_);
    message_->setObjectName("statusMessage");
    status_->addWidget(message_, 1);
    duration_ = new QLabel("00:00:00", status_);
    duration_->setObjectName("duration");
    duration_->setToolTip(tr("connection_duration"));
    status_->addWidget(duration_);
    indicator_ = new QLabel("  ", status_);
    indicator_->setObjectName("indicator");
    indicator_->installEventFilter(this);
    status_->addPermanentWidget(indicator_);
}

// Clamps the saved rectangle to the screen. With an available area of 1920 by 1040 at 0,0, a saved
// x of 1800 and width of 450 gives x = min(1800, 1920 - 450) = 1470; a saved width of 2500 becomes
// 1920 and moves x to 0.
void ClientWidget::restoreGeometry() {
    const QnvSettingsManager* s = services_.settings;
    int x = readInt(s, "window", "win_x", 50), y = readInt(s, "window", "win_y", 50);
    int w = readInt(s, "window", "win_w", 450), h = readInt(s, "window", "win_h", 300);
    const QRect desk =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->virtualGeometry() : QRect(0, 0, 1024, 768);
    // Positions outside the whole desktop go back to 40 before the finer clamping below. The
    // comparison is with the width and height, so the desktop is taken as starting at 0.
    if (x < 0 || x > desk.width()) x = 40;
    if (y < 0 || y > desk.height()) y = 40;
    // A size saved larger than the screen (say after a window that a long
    // text had widened) is brought back on it, and so is its corner.
    const QRect avail = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : desk;
    // The size has to be cut before the position, as the limits for x and y are worked out from
    // the final width and height.
    w = std::min(w, avail.width());
    h = std::min(h, avail.height());
    x = std::min(x, avail.x() + avail.width() - w);
    y = std::min(y, avail.y() + avail.height() - h);
    resize(w, h);
    move(x, y);
    // Maximized last, so that the size and position set above remain the ones the window returns
    // to when it is restored.
    if (readInt(s, "window", "win_max", 0) != 0) setWindowState(windowState() | Qt::WindowMaximized);
}

// Runs once, at the first show and not in the constructor: restoreState() finds docks by object
// name, so they must have been registered by then.
void ClientWidget::restoreLayout() {
    if (layoutRestored_) return;
    layoutRestored_ = true;
    const QnvSettingsManager* s = services_.settings;
    const QByteArray docks = s ? QByteArray::fromBase64(s->readString("window", "docks").toLatin1()) : QByteArray();
    if (!docks.isEmpty()) restoreState(docks);
    // restoreState() brings back the docks' visibility as it was saved, which may not fit the
    // present mode, so the mode is applied again.
    setMode();
}

void ClientWidget::saveSettings() {
    QnvSettingsManager* s = services_.settings;
    if (!s) return;
    s->beginChange();
    // For a maximized window the size it would return to is stored, not the size of the screen.
    // Before there is a valid normal geometry the current one serves instead.
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    // pos() includes the window frame, and so does move() in restoreGeometry(); mixing in the
    // frameless geometry here would shift the window a little at each start.
    s->writeInt("window", "win_x", pos().x());
    s->writeInt("window", "win_y", pos().y());
    s->writeInt("window", "win_w", g.width());
    s->writeInt("window", "win_h", g.height());
    s->writeInt("window", "win_max", isMaximized() ? 1 : 0);
    s->writeString("window", "docks", QString::fromLatin1(saveState().toBase64()));
    s->endChange();
}

// ---------------------------------------------------------------- registration

void ClientWidget::addTab(QWidget* page, const TabSpec& spec) {
    // The page belongs to the tab widget even while it is hidden and not in the bar, so it is
    // deleted along with it and does not become a window of its own.
    page->setParent(tabs_);
    if (spec.hidden) page->hide();
    // Stable: tabs of one order keep the order they came in.
    const auto after = std::upper_bound(tabInfo_.begin(), tabInfo_.end(), spec.order,
                                        [](int order, const TabInfo& t) { return order < t.spec.order; });
    // With orders 10, 20, 20 in the list, a new 20 goes in at index 3 and a new 15 at index 1.
    tabInfo_.insert(after, {page, spec});
    if (!spec.key.isEmpty()) {
        auto* s = new QShortcut(spec.key, this);
        // The page is the context object: once it is deleted the connection is gone, and the
        // shortcut cannot call showTab() with a dead pointer.
        connect(s, &QShortcut::activated, page, [this, page] { showTab(page); });
    }
    placeTabs();
}

// Only changes the wish in the list; placeTabs() then brings the bar in line with it. A page that
// was never registered changes nothing.
void ClientWidget::setTabShown(QWidget* page, bool shown) {
    for (TabInfo& info : tabInfo_)
        if (info.page == page) info.spec.hidden = !shown;
    placeTabs();
}

// Makes the bar match tabInfo_ without touching tabs that are already right, so the current tab is
// kept. The counter grows only for shown pages: with A and C in the bar and B between them just
// made visible, A counts as 0, B is inserted at 1, and C is found in place.
void ClientWidget::placeTabs() {
    int at = 0;
    for (const TabInfo& info : tabInfo_) {
        // The entry of a page that has been deleted stays in the list with a null pointer and is
        // passed over.
        if (!info.page) continue;
        if (info.spec.hidden) {
            const int shown = tabs_->indexOf(info.page);
            // removeTab() only takes the page out of the bar and does not delete it, so it can be
            // inserted again later.
            if (shown >= 0) tabs_->removeTab(shown);
            continue;
        }
        if (tabs_->indexOf(info.page) < 0) tabs_->insertTab(at, info.page, info.spec.icon, info.spec.label);
        ++at;
    }
}

// Goes by the registered list, hidden pages included, not by the bar; selectTab() ignores a page
// that is not in the bar.
QWidget* ClientWidget::firstTab() const {
    for (const TabInfo& info : tabInfo_)
        if (info.page) return info.page;
    return nullptr;
}

// Creates the dock and its three view toggles (shown, on top, fixed), applies their stored states
// and puts the widget in. The object name must be unique and stay the same between runs, since the
// saved layout is matched by it.
MyDockWindow* ClientWidget::addDock(QWidget* widget, const DockSpec& spec) {
    auto* d = new MyDockWindow(spec.title, this);
    d->setObjectName(spec.objectName);
    if (spec.minimumWidth > 0) d->setMinimumWidth(spec.minimumWidth);
    addDockWidget(spec.area, d);
    // Stays hidden until setMode() below has checked the mode and the stored toggle.
    d->hide();

    // Its toggles, before those of the first dock of a higher order (else
    // before the dial pad's), with their separator.
    const auto after = std::upper_bound(docks_.begin(), docks_.end(), spec.order,
                                        [](int order, const DockInfo& i) { return order < i.spec.order; });
    QMenu* view = menus_.value("menu_view");
    // All three toggles and the separator are inserted before this same entry, so they end up in
    // the order they are added. For a dock of order 10 coming after one of order 20, this is the
    // first toggle of the latter.
    QAction* before = after != docks_.end() ? after->firstToggle : mfvToggle_;
    QAction* shown = addViewToggle(view, before, spec.toggleKey, spec.settingKey, 1);
    QAction* onTop = addViewToggle(view, before, spec.toggleKey + "_float", spec.settingKey + "_float", 1);
    QAction* fixed = addViewToggle(view, before, spec.toggleKey + "_fix", spec.settingKey + "_fix", 0);
    view->insertSeparator(before);
    const DockInfo info{d, spec, shown};
    // The iterator is used up here: inserting may move the list's storage, so nothing after this
    // line may rely on it.
    docks_.insert(after, info);

    // The lambda holds its own copy of the entry, because a reference into docks_ could become
    // invalid when another dock is added.
    connect(shown, &QAction::toggled, this, [this, info](bool on) { showDock(info, on); });
    connect(d, &QDockWidget::topLevelChanged, onTop, &QAction::setEnabled);
    connect(onTop, &QAction::toggled, d, &MyDockWindow::makeFloating);
    connect(fixed, &QAction::toggled, d, &MyDockWindow::toggleFixing);
    // The toggles got their states before these connections were made, so the states are passed to
    // the dock by hand.
    d->makeFloating(onTop->isChecked());
    d->toggleFixing(fixed->isChecked());
    // On top has a meaning only for a floating dock; topLevelChanged keeps this up to date from
    // here on.
    onTop->setEnabled(d->isFloating());

    // The widget goes in before setMode(), which shows only docks that have one.
    d->setWidget(widget);
    setMode();
    // Put off to the event loop, as the new dock has no final size before the layout has run.
    QTimer::singleShot(0, this, &ClientWidget::fitDocks);
    return d;
}

// The wish is stored even while the call page is hidden; the dock then stays hidden, and setMode()
// reads the setting when the calls come back.
void ClientWidget::showDock(const DockInfo& info, bool on) {
    writeInt(services_.settings, "window", info.spec.settingKey.toLatin1().constData(), on ? 1 : 0);
    info.dock->setVisible(on && info.dock->widget() && !callPage_->isHidden());
}

// The window takes the popup over: setMode() hides it whenever the call page goes, and the
// destructor deletes it.
void ClientWidget::addPopup(QnvMessageWindow* popup) { popups_.append(popup); }

void ClientWidget::fitDocks() {
    // A restored layout may leave a dock smaller than its contents (tiles
    // cut in half): it grows to what they need.
    for (const DockInfo& info : docks_) {
        MyDockWindow* d = info.dock;
        QWidget* w = d->widget();
        // Hidden docks have no useful size, and floating ones are not part of the window's layout.
        if (!w || d->isHidden() || d->isFloating()) continue;
        const Qt::DockWidgetArea area = dockWidgetArea(d);
        const Qt::Orientation o =
            area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea ? Qt::Horizontal : Qt::Vertical;
        // What resizeDocks() sets is the dock's size, so title and frame are added to the need of
        // the contents. Contents that want a height of 200 but have 150 in a dock of 170 lead to
        // 200 + (170 - 150) = 220. Docks at the left or right are measured by width, the others by
        // height.
        const QSize want = w->sizeHint().expandedTo(w->minimumSizeHint());
        const int need = o == Qt::Vertical ? want.height() : want.width();
        const int have = o == Qt::Vertical ? w->height() : w->width();
        if (have < need)
            resizeDocks({d}, {need + (o == Qt::Vertical ? d->height() - w->height() : d->width() - w->width())}, o);
    }
}

MyDockWindow* ClientWidget::dock(const QString& objectName) const {
    for (const DockInfo& info : docks_)
        if (info.dock->objectName() == objectName) return info.dock;
    return nullptr;
}

// An entry holds a function that makes the page, not the page itself. preferences() builds a new
// dialog each time, so a page added now appears the next time it is opened.
void ClientWidget::addPrefsPage(QnvPrefsPageEntry entry) {
    // Stable: pages of one order keep the order they came in.
    const auto after = std::upper_bound(prefsPages_.begin(), prefsPages_.end(), entry.order,
                                        [](int order, const QnvPrefsPageEntry& e) { return order < e.order; });
    prefsPages_.insert(after, std::move(entry));
}

// With null the update functions stay off: checkForUpdates() and updateState() return at once
// while updateCheck_ is unset.
void ClientWidget::setUpdateCheck(UpdateCheck* check) {
    updateCheck_ = check;
    if (!check) return;
    connect(check, &UpdateCheck::updateState, this, &ClientWidget::updateState);
    updateDialog_ = new UpdateDialog(check, this);
}

void ClientWidget::setupTrayMenu(TrayIcon* tray) {
    if (!tray) return;
    tray_ = tray;
    QMenu* m = tray->popupMenu();
    // An existing menu is emptied and filled again, so a second call does not double the entries.
    if (m) m->clear();
    else m = new QMenu;
    m->setObjectName("trayMenu");
    QAction* client = m->addAction(qnvAppIcon(), kName, this, &ClientWidget::showFirstTab);
    client->setToolTip(tr("tip_norvia_client"));
    m->addSeparator();
    QAction* menu = m->addAction(QIcon(qnvImage("norvia.png")), "Norvia Menu", this, &ClientWidget::appMenu);
    menu->setToolTip(tr("tip_norvia_menu"));
    m->addSeparator();
    // The first three in the order of buildActions(): nvcfg, bill and contact. The settings entry
    // is left out of the tray menu.
    for (int i = 0; i < 3; ++i) appActions_[i].second->addTo(m);
    m->addSeparator();
    m->addAction(QCoreApplication::translate("QApplication", "menu_quit"), qApp, &GlobalObjects::requestQuit);
    tray->setPopupMenu(m);
}

// ---------------------------------------------------------------- modes and state

void ClientWidget::setMode() {
    // Chooses one of the three pages. Without a link the log is shown; with a link and CTI the
    // calls; with a link but no CTI the hint, or the calls once ignore() has been called. It reads
    // everything anew, so it may be called at any time and as often as wanted.
    if (!constructed_) return;
    const ConnectionManager* m = manager();
    // A session id alone is not enough: the listener must also have been greeted before the link
    // counts as up.
    const bool noLink =
        services_.sessionId().isEmpty() || !m || !const_cast<ConnectionManager*>(m)->listener().isGreeted();
    const bool ctiOk = m && m->ctiEnabled();
    bool showCalls = !noLink && ctiOk;
    bool showHint = !noLink && !ctiOk;
    // Ignoring the missing CTI never overrides a missing link; then the log stays in view.
    if (ignoreNoCti_ && !noLink) {
        showCalls = true;
        showHint = false;
    }
    if (showCalls) {
        // Focus moves to the first tab only when the page really appears. Otherwise each repeated
        // call would pull the focus away from where the user is typing. isHidden() is the page's
        // own flag and does not depend on the window being visible.
        const bool wasHidden = callPage_->isHidden();
        callPage_->show();
        // While the window itself is hidden the docks are left alone, as a floating one is a
        // window of its own and would appear without the main window. showEvent() calls this
        // method again.
        if (isVisible()) {
            toolBar_->show();
            for (const DockInfo& info : docks_)
                info.dock->setVisible(
                    info.dock->widget() &&
                    readInt(services_.settings, "window", info.spec.settingKey.toLatin1().constData(), 1) != 0);
        }
        if (wasHidden)
            if (QWidget* first = firstTab()) first->setFocus();
    } else {
        callPage_->hide();
        toolBar_->hide();
        // Hidden directly and not through the toggles, so the stored choice of the user survives
        // and is used when the calls come back.
        for (const DockInfo& info : docks_) info.dock->hide();
        for (QnvMessageWindow* p : popups_)
            if (p) p->hide();
    }
    hintPage_->setVisible(showHint);
    logPage_->setVisible(noLink);
}

void ClientWidget::ignore() {
    // Nothing here sets this back, so the choice also holds after a new login.
    ignoreNoCti_ = true;
    setMode();
}

// State -1 means that no connection came about, 0 that the login failed, and other values that it
// worked. Red or green is set in each case, also when no message follows.
void ClientWidget::showLoginStatus(const QString& text, int state) {
    const QString prefix = QString("%1 %2 ").arg(kName, QString::fromLatin1(NV_CLIENT_VERSION));
    QString message;
    bool error = true;
    if (state == -1) {
        // In local server mode the message stays empty, so only the indicator turns red and
        // neither status bar nor log gets an entry.
        if (!GlobalObjects::localServerMode)
            message = prefix + tr("connection_to_host_failed")
                                   .arg(kServerName, services_.serverHost())
                                   .arg(services_.httpPort())
                                   .arg(services_.serverPort());
    } else if (state == 0) {
        message = prefix + tr("login_failed").arg(kServerName, text, services_.serverHost());
        const ConnectionManager* m = manager();
        if (m && m->loginRefused()) message += ' ' + tr("login_not_retried");
    } else {
        error = false;
        message =
            prefix + tr("connection_to_host").arg(kServerName, text, services_.serverUser(), services_.serverHost());
    }
    setBackground(indicator_, error ? QColor(255, 0, 0) : QColor(0, 255, 0));
    // While the private server is shutting down the lost connection is expected and is not
    // reported.
    if (message.isEmpty() || shuttingDown_()) return;
    // A tab in the message splits it: "a\tb" shows "a" in the status bar, while the log page and
    // the log output get "a b".
    message_->setMessage(message.section('\t', 0, 0));
    logPage_->addItem(QString(message).replace('\t', ' '));
    qInfo().noquote() << "nvdesk:" << QString(message).replace('\t', ' ');
}

// The parts arrive with the seconds first: 5, 2, 1 is shown as 01:02:05. When the connection ends
// the last duration stays readable and only the background turns grey.
void ClientWidget::setConnectionDuration(bool active, int s, int m, int h) {
    if (active) duration_->setText(QString::asprintf("%02i:%02i:%02i", h, m, s));
    setBackground(duration_, active ? QColor(255, 102, 102) : QColor(204, 204, 204));
}

// Yellow while work is left, as with 3 of 10, and green when done equals total, which includes 0
// of 0. The login state uses the same label, so the later of the two signals determines the
// colour.
void ClientWidget::cfgProgress(int done, int total) {
    setBackground(indicator_, done == total ? QColor(0, 255, 0) : QColor(255, 255, 0));
}

// The server's names differ from the page keys in one case: "set" enables nvcfg. The settings page
// does not depend on the list but on the session's admin right. Without a manager the list is
// empty and the three applications are off.
void ClientWidget::enableAppActions() {
    const QStringList apps = manager() ? manager()->listener().apps() : QStringList();
    const nvsock_session* s = services_.session;
    appAction("nvcfg")->setEnabled(apps.contains("set"));
    appAction("contact")->setEnabled(apps.contains("contact"));
    appAction("bill")->setEnabled(apps.contains("bill"));
    appAction("settings")->setEnabled(s && s->adminRight());
    // A disabled application is taken out of the tool bar altogether, not just greyed.
    for (auto& [page, action] : appActions_)
        if (QAction* shown = toolActions_.value(page)) shown->setVisible(action->isEnabled());
    qInfo().noquote() << "nvdesk: applications:" << apps.join(',');
}

// Gets the names of the changed groups and applies only what depends on them; unknown groups are
// ignored. The constructor uses it too, for the first idle timeout.
void ClientWidget::settingsChanged(const QStringList& groups) {
    if (groups.contains("statussettings") && services_.cache) services_.cache->clearCache();
    if (groups.contains("preferences")) idle_->setIdleTimeout(readInt(services_.settings, "preferences", "idle", 0));
    if (groups.contains("callsettings"))
        (readInt(services_.settings, "callsettings", "headset", 0) != 0 ? headset_ : handset_)->setChecked(true);
}

// ---------------------------------------------------------------- tabs and views

void ClientWidget::activateWindow() {
    raise();
    // The base method is not virtual, so this version runs only for calls made through
    // ClientWidget. Naming the base class is needed to keep the call from recursing.
    QMainWindow::activateWindow();
}

// Two steps are needed, as a window that was hidden while minimized comes back minimized from
// show().
void ClientWidget::bringUp() {
    if (isHidden()) show();
    if (isMinimized()) showNormal();
    activateWindow();
}

void ClientWidget::selectTab(QWidget* page) {
    // Null and pages not in the bar are ignored, so a hidden tab cannot be selected by its
    // shortcut.
    if (page && tabs_->indexOf(page) >= 0) tabs_->setCurrentWidget(page);
}

void ClientWidget::showTab(QWidget* page) {
    bringUp();
    selectTab(page);
    // Changing the tab already gives the page the focus through tabChanged(), but that signal does
    // not come when the page was current before. This covers that case, for pages that ask for it.
    for (const TabInfo& info : tabInfo_)
        if (page && info.page == page && info.spec.takesFocus) page->setFocus();
}

void ClientWidget::showFirstTab() { showTab(firstTab()); }

void ClientWidget::showCallsOrFirstTab() {
    const ConnectionManager* m = manager();
    // Calls that have not ended yet take precedence; only their view is asked for by signal, while
    // the first tab is brought up directly.
    if (m && !m->ownNotEnded().isEmpty()) emit activeCallsWanted();
    else showFirstTab();
}

void ClientWidget::showCallView() { emit callViewWanted(); }

void ClientWidget::tabChanged(int index) {
    // The index is -1 when the last tab has been removed; widget() then returns null.
    if (QWidget* page = tabs_->widget(index)) page->setFocus();
}

// An index of -1 means that nothing was chosen and is dropped here. Other negative values go on,
// as reDial() gives -2 a meaning of its own.
void ClientWidget::dial(const ContactObject& contact, int index) {
    if (index == -1) return;
    reDial(contact, index);
}

void ClientWidget::reDial(const ContactObject& contact, int index) {
    ConnectionManager* m = manager();
    if (!m) return;
    const QString own = services_.settings ? services_.settings->readString("preferences", "client") : QString();
    m->dial(contact, index, own);
    // The call view is shown for index -2, for internal contacts, and for numbers of type "fon" or
    // "mobile". An external contact's entry of another type is still handed to the manager, but
    // the view stays as it is.
    bool show = index == -2 || contact.internal != 0;
    // The index may be negative or past the end, so the entry is read only after this test.
    if (index >= 0 && index < contact.communications.size()) {
        const QString type = contact.getComm(index).type;
        show = show || type == "fon" || type == "mobile";
    }
    if (show) showCallView();
}

// This name hides QObject::disconnect() inside the class; removing a signal connection here needs
// the qualified name.
void ClientWidget::disconnect() {
    if (ConnectionManager* m = manager()) m->disconnectCall(0);
}

void ClientWidget::editNumber(const QString& number) { emit lookupInputRequested(number); }

// The id is percent-encoded because it becomes part of a query: "a&b" must go out as "a%26b", or
// the server would read a second parameter.
void ClientWidget::editContact(const ContactObject& contact) {
    openServerPage("contact", "contactid=" + QString::fromLatin1(QUrl::toPercentEncoding(contact.id)));
}

// Blocks until the wizard is closed. URL and session id are passed as functions, so they are
// fetched when needed and a new login in the meantime is taken into account.
void ClientWidget::createContact(ContactObject& contact, int index) {
    ContactWizard wizard(contact, index,
                         {[this] { return services_.soapUrl(); }, [this] { return services_.sessionId(); }}, this,
                         "contact_wizard", true, link_ ? link_->settings() : nullptr, services_.whoIsEnv);
    if (link_) connect(&wizard, &ContactWizard::contactStored, &link_->cache(), &QnvObjectCache::clearCache);
    // Sent before exec(), which does not return until the wizard is closed; receivers must not
    // keep the pointer, as the wizard lives on the stack.
    emit contactWizardOpened(&wizard);
    wizard.exec();
}

void ClientWidget::openNoteEdit(const ContactObject& contact, int index) { emit noteRequested(contact, index); }

// Page "contact" with "contactid=7" gives the path /contact and a query of NVSID with the session
// id, then &contactid=7. The extra query is appended as it is, so the caller has to encode its
// values.
QUrl ClientWidget::serverPage(const QString& page, const QString& extraQuery) const {
    QUrl url;
    url.setScheme("http");
    url.setHost(services_.serverHost());
    url.setPort(services_.httpPort());
    url.setPath("/" + page);
    QString query = "NVSID=" + services_.sessionId();
    if (!extraQuery.isEmpty()) query += '&' + extraQuery;
    url.setQuery(query);
    return url;
}

void ClientWidget::openServerPage(const QString& page, const QString& extraQuery) {
    const QUrl url = serverPage(page, extraQuery);
    // Only the log line has the session id replaced by a star; the signal carries the complete
    // URL.
    qInfo().noquote() << "nvdesk: opening" << QString(url.toString()).replace(services_.sessionId(), "*");
    emit pageRequested(url);
}

void ClientWidget::useHeadset() { writeInt(services_.settings, "callsettings", "headset", 1); }
void ClientWidget::useHandset() { writeInt(services_.settings, "callsettings", "headset", 0); }

// The choice is stored first, also when the watch is disabled by the settings; only then is the
// watch itself switched.
void ClientWidget::observeClipboard(bool on) {
    writeInt(services_.settings, "system", "observe_cb", on ? 1 : 0);
    if (!clipWatchAllowed_) return;
    if (on) clip_->install();
    else clip_->uninstall();
}

// Takes a text with 5 to 31 digits as a number, whatever else it contains. "030 / 12 34" has 7
// digits and passes; "Room 101" has 3 and does not.
bool ClientWidget::clipboardNumber(const QString& text) {
    int digits = 0;
    for (QChar c : text)
        if (c.isDigit()) ++digits;
    return digits > 4 && digits < 32;
}

void ClientWidget::clipboardDataChanged() {
    // A one-time mark: it swallows a single change and resets itself, so the following change is
    // handled again.
    if (ignoreClipOnce_) {
        ignoreClipOnce_ = false;
        return;
    }
    const QString text = QApplication::clipboard()->text(QClipboard::Clipboard);
    // Long texts are dropped by their size in the local 8-bit encoding, where one character may
    // take several bytes.
    if (text.isEmpty() || text.toLocal8Bit().size() >= 64 || !clipboardNumber(text)) return;
    emit lookupInputRequested(text);
    // The tab is changed only while the user is working elsewhere; in an active window it would be
    // pulled away under the user's hands.
    if (!isActiveWindow()) selectTab(firstTab());
}

void ClientWidget::checkHide() {
    // A minimized window is hidden only if there is a tray icon to bring it back with.
    if (isMinimized() && isVisible() && TrayIcon::isTrayAvailable()) hide();
}

// Returns null if there are no profiles. Otherwise the menu is made anew for each call, and the
// caller has to see to its deletion. An empty current profile means automatic choice, so then
// "auto" is the entry that is checked.
QMenu* ClientWidget::profileMenu() {
    const QStringList profiles = services_.profileList();
    if (profiles.isEmpty()) return nullptr;
    auto* m = new QMenu(this);
    m->setObjectName("profileMenu");
    const QString current = services_.profile();
    for (const QString& name : profiles) {
        QAction* a = m->addAction(name);
        a->setCheckable(true);
        a->setChecked(name == current);
        connect(a, &QAction::triggered, this, [this, name] { services_.setProfile(name); });
    }
    m->addSeparator();
    QAction* autoEntry = m->addAction("auto");
    autoEntry->setCheckable(true);
    autoEntry->setChecked(current.isEmpty());
    connect(autoEntry, &QAction::triggered, this, [this] { services_.setProfile(QString()); });
    return m;
}

// Installed on the application, so it also runs for events of other windows; what does not concern
// this window must be passed on unchanged.
bool ClientWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* edit = qobject_cast<QLineEdit*>(watched);
        // Returning true keeps the event from the line edit, and ignoring it tells Qt that nobody
        // claimed the key, so the menu's shortcut fires. Line edits in dialogs have another window
        // and keep their own Ctrl+E.
        if (edit && edit->window() == this && key->keyCombination() == QKeyCombination(Qt::CTRL, Qt::Key_E)) {
            event->ignore();
            return true;
        }
    }
    if (watched == indicator_ && event->type() == QEvent::MouseButtonRelease) {
        if (QMenu* m = profileMenu()) {
            m->setAttribute(Qt::WA_DeleteOnClose);
            m->popup(QCursor::pos());
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void ClientWidget::closeEvent(QCloseEvent* event) {
    // Closing hides the window to the tray, unless the program is ending.
    const bool trayHost = TrayIcon::isTrayAvailable();
    // Without a tray, in local server mode, or once quitting was requested, the close goes
    // through. Hiding without a tray would leave no icon to bring the window back.
    if (!GlobalObjects::localServerMode && !quitting_ && !GlobalObjects::quitRequested && trayHost) {
        event->ignore();
        hide();
        return;
    }
    event->accept();
}

void ClientWidget::showEvent(QShowEvent* event) {
    // The layout is restored before the window is handled as shown. setMode() has to follow at the
    // end, since it shows the tool bar and docks only in a visible window.
    restoreLayout();
    QMainWindow::showEvent(event);
    QTimer::singleShot(0, this, &ClientWidget::fitDocks);
    setMode();
}

// ---------------------------------------------------------------- menus' slots

void ClientWidget::appServiceCtl() {
    service_ctl dialog(serverDir_, this);
    dialog.exec();
}

void ClientWidget::appImportExport() {
    // One window at a time: a second call brings up the one already open. It has no parent and
    // deletes itself on closing, after which the next call makes a new one.
    if (!importExport_) {
        importExport_ = new ImportExport(
            {[this] { return services_.soapUrl(); }, [this] { return services_.sessionId(); }}, nullptr);
        importExport_->setAttribute(Qt::WA_DeleteOnClose);
    }
    importExport_->show();
    importExport_->raise();
    importExport_->activateWindow();
}

QString ClientWidget::helpLocation(const QString& installed, const QString& serverPage) const {
    // A help file installed beside the program, in the user's language (else
    // in English); without one the server's own help pages.
    const QString file = qnvLocalizedFile(QCoreApplication::applicationDirPath() + "/help/" + installed, "pdf", "en");
    if (QFileInfo::exists(file)) return file;
    // Scheme, host and port are taken over from the SOAP address and only the path is replaced.
    // The result is thus either a file path or a URL as text, and the caller hands on both alike.
    QUrl url = services_.soapUrl();
    url.setPath(QString(serverPage).replace("<lang>", qnvLanguage()));
    return url.toString();
}

void ClientWidget::helpClient() { GlobalObjects::openUrl(helpLocation("norvia_3_client", "/help/client_<lang>.html")); }
void ClientWidget::helpNorvia() { GlobalObjects::openUrl(helpLocation("norvia_3", "/glossary")); }

void ClientWidget::about() { QMessageBox::about(this, kName, tr("about").arg(QString::fromLatin1(NV_CLIENT_VERSION))); }

void ClientWidget::enableSettingsSaving() {
    QnvSettingsManager* s = services_.settings;
    if (!s) return;
    // Flips the state at each call; the message below reads it after the flip and shows 1 when
    // saving is active.
    s->setSavingOff(!s->isSavingOff());
    QMessageBox::information(this, "CeBit", QString("Speichern aktiv: %1").arg(s->isSavingOff() ? 0 : 1));
}

void ClientWidget::warnNvSock() { QMessageBox::warning(this, tr("warning"), tr("nvsock_shutdown_unexpected")); }

void ClientWidget::checkForUpdates() {
    if (!updateCheck_) return;
    // Marks the check as asked for by the user, so that updateState() also reports when there is
    // nothing new. An automatic check stays silent in that case.
    manualUpdateCheck_ = true;
    updateCheck_->clearIgnoreVersion();
    updateCheck_->performCheck();
}

void ClientWidget::updateState(int state) {
    if (!updateCheck_) return;
    if (state == UpdateCheck::NoUpdate) {
        if (manualUpdateCheck_) QMessageBox::information(this, kName, tr("no_update").arg(updateCheck_->statusText()));
        manualUpdateCheck_ = false;
    } else if (state == UpdateCheck::Available) {
        QMessageBox box(QMessageBox::Information, kName, tr("install_update").arg(updateCheck_->version()),
                        QMessageBox::NoButton, this);
        QPushButton* install = box.addButton(tr("install"), QMessageBox::AcceptRole);
        box.addButton(tr("not_install"), QMessageBox::RejectRole);
        QPushButton* ignoreButton = box.addButton(tr("ignore_version"), QMessageBox::DestructiveRole);
        box.setDefaultButton(install);
        box.exec();
        // Declining does nothing further, so the same version can be offered again; only the third
        // button has it ignored.
        if (box.clickedButton() == install) {
            // The dialog is shown first, so it is already up when the update begins.
            if (updateDialog_) updateDialog_->show();
            updateCheck_->startUpdate();
        } else if (box.clickedButton() == ignoreButton) {
            updateCheck_->ignoreVersion();
        }
    } else if (state == UpdateCheck::Failed) {
        if (manualUpdateCheck_ && updateDialog_) updateDialog_->show();
    }
}

// Class 0 is shown in blue, 1 to 3 in red, and everything else, such as 4 or -1, in black.
void ClientWidget::errorLogMessage(const QString& text, int errorClass) {
    const QColor color = errorClass == 0                      ? QColor(0, 0, 240)
                         : errorClass >= 1 && errorClass <= 3 ? QColor(240, 0, 0)
                                                              : QColor(Qt::black);
    status_->message(text, color, 5000);
}

// ---------------------------------------------------------------- preferences

void ClientWidget::passwordRefused() {
    ConnectionManager* m = manager();
    // The signal arrives queued, so the state may have changed since; the refusal is checked again
    // before a dialog interrupts the user.
    if (!m || !m->loginRefused() || shuttingDown_()) return;
    if (tray_) tray_->showMessage(kName, tr("password_refused").arg(kServerName, services_.serverUser()));
    preferences();
}

void ClientWidget::preferences() {
    qDebug() << "ClientWidget: preferences";
    // The dialog runs its own event loop, in which a refused password or the shortcut can lead
    // here again. The second call returns, and the guard below clears the flag on each way out.
    if (prefsOpen_) return;
    prefsOpen_ = true;
    const auto closed = qScopeGuard([this] { prefsOpen_ = false; });
    PrefsDialog dialog(prefsPages_, !services_.sessionId().isEmpty(), this);
    // Sent before exec() blocks, while the dialog can still be prepared; it lives on the stack and
    // is gone when this method returns.
    emit preferencesOpened(&dialog);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Runs after OK and after Cancel. Being declared later than the dialog, the guard is destroyed
    // earlier, so finish() still finds it alive.
    const auto finished = qScopeGuard([&dialog] { dialog.finish(); });
    if (!accepted) return;
    dialog.apply(services_.settings);
    // Sent after the values have been written, so receivers read the new settings.
    emit preferencesApplied();
    // After a refused password OK with the same server settings means "try
    // again"; a changed server setting has logged in already.
    if (ConnectionManager* m = manager(); m && m->loginRefused()) m->connectListener();
}

// ---------------------------------------------------------------- server requests

void ClientWidget::dialNotice(const ContactObject& contact, int index) {
    // Index -1 is dropped by dial(), and reDial() shows the view only for some entries; a request
    // from the server asks for the call view in each case.
    dial(contact, index);
    showCallView();
}

void ClientWidget::assignImageToContact(const QString& id) {
    // A chooser that has been set replaces the file dialog, so the rest can run without user
    // input.
    const QString file = chooser_ ? chooser_()
                                  : QFileDialog::getOpenFileName(this, tr("choose_pixmap"), QString(),
                                                                 tr("picture_filter").arg("*.png *.xpm *.jpg *.gif"));
    if (file.isEmpty() || !link_) return;
    // An empty answer means that the picture was accepted for sending; otherwise it is the reason,
    // which goes to the status bar and out as a signal.
    const QString refused = link_->pictures().send(id, file);
    if (refused.isEmpty()) return;
    status_->message(refused, QColor(240, 0, 0), 5000);
    emit imageRefused(refused);
}

// One picture at a time: pictureFor_ holds the contact's id and also serves as the lock. Requests
// that come in while it is set are logged and dropped, not queued.
void ClientWidget::pictureRequested(const QString& id) {
    if (!pictureFor_.isEmpty()) {
        qDebug().noquote() << "ClientWidget: image_upload for" << id << "left out: the picture of" << pictureFor_
                           << "is being chosen";
        return;
    }
    pictureFor_ = id;
    // The file dialog blocks, so it is opened from the event loop after the signal's sender has
    // finished. The lock is released only when the choice is over, whether or not a file was
    // picked.
    QTimer::singleShot(0, this, [this] {
        const QString contact = pictureFor_;
        bringUp();
        assignImageToContact(contact);
        pictureFor_.clear();
    });
}

// Null when the window was made without a link; callers have to test for it.
ConnectionManager* ClientWidget::manager() const { return link_ ? &link_->manager() : nullptr; }

// False as long as no private server has been set.
bool ClientWidget::shuttingDown_() const { return server_ && server_->isShuttingDown(); }

// The process is only looked at for its shutdown state; the destructor does not delete it.
void ClientWidget::setPrivateServer(nvsock_proc* server) { server_ = server; }
