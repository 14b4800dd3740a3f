// The client's main window "Norvia Client": three central pages chosen by
// the state of the server link (the call page with its tabs, the no-CTI hint,
// the log of login messages), the menus, the tool bar, the status bar with
// the link indicator and the call duration, the tray menu and the server's
// dial and picture requests.
//
// The views of the call page, the docks and the pop-up windows come from the
// client folders above this one: they hand them in with addTab, addDock and
// addPopup before the window is shown (the docks before restoreLayout), and
// their preferences pages with addPrefsPage; what the window asks of them it
// signals.
#pragma once

#include "client/baselib/prefs_page.h"
#include "client/contacts/contact_object.h"
#include "client/link/client_services.h"
#include "client/shell/dock_window.h"
#include "client/shell/status_bar.h"

#include <QDockWidget>
#include <QIcon>
#include <QKeySequence>
#include <QMainWindow>
#include <QPointer>
#include <QStatusBar>
#include <QStringList>
#include <QTimer>

#include <functional>

class ClientLink;
class ConnectionManager;
class nvsock_proc;
class QDialog;
class QLabel;
class QListWidget;
class QMenu;
class QTabWidget;
class QToolBar;
class QnvAction;
class QnvClipWatch;
class QnvIdle;
class QnvMessageWindow;
class QnvSoapClient;
class ImportExport;
class TrayIcon;
class MFVWindow;
class UpdateDialog;

class ClientWidget : public QMainWindow {
    Q_OBJECT
public:
    // Where a help opens: the installed file's name (in the user's language)
    // beside the program when there is one, else the server's page
    // ("<lang>" replaced by the user's language).
    QString helpLocation(const QString& installed, const QString& serverPage) const;
    // Grows a docked dock that is smaller than its contents need.
    void fitDocks();
    // A dock as a folder above hands it in.
    struct DockSpec {
        // The docks' toggles stand in the view menu in this order, each
        // dock's three followed by a separator, before the dial pad's.
        int order = 0;
        // The dock's name in the window's saved layout (setting "docks").
        QString objectName{};
        QString title{};
        Qt::DockWidgetArea area = Qt::LeftDockWidgetArea;
        int minimumWidth = 0;
        // The text key (and object name) of the view menu's toggle that
        // shows the dock; <key>_float keeps a floating dock on top of other
        // windows, <key>_fix keeps it from being moved.
        QString toggleKey{};
        // The toggles' settings in the group "window": <setting>,
        // <setting>_float, <setting>_fix (1, 1 and 0 until written).
        QString settingKey{};
    };
    // A tab of the call page as a folder above hands it in.
    struct TabSpec {
        // The tabs stand in this order; the first one takes the numbers of
        // the clipboard and has the focus when the call page appears.
        int order = 0;
        QIcon icon{};
        QString label{};
        // The key that brings the window up with the tab (none: no key).
        QKeySequence key{};
        // The page takes the focus whenever the tab is brought up.
        bool takesFocus = false;
        // The tab stays away until setTabShown(page, true).
        bool hidden = false;
    };

    // The link's objects the window follows (none: a window without a link,
    // for tests); serverDir is the directory of the server programs
    // (nvsockctrl), "" without one.
    // The window reads the link's services (none without a link).
    explicit ClientWidget(ClientLink* link = nullptr, const QString& serverDir = QString(), QWidget* parent = nullptr);
    // A window without a link that reads the services given.
    explicit ClientWidget(const ClientServices& services, QWidget* parent = nullptr);
    // The services the window and its pages read.
    const ClientServices& services() const { return services_; }
    ~ClientWidget() override;

    // Start-up's registration points (before the window is shown).
    void addTab(QWidget* page, const TabSpec& spec);
    void setTabShown(QWidget* page, bool shown);
    // The first of the tabs handed in (by their order), null without one.
    QWidget* firstTab() const;
    // A dock holding the widget, placed in its area (hidden until the call
    // page shows); its place and size come with restoreLayout.
    MyDockWindow* addDock(QWidget* widget, const DockSpec& spec);
    // The dock of that object name, null without one.
    MyDockWindow* dock(const QString& objectName) const;
    // Puts the tool bar and the docks handed in where the saved layout has
    // them; once, after the docks are in (else when the window first shows).
    void restoreLayout();
    // A pop-up window (a small message of its own): the window owns it and
    // hides it while the call page is away.
    void addPopup(QnvMessageWindow* popup);
    // A page of the preferences dialog (its own server and miscellaneous
    // pages are there from the start).
    void addPrefsPage(QnvPrefsPageEntry entry);
    // The tray icon's menu (nothing without a tray icon).
    void setupTrayMenu(TrayIcon* tray);
    // The update check to follow (not in local server mode).
    void setUpdateCheck(class UpdateCheck* check);
    // The private server: while it stops, login messages are not shown.
    void setPrivateServer(nvsock_proc* server);
    // The extension choice of the tool bar (after "dial_for_extn_label").
    void setExtensionChoice(QWidget* choice);

