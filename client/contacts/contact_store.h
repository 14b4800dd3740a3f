// The local contact store the contact-store source searches: contacts kept as
// .vcf files in one folder (and its subfolders), searched asynchronously by a
// DASL filter (terms "<property> LIKE '<text>%'" joined by " OR ", a quote in
// the text doubled); the completion is reported from the event loop with the
// search's tag, and the results are walked with GetFirst and GetNext. The
// folder is read once and watched; searches run on the contacts in memory, and
// numbers are compared in their international form.
#pragma once

#include "client/contacts/contact_object.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

// One contact of the store with its seven properties.
class ContactStoreItem {
public:
    // "FirstName", "LastName", "CompanyName", "BusinessTelephoneNumber",
    // "HomeTelephoneNumber", "MobileTelephoneNumber", "Email1Address".
    QString property(const QString& name) const { return properties_.value(name); }
    // The international digits of a telephone property, worked out once.
    QString canonical(const QString& name) const { return canonical_.value(name); }
    static ContactStoreItem fromContact(const ContactObject& contact);

private:
    QMap<QString, QString> properties_;
    QMap<QString, QString> canonical_;
};

class ContactStoreResults {
public:
    explicit ContactStoreResults(QList<ContactStoreItem> items) : items_(std::move(items)) {}
    // The first / next item, null at the end. Counts what was read.
    const ContactStoreItem* GetFirst();
    const ContactStoreItem* GetNext();
    int read() const { return read_; }
    int count() const { return static_cast<int>(items_.size()); }

private:
    QList<ContactStoreItem> items_;
    int position_ = 0;
    int read_ = 0;
};

class ContactStoreSearch : public QObject {
    Q_OBJECT
public:
    ContactStoreSearch(int tag, QObject* parent = nullptr) : QObject(parent), tag_(tag) {}
    int Tag() const { return tag_; }
    // The items found (null when the search could not run).
    ContactStoreResults* Results() { return results_.get(); }

private:
    friend class ContactStoreBackend;
    int tag_;
    std::unique_ptr<ContactStoreResults> results_;
};

class ContactStoreBackend : public QObject {
    Q_OBJECT
public:
    explicit ContactStoreBackend(QObject* parent = nullptr);
    // The folder of the store: scope when it names an existing folder, else
    // $XDG_DATA_HOME/Olvek/contacts.
    static QString folder(const QString& scope);

    // Starts a search; the caller owns the search object. Null when the
    // filter is not of the form this store reads.
    ContactStoreSearch* advancedSearch(const QString& scope, const QString& filter, int subfolders, int tag);
    // The items of the folder that the filter matches (in file name order).
    static bool evaluate(const QString& filter, const QList<ContactStoreItem>& items, QList<ContactStoreItem>& out);
    static QList<ContactStoreItem> load(const QString& folder, bool subfolders);
    // The items of a folder as last read: the folder is read at the first
    // search and again only after the watcher saw it change.
    const QList<ContactStoreItem>& items(const QString& folder, bool subfolders);
    // How often a folder was read (for the tests).
    int reads() const { return reads_; }
    // Reports a search as complete (again): the event loop calls it once.
    void complete(ContactStoreSearch* search);

signals:
    void advancedSearchComplete(ContactStoreSearch* search);

private:
    QFileSystemWatcher watcher_;
    QHash<QString, QList<ContactStoreItem>> cache_;  // by folder and subfolder flag
    int reads_ = 0;
};
