/*
 * Runs name and number lookups as tagged searches on one backend shared by the lookup objects. The
 * factory creates or drops that backend as the "outlook" settings change; query() turns the
 * condition into a filter and starts a search, and searchComplete() later turns the found items
 * into contacts and emits the result. If no search can be made, query() emits the result itself.
 * The pointer and tag kept from the start decide which completion belongs to which object.
 */
#include "client/contacts/whois_outlook.h"

#include "client/baselib/settings.h"
#include "client/baselib/translator.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <memory>

namespace {
std::unique_ptr<ContactStoreBackend> sharedBackend;
// Shared by all lookup objects, so that two searches do not carry the same tag; it starts at 0,
// which leaves -1 free for "none running".
int searchCounter = 0;

// The length of the area code is unknown, so splits after 3, 4 and 5 digits are tried. For "+49",
// no trunk and 6221123456, the split at 4 gives "+49 (6221) 123456" and "+49 6221 123456". The two
// unsplit forms do not depend on k and are repeated each round, which makes 12 entries per call.
void variants(QStringList& out, const QString& prefix, const QString& trunk, const QString& rest) {
    for (int k = 3; k <= 5; ++k) {
        out << prefix + " (" + trunk + rest.left(k) + ") " + rest.mid(k);
        out << prefix + ' ' + trunk + rest.left(k) + ' ' + rest.mid(k);
        out << prefix + ' ' + trunk + rest;
        out << prefix + trunk + rest;
    }
}

// Doubles single quotes so that the text stays inside its quoted literal: O'Brien becomes
// O''Brien.
QString literal(const QString& text) {
    QString t = text;
    return t.replace('\'', "''");
}
}  // namespace

ContactStoreBackend* WhoIsOutlook::backend() { return sharedBackend.get(); }

// Switching on keeps a backend that already exists, so repeated calls do not disturb it; switching
// off destroys it.
void WhoIsOutlook::setBackend(bool on) {
    if (on && !sharedBackend) sharedBackend = std::make_unique<ContactStoreBackend>();
    if (!on) sharedBackend.reset();
}

// The QPointer is null if the search was already deleted elsewhere, and deleting null does
// nothing.
WhoIsOutlook::~WhoIsOutlook() { delete search_.data(); }

QStringList WhoIsOutlook::numberVariants(const QString& number, const WhoIsEnv& env) {
    const QString n = ContactObject::canonicalNumber(number);
    const QString country = env.parameter("contact:country_code");
    // Without a configured country code, 49 is used.
    const QString cc = "+" + (country.isEmpty() ? QString("49") : country);
    QStringList out;
    if (n.startsWith("00")) {
        // Where the country code ends is not known either, so 1 to 3 digits are tried. From
        // 00496221123456, c = 2 gives "+49" and 6221123456, written with and without a trunk 0, as
        // in "+49 (06221) 123456". The whole branch yields 6 x 12 = 72 entries.
        for (int c = 1; c <= 3; ++c) {
            const QString p = "+" + n.mid(2, c), rest = n.mid(2 + c);
            variants(out, p, "0", rest);
            variants(out, p, "", rest);
        }
    } else if (n.startsWith('0')) {
        // A national number is written once with its leading 0 and once without it, 24 entries in
        // all.
        variants(out, cc, "", n);
        variants(out, cc, "", n.mid(1));
    } else {
        // A local number gets the area code in front: 06221 and 123456 make 06221123456, which
        // then takes the same forms as a national number.
        const QString m = env.areaCode() + n;
        variants(out, cc, "", m);
        variants(out, cc, "", m.mid(1));
    }
    return out;
}

QString WhoIsOutlook::filter(bool byNumber, const QString& value, const WhoIsEnv& env) {
    const QStringList properties =
        byNumber ? QStringList{"http://schemas.microsoft.com/mapi/proptag/0x3A1C001F", "urn:schemas:contacts:homePhone",
                               "urn:schemas:contacts:officetelephonenumber"}
                 : QStringList{"urn:schemas:contacts:cn", "urn:schemas:contacts:sn", "urn:schemas:contacts:givenName",
                               "urn:schemas:contacts:fileas", "urn:schemas:contacts:o"};
    const QStringList values = byNumber ? numberVariants(value, env) : QStringList{value};
    QStringList terms;
    // Pairs each property with each value as a prefix match. A name gives 5 terms, a national
    // number 3 x 24 = 72.
    for (const QString& p : properties)
        for (const QString& v : values) terms << p + " LIKE '" + literal(v) + "%'";
    return terms.join(" OR ");
}

void WhoIsOutlook::query(const WhoIsSearchCondList& conditions) {
    const QString name = conditions.value("name"), number = conditions.value("number");
    // A name takes precedence; the number is used only when no name is given.
    const bool byNumber = name.isEmpty();
    const QString value = byNumber ? number : name;
    if (!backend() || WhoIsEnv::readInt(settings(), "outlook", "enable", 0) == 0 || value.isEmpty()) {
        ContactObjectArray none;
        emit result(none);
        return;
    }
    tag_ = searchCounter++;
    const QString scope = WhoIsEnv::readString(settings(), "outlook", "folder", "Contacts");
    const QString f = filter(byNumber, value, env());
    search_ = backend()->advancedSearch(scope, f, 1, tag_);
    qDebug().noquote() << QString("Outlook search start %1 %2").arg(tag_).arg(quintptr(this), 0, 16);
    if (!search_) {
        // A search that does not start is tried once more on a fresh backend. backend() must be
        // called again afterwards, as the old pointer is gone.
        setBackend(false);
        setBackend(true);
        search_ = backend()->advancedSearch(scope, f, 1, tag_);
    }
    if (search_) {
        // The completion arrives through this signal, so it has to come after advancedSearch() has
        // returned.
        connect(backend(), &ContactStoreBackend::advancedSearchComplete, this, &WhoIsOutlook::searchComplete);
        return;
    }
    ContactObjectArray failed;
    ContactObject c(2, "outlook");
    // After the second failure the caller gets one entry named "failed" instead of an empty list,
    // which would look like a search without hits.
    c.name = tr("failed");
    c.image.setPixmap(qnvImage("outlook.png"));
    failed << c;
    emit result(failed);
}

