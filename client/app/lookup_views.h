// The lookup tab and the lookup sources' preferences page in the main window.
#pragma once

#include <QString>

class ClientWidget;
class ConnectionManager;
class LookupTab;

// Makes the lookup tab, hands it to the window with the sources' page of the
// preferences dialog, and wires the tab's signals to the window.
LookupTab* addLookupViews(ClientWidget& window, ConnectionManager* connections);
// Puts a text into the tab's input (selected), as the window asks.
void setLookupInput(const QString& text);
