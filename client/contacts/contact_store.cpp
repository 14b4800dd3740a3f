/*
 * Loads .vcf cards into property maps and answers LIKE filters over them. A search checks the
 * filter, takes the folder's items from a cache, tests each against the terms and attaches the
 * results at once; a zero-delay timer then emits the completion, so the caller already holds the
 * search object when the signal comes. The cache is filled by items() and dropped whole when the
 * file watcher reports a change. Telephone terms are tried by international digits first and then
 * as plain text.
 */
#include "client/contacts/contact_store.h"

#include "client/contacts/vcard.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

namespace {

// The contact property a DASL name stands for.
QString itemValue(const ContactStoreItem& item, const QString& property) {
    // Property names compare without regard to case, so the literals below have to stay in lower
    // case.
    const QString p = property.toLower();
    if (p == "http://schemas.microsoft.com/mapi/proptag/0x3a1c001f") return item.property("MobileTelephoneNumber");
    if (p == "urn:schemas:contacts:homephone") return item.property("HomeTelephoneNumber");
    if (p == "urn:schemas:contacts:officetelephonenumber") return item.property("BusinessTelephoneNumber");
    if (p == "urn:schemas:contacts:sn") return item.property("LastName");
    if (p == "urn:schemas:contacts:givenname") return item.property("FirstName");
    if (p == "urn:schemas:contacts:o") return item.property("CompanyName");
    const QString first = item.property("FirstName"), last = item.property("LastName");
    // "Ann" and "Lee" give "Ann Lee"; with one part missing the other stands alone, without a
    // stray blank.
    if (p == "urn:schemas:contacts:cn") return first.isEmpty() ? last : last.isEmpty() ? first : first + ' ' + last;
    if (p == "urn:schemas:contacts:fileas") return first.isEmpty() ? last : last + ", " + first;
    // An unknown property reads as empty, which matches() rejects: its term finds nothing, but the
    // rest of the filter still works.
    return QString();
}

// The pattern is kept with doubled quotes undone and a closing % still in place.
struct Term {
    QString property, pattern;
};

// Reads "<prop> LIKE '<literal>'" terms joined by " OR "; false on anything else.
bool parseFilter(const QString& filter, QList<Term>& terms) {
    // For example "urn:schemas:contacts:sn LIKE 'O''Neil%'" gives that property and the pattern
    // O'Neil%. On false, terms may already hold the terms read before the bad spot, so use it only
    // on true.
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
        // A blank inside the name means more than one word stood before LIKE, as in "a AND b LIKE
        // 'x'", which this form does not cover.
        if (t.property.isEmpty() || t.property.contains(' ')) return false;
        i = like + 7;
        bool closed = false;
        while (i < n) {
            if (filter[i] == '\'') {
                // Two quotes in a row are one literal quote; a single one ends the text.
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
        // A trailing "OR " passes here but fails in the next round, where no LIKE is found.
        if (filter.mid(i, 3) != "OR ") return false;
        i += 3;
    }
}

bool matches(const QString& value, const QString& pattern) {
    // Without this the pattern "%" would match contacts that lack the property, since every string
    // starts with the empty one.
    if (value.isEmpty()) return false;
    if (pattern.endsWith('%')) return value.startsWith(pattern.chopped(1), Qt::CaseInsensitive);
    return value.compare(pattern, Qt::CaseInsensitive) == 0;
}

// The item property of a DASL telephone name ("" for every other name).
QString phoneProperty(const QString& property) {
    // These three names must stay in step with those in itemValue, which serves the plain text
    // comparison of the same terms.
    const QString p = property.toLower();
    if (p == "http://schemas.microsoft.com/mapi/proptag/0x3a1c001f") return "MobileTelephoneNumber";
    if (p == "urn:schemas:contacts:homephone") return "HomeTelephoneNumber";
    if (p == "urn:schemas:contacts:officetelephonenumber") return "BusinessTelephoneNumber";
    return QString();
}

// A number in one form whatever way it is written ("0521 555123",
// "+49 (521) 555123"): the digits of its international form.
QString numberKey(const QString& number) {
    QString digits;
    for (QChar c : ContactObject::internationalNumber(ContactObject::canonicalNumber(number)))
        if (c.isDigit()) digits += c;
    return digits;
}

}  // namespace

ContactStoreItem ContactStoreItem::fromContact(const ContactObject& c) {
    ContactStoreItem item;
    item.properties_["FirstName"] = c.firstname;
    item.properties_["LastName"] = c.name;
    item.properties_["CompanyName"] = c.company;
    // Stores the first communication that fits and ignores later ones; the key stays absent when
    // none fits.
    auto first = [&](const QString& key, auto pick) {
        for (const ContactObject::Communication& m : c.communications)
            if (pick(m) && !item.properties_.contains(key)) item.properties_[key] = m.number;
    };
    first("MobileTelephoneNumber", [](const auto& m) { return m.type == "mobile"; });
    first("HomeTelephoneNumber", [](const auto& m) { return m.type == "fon" && m.kind == "private"; });
    // Any "fon" entry not marked "private" counts as business, one with an empty kind included.
    first("BusinessTelephoneNumber", [](const auto& m) { return m.type == "fon" && m.kind != "private"; });
    first("Email1Address", [](const auto& m) { return m.type == "email"; });
    // Converted once here, so that a search only compares strings.
    for (const char* key : {"MobileTelephoneNumber", "HomeTelephoneNumber", "BusinessTelephoneNumber"})
        if (item.properties_.contains(key)) item.canonical_[key] = numberKey(item.properties_[key]);
    return item;
}

const ContactStoreItem* ContactStoreResults::GetFirst() {
    // Only the position is rewound, not the read count: walking three items twice makes read() 6.
    position_ = 0;
    return GetNext();
}

const ContactStoreItem* ContactStoreResults::GetNext() {
    if (position_ >= items_.size()) return nullptr;
    ++read_;
    // The pointer leads into this object's own list and is valid only as long as the results live.
    return &items_[position_++];
}

QString ContactStoreBackend::folder(const QString& scope) {
    // A relative or missing path falls back to the default folder, which itself need not exist;
    // items() copes with that.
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
    // The directory iterator promises no order; sorting the paths keeps the order of results
    // stable.
    files.sort();
    QList<ContactStoreItem> items;
    for (const QString& name : files) {
        QFile f(name);
        // An unreadable card is skipped and the others still load.
        if (!f.open(QIODevice::ReadOnly)) continue;
        ContactObjectArray contacts;
        ContactObjectVCardParse::parseBytes(f.readAll(), contacts);
        for (const ContactObject& c : contacts) items << ContactStoreItem::fromContact(c);
    }
    return items;
}

ContactStoreBackend::ContactStoreBackend(QObject* parent) : QObject(parent) {
    // Any change in a watched folder (a card added, removed, renamed or
    // written) makes the next search read the folders again.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { cache_.clear(); });
    // Everything is dropped, because one card can be in several entries: its folder's and those of
    // parent folders read with subfolders.
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { cache_.clear(); });
}

