/*
 * Converts contacts between their in-memory form and SOAP structs, and answers questions about
 * their numbers, addresses and storage state. Reading goes through fromSoap, which assigns all of
 * a contact's members and settles id, notStored and source itself; toSoap is the way back for
 * names, communications and addresses. Number conversion runs through one process-wide set of
 * functions, so setNumberForms has to come before contacts are read or matched, otherwise numbers
 * are compared as they stand. Descriptions of type and kind codes are produced in the client's
 * language, both for entries added here and for entries read.
 */
#include "client/contacts/contact_object.h"

#include "client/baselib/soap_client.h"
#include "client/baselib/translator.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>

namespace {

// Function-local static: it is constructed on first use, so setNumberForms may run early without
// depending on the initialisation order of other globals.
ContactObject::NumberForms& forms() {
    static ContactObject::NumberForms f;
    return f;
}

// ContactObject is no QObject and has no tr of its own; the member functions below find this one.
// The key is looked up at run time in the context "ContactObject", so codes such as "fon" serve as
// translation keys.
QString tr(const QString& key) { return QCoreApplication::translate("ContactObject", key.toUtf8().constData()); }

// Starts from an empty string, which is the result when soapGetString writes nothing; getInt does
// the same with 0.
QString getString(XMLRPC_VALUE parent, const char* name) {
    QString s;
    soapGetString(soapMember(parent, name), s);
    return s;
}

int getInt(XMLRPC_VALUE parent, const char* name) {
    int n = 0;
    soapGetInt(soapMember(parent, name), n);
    return n;
}

void putString(XMLRPC_VALUE parent, const char* name, const QString& text) {
    soapPutString(soapAddMember(parent, name), text);
}

}  // namespace

// Replaces all three functions at once. One left empty in f switches off that conversion, even if
// it was set before.
void ContactObject::setNumberForms(NumberForms f) { forms() = std::move(f); }

QString ContactObject::canonicalNumber(const QString& number) {
    return forms().canonical ? forms().canonical(number) : number;
}

QString ContactObject::internationalNumber(const QString& number) {
    return forms().international ? forms().international(number) : number;
}

// The parameters run description before code (type_desc, type, kind_desc, kind) and powerdial
// before rings, unlike the members, so check the order at each call: the strings are
// interchangeable to the compiler. standard is not a parameter and keeps its default of 1.
ContactObject::Communication::Communication(const QString& number_, const QString& realnumber_,
                                            const QString& type_desc_, const QString& type_, const QString& kind_desc_,
                                            const QString& kind_, const QString& description_, int powerdial_,
                                            int rings_)
    : number(number_),
      realnumber(realnumber_),
      type_desc(type_desc_),
      kind_desc(kind_desc_),
      type(type_),
      kind(kind_),
      description(description_),
      rings(rings_),
      powerdial(powerdial_) {}

// Includes fax, since this decides in indexOfNumber whether two entries are compared as phone
// numbers; isTelephone leaves fax out.
bool ContactObject::Communication::isPhoneNumber() const { return type == "fon" || type == "mobile" || type == "fax"; }

bool ContactObject::Communication::isTelephone() const { return type == "fon" || type == "mobile"; }

bool ContactObject::Communication::canActivate() const { return isTelephone() || type == "email" || type == "web"; }

namespace {
// Yields the icon's name, empty for an unknown type, which the callers turn into a null pixmap.
// The powerdial variant matters just for "fon" and "mobile" in a list: "0022" for a member of the
// sequence, "0020" for others, and "0017" outside lists.
QString iconName(const QString& type, bool list, bool powerdial) {
    if (type == "fon" || type == "mobile") return !list ? "0017" : powerdial ? "0022" : "0020";
    if (type == "fax") return "0052";
    if (type == "email") return "0029";
    if (type == "web") return "0053";
    if (type == "info") return "0030";
    return QString();
}
}  // namespace

QPixmap ContactObject::Communication::icon(int size) const {
    const QString name = iconName(type, false, false);
    return name.isEmpty() ? QPixmap() : qnvIcon(name, size);
}

