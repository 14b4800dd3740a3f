// The lookup tab and the lookup sources' preferences page in the main window.
#pragma once

#include <QString>

class ClientLink;
class ClientWidget;
class LookupTab;

// Makes the lookup tab (following the link's information cache), hands it to
// the window with the sources' page of the preferences dialog, and wires the
// tab's signals to the window and the redial menu to the link's connections.
LookupTab* addLookupViews(ClientWidget& window, ClientLink& link);
// Puts a text into the tab's input (selected), as the window asks.
void setLookupInput(const QString& text);
