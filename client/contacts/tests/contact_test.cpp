// The contact object: its SOAP form through xmlrpc-epi's SOAP 1.1 writer and
// reader, the reading rules of fromSoap, number matching and staple order.
#include "client/baselib/translator.h"
#include "client/contacts/contact_object.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The value written as a SOAP call's parameter "contact", sent through the
// library's text form and read back; fn gets the parsed parameter.
template <typename Fn>
void throughSoap(const std::function<void(XMLRPC_VALUE)>& write, Fn&& read) {
    XMLRPC_VALUE params = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VALUE member = XMLRPC_CreateValueEmpty();
    XMLRPC_SetValueID(member, "contact", 0);
    // write fills the still empty value in place. toSoap gets it like this; a test that builds its
    // data by hand first turns it into a struct with XMLRPC_SetIsVector.
    write(member);
    XMLRPC_AddValueToVector(params, member);
    XMLRPC_REQUEST request = XMLRPC_RequestNew();
    STRUCT_XMLRPC_REQUEST_OUTPUT_OPTIONS out{};
    out.xml_elem_opts.escaping = xml_elem_markup_escaping;
    out.xml_elem_opts.encoding = "UTF-8";
    out.version = xmlrpc_version_soap_1_1;
    XMLRPC_RequestSetOutputOptions(request, &out);
    XMLRPC_RequestSetMethodName(request, "contactTest");
    XMLRPC_RequestSetRequestType(request, xmlrpc_request_call);
    XMLRPC_RequestSetData(request, params);
    int length = 0;
    char* xml = XMLRPC_REQUEST_ToXML(request, &length);
    // The second argument 1 also frees the request's data, so params and member are gone after
    // this line.
    XMLRPC_RequestFree(request, 1);
    // QVERIFY returns from this helper, not from the calling test. The test then goes on with its
    // contact unread and may report further differences.
    QVERIFY(xml);
    STRUCT_XMLRPC_REQUEST_INPUT_OPTIONS in{};
    in.xml_elem_opts.encoding = "UTF-8";
    XMLRPC_REQUEST reply = XMLRPC_REQUEST_FromXML(xml, length, &in);
    free(xml);
    QVERIFY(reply);
    // The parsed value belongs to reply and is freed with it on the next line, so read must take
    // out all it needs before it returns.
    read(XMLRPC_VectorGetValueWithID(XMLRPC_RequestGetData(reply), "contact"));
    XMLRPC_RequestFree(reply, 1);
}

// Numbers of the test country (49, area 521): "0..." national, else local.
QString international(const QString& n) {
    QString d;
    for (QChar c : n)
        if (c.isDigit() || c == '+') d += c;
    // The order of the prefixes matters: "00" must be tried before "0", or "0049521 1" would take
    // the national branch and become "490495211".
    if (d.startsWith("+")) return d.mid(1);
    if (d.startsWith("00")) return d.mid(2);
    if (d.startsWith("0")) return "49" + d.mid(1);
    // A number without a prefix gets country and area: "12345" becomes "4952112345", the same as
    // "0521 12345" does through the national branch.
    return "49521" + d;
}

}  // namespace

