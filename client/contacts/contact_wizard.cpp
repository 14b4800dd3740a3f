/*
 * Leads the user from the choice of an action, through a form or a contact search, to a last page
 * that makes one SOAP call. nextId picks the path from the radio buttons, while showPage reacts to
 * each page shown, sets the mode and starts the call on the last one. The mode decides which call
 * is sent and how its reply is read; success and fault both end in answered(), which unlocks
 * Finish. All steps work on the caller's contact through a pointer, so that object must outlive
 * the wizard.
 */
#include "client/contacts/contact_wizard.h"

#include "client/baselib/soap_client.h"
#include "client/contacts/contact_query_list.h"
#include "client/contacts/whois.h"
#include "client/contacts/whois_norvia.h"
#include "client/contacts/whois_search.h"

#include <QButtonGroup>
#include <QDebug>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

ContactWizard::ContactWizard(ContactObject& contact, int index, const WhoIsNorvia::Endpoint& server, QWidget* parent,
                             const QString& name, bool modal, QnvSettingsManager* settings, const WhoIsEnv* env)
    : QWizard(parent),
      server_(server),
      settings_(settings),
      env_(env),
      contact_(&contact),
      saved_(contact),
      index_(index) {
    if (!name.isEmpty()) setObjectName(name);
    setModal(modal);
    setWindowTitle("Norvia Client");
    setOption(QWizard::HaveHelpButton, false);
    // Once the server has answered, the last page can only be finished.
    setOption(QWizard::DisabledBackButtonOnLastPage, true);
    // A negative index means the first communication; one past the end leaves comm_ as
    // constructed.
    if (index >= 0 && index < contact.communications.size()) comm_ = contact.communications.at(index);
    else if (index < 0 && !contact.communications.isEmpty()) comm_ = contact.communications.first();
    // Has to be set before the pages are built, since their titles show it.
    number_ = comm_.realnumber.isEmpty() ? ContactObject::canonicalNumber(comm_.number) : comm_.realnumber;

    buildActionPage();
    buildFormPage();
    buildSearchPage();
    buildDbLinkPage();
    // Import is offered only for a contact of another source, where it is also the default;
    // otherwise creating is. The buttons exist only once the action page is built.
    if (contact.isOtherSourceContact()) {
        import_->setChecked(true);
    } else {
        import_->setEnabled(false);
        create_->setChecked(true);
    }
    connect(search_, &WhoIsSearchDialog::search, list_,
            qOverload<const QStringList&, const WhoIsSearchCondList&>(&QnvContactQueryList::query));
    connect(list_, &QnvContactQueryList::entry_selected, this, &ContactWizard::entrySelected);
    // Connected before the wizard is shown, so the first page passes through showPage too.
    connect(this, &QWizard::currentIdChanged, this, &ContactWizard::showPage);
}

void ContactWizard::buildActionPage() {
    auto* page = new ContactWizardPage(this);
    page->setObjectName("action");
    page->setTitle(tr("unknown_number").replace("%1", number_));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(tr("create_or_assign_contact"), page));
    auto* box = new QGroupBox(tr("action"), page);
    auto* boxLayout = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    create_ = new QRadioButton(tr("create_new_contact"), box);
    create_->setObjectName("create");
    assign_ = new QRadioButton(tr("assign_number_to_contact"), box);
    assign_->setObjectName("assign");
    import_ = new QRadioButton(tr("import_contact").replace("%1", "Norvia"), box);
    import_->setObjectName("import");
    for (QRadioButton* b : {create_, assign_, import_}) {
        group->addButton(b);
        boxLayout->addWidget(b);
    }
    layout->addWidget(box);
    layout->addStretch(1);
    setPage(ActionPage, page);
}