QPixmap ContactObject::Communication::iconWithPowerDial(int size) const {
    const QString name = iconName(type, true, powerdial != 0);
    return name.isEmpty() ? QPixmap() : qnvIcon(name, size);
}

QString ContactObject::Communication::displayText() const {
    QString t = type_desc + ' ' + kind_desc;
    if (!description.isEmpty()) t += ' ' + description;
    return t;
}

QString ContactObject::Address::text() const { return street + '\n' + zip + ' ' + city + '\n' + country; }

ContactObject::ContactObject(int notStored_, const QString& source_) : source(source_), notStored(notStored_) {}

ContactObject::ContactObject(const ContactObject& other) = default;

// Written out by hand while the copy constructor is defaulted: a new member must be added here
// too, or assignment drops it while copying keeps it.
ContactObject& ContactObject::operator=(const ContactObject& other) {
    if (this == &other) {
        qDebug() << "WARNING: Kopiere mich daselbst!";
        return *this;
    }
    name = other.name;
    firstname = other.firstname;
    middlename = other.middlename;
    company = other.company;
    title = other.title;
    position = other.position;
    birthday = other.birthday;
    id = other.id;
    source = other.source;
    internal = other.internal;
    image = other.image;
    notStored = other.notStored;
    communications = other.communications;
    addresses = other.addresses;
    return *this;
}

ContactObject::~ContactObject() = default;

// An empty number is ignored without notice, so the list may not grow. Without canonical,
// realnumber stays empty and a search by canonical number cannot hit the entry.
void ContactObject::addCommunication(const QString& number, bool canonical, const QString& type, const QString& kind,
                                     const QString& description, int powerdial, int rings) {
    if (number.isEmpty()) return;
    communications.append(Communication(number, canonical ? canonicalNumber(number) : QString(), tr(type), type,
                                        tr(kind), kind, description, powerdial, rings));
}

namespace {
// The client's own text of a type or kind code, so that the texts stand in the
// client's language and not in the server's; the server's text for a code
// the client does not know.
QString clientText(const QString& code, const QString& serverText) {
    // The codes double as translation keys, so a new code needs both an entry here and a
    // translation; until then the server's text is shown.
    static const QStringList known = {"fon", "mobile", "email", "web", "fax", "info", "private", "business"};
    return known.contains(code) ? tr(code) : serverText;
}

// Stand-by target for an index out of range. It is one shared object, reset on each call, so
// anything written through the reference is lost at the next such call and never reaches a
// contact.
ContactObject::Communication& emptyComm() {
    static ContactObject::Communication c;
    c = ContactObject::Communication();  // callers only read it; keep it empty
    return c;
}
ContactObject::Address& emptyAddress() {
    static ContactObject::Address a;
    a = ContactObject::Address();
    return a;
}
}  // namespace

// An invalid index, -1 included, gives the shared empty entry instead of failing. A valid one
// gives a reference into the list, which is good until communications is next changed.
ContactObject::Communication& ContactObject::getComm(int index) {
    if (index < 0 || index >= communications.size()) {
        qDebug().noquote() << QString("getComm %1").arg(index);
        return emptyComm();
    }
    return communications[index];
}

const ContactObject::Communication& ContactObject::getComm(int index) const {
    if (index < 0 || index >= communications.size()) {
        qDebug().noquote() << QString("getComm const %1").arg(index);
        return emptyComm();
    }
    return communications[index];
}

ContactObject::Address& ContactObject::getAddress(int index) {
    return index < 0 || index >= addresses.size() ? emptyAddress() : addresses[index];
}

// Both branches are lvalues, so the result refers to the list or to the static empty address and
// not to a temporary.
const ContactObject::Address& ContactObject::getAddress(int index) const {
    return index < 0 || index >= addresses.size() ? emptyAddress() : addresses[index];
}

QString ContactObject::firstNumber() const { return communications.isEmpty() ? QString() : communications[0].number; }

// Phone entries, fax included, match by international form, so different spellings of one number
// meet; email, web and info entries must equal the given text exactly. The first match wins when
// there are duplicates, and -1 means none.
int ContactObject::indexOfNumber(const QString& number) const {
    const QString wanted = internationalNumber(number);
    for (int i = 0; i < communications.size(); ++i) {
        const Communication& c = communications[i];
        if (c.isPhoneNumber() ? internationalNumber(c.number) == wanted : c.number == number) return i;
    }
    return -1;
}

