/*
 * Builds the views of the call presentation and wires them to the main window. Updates of the
 * connection manager drive the tile monitor and the notification window, and updates of the object
 * cache drive the monitor and the own-extension choice. The views' own signals run the other way,
 * to the window, for dialling, hanging up, notes and showing the connection tab. Everything is
 * made in attach(), so showAllNotifications() does nothing until that has run.
 */
#include "client/status/status_views.h"

#include "client/baselib/object_cache.h"
#include "client/baselib/settings.h"
#include "client/core/client_link.h"
#include "client/core/client_widget.h"
#include "client/core/global_objects.h"
#include "client/status/connection_tab.h"
#include "client/status/extension_prefs.h"
#include "client/status/notify_window.h"
#include "client/status/status_monitor.h"
#include "client/status/status_prefs.h"

StatusViews::StatusViews() = default;
// Defined here, where notify_window.h is included, because deleting through notify_ needs
// NotifyWindow as a complete type.
StatusViews::~StatusViews() = default;

void StatusViews::showAllNotifications() {
    if (notify_) notify_->showAllItems();
}

void StatusViews::attach(ClientWidget& window, ClientLink& link, ReminderManager* reminders) {
    ConnectionManager* manager = &link.manager();
    QnvObjectCache* cache = &link.cache();
    QnvSettingsManager* settings = GlobalObjects::settings;
    // connect() cannot choose between overloads of a signal, so the one that carries a string list
    // is picked by its type.
    const auto groupsChanged = qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged);

    monitor_ = new StatusMonitor(&window, manager);
    connect(manager, &ConnectionManager::update, monitor_, &StatusMonitor::updateBusyExtensions);
    connect(cache, &QnvObjectCache::update, monitor_, &StatusMonitor::update);
    if (settings) connect(settings, groupsChanged, monitor_, &StatusMonitor::settingsChanged);
    connect(monitor_, &StatusMonitor::dial, &window, &ClientWidget::dial);
    connect(monitor_, &StatusMonitor::pickupAction, &window, &ClientWidget::showConnectionViewerTab);
    window.setDockWidget(ClientWidget::Dock::StatusMonitor, monitor_);

    tab_ = new ConnectionTab(&window, manager);
    tab_->setReminderManager(reminders);
    connect(tab_, &ConnectionTab::reDial, &window, &ClientWidget::reDial);
    connect(tab_, &ConnectionTab::disconnect, &window, &ClientWidget::disconnect);
    connect(tab_, &ConnectionTab::newNoteEdit, &window, &ClientWidget::openNoteEdit);
    window.setTabPage(ClientWidget::Tab::Connection, tab_);

    // Gets no window as parent, unlike the monitor, the tab and the choice, so notify_ alone owns
    // it.
    notify_ = std::make_unique<NotifyWindow>(manager);
    connect(manager, &ConnectionManager::update, notify_->callView(), &CallView::update);
    connect(notify_.get(), &NotifyWindow::showConnectionViewer, &window, &ClientWidget::showConnectionViewerTab);
    connect(notify_.get(), &NotifyWindow::openEdit, &window, &ClientWidget::openNoteEdit);

    choice_ = new ExtensionClientSelect(&window);
    connect(cache, &QnvObjectCache::update, choice_, &ExtensionClientSelect::fillList);
    if (settings) connect(settings, groupsChanged, choice_, &ExtensionClientSelect::settingsChanged);
    window.setExtensionChoice(choice_);
    choice_->fillList();  // what the cache holds already; refilled on each of its updates

    window.setPrefsPage(ClientWidget::PrefsPage::Interesting, [](QWidget* parent) -> QWidget* {
        // Read when the page is made, not in attach(), so the rights count as they stand then.
        // Without a session nothing is restricted, and adminRight() lifts the restriction.
        nvsock_session* s = GlobalObjects::session;
        const bool restrict = s && s->phoneNotifyRestrict() && !s->adminRight();
        return new ExtensionSignaled(parent, "preferences", "interestingExts",
                                     ExtensionSignaled::tr("ext_interesting"), restrict);
    });
    window.setPrefsPage(ClientWidget::PrefsPage::Status, [](QWidget* parent) -> QWidget* {
        return new StatusSelect(parent, "preferences", "statusExts", StatusSelect::tr("ext_status"), false);
    });
    window.setPrefsPage(ClientWidget::PrefsPage::Images,
                        [](QWidget* parent) -> QWidget* { return new ExtensionPrefs(parent); });
    window.setPrefsPage(ClientWidget::PrefsPage::Appear,
                        [](QWidget* parent) -> QWidget* { return new StatusPrefs(parent); });
}