void ContactWizard::buildFormPage() {
    auto* page = new ContactWizardPage(this);
    page->setObjectName("form");
    page->setTitle(tr("create_contact_for_number").replace("%1", number_));
    auto* layout = new QVBoxLayout(page);
    auto* form = new QGroupBox(tr("contact_form"), page);
    auto* grid = new QGridLayout(form);
    grid->setSpacing(3);
    int row = 0;
    // The key serves both as the label's translation key and as the field's object name; each call
    // takes the next grid row.
    auto addEdit = [&](const char* key) {
        grid->addWidget(new QLabel(tr(key), form), row, 0);
        auto* edit = new QLineEdit(form);
        edit->setObjectName(key);
        grid->addWidget(edit, row++, 1);
        return edit;
    };
    name_ = addEdit("name");
    firstname_ = addEdit("firstname");
    title_ = addEdit("title");
    company_ = addEdit("company");
    layout->addWidget(form);
    auto* type = new QGroupBox(tr("contact_type"), page);
    auto* typeLayout = new QVBoxLayout(type);
    auto* group = new QButtonGroup(type);
    public_ = new QRadioButton(tr("contact_public"), type);
    public_->setObjectName("public");
    private_ = new QRadioButton(tr("contact_private"), type);
    private_->setObjectName("private");
    for (QRadioButton* b : {public_, private_}) {
        group->addButton(b);
        typeLayout->addWidget(b);
    }
    // Import skips this page but sends the choice as well, so an imported contact is public unless
    // the user changed this on an earlier visit to the form.
    public_->setChecked(true);
    layout->addWidget(type);
    layout->addStretch(1);
    setPage(FormPage, page);
}

void ContactWizard::buildSearchPage() {
    searchPage_ = new ContactWizardPage(this);
    searchPage_->setObjectName("search_page");
    searchPage_->setTitle(tr("assign_to_contact").replace("%1", number_));
    auto* layout = new QVBoxLayout(searchPage_);
    auto* box = new QGroupBox(tr("enter_name"), searchPage_);
    auto* boxLayout = new QVBoxLayout(box);
    search_ = new WhoIsSearchDialog(settings_, box, "search");
    // Only server contacts can be given a number, so the other sources are not searched.
    search_->setSources({"norvia"});
    boxLayout->addWidget(search_);
    list_ = new QnvContactQueryList(box, env_);
    list_->setObjectName("list");
    boxLayout->addWidget(list_, 1);
    layout->addWidget(box, 1);
    setPage(SearchPage, searchPage_);
}

void ContactWizard::buildDbLinkPage() {
    dbLinkPage_ = new ContactWizardPage(this);
    dbLinkPage_->setObjectName("db_link");
    dbLinkPage_->setTitle(tr("db_link"));
    dbLinkPage_->setFinalPage(true);
    auto* layout = new QVBoxLayout(dbLinkPage_);
    status_ = new QLabel(dbLinkPage_);
    status_->setObjectName("status");
    status_->setWordWrap(true);
    layout->addWidget(status_);
    layout->addStretch(1);
    setPage(DbLinkPage, dbLinkPage_);
}

// Returns null for a key that is not one of the four form fields.
QLineEdit* ContactWizard::edit(const QString& key) const {
    if (key == "name") return name_;
    if (key == "firstname") return firstname_;
    if (key == "title") return title_;
    if (key == "company") return company_;
    return nullptr;
}

// The paths are action, form, last page for creating; action, search, last page for assigning; and
// action straight to the last page for importing. -1 means no page follows.
int ContactWizard::nextId() const {
    switch (currentId()) {
    case ActionPage:
        if (create_->isChecked()) return FormPage;
        if (assign_->isChecked()) return SearchPage;
        if (import_->isChecked()) return DbLinkPage;
        return -1;
    case FormPage:
    case SearchPage: return DbLinkPage;
    default: return -1;
    }
}

void ContactWizard::showPage(int id) {
    switch (id) {
    // Undoes what an earlier path changed: a contact picked on the search page, for instance, has
    // overwritten the caller's one.
    case ActionPage: *contact_ = saved_; break;
    case FormPage:
        name_->setFocus();
        mode_ = CreateMode;
        break;
    case SearchPage:
        search_->simpleField()->setFocus();
        // Next stays locked until entrySelected accepts a row, also when the page is entered a
        // second time.
        searchPage_->setComplete(false);
        mode_ = AssignMode;
        break;
    default: break;
    }
    // Import passes neither page that sets a mode, so mode_ may still hold the value of an
    // abandoned path. This must come before sendToServer, which reads it.
    if (import_->isChecked()) mode_ = ImportMode;
    if (id == DbLinkPage) sendToServer();
}

