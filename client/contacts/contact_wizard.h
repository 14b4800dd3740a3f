// The wizard that puts a number into the server's contact database: a new
// contact created for it, the number assigned to a chosen server contact, or
// a contact of another source imported as it is. The caller's contact is
// changed in place: going back to the first page restores it, the server's
// answer replaces it with the stored contact.
#pragma once

#include "client/contacts/contact_object.h"
#include "client/contacts/whois_norvia.h"

#include <QWizard>
#include <QWizardPage>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QRadioButton;
class QnvContactQueryList;
class QnvSettingsManager;
class QnvSoapClient;
class WhoIsSearchDialog;

// A wizard page whose completeness (the Next or Finish button) is set from
// outside.
class ContactWizardPage : public QWizardPage {
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;
    bool isComplete() const override { return complete_; }
    void setComplete(bool on) {
        if (on == complete_) return;
        complete_ = on;
        emit completeChanged();
    }

private:
    bool complete_ = true;
};

class ContactWizard : public QWizard {
    Q_OBJECT
public:
    enum PageId { ActionPage = 0, FormPage = 1, SearchPage = 2, DbLinkPage = 3 };
    enum Mode { AssignMode = 0, CreateMode = 1, ImportMode = 2 };

    // The contact is stored at the server (endpoint); the search page's
    // source list follows the settings (when given), its results name the
    // PBX's extensions through env (when given).
    ContactWizard(ContactObject& contact, int index, const WhoIsNorvia::Endpoint& server, QWidget* parent = nullptr,
                  const QString& name = QString(), bool modal = true, QnvSettingsManager* settings = nullptr,
                  const WhoIsEnv* env = nullptr);

    int nextId() const override;
    int mode() const { return mode_; }
    const QString& number() const { return number_; }
    const ContactObject::Communication& communication() const { return comm_; }

    // The widgets, for the window's tests.
    QRadioButton* createOption() const { return create_; }
    QRadioButton* assignOption() const { return assign_; }
    QRadioButton* importOption() const { return import_; }
    QRadioButton* publicOption() const { return public_; }
    QLineEdit* edit(const QString& key) const;
    WhoIsSearchDialog* searchDialog() const { return search_; }
    QnvContactQueryList* resultList() const { return list_; }
    QLabel* statusLabel() const { return status_; }

public slots:
    void entrySelected(const ContactObject& contact, int index);
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);
    // What a page does when it is shown (by its id).
    void showPage(int id);

signals:
    // The server has stored the contact or the number (whoever holds cached
    // caller names clears them).
    void contactStored();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildActionPage();
    void buildFormPage();
    void buildSearchPage();
    void buildDbLinkPage();
    void sendToServer();
    void answered();

    WhoIsNorvia::Endpoint server_;
    QnvSettingsManager* settings_;
    const WhoIsEnv* env_;
    ContactObject* contact_;
    ContactObject saved_;
    int index_;
    ContactObject::Communication comm_;
    QString number_;
    int mode_ = CreateMode;

    QRadioButton *create_ = nullptr, *assign_ = nullptr, *import_ = nullptr;
    QRadioButton *public_ = nullptr, *private_ = nullptr;
    QLineEdit *name_ = nullptr, *firstname_ = nullptr, *title_ = nullptr, *company_ = nullptr;
    WhoIsSearchDialog* search_ = nullptr;
    QnvContactQueryList* list_ = nullptr;
    ContactWizardPage* searchPage_ = nullptr;
    ContactWizardPage* dbLinkPage_ = nullptr;
    QLabel* status_ = nullptr;
};
