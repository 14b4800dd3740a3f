// The client's main window "Norvia Client": three central pages chosen by
// the state of the server link (the call page with its tabs, the no-CTI hint,
// the log of login messages), the menus, the tool bar, the status bar with
// the link indicator and the call duration, two docks, the tray menu, the
// server's notices and the pop-ups for missed calls and due reminders.
//
// The views of the call page and the docks come from the client folders
// above this one: start-up hands them in with setTabPage and setDockWidget
// before it shows the window, and the preferences pages with setPrefsPage.
#pragma once

#include "client/contacts/contact_object.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QPointer>
#include <QStatusBar>
#include <QStringList>
#include <QTimer>

#include <functional>

class ParamstrParser;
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

// A dock of the main window that floats as a window of its own.
class MyDockWindow : public QDockWidget {
    Q_OBJECT
public:
    MyDockWindow(const QString& title, QMainWindow* parent);
    bool onTop() const { return onTop_; }
    bool topWindow() const { return topWindow_; }

public slots:
    // Follows the dock's place: a floating dock becomes a window of its own.
    void doReparent(bool floating);
    // Fixed docks cannot be moved.
    void toggleFixing(bool fixed);
    void setTopWindow(bool top);
    // A floating dock stays on top of other windows.
    void makeFloating(bool onTop);

private:
    bool onTop_ = false;
    bool topWindow_ = true;
};

// The status bar: a message in a colour for a while, then the colour as before.
class MyStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit MyStatusBar(QWidget* parent);
    void message(const QString& text, const QColor& color, int ms);

public slots:
    void restoreColor();

private:
    QColor saved_;
    QTimer restore_;
};

class ClientWidget : public QMainWindow {
    Q_OBJECT
public:
    // Where a help opens: the installed file's name (in the user's language)
    // beside the program when there is one, else the server's page
    // ("<lang>" replaced by the user's language).
    static QString helpLocation(const QString& installed, const QString& serverPage);
    // Grows a docked dock that is smaller than its contents need.
    void fitDocks();
    // The tabs of the call page, in their order.
    enum class Tab { Lookup, Connection, CallList, Reminder, Chat };
    // The docks.
    enum class Dock { StatusMonitor, Bookmarks };
    // The pages of the preferences dialog that come from other folders, in
    // their order around the server page and the miscellaneous page. A page
    // writes its values in its slot apply().
    enum class PrefsPage { Interesting, Status, Images, Appear, WhoIs };
    // Makes a preferences page (for the dialog's run only).
    using PrefsFactory = std::function<QWidget*(QWidget* parent)>;

    // What the window needs of the objects start-up owns above this folder.
    struct Hooks {
        // Opens a server page (the browser window).
        std::function<void(const QUrl&)> openPage;
        // The lookup tab: set its input (and select it), refresh its result.
        std::function<void(const QString&)> setLookupInput;
        std::function<void()> refreshLookup;
        // The caller list: reload, confirm the missed calls, show only missed ones.
        std::function<void()> reloadCallList;
        std::function<void()> confirmMissedCalls;
        std::function<void()> showOnlyMissedCalls;
        // The reminders: acknowledge the due ones.
        std::function<void()> acknowledgeReminders;
        // The bookmark list: repaint.
        std::function<void()> repaintBookmarks;
        // The note window: hands a contact's note (and the index) to the
        // editor given, or to a new one when it is null; returns the editor,
        // which signals noteEditorClosed() once it has closed.
        std::function<QWidget*(QWidget* editor, const ContactObject& contact, int index)> openNote;
        // Runs the global hot key's settings again (after the preferences).
        std::function<void()> applyHotKey;
        // The call notification window shows all its items.
        std::function<void()> showAllNotifications;
        // The tray icon is drawn again.
        std::function<void()> refreshTray;
        // The contact-info cache forgets a server contact (by id).
        std::function<void(const QString&)> contactModified;
        // The settings kept on the server load again.
        std::function<void()> reloadServerSettings;
        // Whether the private server has been told to stop.
        std::function<bool()> serverShuttingDown;
        // Whether a tray host runs (the tray icon's check unless set).
        std::function<bool()> trayAvailable;
        // The directory of the server programs (nvsockctrl), "" without one.
        QString serverDir;
    };

    explicit ClientWidget(const Hooks& hooks, QWidget* parent = nullptr);
    ~ClientWidget() override;