void ContactWizard::sendToServer() {
    // Keeps Finish locked while the call is under way; answered() releases it.
    dbLinkPage_->setComplete(false);
    button(QWizard::CancelButton)->setEnabled(true);
    // Both endpoint functions may be unset, which gives an empty URL or session id.
    const QUrl url = server_.url ? server_.url() : QUrl();
    const QString sid = server_.sessionId ? server_.sessionId() : QString();
    QnvSoapClient* client = nullptr;
    if (mode_ == CreateMode || mode_ == ImportMode) {
        // Creating replaces the four name fields and leaves the rest of the contact, its numbers
        // included, as it was. Importing sends the contact unchanged.
        if (mode_ == CreateMode) {
            contact_->name = name_->text();
            contact_->firstname = firstname_->text();
            contact_->title = title_->text();
            contact_->company = company_->text();
        }
        client = new QnvSoapClient(url, "contactImportContacts", this);
        soapPutString(client->addParam("sid"), sid);
        contactArrayToSoap(client->addParam("contacts"), ContactObjectArray{*contact_});
        soapPutBool(client->addParam("checkdup"), false);
        soapPutBool(client->addParam("echo"), true);
        soapPutBool(client->addParam("create_public"), public_->isChecked());
    } else {
        client = new QnvSoapClient(url, "contactAssignNumberToContact", this);
        soapPutString(client->addParam("sid"), sid);
        // By now *contact_ is the contact chosen in the list, so the id is taken from it, while
        // the number comes from number_, fixed in the constructor.
        soapPutString(client->addParam("id"), contact_->id);
        soapPutString(client->addParam("number"), number_);
    }
    status_->setText(tr("contacting_db"));
    client->send();
}

void ContactWizard::entrySelected(const ContactObject& contact, int /*index*/) {
    *contact_ = contact;
    // The contact is taken over in any case, but Next opens only for one that is stored and not
    // internal: notStored 0 with internal 1 stays locked.
    searchPage_->setComplete(contact.notStored == 0 && contact.internal != 1);
}

void ContactWizard::keyPressEvent(QKeyEvent* event) {
    // A plain Down moves from the search field into the results; with a modifier, or from another
    // widget, the key goes to the wizard as usual.
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier && search_->simpleField()->hasFocus()) {
        list_->setFocus();
        return;
    }
    QWizard::keyPressEvent(event);
}

void ContactWizard::soapResult(QnvSoapClient* client) {
    // The mode cannot have changed since the call, because the last page allows no way back, so it
    // tells which reply this is.
    if (mode_ == CreateMode || mode_ == ImportMode) {
        ContactObjectArray stored;
        contactArrayFromSoap(soapReplyMember(client->result(), "contacts"), stored);
        // A reply without contacts leaves the caller's contact as it was sent.
        if (!stored.isEmpty()) *contact_ = stored.first();
        status_->setText(tr("contact_created"));
    } else {
        status_->setText(tr("number_assigned"));
    }
    answered();
    // The server has already stored the data, so there is nothing left to cancel.
    button(QWizard::CancelButton)->setEnabled(false);
    // Sent last, when the caller's contact already holds the server's copy.
    emit contactStored();
}

// The wizard can still be finished after a fault, but contactStored is not emitted and Cancel
// stays enabled. In create mode the contact keeps the typed names.
void ContactWizard::soapFault(QnvSoapClient* client) {
    qDebug().noquote() << "ContactWizard: the server call failed:" << client->errorText();
    status_->setText(tr("contact_error"));
    answered();
}

void ContactWizard::answered() {
    // Completing the page comes first, as it makes the wizard update its buttons; Finish must be
    // enabled before it can take the focus.
    dbLinkPage_->setComplete(true);
    button(QWizard::FinishButton)->setEnabled(true);
    button(QWizard::FinishButton)->setFocus();
}
