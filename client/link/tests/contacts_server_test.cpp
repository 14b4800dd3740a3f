// The client's contacts against a real nvsock with its contact application:
// contacts stored through contactImportContacts (the client's SOAP writer)
// and found again by the server source's lookups (its SOAP reader), and a
// caller named in the placeholder window's leg line from a CTI record of the
// simulated PBX, with its context menu of the caller's addresses and its drag;
// the PBX's extensions with their names and an uploaded picture.
#include "client/baselib/settings.h"
#include "client/baselib/soap_client.h"
#include "client/baselib/translator.h"
#include "client/contacts/contact_drag.h"
#include "client/contacts/whois_norvia.h"
#include "client/link/ext_infos.h"
#include "client/link/client_link.h"
#include "client/link/call_legs.h"
#include "client/link/global_objects.h"
#include "support/link_rig.h"

#include <QBuffer>
#include <QClipboard>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The upper limit of a single wait; a wait ends as soon as its condition holds, so a generous
// value costs time only when a test fails.
constexpr int kWaitMs = 30000;

// The debug lines of the current test, for the lookups the source chose.
QStringList debugLines;
QtMessageHandler previousHandler = nullptr;
// Keeps the debug lines of the server source and hands every message on to the handler installed
// before, so the test's normal output stays complete.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtDebugMsg && text.startsWith("WhoIsNorvia:")) debugLines << text;
    previousHandler(type, context, text);
}

}  // namespace

// All tests share one server, one logged-in link and the three contacts that initTestCase()
// stores; ids_ carries the ids the server gave them over to the later tests. Qt Test runs the
// slots in their declared order.
class ContactsServerTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;
    QMap<QString, QString> ids_;  // name -> id of the stored contacts

    // The contacts one server source query finds (names sorted).
    QStringList lookup(const WhoIsSearchCondList& conditions, bool* answered = nullptr) {
        WhoIsNorvia source(link_->contactServer());
        QStringList names;
        bool done = false;
        // Connected before query(), since a query without a usable condition emits its result from
        // within the call. The lambda writes to locals by reference, which is sound because the
        // source, and the connection with it, ends with this function.
        connect(&source, &WhoIs::result, this, [&](ContactObjectArray& found) {
            for (const ContactObject& c : found) {
                names << c.name;
                // A wrong state is added as an extra name, so the caller's comparison of names
                // fails and shows which contact was at fault.
                if (c.source != "norvia" || c.notStored != 0) names << "bad state of " + c.name;
            }
            done = true;
        });
        source.query(conditions);
        // The macro leaves its function with a plain return, which a function returning a list
        // does not allow, hence the lambda. After a timeout the failure is recorded, but lookup()
        // goes on and returns no names.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs); }();
        if (answered) *answered = done;
        // Sorted so that the expected lists do not depend on the order of the server's answer.
        names.sort();
        return names;
    }