// The pointer aims into communications: adding, removing or sorting entries makes it stale.
const ContactObject::Communication* ContactObject::commByNumber(const QString& number) const {
    const int i = indexOfNumber(number);
    return i < 0 ? nullptr : &communications[i];
}

// Gives the contact's own spelling of a number, or the number unchanged when the contact does not
// have it.
QString ContactObject::storedNumber(const QString& number) const {
    const Communication* c = commByNumber(number);
    return c ? c->number : number;
}

bool ContactObject::hasPowerDial() const {
    return std::any_of(communications.begin(), communications.end(), [](const auto& c) { return c.powerdial > 0; });
}

// Ascending, so entries outside the sequence (0) come first: 2, 0, 1 becomes 0, 1, 2. std::sort is
// not stable, so entries with equal positions may swap, and indices taken before the call no
// longer fit.
void ContactObject::sortByPowerDial() {
    std::sort(communications.begin(), communications.end(),
              [](const Communication& a, const Communication& b) { return a.powerdial < b.powerdial; });
}

// The id is tested as well because fromSoap sets notStored to 0 for an internal contact even if
// its id is "-1"; such a contact is not stored on the server.
bool ContactObject::isStoredOnServer() const { return notStored == 0 && id != "-1" && source == "norvia"; }

bool ContactObject::isOtherSourceContact() const { return notStored == 0 && source != "norvia"; }

// Company and first name are left out when empty, but the name line is not. An invalid index
// yields the empty address, whose text still adds its line breaks.
QString ContactObject::addressLabel(int index) const {
    QString t;
    if (!company.isEmpty()) t += company + '\n';
    if (!firstname.isEmpty()) t += firstname + ' ';
    t += name + '\n' + getAddress(index).text() + '\n';
    return t;
}

// The value has to become a struct before members can be added. source, notStored, internal and
// image are not written, so a round trip through fromSoap works them out afresh.
void ContactObject::toSoap(XMLRPC_VALUE value) const {
    XMLRPC_SetIsVector(value, xmlrpc_vector_struct);
    putString(value, "id", id);
    putString(value, "name", name);
    putString(value, "firstname", firstname);
    putString(value, "middlename", middlename);
    putString(value, "position", position);
    putString(value, "title", title);
    putString(value, "company", company);
    putString(value, "birthday", birthday);
    XMLRPC_VALUE comms = soapAddArray(value, "communications");
    for (const Communication& c : communications) {
        XMLRPC_VALUE s = soapAddStruct(comms);
        putString(s, "number", c.number);
        putString(s, "realnumber", c.realnumber);
        putString(s, "type_desc", c.type_desc);
        putString(s, "kind_desc", c.kind_desc);
        putString(s, "type", c.type);
        putString(s, "kind", c.kind);
        putString(s, "description", c.description);
        soapPutInt(soapAddMember(s, "rings"), c.rings);
        soapPutInt(soapAddMember(s, "powerdial"), c.powerdial);
        soapPutInt(soapAddMember(s, "standard"), c.standard);
    }
    XMLRPC_VALUE addrs = soapAddArray(value, "addresses");
    for (const Address& a : addresses) {
        XMLRPC_VALUE s = soapAddStruct(addrs);
        putString(s, "street", a.street);
        putString(s, "zip", a.zip);
        putString(s, "city", a.city);
        putString(s, "country", a.country);
        putString(s, "province", a.province);
        putString(s, "description", a.description);
        putString(s, "kind_desc", a.kind_desc);
        putString(s, "kind", a.kind);
    }
}

