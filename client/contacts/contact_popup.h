// The submenu "addresses" of a contact's postal addresses: a bold heading,
// then one entry per address (its text); choosing one reports its index.
// A contact without addresses leaves the submenu's entry disabled.
#pragma once

#include "client/contacts/contact_object.h"

#include <QMenu>

#include <functional>

class ContactObjectAddressPopup : public QMenu {
    Q_OBJECT
public:
    // Inserts itself into parent as the submenu tr("addresses"); a null
    // heading shows none. The contact must outlive the popup.
    ContactObjectAddressPopup(const ContactObject& contact, const QString& heading, std::function<void(int)> selected,
                              QMenu* parent);
};
