/*
 * Makes the bookmark list from the link's services, connects it and docks it in the main window.
 * Picture notices and changed settings flow into the list, new bookmarks come from the lookup tab,
 * and a dial request goes out to the window.
 */
#include "client/app/bookmark_views.h"

#include "client/baselib/settings.h"
#include "client/contacts/lookup_tab.h"
#include "client/link/client_link.h"
#include "client/organiser/bookmarks.h"

#include <QCoreApplication>

ClientWidget::DockSpec bookmarkDockSpec() {
    return {10,
            "bookmarkDock",
            QCoreApplication::translate("ClientWidget", "bookmarks"),
            Qt::LeftDockWidgetArea,
            150,
            "menu_view_bookmarks",
            "view_bookmarks"};
}

MyBookmarks* addBookmarkViews(ClientWidget& window, ClientLink& link, QnvSettingsManager* settings, LookupTab* lookup) {
    auto* list = new MyBookmarks(link.services());
    QObject::connect(&link.notices(), &ServerNotices::contactPicturesChanged, list, &MyBookmarks::repaintBookmarks);
    // settingsChanged is overloaded: this list takes the QStringList form.
    QObject::connect(settings, qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged), list,
                     &MyBookmarks::settingsChanged);
    QObject::connect(list, &MyBookmarks::dial, &window, &ClientWidget::dial);
    QObject::connect(lookup, &LookupTab::addBookmark, list, &MyBookmarks::addNewBookmark);
    window.addDock(list, bookmarkDockSpec());
    return list;
}