void WhoIsOutlook::searchComplete(ContactStoreSearch* search) {
    // The shared backend signals completions to all connected objects, so searches of others, and
    // those replaced by a newer query() here, are passed over.
    if (!search_ || search != search_) return;
    qDebug().noquote() << QString("Outlook search complete %1 Tag: %2 myCounter: %3")
                              .arg(quintptr(search), 0, 16)
                              .arg(search->Tag())
                              .arg(tag_);
    if (search->Tag() != tag_) return;
    // Marks the search as answered. Each query() adds a connection, so a reused object can be
    // called more than once for one completion; the later calls then fail the tag test.
    tag_ = -1;
    ContactObjectArray found;
    const bool mail = WhoIsEnv::readInt(settings(), "outlook", "mail", 0) != 0;
    if (ContactStoreResults* results = search->Results()) {
        const ContactStoreItem* item = results->GetFirst();
        while (item) {
            ContactObject c(0, "outlook");
            c.firstname = item->property("FirstName");
            c.name = item->property("LastName");
            c.company = item->property("CompanyName");
            c.image.setPixmap(qnvImage("outlook.png"));
            // Skips properties the item leaves empty; the second argument is false for an email
            // address and true for the telephone kinds.
            auto add = [&](const QString& property, const QString& type, const QString& kind) {
                const QString v = item->property(property);
                if (!v.isEmpty()) c.addCommunication(v, type != "email", type, kind, QString(), 0, 0);
            };
            add("BusinessTelephoneNumber", "fon", "business");
            add("HomeTelephoneNumber", "fon", "private");
            add("MobileTelephoneNumber", "mobile", "business");
            if (mail) add("Email1Address", "email", "business");
            found << c;
            // Tested after the append, so exactly kMaxItems are taken and no further item is
            // fetched.
            if (found.size() >= kMaxItems) break;
            item = results->GetNext();
        }
    }
    emit result(found);
}

WhoIsOutlookFactory::WhoIsOutlookFactory(QnvSettingsManager* settings, const WhoIsEnv* env)
    : WhoIsFactory("outlook", settings, env) {
    // With context_ as the receiver, the connection ends when the factory's member is destroyed,
    // so the lambda cannot run on a dead factory.
    if (settings)
        QObject::connect(settings, qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged), &context_,
                         [this](const QStringList& groups) { settingsChanged(groups); });
    // Brings the backend in line with the stored switch at the start, before any change is
    // signalled.
    settingsChanged({"outlook"});
}

WhoIsOutlookFactory::~WhoIsOutlookFactory() { WhoIsOutlook::setBackend(false); }

// A change of folder or mail also comes through here, but leaves a running backend in place.
void WhoIsOutlookFactory::settingsChanged(const QStringList& groups) {
    if (groups.contains("outlook")) WhoIsOutlook::setBackend(isEnabled());
}

QPixmap WhoIsOutlookFactory::icon() const { return qnvImage("outlook.png"); }

QList<WhoIsFactory::Field> WhoIsOutlookFactory::fields() const {
    // These keys are the two that query() reads from the conditions.
    return {{"name", QCoreApplication::translate("WhoIsOutlook", "name"), QString()},
            {"number", QCoreApplication::translate("WhoIsOutlook", "number"), QString()}};
}

void WhoIsOutlookFactory::setEnabled(bool on) {
    // Only stores the switch; the backend follows in settingsChanged().
    if (settings()) settings()->writeInt("outlook", "enable", on ? 1 : 0);
}

bool WhoIsOutlookFactory::isEnabled() const { return WhoIsEnv::readInt(settings(), "outlook", "enable", 0) != 0; }

QnvPrefsPage* WhoIsOutlookFactory::createPrefPage(QWidget* parent) { return new WhoIsOutlookPref(settings(), parent); }

WhoIsOutlookPref::WhoIsOutlookPref(QnvSettingsManager* settings, QWidget* parent)
    : QnvPrefsPage(parent), settings_(settings) {
    setObjectName("outlookgrid");
    auto* grid = new QGridLayout(this);
    grid->setSpacing(4);
    grid->addWidget(new QLabel(tr("outlook_mail"), this), 0, 0);
    mail_ = new QCheckBox(this);
    mail_->setObjectName("mail");
    mail_->setChecked(WhoIsEnv::readInt(settings_, "outlook", "mail", 0) != 0);
    grid->addWidget(mail_, 0, 1);
    grid->addWidget(new QLabel(tr("outlook_folder"), this), 1, 0);
    // Uses the same default as query(), so the page shows the folder that is searched while none
    // is stored.
    folder_ = new QLineEdit(WhoIsEnv::readString(settings_, "outlook", "folder", "Contacts"), this);
    folder_->setObjectName("folder");
    grid->addWidget(folder_, 1, 1);
}

// Both values are read at lookup time: the folder when a search starts, the mail option when it
// completes.
void WhoIsOutlookPref::apply() {
    if (!settings_) return;
    settings_->writeInt("outlook", "mail", mail_->isChecked() ? 1 : 0);
    settings_->writeString("outlook", "folder", folder_->text());
}
