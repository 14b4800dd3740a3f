// The main window's lookup page: the search field, the result list and the
// actions on the selected contact or number (dial, staple dial, reminder,
// note, edit or import the contact, bookmark, picture, edit or copy the
// number), reported as signals the window connects.
#pragma once

#include "client/contacts/contact_query_list.h"
#include "client/contacts/whois_search.h"

#include <QWidget>

class QLabel;
class QMenu;
class QnvAction;
class QnvObjectCache;
class QnvSettingsManager;

class LookupTab : public QWidget {
    Q_OBJECT
public:
    // The list repaints its entries when the information cache (when given)
    // has new caller names; the search and the list keep their state in the
    // settings (when given); the list names the PBX's extensions through env.
    explicit LookupTab(QnvObjectCache* cache = nullptr, QnvSettingsManager* settings = nullptr,
                       QWidget* parent = nullptr, const WhoIsEnv* env = nullptr);

    WhoIsSearchDialog* searchDialog() const { return search_; }
    DropContactQueryList* resultList() const { return list_; }
    // The line that names the sources that failed (hidden while none did).
    QLabel* failedSources() const { return failed_; }
    const ContactObject& currentContact() const { return contact_; }
    int currentIndex() const { return index_; }
    // The actions by name: repeat, dial, staple, reminder, note, edit,
    // bookmark, picture, edit_number, copy_number.
    QnvAction* action(const QString& name) const { return actions_.value(name); }
    // The redial menu of the repeat button (the window's repeat menu).
    void setRepeatMenu(QMenu* menu);
    // The popup menu of the last right click (for tests).
    QMenu* lastPopup() const { return popup_; }

public slots:
    void entrySelected(const ContactObject& contact, int index);
    void entrySelectedDoubleClick(const ContactObject& contact, int index);
    void showPopup(const ContactObject& contact, int index);
    void addressSelected(int index);
    void dialSlot();
    void stapleDial();
    void openReminder();
    void openEdit();
    void editContact();
    void addBookmarkSlot();
    void assignImageSlot();
    void editNumber();
    void copyNumber();
    void disableButtons();
    void _disconnect();
    void setText(const QString& text);
    void createMyDragObject(const ContactObject& contact, int index);
    void repeat(const ContactObject& contact, int index);
    void selectInput();
    void update();

signals:
    void dial(const ContactObject& contact, int index);
    void newNoteEdit(ContactObject& contact, int index);
    void editContact(const ContactObject& contact);
    void createContact(ContactObject& contact, int index);
    void createReminder(const ContactObject& contact);
    void addBookmark(const ContactObject& contact, const QString& number);
    void assignImage(const QString& id);
    void editNumber(const QString& number);
    void disconnect();
    void ignoreClipboardOnce();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void makeCurrent(const ContactObject& contact, int index);
    bool hasComm() const { return index_ >= 0 && index_ < contact_.communications.size(); }
    void toClipboard(const QString& text);

    WhoIsSearchDialog* search_;
    DropContactQueryList* list_;
    QLabel* failed_;
    QMap<QString, QnvAction*> actions_;
    ContactObject contact_{1, "norvia"};
    int index_ = -1;
    QMenu* popup_ = nullptr;
};
