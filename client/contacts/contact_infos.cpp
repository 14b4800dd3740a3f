/*
 * Answers contact lookups at once from a cache and refreshes that cache through asynchronous
 * who-is queries. A miss stores and returns a placeholder, an expired entry is returned as it is,
 * and in both cases a query is sent whose result later replaces the entry and reports "contact" as
 * changed. Entries are found by the text form of the search conditions, so lookup, result and
 * removal must build the same conditions for the same contact.
 */
#include "client/contacts/contact_infos.h"

#include <QDebug>

namespace {
std::function<QDateTime()>& entryClock() {
    static std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    return now;
}

// The contact shown for a bare number: the number is both its name and its one communication, so
// it can be displayed before an answer arrives or when none is found.
ContactObject standIn(const QString& number) {
    ContactObject c(1, "norvia");
    c.name = number;
    c.addCommunication(number, true, "fon", "business", "", 0, 0);
    return c;
}
}  // namespace

void InformationItemContactInfos::setClock(std::function<QDateTime()> now) { entryClock() = std::move(now); }

InformationItemContactInfos::InformationItemContactInfos(QnvObjectCache* cache, const QString& key)
    : QnvCachedObject(cache, key) {}

// The first call creates the cached object; later ones find it again under kKey.
ContactObject InformationItemContactInfos::contact(QnvObjectCache* cache, const QString& number, const QString& source,
                                                   const QString& id) {
    auto* infos = qobject_cast<InformationItemContactInfos*>(cache->find(kKey));
    if (!infos) infos = new InformationItemContactInfos(cache, kKey);
    return infos->lookup(number, source, id);
}

ContactObject InformationItemContactInfos::lookup(const QString& number, const QString& source, const QString& id) {
    WhoIsSearchCondList conditions;
    // A given id decides the search alone, and the number is then ignored.
    if (!id.isEmpty()) {
        conditions["id"] = id;
        conditions["source"] = source;
    } else {
        conditions["number"] = number;
    }
    const QString key = conditions.toString();
    qDebug().noquote() << ">> info_contact >> looking for key:" << key;
    ContactObject result(0, "norvia");
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        qDebug().noquote() << QString(">> info_contact >> found %1 => %2").arg(key, it->contact.name);
        result = it->contact;
        // An entry stored at 12:00:00 is fresh up to 12:04:59; a lookup at 12:05:00 starts a
        // refresh. While one is under way, further lookups get the old contact without another
        // query.
        if (it->refreshing || it->expiry > entryClock()()) return result;
        qDebug().noquote() << ">> info_contact >> refresh" << key;
        it->refreshing = true;
    } else {
        ContactObject placeholder(1, "norvia");
        if (!id.isEmpty()) {
            placeholder.id = id;
            placeholder.source = source;
        } else {
            placeholder = standIn(number);
        }
        result = placeholder;
        qDebug().noquote() << ">> info_contact >> stand in for" << key;
        // Stored before the query, with the full lifetime, so repeated lookups of the same key
        // find the placeholder and do not each send a query of their own.
        store(key, placeholder);
    }
    WhoIsManager* manager = WhoIsManager::instance();
    if (manager) {
        // A search by id names the contact's own source; a search by number passes an empty list.
        manager->query(this, conditions, id.isEmpty() ? QStringList() : QStringList{source}, WhoIsRequest::FirstHit);
        setState(0);
    }
    return result;
}

// Every store, of a placeholder as of a real answer, starts a new lifetime of 300 s and ends a
// pending refresh.
void InformationItemContactInfos::store(const QString& key, const ContactObject& contact) {
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        it->contact = contact;
        it->expiry = entryClock()().addSecs(kLifetimeS);
        it->refreshing = false;
        qDebug().noquote() << QString(">> info_contact >> updated in cache %1 => %2").arg(key, contact.name);
    } else {
        entries_.insert(key, Entry{contact, false, entryClock()().addSecs(kLifetimeS)});
        qDebug().noquote() << QString(">> info_contact >> added to cache %1 => %2").arg(key, contact.name);
    }
}

// Takes the answer to a query sent by lookup(). The key is rebuilt from the request's conditions,
// so the result lands in the entry that asked for it, even if other lookups ran in between.
void InformationItemContactInfos::whoIsResult(WhoIsRequest* request) {
    qDebug().noquote() << ">> whoisresult";
    const QString key = request->conditions().toString();
    // The first contact that names somebody; a failed-lookup entry is never kept.
    const ContactObject* found = nullptr;
    for (const ContactObject& c : request->results())
        if (c.notStored != 2) {
            found = &c;
            break;
        }
    if (found) {
        qDebug().noquote() << QString(">> info_contact >> found: %1 (%2)").arg(found->name, found->source);
        store(key, *found);
    }
    setState(1);
    if (!found) {
        store(key, standIn(request->conditions().value("number")));
    }
    // Reported after the store, so that whoever looks the contact up again on this signal gets the
    // new entry.
    if (cache()) cache()->keyChanged("contact");
}

// Removes only the entry keyed by this id and source; one found by number for the same person
// stays until it is refreshed. The change is reported even if nothing was cached.
void InformationItemContactInfos::forget(QnvObjectCache* cache, const QString& source, const QString& id) {
    if (auto* infos = qobject_cast<InformationItemContactInfos*>(cache->find(kKey))) {
        WhoIsSearchCondList conditions;
        conditions["id"] = id;
        conditions["source"] = source;
        infos->entries_.remove(conditions.toString());
    }
    cache->keyChanged("contact");
}