    // For tests and the wiring.
    QWidget* callPage() const { return callPage_; }
    QWidget* hintPage() const { return hintPage_; }
    QListWidget* logPage() const { return logPage_; }
    QTabWidget* tabs() const { return tabs_; }
    QToolBar* toolBar() const { return toolBar_; }
    QLabel* indicator() const { return indicator_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* durationLabel() const { return duration_; }
    MyStatusBar* statusLine() const { return status_; }
    MFVWindow* dialPad() const { return mfv_; }
    QnvAction* appAction(const QString& page) const;
    QMenu* menu(const QString& key) const;
    QAction* viewAction(const QString& key) const;
    QAction* clipboardToggle() const { return clipToggle_; }
    // The picture chooser of assignImageToContact (a file dialog unless set, for tests).
    void setImageChooser(std::function<QString()> chooser) { chooser_ = std::move(chooser); }
    // The address of a server page with the session id (and the query's rest).
    QUrl serverPage(const QString& page, const QString& extraQuery = QString()) const;
    // Whether a clipboard text goes to the lookup tab: more than 4 and fewer than 32 digits.
    static bool clipboardNumber(const QString& text);
    // The profile menu of the indicator (owned by the caller).
    QMenu* profileMenu();

public slots:
    void activateWindow();
    void bringUp();
    // Brings the window up with the tab of that page.
    void showTab(QWidget* page);
    void showFirstTab();
    // The hot key and the tray icon: the calls when the own extension has
    // one going (activeCallsWanted), else the first tab.
    void showCallsOrFirstTab();
    // Asks the call view to be shown (callViewWanted).
    void showCallView();
    void tabChanged(int index);
    void dial(const ContactObject& contact, int index);
    void reDial(const ContactObject& contact, int index);
    void disconnect();
    void editNumber(const QString& number);
    void editContact(const ContactObject& contact);
    // Runs the contact wizard for a number of the contact (changed in place).
    void createContact(ContactObject& contact, int index);
    // Asks for the contact's note (noteRequested).
    void openNoteEdit(const ContactObject& contact, int index);
    void useHeadset();
    void useHandset();
    void observeClipboard(bool on);
    void clipboardDataChanged();
    void ignoreClipboardOnce() { ignoreClipOnce_ = true; }
    void settingsChanged(const QStringList& groups);
    void showLoginStatus(const QString& text, int state);
    void setConnectionDuration(bool active, int s, int m, int h);
    void cfgProgress(int done, int total);
    void enableAppActions();
    void setMode();
    void ignore();
    void appSet() { openServerPage("nvcfg"); }
    void appBill() { openServerPage("bill"); }
    void appContact() { openServerPage("contact"); }
    void appMenu() { openServerPage("menu"); }
    void appSettings() { openServerPage("settings"); }
    void appServiceCtl();
    // Shows the contact import/export window (one at a time).
    void appImportExport();
    // Client help: an installed "help/norvia_3_client_<lang>.pdf" beside the
    // program, else the server's page /help/client_<lang>.html; Norvia help:
    // "help/norvia_3_<lang>.pdf", else the server's /glossary.
    void helpClient();
    void helpNorvia();
    void about();
    void enableSettingsSaving();
    void warnNvSock();
    void checkForUpdates();
    void updateState(int state);
    void errorLogMessage(const QString& text, int errorClass);
    void saveSettings();
    void aboutToQuit() { quitting_ = true; }
    void preferences();
    // The server refused the password: says so in the tray and asks for it
    // on the server page of the preferences.
    void passwordRefused();
    // The server's notice "dial": dials and asks for the call view.
    void dialNotice(const ContactObject& contact, int index);
    // Asks for a picture file and sends it as the contact's picture.
    void assignImageToContact(const QString& id);
    // The server's notice "image_upload": the picture dialog opens once the
    // notice's line has been read (never inside the link's read, which would
    // hold up every later line, calls among them), one at a time: a notice
    // that comes while one waits or is open is left out.
    void pictureRequested(const QString& id);

signals:
    // A server page is to be opened (the browser window).
    void pageRequested(const QUrl& url);
    // A number for the lookup tab's input (selected).
    void lookupInputRequested(const QString& text);
    // A contact's note is to be opened (and the index of its number).
    void noteRequested(const ContactObject& contact, int index);
    // The call view is to be shown (after a dial); with the calls of the
    // own extension and all their notifications (the hot key, the tray).
    void callViewWanted();
    void activeCallsWanted();
    // The preferences dialog has written its pages.
    void preferencesApplied();
    // A contact picture was sent (or refused, with the reason) to the server.
    void imageSent(const QString& id);
    void imageRefused(const QString& reason);
    // The preferences dialog is about to run (for tests).
    void preferencesOpened(QDialog* dialog);
    // The contact wizard is about to run (for tests).
    void contactWizardOpened(QDialog* dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct TabInfo {
        QPointer<QWidget> page;
        TabSpec spec;
    };
    struct DockInfo {
        MyDockWindow* dock;
        DockSpec spec;
        // The first of its view menu toggles (the next dock's go before it).
        QAction* firstToggle;
    };
    void buildActions();
    void buildToolBar();
    void buildMenus();
    void buildStatusBar();
    void restoreGeometry();
    // Shows or hides the dock as its toggle and the call page have it.
    void showDock(const DockInfo& info, bool on);
    void openServerPage(const QString& page, const QString& extraQuery = QString());
    // Selects the tab of the page (without bringing the window up).
    void selectTab(QWidget* page);
    void placeTabs();
    void checkHide();
    // A checkable entry of the view menu before that entry, kept in the
    // setting of the group "window".
    QAction* addViewToggle(QMenu* menu, QAction* before, const QString& key, const QString& settingKey, int def);
    bool shuttingDown_() const;
    // The link's connection manager, null without a link.
    ConnectionManager* manager() const;

    ClientWidget(ClientLink* link, const ClientServices& services, const QString& serverDir, QWidget* parent);

    const ClientServices& services_;
    ClientLink* link_;
    QString serverDir_;
    QPointer<nvsock_proc> server_;
    bool constructed_ = false;
    bool ignoreNoCti_ = false;
    bool quitting_ = false;
    bool prefsOpen_ = false;
    bool ignoreClipOnce_ = false;
    bool manualUpdateCheck_ = false;
    bool clipWatchAllowed_ = true;
    int hideChecks_ = 0;

    QWidget* callPage_ = nullptr;
    QWidget* hintPage_ = nullptr;
    QListWidget* logPage_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    MyStatusBar* status_ = nullptr;
    StatusMessage* message_ = nullptr;
    QLabel* duration_ = nullptr;
    QLabel* indicator_ = nullptr;
    QPointer<TrayIcon> tray_;
    MFVWindow* mfv_ = nullptr;
    QList<QPointer<QnvMessageWindow>> popups_;
    QnvIdle* idle_ = nullptr;
    QnvClipWatch* clip_ = nullptr;
    QAction* clipToggle_ = nullptr;
    QAction* clipToolToggle_ = nullptr;
    QAction* mfvToggle_ = nullptr;
    QAction* extSlot_ = nullptr;
    QAction* handset_ = nullptr;
    QAction* headset_ = nullptr;
    QList<QPair<QString, QnvAction*>> appActions_;
    QHash<QString, QMenu*> menus_;
    QHash<QString, QAction*> toolActions_;
    QHash<QString, QAction*> viewActions_;
    QList<TabInfo> tabInfo_;
    QList<DockInfo> docks_;
    bool layoutRestored_ = false;
    QList<QnvPrefsPageEntry> prefsPages_;
    QPointer<UpdateDialog> updateDialog_;
    QPointer<ImportExport> importExport_;
    class UpdateCheck* updateCheck_ = nullptr;
    QTimer hideTimer_;
    std::function<QString()> chooser_;
    // The contact whose picture dialog waits or is open ("" when none).
    QString pictureFor_;
};