// The slots run in the order in which they are declared. They share the number forms set in
// initTestCase; the contacts are local to each slot.
class ContactTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Registers the compiled-in images by hand, which Qt requires when a resource is linked
        // from a static library.
        Q_INIT_RESOURCE(nvimages);
        ContactObject::setNumberForms({international, international, nullptr});
    }

    void soapRoundTrip() {
        ContactObject c(0, "norvia");
        c.id = "17";
        c.name = "Müller & <Söhne>";
        c.firstname = "Jürgen";
        c.middlename = "K.";
        c.position = "Chef";
        c.title = "Dr.";
        c.company = "A;B \"GmbH\"";
        c.birthday = "1970-01-01";
        c.addCommunication("0521 12345", true, "fon", "business", "Zentrale", 2, 4);
        c.addCommunication("mei@example.org", false, "email", "private", "", 0, 0);
        c.communications[1].standard = 0;
        ContactObject::Address a;
        a.street = "Hauptstraße 1";
        a.zip = "33602";
        a.city = "Bielefeld";
        a.country = "DE";
        a.province = "NRW";
        a.kind = "private";
        c.addresses << a;

        ContactObject back(1, "x");
        throughSoap([&](XMLRPC_VALUE v) { c.toSoap(v); }, [&](XMLRPC_VALUE v) { back.fromSoap(v); });
        QCOMPARE(back.id, QString("17"));
        QCOMPARE(back.name, c.name);
        QCOMPARE(back.firstname, c.firstname);
        QCOMPARE(back.middlename, c.middlename);
        QCOMPARE(back.position, c.position);
        QCOMPARE(back.title, c.title);
        QCOMPARE(back.company, c.company);
        QCOMPARE(back.birthday, c.birthday);
        QCOMPARE(back.source, QString("norvia"));
        QCOMPARE(back.notStored, 0);
        QCOMPARE(back.communications.size(), 2);
        QCOMPARE(back.communications[0].number, QString("0521 12345"));
        QCOMPARE(back.communications[0].realnumber, QString("4952112345"));
        QCOMPARE(back.communications[0].description, QString("Zentrale"));
        QCOMPARE(back.communications[0].powerdial, 2);
        QCOMPARE(back.communications[0].rings, 4);
        QCOMPARE(back.communications[0].standard, 1);
        QCOMPARE(back.communications[1].standard, 0);
        QCOMPARE(back.communications[1].type, QString("email"));
        QCOMPARE(back.communications[1].kind, QString("private"));
        QCOMPARE(back.addresses.size(), 1);
        QCOMPARE(back.addresses[0].street, a.street);
        QCOMPARE(back.addresses[0].province, a.province);
        QCOMPARE(back.addresses[0].text(), QString("Hauptstraße 1\n33602 Bielefeld\nDE"));
    }

    // The server's type texts are in the server's language: the client shows its
    // own text of a known type and kind, and the server's of an unknown one.
    void typeTextsInClientLanguage() {
        QTemporaryDir dir;
        QFile file(dir.filePath("nvdesk_de.lng"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const auto be16 = [](int n) { return QByteArray(1, char(n >> 8)) + char(n & 0xff); };
        // The file starts with the number of entries; each entry is a key and a text, both with
        // their length in front. The first is 00 03 "fon" 00 07 "Telefon".
        QByteArray bytes = be16(2);
        // The text is Latin-1, where e4 is the umlaut a, so its length is 12 bytes. The literal is
        // split after the escape because the f that follows is itself a hex digit and would be
        // taken into it.
        for (const auto& [key, text] : {std::pair<QByteArray, QByteArray>{"fon", "Telefon"},
                                        {"business",
                                         "gesch\xe4"
                                         "ftlich"}})
            bytes += be16(int(key.size())) + key + be16(int(text.size())) + text;
        file.write(bytes);
        file.close();
        QnvTranslator german;
        QVERIFY(german.load(file.fileName()));
        // The translator is installed just for the reading and removed before the checks, so the
        // expected texts must have been put into the contact by fromSoap itself.
        QCoreApplication::installTranslator(&german);
        ContactObject back(1, "x");
        throughSoap(
            [&](XMLRPC_VALUE v) {
                XMLRPC_SetIsVector(v, xmlrpc_vector_struct);
                XMLRPC_VALUE comms = XMLRPC_CreateVector("communications", xmlrpc_vector_array);
                // "fon" has an entry in the file written above and "pager" has none, so one
                // communication takes the client's text and the other keeps the server's
                // type_desc.
                for (const char* type : {"fon", "pager"}) {
                    XMLRPC_VALUE c = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
                    XMLRPC_VectorAppendString(c, "number", "0521 1", 0);
                    XMLRPC_VectorAppendString(c, "type", type, 0);
                    XMLRPC_VectorAppendString(c, "type_desc", "Server type", 0);
                    XMLRPC_VectorAppendString(c, "kind", "business", 0);
                    XMLRPC_VectorAppendString(c, "kind_desc", "Server kind", 0);
                    XMLRPC_AddValueToVector(comms, c);
                }
                XMLRPC_AddValueToVector(v, comms);
            },
            [&](XMLRPC_VALUE v) { back.fromSoap(v); });
        QCoreApplication::removeTranslator(&german);
        QCOMPARE(back.communications.size(), 2);
        QCOMPARE(back.communications[0].type_desc, QString("Telefon"));
        QCOMPARE(back.communications[0].kind_desc, QString("geschäftlich"));
        QCOMPARE(back.communications[1].type_desc, QString("Server type"));
    }

    void fromSoapStoredState_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("internal");
        QTest::addColumn<QString>("wantId");
        QTest::addColumn<int>("notStored");
        QTest::newRow("empty id") << "" << 0 << "-1" << 1;
        QTest::newRow("-1") << "-1" << 0 << "-1" << 1;
        QTest::newRow("stored") << "17" << 0 << "17" << 0;
        // Internal contacts are exempt from the rule of the first row: the empty id stays empty
        // and the contact does not count as not stored.
        QTest::newRow("internal") << "" << 1 << "" << 0;
    }
    void fromSoapStoredState() {
        QFETCH(QString, id);
        QFETCH(int, internal);
        // No row expects notStored 2 or the source "ldap", so a field that fromSoap left alone
        // would be noticed. No source is sent, yet "norvia" is expected.
        ContactObject back(2, "ldap");
        throughSoap(
            [&](XMLRPC_VALUE v) {
                XMLRPC_SetIsVector(v, xmlrpc_vector_struct);
                XMLRPC_VectorAppendString(v, "id", id.toUtf8().constData(), 0);
                XMLRPC_VectorAppendInt(v, "internal", internal);
            },
            [&](XMLRPC_VALUE v) { back.fromSoap(v); });
        QTEST(back.id, "wantId");
        QTEST(back.notStored, "notStored");
        QCOMPARE(back.internal, internal);
        QCOMPARE(back.source, QString("norvia"));
        QVERIFY(back.communications.isEmpty());
        // Without an image member the picture is the built-in "0026" at 54 pixels.
        QVERIFY(!back.image.pixmap().isNull());
        QCOMPARE(back.image.pixmap().toImage(), qnvIcon("0026", 54).toImage());
    }

    void arrayRoundTrip() {
        ContactObjectArray in;
        for (const char* n : {"Eins", "Zwei", "Drei"}) {
            ContactObject c(0, "norvia");
            c.name = n;
            in << c;
        }
        // The list already holds a contact. Three entries at the end, not four, show that reading
        // replaces the old content instead of adding to it.
        ContactObjectArray out{ContactObject(0, "vcard")};
        throughSoap([&](XMLRPC_VALUE v) { contactArrayToSoap(v, in); },
                    [&](XMLRPC_VALUE v) { contactArrayFromSoap(v, out); });
        QCOMPARE(out.size(), 3);
        QCOMPARE(out[2].name, QString("Drei"));
        QCOMPARE(out[0].source, QString("norvia"));
    }

    void matchesByInternationalForm() {
        ContactObject c(0, "norvia");
        c.addCommunication("mei@example.org", false, "email", "business", "", 0, 0);
        c.addCommunication("0521 12345", true, "fon", "business", "", 0, 0);
        c.addCommunication("0171 555", true, "mobile", "private", "", 0, 0);
        QCOMPARE(c.indexOfNumber("+49 521 12345"), 1);
        QCOMPARE(c.indexOfNumber("12345"), 1);  // local form of the same number
        // The blank in another place does not matter: "004917 1555" loses its "00" and gives
        // "49171555", and the stored "0171 555" gives the same.
        QCOMPARE(c.indexOfNumber("004917 1555"), 2);
        QCOMPARE(c.indexOfNumber("mei@example.org"), 0);
        // Mail addresses match by their exact text. The international form would not do: without
        // digits any address becomes "49521", and this lookup would hit.
        QCOMPARE(c.indexOfNumber("MEI@example.org"), -1);
        QCOMPARE(c.storedNumber("+4952112345"), QString("0521 12345"));
        QCOMPARE(c.storedNumber("0800"), QString("0800"));
        QVERIFY(!c.commByNumber("0800"));
    }

    void stapleOrderAndRanges() {
        ContactObject c(1, "norvia");
        QVERIFY(!c.hasPowerDial());
        for (int p : {2, 0, 1}) c.addCommunication(QString("05%1").arg(p), true, "fon", "business", "", p, 0);
        QVERIFY(c.hasPowerDial());
        c.sortByPowerDial();
        QCOMPARE(c.communications[0].powerdial, 0);
        QCOMPARE(c.communications[1].powerdial, 1);
        QCOMPARE(c.communications[2].powerdial, 2);
        // ignoreMessage must precede the call that logs, and the test fails if the message does
        // not come. An index outside the list yields an empty communication instead of a crash.
        QTest::ignoreMessage(QtDebugMsg, "getComm 5");
        QVERIFY(c.getComm(5).number.isEmpty());
        // The const reference selects the const overload of getComm, which logs a different text.
        const ContactObject& cc = c;
        QTest::ignoreMessage(QtDebugMsg, "getComm const -1");
        QCOMPARE(cc.getComm(-1).powerdial, 0);
        QVERIFY(cc.getAddress(0).street.isEmpty());
        c.addCommunication("", true, "fon", "business", "", 0, 0);  // dropped
        QCOMPARE(c.communications.size(), 3);
    }

    void textsAndStates() {
        ContactObject c(0, "norvia");
        c.name = "Doe";
        c.middlename = "Q";
        c.position = "Boss";
        c.birthday = "1.1.";
        ContactObject::Address a;
        a.city = "Town";
        c.addresses << a;
        // Without a street the first line of the address is empty, and the blank before Town is
        // the separator after an empty zip. The company line is left out while company is empty.
        QCOMPARE(c.addressLabel(0), QString("Doe\n\n Town\n\n"));
        c.company = "ACME";
        c.firstname = "Jo";
        QCOMPARE(c.addressLabel(0), QString("ACME\nJo Doe\n\n Town\n\n"));
        const ContactObject copy = c;
        QCOMPARE(copy.middlename, QString("Q"));
        QCOMPARE(copy.birthday, QString("1.1."));
        QTest::ignoreMessage(QtDebugMsg, "WARNING: Kopiere mich daselbst!");
        ContactObject& self = c;
        // Assigning a contact to itself logs the warning and leaves the contents as they were.
        c = self;
        QCOMPARE(c.name, QString("Doe"));
        // The id decides, not the constructor's 0 for notStored: the contact counts as stored once
        // its id is set to "3".
        QVERIFY(!c.isStoredOnServer());  // id "-1"
        c.id = "3";
        QVERIFY(c.isStoredOnServer());
        QVERIFY(!c.isOtherSourceContact());
        QVERIFY(ContactObject(0, "ldap").isOtherSourceContact());
        ContactObject::Communication m("1", "", "Telefon", "fon", "Firma", "business", "", 0, 0);
        QCOMPARE(m.displayText(), QString("Telefon Firma"));
        m.description = "Zentrale";
        QCOMPARE(m.displayText(), QString("Telefon Firma Zentrale"));
    }
};

QTEST_MAIN(ContactTest)
#include "contact_test.moc"