private slots:
    void initTestCase() {
        // Registers the compiled-in images by hand, which Qt needs when resources come from a
        // static library.
        Q_INIT_RESOURCE(nvimages);
        previousHandler = qInstallMessageHandler(collect);
        rig_ = std::make_unique<client_test::LinkRig>("clientcontacts");
        rig_->ini_extra = "[app]\ncontact=1\n";
        const QString error = rig_->startAll();
        QVERIFY2(error.isEmpty(), qPrintable(error));

        settings_ = std::make_unique<QnvSettingsManager>(false);
        client_test::writeLinkSettings(*settings_, *rig_, "admin", client_test::kAdminPassword);
        settings_->writeString("preferences", "client", "11");
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_);
        // The spy exists before start(), so no early signal is lost; the wait accepts more than
        // one, should the session report ready again.
        QSignalSpy ready(&link_->session(), &nvsock_session::sessionReady);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() >= 1, kWaitMs);

        // The contacts, written by the client's SOAP form.
        ContactObjectArray contacts;
        const auto add = [&](const QString& name, const QString& first, const QString& city, const QString& number) {
            ContactObject c(1, QString());
            c.name = name;
            c.firstname = first;
            // These characters have a meaning in XML. The name has to survive the SOAP writer, the
            // server and the SOAP reader unchanged, which storedContactReadBack() checks.
            c.company = "A&B; \"C\" <D>";
            c.addCommunication(number, true, "fon", "business", "", 1, 3);
            ContactObject::Address a;
            a.city = city;
            a.street = "Weg 1";
            a.kind = "business";
            c.addresses << a;
            contacts << c;
        };
        // The three are chosen to tell lookups apart: Miller is a prefix of Millerson, Miller and
        // Müller share a city, and the umlauts test the encoding on the way there and back.
        add("Miller", "Ann", "Berlin", "0301234567");
        add("Millerson", "Bo", "Hamburg", "0401111");
        add("Müller", "Jürgen", "Berlin", "0891234");
        QnvSoapClient* client = new QnvSoapClient(link_->services().soapUrl(), "contactImportContacts", nullptr);
        soapPutString(client->addParam("sid"), link_->services().sessionId());
        contactArrayToSoap(client->addParam("contacts"), contacts);
        soapPutBool(client->addParam("checkdup"), false);
        // The ids are taken from the contacts in the reply, so the import has to send them back.
        soapPutBool(client->addParam("echo"), true);
        soapPutBool(client->addParam("create_public"), true);
        bool read = false;
        using Signal = void (QnvSoapClient::*)(QnvSoapClient*);
        // QnvSoapClient has result both as a signal and as the accessor used below; the cast
        // selects the signal.
        connect(client, static_cast<Signal>(&QnvSoapClient::result), this, [&](QnvSoapClient* c) {
            ContactObjectArray stored;
            XMLRPC_VALUE array = soapMember(c->result(), "contacts");
            // The array is looked for directly in the result first, then inside a "response"
            // member, so either form of the reply is read.
            if (!array) array = soapMember(soapMember(c->result(), "response"), "contacts");
            contactArrayFromSoap(array, stored);
            for (const ContactObject& s : stored) ids_[s.name] = s.id;
            read = true;
        });
        // QFAIL leaves only the lambda: the failure is recorded here, while the wait below still
        // runs until its limit.
        connect(client, &QnvSoapClient::fault, this,
                [&](QnvSoapClient* c) { QFAIL(qPrintable("import failed: " + c->errorText())); });
        client->send();
        QTRY_VERIFY_WITH_TIMEOUT(read, kWaitMs);
        // The ids are keyed by name, so three entries show that each contact came back under its
        // own name.
        QCOMPARE(ids_.size(), 3);
    }
    // The link goes first because it was given a pointer to the settings, and the server last,
    // after its client. The message handler is restored at the end, so messages from the shutdown
    // still pass through collect().
    void cleanupTestCase() {
        link_.reset();
        settings_.reset();
        rig_.reset();
        qInstallMessageHandler(previousHandler);
    }
    // Runs before each test and each data row, so the first collected line belongs to the lookup
    // of that row.
    void init() { debugLines.clear(); }

    void serverSourceTable_data() {
        QTest::addColumn<QStringList>("conditions");  // key, value, ...
        QTest::addColumn<QString>("debug");
        QTest::addColumn<QStringList>("names");
        // "Mil" fits Miller and Millerson, Berlin fits Miller and Müller; only Miller meets both,
        // so the row fails if either condition is ignored.
        QTest::newRow("complex") << QStringList{"contact.name", "Mil", "address.city", "Berlin"}
                                 << "WhoIsNorvia: lookup complex" << QStringList{"Miller"};
        QTest::newRow("name, not exact") << QStringList{"name", "Miller"} << "WhoIsNorvia: lookup by name Miller"
                                         << QStringList{"Miller", "Millerson"};
        // The trailing blank makes the difference to the row above: it keeps Millerson out, and it
        // has to appear unchanged in the debug line.
        QTest::newRow("name, exact after a blank")
            << QStringList{"name", "Miller "} << "WhoIsNorvia: lookup by name Miller " << QStringList{"Miller"};
        QTest::newRow("number") << QStringList{"number", "0301234567"} << "WhoIsNorvia: lookup by number 0301234567"
                                << QStringList{"Miller"};
        QTest::newRow("number with !") << QStringList{"number", "!0891234"} << "WhoIsNorvia: lookup by number !0891234"
                                       << QStringList{"Müller"};
        QTest::newRow("source ignored") << QStringList{"source", "ldap", "name", "Müller"}
                                        << "WhoIsNorvia: lookup by name Müller" << QStringList{"Müller"};
    }
    void serverSourceTable() {
        QFETCH(QStringList, conditions);
        WhoIsSearchCondList c;
        // Takes the flat list in pairs: with four entries, i is 0 and then 2. The bound on i + 1
        // drops a key without a value.
        for (int i = 0; i + 1 < conditions.size(); i += 2) c[conditions[i]] = conditions[i + 1];
        // The lookup has to come first, since it produces the debug line that the next check
        // reads.
        QTEST(lookup(c), "names");
        QTEST(debugLines.value(0), "debug");
    }

    void byIdAndEdgeCases() {
        const QStringList found = lookup({{"source", "norvia"}, {"id", ids_.value("Müller")}});
        QCOMPARE(found, QStringList{"Müller"});
        QCOMPARE(debugLines, QStringList{"WhoIsNorvia: lookup by id " + ids_.value("Müller")});

        // A three-part key is dropped; the call still goes out and is answered.
        debugLines.clear();
        bool answered = false;
        // The names found are ignored on purpose; what counts is that a reply came.
        lookup({{"a.b.c", "x"}}, &answered);
        QVERIFY(answered);
        QCOMPARE(debugLines, QStringList{"WhoIsNorvia: lookup complex"});

        // No usable condition: an empty answer at once, no request.
        debugLines.clear();
        WhoIsNorvia source(link_->contactServer());
        QSignalSpy result(&source, &WhoIs::result);
        source.query({{"source", "norvia"}});
        // Checked without a wait: the empty result has to be emitted before query() returns.
        QCOMPARE(result.count(), 1);
        QVERIFY(debugLines.isEmpty());
        // A request would show up as a client object owned by the source, so finding none proves
        // that nothing was sent.
        QVERIFY(source.findChildren<QnvSoapClient*>().isEmpty());
    }

    // The stored contact read back in full through the server.
    void storedContactReadBack() {
        WhoIsNorvia source(link_->contactServer());
        ContactObject got;
        bool done = false;
        connect(&source, &WhoIs::result, this, [&](ContactObjectArray& found) {
            // For an empty answer value(0) gives a default contact, so the comparisons below fail
            // instead of reading past the end.
            got = found.value(0);
            done = true;
        });
        source.query({{"number", "0891234"}});
        QTRY_VERIFY_WITH_TIMEOUT(done, kWaitMs);
        QCOMPARE(got.firstname, QString("Jürgen"));
        QCOMPARE(got.id, ids_.value("Müller"));
        // The size is checked before the entries are read by index, since a failed QCOMPARE leaves
        // the test.
        QCOMPARE(got.communications.size(), 1);
        QCOMPARE(got.communications[0].number, QString("0891234"));
        QCOMPARE(got.company, QString("A&B; \"C\" <D>"));
        QCOMPARE(got.communications[0].kind, QString("business"));
        QCOMPARE(got.communications[0].type, QString("fon"));
        QCOMPARE(got.addresses.value(0).city, QString("Berlin"));
    }

    // A CTI record of an incoming call: the leg line carries the caller's name.
    void callerNamedInLegLine() {
        LegList legs(nullptr);
        legs.attach(*link_);
        ConnectionManager& m = link_->manager();
        // The record is sent only after the connection manager reports CTI as enabled, so that the
        // call does not arrive before the client can receive it.
        QTRY_VERIFY_WITH_TIMEOUT(m.ctiEnabled(), kWaitMs);
        // The first field is "1" followed by the caller's number 0301234567, which belongs to the
        // stored contact Ann Miller.
        QVERIFY(rig_->record("10301234567", "00117", "123"));
        QTRY_COMPARE_WITH_TIMEOUT((&legs)->count(), 1, kWaitMs);
        // A second wait is needed because the leg appears first and its name follows when the
        // contact lookup has been answered.
        QTRY_VERIFY2_WITH_TIMEOUT((&legs)->item(0)->text().contains("peer 0301234567 \"Ann Miller\""),
                                  qPrintable((&legs)->item(0)->text()), kWaitMs);

        // The leg's context menu lists the caller's addresses; the chosen one's label goes to the clipboard.
        std::unique_ptr<QMenu> menu((&legs)->rowMenu(0));
        auto* addresses = menu->findChild<QMenu*>("addresses");
        QVERIFY(addresses);
        QVERIFY(addresses->menuAction()->isEnabled());
        const QList<QAction*> entries = addresses->actions();
        QCOMPARE(entries.size(), 2);  // the heading and the one address
        QCOMPARE(entries[1]->text(), QString("Weg 1\n Berlin\n"));
        entries[1]->trigger();
        // The clipboard gets the company, the full name and then the entry's text. That text
        // already ends with a line break and another follows, hence the two at the end.
        QCOMPARE(QApplication::clipboard()->text(), QString("A&B; \"C\" <D>\nAnn Miller\nWeg 1\n Berlin\n\n"));

        // Dragging the leg carries the caller's contact with the called number chosen.
        std::unique_ptr<QMimeData> drag((&legs)->model()->mimeData({(&legs)->model()->index(0, 0)}));
        QVERIFY(drag);
        ContactObject dragged;
        // Starts at -1, which is no valid position, so the 0 expected below must come from
        // decode().
        int index = -1;
        ContactDrag::decode(drag.get(), dragged, index);
        QCOMPARE(dragged.name, QString("Miller"));
        QCOMPARE(dragged.id, ids_.value("Miller"));
        QCOMPARE(index, 0);
        // The same "00117" ties this record to the call above and ends it, so that no leg is left
        // for later tests.
        QVERIFY(rig_->record("21052", "00117"));
    }

    // The PBX's extensions: names from the configuration, found with and
    // without "#", the default picture, and a picture uploaded by the client's SOAP form.
    void extensionInfos() {
        QnvObjectCache cache;
        ClientServices services = link_->services();
        // The copied services get an empty cache of their own, so the first lookup has to ask the
        // server and the link's cache stays untouched.
        services.cache = &cache;
        QSignalSpy updates(&cache, &QnvObjectCache::update);
        const ExtInfo pending = InformationItemExtensionInfos::extension(services, "11");
        QCOMPARE(pending.number, QString("11"));  // the default until the reply
        QCOMPARE(pending.name, QString());
        QTRY_COMPARE_WITH_TIMEOUT(cache.find(InformationItemExtensionInfos::kKey)->state(), 1, kWaitMs);
        const QList<ExtInfo> all = InformationItemExtensionInfos::list(services);
        QVERIFY(!all.isEmpty());
        const ExtInfo first = all.first();
        QVERIFY(!first.number.isEmpty());
        const ExtInfo hashed = InformationItemExtensionInfos::extension(services, '#' + first.number);
        const ExtInfo plain = InformationItemExtensionInfos::extension(services, first.number);
        QCOMPARE(hashed.name, first.name);
        QCOMPARE(plain.ext, first.ext);
        QCOMPARE(plain.picture.pixmap().toImage(), qnvIcon("0026", 54).toImage());
        // An extension the PBX does not know gives an empty name rather than an error.
        QCOMPARE(InformationItemExtensionInfos::extension(services, "999").name, QString());
        QVERIFY(updates.wait(kWaitMs) || updates.count() > 0);

        // Upload a picture for the first extension.
        QImage red(20, 20, QImage::Format_ARGB32);
        red.fill(Qt::red);
        ExtInfo upload = first;
        upload.picture.setPixmap(QPixmap::fromImage(red));
        auto* client = new QnvSoapClient(link_->services().soapUrl(), "pbxSetExtImages", nullptr);
        soapPutString(client->addParam("sid"), link_->services().sessionId());
        XMLRPC_VALUE exts = client->addParam("exts");
        // The parameter has to be turned into an array before a struct can be appended to it.
        XMLRPC_SetIsVector(exts, xmlrpc_vector_array);
        upload.toSoap(soapAddStruct(exts));
        bool stored = false;
        using Signal = void (QnvSoapClient::*)(QnvSoapClient*);
        connect(client, static_cast<Signal>(&QnvSoapClient::result), this, [&](QnvSoapClient*) { stored = true; });
        connect(client, &QnvSoapClient::fault, this,
                [&](QnvSoapClient* c) { QFAIL(qPrintable("upload failed: " + c->errorText())); });
        client->send();
        QTRY_VERIFY_WITH_TIMEOUT(stored, kWaitMs);

        // Without this the cached list would still answer with the old picture. The next call only
        // starts the new request; its return value is dropped, and the picture is read after the
        // state is 1 again.
        cache.clearCacheForKey(InformationItemExtensionInfos::kKey);
        InformationItemExtensionInfos::extension(services, first.number);
        QTRY_COMPARE_WITH_TIMEOUT(cache.find(InformationItemExtensionInfos::kKey)->state(), 1, kWaitMs);
        const QImage got = InformationItemExtensionInfos::extension(services, first.number).picture.pixmap().toImage();
        // The uploaded size comes back, not the 54 of the default icon, so the picture was not
        // scaled on the way.
        QCOMPARE(got.size(), QSize(20, 20));
        QCOMPARE(got.pixelColor(5, 5), QColor(Qt::red));
        // Another extension, if the PBX has one, still shows the default icon: the upload changed
        // only the one it named.
        if (all.size() > 1)
            QCOMPARE(InformationItemExtensionInfos::extension(services, all[1].number).picture.pixmap().toImage(),
                     qnvIcon("0026", 54).toImage());
        // The contact form of an internal number takes the extension's name.
        QCOMPARE(services.extensionName('#' + first.number, true), first.displayName(true));
        // A "#" without a number behind it names no extension and gives an empty text.
        QCOMPARE(services.extensionName("#"), QString());
    }

    void extensionDisplayName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("withNumber");
        QTest::addColumn<QString>("shown");
        QTest::newRow("name and number") << "Anna" << true << "Anna (21)";
        QTest::newRow("without number") << "Anna" << false << "Anna";
        QTest::newRow("name is the number") << "21" << true << "21";
        QTest::newRow("no name") << "" << true << "21";
    }
    // The number is always 21. It follows the name in brackets when asked for, but a name equal to
    // the number is not doubled to "21 (21)", and an empty name gives way to the number.
    void extensionDisplayName() {
        QFETCH(QString, name);
        QFETCH(bool, withNumber);
        ExtInfo e;
        e.number = "21";
        e.name = name;
        QTEST(e.displayName(withNumber), "shown");
    }
};

// The test needs a full QApplication, which this macro creates, because it uses widgets, pixmaps
// and the clipboard.
QTEST_MAIN(ContactsServerTest)
#include "contacts_server_test.moc"
