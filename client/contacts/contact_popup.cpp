/*
 * Builds a submenu of a contact's addresses, hooks it into the parent menu and passes the chosen
 * index to a callback.
 */
#include "client/contacts/contact_popup.h"

#include <QLabel>
#include <QWidgetAction>

ContactObjectAddressPopup::ContactObjectAddressPopup(const ContactObject& contact, const QString& heading,
                                                     std::function<void(int)> selected, QMenu* parent)
    : QMenu(tr("addresses"), parent) {
    setObjectName("addresses");
    QAction* entry = parent->addMenu(this);
    if (contact.addresses.isEmpty()) {
        entry->setEnabled(false);
        return;
    }
    // Tests for null, not empty: an empty heading still gets its label.
    if (!heading.isNull()) {
        auto* label = new QLabel("<b>" + heading.toHtmlEscaped() + "</b>", this);
        label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(false);
        auto* action = new QWidgetAction(this);
        action->setDefaultWidget(label);
        addAction(action);
    }
    for (int i = 0; i < contact.addresses.size(); ++i) {
        QAction* a = addAction(contact.addresses[i].text());
        a->setData(i);
        // Captures the callback and i by value, so each entry keeps its own index after the loop
        // ends; an empty callback is skipped.
        connect(a, &QAction::triggered, this, [selected, i] {
            if (selected) selected(i);
        });
    }
}