    // Start-up's registration points (before the window is shown).
    void setTabPage(Tab tab, QWidget* page);
    QWidget* tabPage(Tab tab) const;
    void setDockWidget(Dock dock, QWidget* widget);
    MyDockWindow* dock(Dock dock) const;
    void setPrefsPage(PrefsPage page, PrefsFactory factory);
    // The tray icon's menu (nothing without a tray icon).
    void setupTrayMenu(TrayIcon* tray);
    // The update check to follow (not in local server mode).
    void setUpdateCheck(class UpdateCheck* check);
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
    QWidget* noteEditor() const { return noteEditor_; }
    QnvMessageWindow* missedCallWindow() const { return missedWindow_; }
    QnvMessageWindow* reminderWindow() const { return reminderWindow_; }
    QnvAction* appAction(const QString& page) const;
    QMenu* menu(const QString& key) const;
    QAction* viewAction(const QString& key) const;
    QAction* clipboardToggle() const { return clipToggle_; }
    const QStringList& pendingKeys() const { return pending_; }
    QTimer& dispatchTimer() { return delay_; }
    bool immediateDispatch() const { return immediate_; }
    // The picture chooser of assignImageToContact (a file dialog unless set, for tests).
    void setImageChooser(std::function<QString()> chooser) { chooser_ = std::move(chooser); }
    // The address of a server page with the session id (and the query's rest).
    static QUrl serverPage(const QString& page, const QString& extraQuery = QString());
    // Whether a clipboard text goes to the lookup tab: more than 4 and fewer than 32 digits.
    static bool clipboardNumber(const QString& text);
    // The missed-call and reminder window texts.
    static QString missedCallText(int n);
    static QString reminderText(int n);
    // The profile menu of the indicator (owned by the caller).
    QMenu* profileMenu();

public slots:
    void activateWindow();
    void bringUp();
    void showLookupTab();
    void showConnectionViewerTab();
    void showLookupOrConnectionTab();
    void showCallListTab();
    void showCallList() { showCallListTab(); }
    void showReminderTab();
    void showChatRoom();
    void showConViewer();
    void tabChanged(int index);
    void dial(const ContactObject& contact, int index);
    void reDial(const ContactObject& contact, int index);
    void disconnect();
    void editNumber(const QString& number);
    void editContact(const ContactObject& contact);
    // Runs the contact wizard for a number of the contact (changed in place).
    void createContact(ContactObject& contact, int index);
    // Opens the contact's note (after a 0 ms single shot, in doOpenNoteEdit).
    void openNoteEdit(const ContactObject& contact, int index);
    void doOpenNoteEdit();
    void deleteNoteEditor();
    void showOldReminderMessageWindow(int n);
    void showOldCallMessageWindow(int n);
    void hideOldReminderMessageWindow();
    void hideOldCallMessageWindow();
    void markOldReminder();
    void markOldCall();
    void useHeadset();
    void useHandset();
    void observeClipboard(bool on);
    void clipboardDataChanged();
    void ignoreClipboardOnce() { ignoreClipOnce_ = true; }
    void viewMonitor(bool on);
    void viewBookmarks(bool on);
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
    // Server notices.
    void dispatch(ParamstrParser& record, const QString& from, const QString& to);
    void dispatchDelayTimeout();
    void assignImageToContact(const QString& id);
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);

signals:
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
    void hideEvent(QHideEvent* event) override;

private:
    struct TabInfo {
        QWidget* page = nullptr;
        const char* icon;
        int iconSize;
        const char* label;
    };
    void buildActions();
    void buildToolBar();
    void buildMenus();
    void buildStatusBar();
    void restoreGeometry();
    void openServerPage(const QString& page, const QString& extraQuery = QString());
    void showTab(Tab tab);
    void placeTabs();
    void checkHide();
    QAction* addViewToggle(QMenu* menu, const QString& key, const QString& settingKey, int def);
    void dialNotice(ParamstrParser& record);
    bool shuttingDown_() const { return hooks_.serverShuttingDown && hooks_.serverShuttingDown(); }

    Hooks hooks_;
    bool constructed_ = false;
    bool ignoreNoCti_ = false;
    bool quitting_ = false;
    bool prefsOpen_ = false;
    bool ignoreClipOnce_ = false;
    bool manualUpdateCheck_ = false;
    bool clipWatchAllowed_ = true;
    bool chatShown_ = false;
    int hideChecks_ = 0;

    QWidget* callPage_ = nullptr;
    QWidget* hintPage_ = nullptr;
    QListWidget* logPage_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    MyStatusBar* status_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* duration_ = nullptr;
    QLabel* indicator_ = nullptr;
    QPointer<TrayIcon> tray_;
    MFVWindow* mfv_ = nullptr;
    QnvMessageWindow* missedWindow_ = nullptr;
    QnvMessageWindow* reminderWindow_ = nullptr;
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
    MyDockWindow* docks_[2] = {nullptr, nullptr};
    QList<QPair<PrefsPage, PrefsFactory>> prefsPages_;
    QPointer<UpdateDialog> updateDialog_;
    QPointer<QWidget> noteEditor_;
    ContactObject noteContact_;
    int noteIndex_ = 0;
    QPointer<ImportExport> importExport_;
    class UpdateCheck* updateCheck_ = nullptr;
    QTimer hideTimer_;

    // Server notices.
    QStringList pending_;
    QTimer delay_;
    bool immediate_ = false;
    std::function<QString()> chooser_;
};
