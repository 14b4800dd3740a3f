// The bookmark list in the main window: its dock, on the left.
#pragma once

#include "client/shell/client_widget.h"

class ClientLink;
class LookupTab;
class MyBookmarks;
class QnvSettingsManager;

// The bookmark dock as the window takes it: first in the view menu, its
// layout kept under "bookmarkDock".
ClientWidget::DockSpec bookmarkDockSpec();
// Makes the bookmark list and hands it to the window as its bookmark dock;
// the lookup tab adds to it, new contact pictures on the server paint it again.
MyBookmarks* addBookmarkViews(ClientWidget& window, ClientLink& link, QnvSettingsManager* settings, LookupTab* lookup);
