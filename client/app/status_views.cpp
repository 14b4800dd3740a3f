/*
 * Builds the call views in a single pass of attach() and wires them between the window and the
 * link. Updates of the connection manager go to the monitor and to the call view inside the
 * notification window, while updates of the object cache go to the monitor and the extension
 * choice. What the user asks for in a view travels back as signals to the window, which dials,
 * opens notes or brings a tab to the front. Settings changes are passed on only if the link's
 * services hold a settings manager.
 */
#include "client/app/status_views.h"

#include "client/baselib/object_cache.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/link/client_link.h"
#include "client/shell/client_widget.h"
#include "client/status/connection_tab.h"
#include "client/status/extension_prefs.h"
#include "client/status/notify_window.h"
#include "client/status/status_monitor.h"
#include "client/status/status_prefs.h"

#include <QCoreApplication>

StatusViews::StatusViews() = default;
// Deletes the notification window, which notify_ owns; the other views are only watched through
// QPointer, so nothing is deleted for them here.
StatusViews::~StatusViews() = default;

void StatusViews::showAllNotifications() {
    // notify_ is null until attach() has made it, and a call before that does nothing.
    if (notify_) notify_->showAllItems();
}

void StatusViews::attach(ClientWidget& window, ClientLink& link, ReminderManager* reminders) {
    ConnectionManager* manager = &link.manager();
    QnvObjectCache* cache = &link.cache();
    const ClientServices& services = link.services();
    QnvSettingsManager* settings = services.settings;
    // settingsChanged is overloaded, so the variant that takes a string list has to be picked by
    // type before connect() accepts it.
    const auto groupsChanged = qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged);

    monitor_ = new StatusMonitor(&window, manager);
    connect(manager, &ConnectionManager::update, monitor_, &StatusMonitor::updateBusyExtensions);
    connect(cache, &QnvObjectCache::update, monitor_, &StatusMonitor::update);
    if (settings) connect(settings, groupsChanged, monitor_, &StatusMonitor::settingsChanged);
    connect(monitor_, &StatusMonitor::dial, &window, &ClientWidget::dial);
    // tab_ is still null here. The lambda captures this and reads tab_ when the signal arrives, so
    // making the tab further down is early enough.
    connect(monitor_, &StatusMonitor::pickupAction, &window, [this, &window] { window.showTab(tab_); });
    // After the bookmarks in the view menu, its layout kept under "statusDock".
    window.addDock(monitor_, {20, "statusDock", QCoreApplication::translate("ClientWidget", "cap_status"),
                              Qt::BottomDockWidgetArea, 0, "menu_view_monitor", "view_monitor"});

    tab_ = new ConnectionTab(&window, manager);
    tab_->setReminderManager(reminders);
    connect(tab_, &ConnectionTab::reDial, &window, &ClientWidget::reDial);
    connect(tab_, &ConnectionTab::disconnect, &window, &ClientWidget::disconnect);
    connect(tab_, &ConnectionTab::newNoteEdit, &window, &ClientWidget::openNoteEdit);
    window.addTab(tab_, {20, QIcon(qnvImage("24_0026.png")),
                         QCoreApplication::translate("ClientWidget", "tab_connection"), Qt::Key_F6});
    // With tab_ as the context object, this connection and the next one end when the tab is
    // deleted.
    connect(&window, &ClientWidget::callViewWanted, tab_, [this, &window] { window.showTab(tab_); });
    connect(&window, &ClientWidget::activeCallsWanted, tab_, [this, &window] {
        window.showTab(tab_);
        showAllNotifications();
    });

    // Made without the window as an argument, and held by notify_ alone. Its call view must exist
    // once the constructor returns, since the next line connects to it.
    notify_ = std::make_unique<NotifyWindow>(manager);
    connect(manager, &ConnectionManager::update, notify_->callView(), &CallView::update);
    connect(notify_.get(), &NotifyWindow::showConnectionViewer, &window, [this, &window] { window.showTab(tab_); });
    connect(notify_.get(), &NotifyWindow::openEdit, &window, &ClientWidget::openNoteEdit);

    choice_ = new ExtensionClientSelect(&window, services);
    connect(cache, &QnvObjectCache::update, choice_, &ExtensionClientSelect::fillList);
    if (settings) connect(settings, groupsChanged, choice_, &ExtensionClientSelect::settingsChanged);
    window.setExtensionChoice(choice_);
    choice_->fillList();  // what the cache holds already; refilled on each of its updates

    // After the server page (10), before the miscellaneous page (60).
    const ClientServices* s = &services;
    // The lambda runs when the page is built, so the session and its rights are read then, not at
    // attach(). Restriction needs a session that has phoneNotifyRestrict() set and no admin right:
    // true and false give a restricted page, true and true an open one, and without a session
    // nothing is restricted.
    window.addPrefsPage({20, true, [s](QWidget* parent) -> QnvPrefsPage* {
                             const nvsock_session* session = s->session;
                             const bool restrict = session && session->phoneNotifyRestrict() && !session->adminRight();
                             return new ExtensionSignaled(parent, *s, "preferences", "interestingExts",
                                                          ExtensionSignaled::tr("ext_interesting"), restrict);
                         }});
    window.addPrefsPage({30, true, [s](QWidget* parent) -> QnvPrefsPage* {
                             return new StatusSelect(parent, *s, "preferences", "statusExts",
                                                     StatusSelect::tr("ext_status"), false);
                         }});
    window.addPrefsPage({40, true, [s](QWidget* parent) -> QnvPrefsPage* { return new ExtensionPrefs(parent, *s); }});
    window.addPrefsPage({50, false, [s](QWidget* parent) -> QnvPrefsPage* { return new StatusPrefs(parent, *s); }});
}
