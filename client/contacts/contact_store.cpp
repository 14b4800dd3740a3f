#include "client/contacts/contact_store.h"

#include "client/contacts/vcard.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

namespace {

// The contact property a DASL name stands for.
QString itemValue(const ContactStoreItem& item, const QString& property) {
    const QString p = property.toLower();
    if (p == "http://schemas.microsoft.com/mapi/proptag/0x3a1c001f") return item.property("MobileTelephoneNumber");
    if (p == "urn:schemas:contacts:homephone") return item.property("HomeTelephoneNumber");
    if (p == "urn:schemas:contacts:officetelephonenumber") return item.property("BusinessTelephoneNumber");
    if (p == "urn:schemas:contacts:sn") return item.property("LastName");
    if (p == "urn:schemas:contacts:givenname") return item.property("FirstName");
    if (p == "urn:schemas:contacts:o") return item.property("CompanyName");
    const QString first = item.property("FirstName"), last = item.property("LastName");
    if (p == "urn:schemas:contacts:cn")
        return first.isEmpty() ? last : last.isEmpty() ? first : first + ' ' + last;
    if (p == "urn:schemas:contacts:fileas") return first.isEmpty() ? last : last + ", " + first;
    return QString();
}

struct Term {
    QString property, pattern;
};

// Reads "<prop> LIKE '<literal>'" terms joined by " OR "; false on anything else.
bool parseFilter(const QString& filter, QList<Term>& terms) {
    int i = 0;
    const int n = static_cast<int>(filter.size());
    auto skipBlanks = [&] {
        while (i < n && filter[i] == ' ') ++i;
    };
    for (;;) {
        skipBlanks();
        const int like = static_cast<int>(filter.indexOf(" LIKE '", i));
        if (like < 0) return false;
        Term t;
        t.property = filter.mid(i, like - i).trimmed();
        if (t.property.isEmpty() || t.property.contains(' ')) return false;
        i = like + 7;
        bool closed = false;
        while (i < n) {
            if (filter[i] == '\'') {
                if (i + 1 < n && filter[i + 1] == '\'') {
                    t.pattern += '\'';
                    i += 2;
                    continue;
                }
                ++i;
                closed = true;
                break;
            }
            t.pattern += filter[i++];
        }
        if (!closed) return false;
        terms << t;
        skipBlanks();
        if (i >= n) return true;
        if (filter.mid(i, 3) != "OR ") return false;
        i += 3;
    }
}

bool matches(const QString& value, const QString& pattern) {
    if (value.isEmpty()) return false;
    if (pattern.endsWith('%')) return value.startsWith(pattern.chopped(1), Qt::CaseInsensitive);
    return value.compare(pattern, Qt::CaseInsensitive) == 0;
}

}  // namespace

ContactStoreItem ContactStoreItem::fromContact(const ContactObject& c) {
    ContactStoreItem item;
    item.properties_["FirstName"] = c.firstname;
    item.properties_["LastName"] = c.name;
    item.properties_["CompanyName"] = c.company;
    auto first = [&](const QString& key, auto pick) {
        for (const ContactObject::Communication& m : c.communications)
            if (pick(m) && !item.properties_.contains(key)) item.properties_[key] = m.number;
    };
    first("MobileTelephoneNumber", [](const auto& m) { return m.type == "mobile"; });
    first("HomeTelephoneNumber", [](const auto& m) { return m.type == "fon" && m.kind == "private"; });
    first("BusinessTelephoneNumber", [](const auto& m) { return m.type == "fon" && m.kind != "private"; });
    first("Email1Address", [](const auto& m) { return m.type == "email"; });
    return item;
}

const ContactStoreItem* ContactStoreResults::GetFirst() {
    position_ = 0;
    return GetNext();
}

const ContactStoreItem* ContactStoreResults::GetNext() {
    if (position_ >= items_.size()) return nullptr;
    ++read_;
    return &items_[position_++];
}

QString ContactStoreBackend::folder(const QString& scope) {
    if (!scope.isEmpty() && QDir::isAbsolutePath(scope) && QDir(scope).exists()) return scope;
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty()) base = QDir::homePath() + "/.local/share";
    return base + "/Olvek/contacts";
}

QList<ContactStoreItem> ContactStoreBackend::load(const QString& folder, bool subfolders) {
    QStringList files;
    QDirIterator it(folder, {"*.vcf", "*.VCF"}, QDir::Files,
                    subfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) files << it.next();
    files.sort();
    QList<ContactStoreItem> items;
    for (const QString& name : files) {
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly)) continue;
        ContactObjectArray contacts;
        ContactObjectVCardParse::parseBytes(f.readAll(), contacts);
        for (const ContactObject& c : contacts) items << ContactStoreItem::fromContact(c);
    }
    return items;
}

bool ContactStoreBackend::evaluate(const QString& filter, const QList<ContactStoreItem>& items,
                                   QList<ContactStoreItem>& out) {
    QList<Term> terms;
    if (!parseFilter(filter, terms)) return false;
    for (const ContactStoreItem& item : items) {
        for (const Term& t : terms) {
            if (matches(itemValue(item, t.property), t.pattern)) {
                out << item;
                break;
            }
        }
    }
    return true;
}

ContactStoreSearch* ContactStoreBackend::advancedSearch(const QString& scope, const QString& filter, int subfolders,
                                                        int tag) {
    QList<Term> terms;
    if (!parseFilter(filter, terms)) return nullptr;
    auto* search = new ContactStoreSearch(tag);
    QList<ContactStoreItem> found;
    evaluate(filter, load(folder(scope), subfolders != 0), found);
    search->results_ = std::make_unique<ContactStoreResults>(found);
    QPointer<ContactStoreSearch> guard(search);
    QTimer::singleShot(0, this, [this, guard] {
        if (guard) complete(guard);
    });
    return search;
}

void ContactStoreBackend::complete(ContactStoreSearch* search) { emit advancedSearchComplete(search); }