const QList<ContactStoreItem>& ContactStoreBackend::items(const QString& folder, bool subfolders) {
    // The same folder has separate entries with and without its subfolders. The returned reference
    // holds only until the cache next changes, so use it at once.
    const QString key = folder + (subfolders ? "\n1" : "\n0");
    auto it = cache_.find(key);
    if (it != cache_.end()) return *it;
    // A folder not there yet is read at every search until it is.
    if (!QFileInfo(folder).isDir()) {
        // The result is a reference, so the empty list has to outlive the call.
        static const QList<ContactStoreItem> none;
        return none;
    }
    QStringList folders{folder};
    if (subfolders) {
        QDirIterator dirs(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (dirs.hasNext()) folders << dirs.next();
    }
    // The folders tell of cards added, removed and renamed; the cards of
    // one written in place.
    QDirIterator cards(folder, {"*.vcf", "*.VCF"}, QDir::Files,
                       subfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (cards.hasNext()) folders << cards.next();
    // Asks the watcher itself rather than a list of our own: it stops watching files that were
    // removed or renamed, and this puts replaced cards back.
    const QStringList known = watcher_.directories() + watcher_.files();
    const QSet<QString> watched(known.cbegin(), known.cend());
    QStringList added;
    for (const QString& f : folders)
        if (!watched.contains(f)) added << f;
    // Watching starts before the cards are read, so a change made during the reading still clears
    // the new entry.
    if (!added.isEmpty()) watcher_.addPaths(added);
    ++reads_;
    return *cache_.insert(key, load(folder, subfolders));
}

bool ContactStoreBackend::evaluate(const QString& filter, const QList<ContactStoreItem>& items,
                                   QList<ContactStoreItem>& out) {
    QList<Term> terms;
    if (!parseFilter(filter, terms)) return false;
    // A telephone term also matches by the number's international digits.
    struct Number {
        QString property, key;
        bool prefix;
    };
    QList<Number> numbers;
    for (const Term& t : terms) {
        const QString property = phoneProperty(t.property);
        if (property.isEmpty()) continue;
        const bool prefix = t.pattern.endsWith('%');
        const QString key = numberKey(prefix ? t.pattern.chopped(1) : t.pattern);
        // An empty key would be a prefix of every number, so a pattern without digits is left to
        // the text comparison.
        if (key.isEmpty()) continue;
        bool known = false;
        // Several spellings of one number in a filter shrink to a single comparison.
        for (const Number& n : numbers) known = known || (n.property == property && n.key == key && n.prefix == prefix);
        if (!known) numbers.append({property, key, prefix});
    }
    for (const ContactStoreItem& item : items) {
        bool found = false;
        for (const Number& n : numbers) {
            const QString own = item.canonical(n.property);
            if (!own.isEmpty() && (n.prefix ? own.startsWith(n.key) : own == n.key)) {
                found = true;
                break;
            }
        }
        // Terms are joined by OR, so text is tried only when no number matched, and an item is
        // added at most once.
        for (int i = 0; !found && i < terms.size(); ++i)
            found = matches(itemValue(item, terms[i].property), terms[i].pattern);
        if (found) out << item;
    }
    return true;
}

ContactStoreSearch* ContactStoreBackend::advancedSearch(const QString& scope, const QString& filter, int subfolders,
                                                        int tag) {
    QList<Term> terms;
    // Parsed here only to refuse a bad filter before a search object exists; evaluate parses it
    // again.
    if (!parseFilter(filter, terms)) return nullptr;
    auto* search = new ContactStoreSearch(tag);
    QList<ContactStoreItem> found;
    evaluate(filter, items(folder(scope), subfolders != 0), found);
    search->results_ = std::make_unique<ContactStoreResults>(found);
    // The caller may delete the search before the timer fires; the guard is then null and nothing
    // is reported.
    QPointer<ContactStoreSearch> guard(search);
    QTimer::singleShot(0, this, [this, guard] {
        if (guard) complete(guard);
    });
    return search;
}

void ContactStoreBackend::complete(ContactStoreSearch* search) { emit advancedSearchComplete(search); }
