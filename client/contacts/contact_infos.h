// The cache of who-is answers for numbers and stored contacts, kept in the
// client's object cache under "contactInfos": an entry lives 300 s, an
// expired one is still returned while it is looked up again, and a number
// nobody knows gets a stand-in contact named by the number.
#pragma once

#include "client/baselib/object_cache.h"
#include "client/contacts/whois.h"

#include <QDateTime>
#include <QHash>

class InformationItemContactInfos : public QnvCachedObject {
    Q_OBJECT
public:
    static constexpr int kLifetimeS = 300;
    static constexpr const char* kKey = "contactInfos";

    InformationItemContactInfos(QnvObjectCache* cache, const QString& key);

    // The contact for a number (source and id empty) or for a stored contact.
    static ContactObject contact(QnvObjectCache* cache, const QString& number, const QString& source = QString(),
                                 const QString& id = QString());
    // Drops the entry of a stored contact and reports "contact" changed.
    static void forget(QnvObjectCache* cache, const QString& source, const QString& id);

    // The clock the entries age by; tests move it.
    static void setClock(std::function<QDateTime()> now);

public slots:
    void whoIsResult(WhoIsRequest* request);

private:
    struct Entry {
        ContactObject contact;
        bool refreshing = false;
        QDateTime expiry;
    };
    ContactObject lookup(const QString& number, const QString& source, const QString& id);
    void store(const QString& key, const ContactObject& contact);

    QHash<QString, Entry> entries_;
};
