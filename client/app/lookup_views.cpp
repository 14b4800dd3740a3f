/*
 * Makes the lookup tab, adds its preferences page to the window and routes the tab's requests for
 * dialling, contacts, pictures and notes to window slots. Text travels the other way: the window's
 * lookupInputRequested goes through setLookupInput() to the tab remembered in theTab.
 */
#include "client/app/lookup_views.h"

#include "client/baselib/translator.h"
#include "client/contacts/lookup_tab.h"
#include "client/link/client_link.h"
#include "client/shell/client_widget.h"
#include "client/link/repeat_menu.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
// Turns null when the tab is deleted; setLookupInput() then does nothing.
QPointer<LookupTab> theTab;
}  // namespace

LookupTab* addLookupViews(ClientWidget& window, ClientLink& link) {
    auto* tab = new LookupTab(&link.cache(), link.settings(), nullptr, link.services().whoIsEnv);
    theTab = tab;
    // main() finds this tab again as the window's first one; its 10 comes before the caller list
    // (30), the reminders (40) and the chat (50).
    window.addTab(tab, {10, QIcon(qnvImage("24_0028.png")), QCoreApplication::translate("ClientWidget", "tab_lookup"),
                        Qt::Key_F5, true});
    QObject::connect(&window, &ClientWidget::lookupInputRequested, tab, &setLookupInput);
    auto* repeat = new RepeatMenu(&link.manager(), tab);
    tab->setRepeatMenu(repeat);
    QObject::connect(repeat, &RepeatMenu::reDial, tab, &LookupTab::repeat);
    // After the miscellaneous page (60).
    QnvSettingsManager* settings = link.settings();
    // The settings pointer is captured by value, so the page can still be made after this function
    // has returned.
    window.addPrefsPage(
        {70, false, [settings](QWidget* parent) -> QnvPrefsPage* { return new WhoIsPrefs(settings, parent); }});
    QObject::connect(tab, &LookupTab::dial, &window, &ClientWidget::dial);
    QObject::connect(tab, qOverload<const ContactObject&>(&LookupTab::editContact), &window,
                     &ClientWidget::editContact);
    QObject::connect(tab, &LookupTab::createContact, &window, &ClientWidget::createContact);
    QObject::connect(tab, qOverload<const QString&>(&LookupTab::editNumber), &window, &ClientWidget::editNumber);
    QObject::connect(tab, &LookupTab::assignImage, &window, &ClientWidget::assignImageToContact);
    QObject::connect(tab, &LookupTab::ignoreClipboardOnce, &window, &ClientWidget::ignoreClipboardOnce);
    QObject::connect(tab, &LookupTab::disconnect, &window, &ClientWidget::disconnect);
    QObject::connect(tab, &LookupTab::newNoteEdit, &window, &ClientWidget::openNoteEdit);
    return tab;
}

void setLookupInput(const QString& text) {
    if (!theTab) return;
    theTab->setText(text);
    // With the text selected and the focus set below, the next typing replaces it.
    theTab->selectInput();
    theTab->searchDialog()->setFocus();
}