// Assigns all members, so a contact may be reused for reading: lists are resized to the answer and
// missing texts become empty. internal and id must be read before the storage state and the name
// are settled below.
void ContactObject::fromSoap(XMLRPC_VALUE value) {
    id = getString(value, "id");
    name = getString(value, "name");
    firstname = getString(value, "firstname");
    middlename = getString(value, "middlename");
    company = getString(value, "company");
    position = getString(value, "position");
    title = getString(value, "title");
    birthday = getString(value, "birthday");
    const QList<XMLRPC_VALUE> comms = soapElements(soapMember(value, "communications"));
    communications.resize(comms.size());
    for (int i = 0; i < comms.size(); ++i) {
        Communication& c = communications[i];
        c.number = getString(comms[i], "number");
        c.realnumber = getString(comms[i], "realnumber");
        c.type_desc = getString(comms[i], "type_desc");
        c.kind_desc = getString(comms[i], "kind_desc");
        c.type = getString(comms[i], "type");
        c.kind = getString(comms[i], "kind");
        // Needs c.type and the server's text, both read above; the text is replaced only for a
        // code the client knows.
        c.type_desc = clientText(c.type, c.type_desc);
        c.kind_desc = clientText(c.kind, c.kind_desc);
        c.description = getString(comms[i], "description");
        c.rings = getInt(comms[i], "rings");
        c.powerdial = getInt(comms[i], "powerdial");
        // A server that writes no standard flag: every entry counts as one.
        c.standard = soapMember(comms[i], "standard") ? (getInt(comms[i], "standard") != 0 ? 1 : 0) : 1;
    }
    const QList<XMLRPC_VALUE> addrs = soapElements(soapMember(value, "addresses"));
    addresses.resize(addrs.size());
    for (int i = 0; i < addrs.size(); ++i) {
        Address& a = addresses[i];
        a.street = getString(addrs[i], "street");
        a.zip = getString(addrs[i], "zip");
        a.city = getString(addrs[i], "city");
        a.country = getString(addrs[i], "country");
        a.province = getString(addrs[i], "province");
        a.description = getString(addrs[i], "description");
        a.kind_desc = getString(addrs[i], "kind_desc");
        a.kind = getString(addrs[i], "kind");
        a.kind_desc = clientText(a.kind, a.kind_desc);
    }
    internal = getInt(value, "internal");
    QByteArray bytes;
    soapGetBytes(soapMember(value, "image"), bytes);
    QPixmap picture;
    // Missing bytes and bytes that do not decode both leave the pixmap null, and the default icon
    // takes their place.
    if (!bytes.isEmpty()) picture.loadFromData(bytes);
    if (picture.isNull()) picture = qnvIcon("0026", 54);
    image.setPixmap(picture);
    // Internal contacts count as stored whatever their id. Otherwise the id decides: "17" gives
    // notStored 0, while "" and "-1" both end as id "-1" with notStored 1, so later code has one
    // value to test.
    if (internal != 0) {
        notStored = 0;
    } else if (!id.isEmpty() && id != "-1") {
        notStored = 0;
    } else {
        id = "-1";
        notStored = 1;
    }
    // For an internal contact the extension's name, looked up by the first number, takes
    // precedence over the server's; an empty answer keeps the name as read.
    if (internal != 0 && !communications.isEmpty() && forms().extensionName) {
        const QString ext = forms().extensionName(communications[0].number);
        if (!ext.isEmpty()) name = ext;
    }
    source = "norvia";
}

// Appends directly instead of using addCommunication, so there is one entry even for an empty
// number and communications[0] exists. The id stays "-1" and realnumber empty.
ContactObject ContactObject::forNumber(const QString& number, bool internal) {
    ContactObject c(1, QString());
    c.internal = internal ? 1 : 0;
    c.communications.append(
        Communication(number, QString(), tr("fon"), "fon", tr("business"), "business", QString(), 0, 0));
    return c;
}

void contactArrayFromSoap(XMLRPC_VALUE value, ContactObjectArray& contacts) {
    const QList<XMLRPC_VALUE> items = soapElements(value);
    // The fill value serves newly added elements; those kept from earlier contents are overwritten
    // by fromSoap, so nothing old shows through.
    contacts.resize(items.size(), ContactObject(0, "norvia"));
    for (int i = 0; i < items.size(); ++i) contacts[i].fromSoap(items[i]);
}

void contactArrayToSoap(XMLRPC_VALUE value, const ContactObjectArray& contacts) {
    XMLRPC_SetIsVector(value, xmlrpc_vector_array);
    for (const ContactObject& c : contacts) c.toSoap(soapAddStruct(value));
}
