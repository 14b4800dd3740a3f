// vCard and LDIF: the card table, the writer's exact text with tricky values
// read back, and real ldapsearch output of a slapd fixture fed in pieces.
#include "client/contacts/vcard.h"
#include "tools/testkit/ports.h"

#include <QApplication>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Takes text that is already decoded, so the choice of a character set plays no part here; the
// tests of raw bytes call parseBytes instead. The copy is there because QTextStream wants a string
// it may modify.
ContactObjectArray readCards(const QString& text) {
    ContactObjectArray out;
    QString copy = text;
    QTextStream s(&copy);
    ContactObjectVCardParse::parse(s, out);
    return out;
}

// Feeds the reader pieces of chunk characters, so that tokens, line ends and UTF-8 sequences get
// cut at changing places. chunk must be above zero, or the loop would not advance.
QList<QnvLDIFRecord> readLdif(const QByteArray& bytes, int chunk) {
    QList<QnvLDIFRecord> records;
    QnvLDIF ldif;
    QObject::connect(&ldif, &QnvLDIF::record, [&](QnvLDIFRecord& r) { records << r; });
    // ldapsearch writes bytes; the reader takes them as 8-bit characters.
    const QString text = QString::fromLatin1(bytes);
    // Latin-1 gives one character per byte, so a cut inside a two-byte umlaut loses nothing. done
    // then marks the end of the input, which matters for a last record with no blank line after
    // it.
    for (qsizetype i = 0; i < text.size(); i += chunk) ldif.append(text.mid(i, chunk));
    ldif.done();
    return records;
}

}  // namespace

// QtTest runs the private slots in turn and calls a slot ending in _data first, to fill the table
// for the slot of the same name. The tables check single properties of a card, the other slots
// whole streams: repeated keys, the writer's bytes read back, and LDIF cut into pieces.
class VCardTest : public QObject {
    Q_OBJECT
private slots:
    void cardTable_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("want");  // a text of the contact's read fields
        QTest::newRow("N with semicolons") << "N:Doe;John;;;"
                                           << "n=Doe f=John";
        // Without a semicolon or comma the value is split at the blank, and the first word becomes
        // the last name, not the first name.
        QTest::newRow("N with a blank") << "N:John Doe"
                                        << "n=John f=Doe";
        // The comma wins over the semicolon: both parts are trimmed, and ";x" stays in the first
        // name.
        QTest::newRow("N with a comma") << "N: Doe , John;x"
                                        << "n=Doe f=John;x";
        // The card itself holds one backslash. The escaped semicolon belongs to the name, and the
        // next one separates.
        QTest::newRow("escaped semicolon") << "N:Doe\\;Jr;John"
                                           << "n=Doe;Jr f=John";
        QTest::newRow("ORG up to ;") << "ORG:ACME;Sales"
                                     << "o=ACME";
        QTest::newRow("TITLE") << "TITLE:Dr.;x"
                               << "t=Dr.";
        QTest::newRow("work fax") << "TEL;WORK;FAX:0521 1"
                                  << "c=fax/business/0521 1";
        QTest::newRow("private mobile") << "TEL;CELL;HOME:0171"
                                        << "c=mobile/private/0171";
        // The property name may be in lower case. With no type given the number counts as fon,
        // with no place given as business.
        QTest::newRow("pref") << "tel;pref:1"
                              << "c=fon/business/1";
        // =41 is the letter A, and the = at the end adds no character to the address.
        QTest::newRow("qp email") << "EMAIL;ENCODING=QUOTED-PRINTABLE:=41b@c="
                                  << "c=email/business/Ab@c";
        QTest::newRow("url") << "URL;HOME:example.org"
                             << "c=web/private/example.org";
        // The first two of the seven ADR parts, post office box and address supplement, are empty
        // and do not show up in the result. The empty province leaves two bars side by side.
        QTest::newRow("adr") << "ADR;HOME:;;Main Street 1;Springfield;;12345;Freedonia"
                             << "a=private|Main Street 1|Springfield||12345|Freedonia";
        QTest::newRow("note and fn ignored") << "NOTE:x\r\nFN:John Doe"
                                             << "";
        // A backslash with two hex digits stands for a character code: FC is ü. "f=" is there
        // because the name and the first name are printed together as soon as one of them is set.
        QTest::newRow("hex escape") << "N:M\\FCller"
                                    << "n=Müller f=";
    }
    // Puts the line into a card with a further property after it, so each row also shows that the
    // value ends where it should and that an unknown property adds nothing.
    void cardTable() {
        QFETCH(QString, line);
        const ContactObjectArray cards =
            readCards("BEGIN:VCARD\r\nVERSION:2.1\r\n" + line + "\r\nX-A:1\r\nEND:VCARD\r\n");
        QCOMPARE(cards.size(), 1);
        const ContactObject& c = cards[0];
        // Empty fields are left out, so a row states just what its line sets, and a field filled
        // by mistake makes the comparison fail.
        QStringList got;
        if (!c.name.isEmpty() || !c.firstname.isEmpty()) got << "n=" + c.name + " f=" + c.firstname;
        if (!c.company.isEmpty()) got << "o=" + c.company;
        if (!c.title.isEmpty()) got << "t=" + c.title;
        for (const auto& m : c.communications) got << "c=" + m.type + '/' + m.kind + '/' + m.number;
        for (const auto& a : c.addresses)
            got << "a=" + QStringList{a.kind, a.street, a.city, a.province, a.zip, a.country}.join('|');
        QTEST(got.join(' '), "want");
        QCOMPARE(c.source, QString("vcard"));
        QCOMPARE(c.notStored, 0);
    }

    // Files of other programs as bytes: vCard 2.1 quoted-printable in UTF-8
    // or in the CHARSET named, 8-bit text in its CHARSET, soft line breaks,
    // vCard 3.0 and 4.0 types and "tel:" URIs.
    void fileBytes_data() {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("want");  // name, first name, company, then the numbers
        QTest::newRow("qp UTF-8") << QByteArray("N;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:M=C3=BCller;J=C3=B6rg")
                                  << "Müller|Jörg|";
        QTest::newRow("qp without charset")
            << QByteArray("N;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=B6rg") << "Müller|Jörg|";
        // In Windows-1252 the bytes 84, 93 and 80 are the two quotation marks and the euro sign.
        // The ORG line names no character set, and its lone FC is not valid UTF-8, yet it must
        // still become ü.
        QTest::newRow("qp Windows-1252")
            << QByteArray(
                   "N;CHARSET=Windows-1252;ENCODING=QUOTED-PRINTABLE:=84Nord=93;=80uro\r\nORG;QUOTED-PRINTABLE:"
                   "M=FCller")
            << "„Nord“|€uro|Müller";
        QTest::newRow("8-bit Windows-1252")
            << QByteArray("N;CHARSET=Windows-1252:\x84Nord\x93;\x80uro") << "„Nord“|€uro|";
        // The euro sign is A4 in ISO-8859-15 but 80 in Windows-1252, so this row fails if the
        // CHARSET named is ignored.
        QTest::newRow("8-bit ISO-8859-15") << QByteArray("N;CHARSET=ISO-8859-15:\xa4uro;J\xfcrgen") << "€uro|Jürgen|";
        // Byte 80 read as the euro sign shows that the fallback is Windows-1252; in Latin-1 it
        // would be a control character.
        QTest::newRow("8-bit without charset") << QByteArray("N:M\xfcller;\x80") << "Müller|€|";
        // Each = at a line end joins the next line on without a break, and the blank before the
        // second one is kept: "Groß" + "handel " + "Müller".
        QTest::newRow("soft line breaks")
            << QByteArray("ORG;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Gro=C3=9F=\r\nhandel =\r\nM=C3=BCller")
            << "||Großhandel Müller";
        // The comma within the quotes separates two types, and both "tel:" and ";ext=5" are
        // dropped from the number. The mobile number comes first because "TEL;TYPE" sorts before
        // "TEL;VALUE".
        QTest::newRow("vCard 4.0 tel URI")
            << QByteArray(
                   "TEL;VALUE=uri;TYPE=\"work,voice\":tel:+49-521-1234;ext=5\r\nTEL;TYPE=cell,home:tel:+49-171-1")
            << "|||mobile/private/+49-171-1 fon/business/+49-521-1234";  // keys in ascending order
        QTest::newRow("vCard 3.0 types") << QByteArray("TEL;TYPE=WORK,FAX:0521 9") << "|||fax/business/0521 9";
    }
    void fileBytes() {
        QFETCH(QByteArray, lines);
        QFETCH(QString, want);
        ContactObjectArray cards;
        // The version is 2.1 for each row, so the types of vCard 3.0 and 4.0 must be understood
        // whatever version the card gives.
        ContactObjectVCardParse::parseBytes("BEGIN:VCARD\r\nVERSION:2.1\r\n" + lines + "\r\nEND:VCARD\r\n", cards);
        QCOMPARE(cards.size(), 1);
        const ContactObject& c = cards[0];
        QStringList numbers;
        for (const auto& m : c.communications) numbers << m.type + '/' + m.kind + '/' + m.number;
        QString got = c.name + '|' + c.firstname + '|' + c.company;
        // The fourth part is added only when there are numbers, so a row without any ends after
        // the company: "Müller|Jörg|".
        if (!numbers.isEmpty()) got += '|' + numbers.join(' ');
        QCOMPARE(got, want);
    }

    void repeatedKeysAndCards() {
        QnvVCard card;
        QList<QnvLDIFRecord> records;
        connect(&card, &QnvVCard::record, [&](QnvLDIFRecord& r) { records << r; });
        // The line before the first BEGIN belongs to no card and must not turn up in a record. The
        // three equal keys would overwrite each other in a map: the first keeps its name, the
        // second gets ENTRY=0 and the third ENTRY=1, which is why "3" is found under ENTRY=1.
        card.append(
            QString("junk:1\nBEGIN:VCARD\nTEL;WORK:1\nTEL;WORK:2\nTEL;WORK:3\nEND:VCARD\n"
                    "BEGIN:VCARD\nN:Two\nEND:VCARD\n"));
        card.done();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].keys(), (QStringList{"TEL;WORK", "TEL;WORK;ENTRY=0", "TEL;WORK;ENTRY=1"}));
        QCOMPARE(records[0]["TEL;WORK;ENTRY=1"], QString("3"));
        QCOMPARE(records[1]["N"], QString("Two"));
        QCOMPARE(readCards("TEL:1\nN:Doe\n").size(), 0);  // no card at all
    }

    // Compares the writer's output byte by byte and then reads the same bytes back. The values are
    // chosen to need treatment: a semicolon inside a name, umlauts, and a line break and an equals
    // sign in the note.
    void writerGolden() {
        ContactObject c(0, "norvia");
        c.name = "Müller;Lüdenscheid";
        c.firstname = "Jürgen";
        c.company = "ACME";
        c.addCommunication("+49 521 1", true, "fon", "business", "", 0, 0);
        c.addCommunication("a@b", false, "email", "private", "", 0, 0);
        c.addCommunication("Zeile 1\nZeile=2", false, "info", "", "", 0, 0);
        ContactObject::Address a;
        a.street = "Weg 1";
        a.city = "Bielefeld";
        a.zip = "33602";
        a.country = "DE";
        a.kind = "private";
        c.addresses << a;
        ContactObject doe(0, "norvia");
        doe.name = "Doe";
        const QByteArray bytes = vCardBytes({c, doe});
        // CHARSET appears just on lines with non-ASCII text. In the note the line break becomes
        // =0A and the equals sign =3D. The contact with a last name only still gets an ORG line,
        // and its FN begins with the blank that would follow a first name. The literals are split
        // before "denscheid" because its d and e would be taken as further digits of the hex
        // escape.
        const QByteArray golden =
            "BEGIN:VCARD\r\nVERSION:2.1\r\n"
            "N;CHARSET=UTF-8:M\xc3\xbcller\\;L\xc3\xbc"
            "denscheid;J\xc3\xbcrgen\r\n"
            "FN;CHARSET=UTF-8:J\xc3\xbcrgen M\xc3\xbcller\\;L\xc3\xbc"
            "denscheid\r\n"
            "ORG:ACME\r\n"
            "TEL;WORK:+49 521 1\r\n"
            "EMAIL;HOME:a@b\r\n"
            "NOTE;;ENCODING=QUOTED-PRINTABLE:Zeile 1=0AZeile=3D2\r\n"
            "ADR;HOME:;;Weg 1;Bielefeld;;33602;DE;\r\n"
            "END:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;\r\nFN: Doe\r\nORG:\r\nEND:VCARD\r\n";
        QCOMPARE(bytes, golden);

        ContactObjectArray back;
        ContactObjectVCardParse::parseBytes(bytes, back);
        QCOMPARE(back.size(), 2);
        // The name must come back with its plain semicolon, so the reader has to undo the writer's
        // backslash.
        QCOMPARE(back[0].name, c.name);
        QCOMPARE(back[0].firstname, c.firstname);
        QCOMPARE(back[0].communications.size(), 2);  // NOTE is not read; keys in ascending order
        QCOMPARE(back[0].communications[0].number, QString("a@b"));
        QCOMPARE(back[0].communications[0].kind, QString("private"));
        QCOMPARE(back[0].communications[1].number, QString("+49 521 1"));
        QCOMPARE(back[0].addresses.value(0).city, QString("Bielefeld"));
        QCOMPARE(back[1].name, QString("Doe"));

        // A file that is not UTF-8 is read as Latin-1.
        ContactObjectArray latin;
        // The byte FC followed by an ASCII letter cannot be UTF-8, which forces the fallback.
        ContactObjectVCardParse::parseBytes("BEGIN:VCARD\nN:M\xfcller;J\xfcrgen\nEND:VCARD\n", latin);
        QCOMPARE(latin.value(0).name, QString("Müller"));
    }

    void ldifTokens() {
        // Of the two blanks before "value" the first only marks the folded line and the second
        // belongs to the text, giving "a folded value". The second record uses CRLF and has no
        // blank line after it.
        const QByteArray text =
            "# first comment\n# second\nversion: 1\n\n# entry\n"
            "dn:: aWQ9MSxkYz1jb250YWN0\ncn: a folded\n  value\nsn:: SsO8cmdlbg==\nmail:\n\n"
            "dn: id=2,dc=contact\r\ncn: Two\r\n";
        // Pieces of 1 cut between all characters, 7 cuts within tokens, and 1000 passes the whole
        // text at once; the records must not differ.
        for (int chunk : {1, 7, 1000}) {
            const QList<QnvLDIFRecord> records = readLdif(text, chunk);
            QCOMPARE(records.size(), 2);
            QCOMPARE(records[0]["DN"], QString("id=1,dc=contact"));
            QCOMPARE(records[0]["CN"], QString("a folded value"));
            QCOMPARE(records[0]["SN"], QString("Jürgen"));
            // An attribute without a value is still present under its key; keys are stored in
            // capitals.
            QVERIFY(records[0].contains("MAIL"));
            QCOMPARE(records[1]["CN"], QString("Two"));
        }
        QVERIFY(readLdif("dn: x\ncn: y\n", 4).isEmpty());  // no version line
    }

    // Real ldapsearch output of slapd: Base64 values for non-ASCII text and a
    // value longer than a line, folded at 76 columns.
    void ldapsearchOutput() {
        for (const char* tool : {"/usr/sbin/slapd", "/usr/sbin/slapadd", "/usr/bin/ldapsearch"})
            if (!QFile::exists(tool)) QSKIP("the LDAP tools are not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString db = dir.filePath("db");
        QVERIFY(QDir().mkpath(db));
        const QString conf = dir.filePath("slapd.conf");
        QFile cf(conf);
        QVERIFY(cf.open(QIODevice::WriteOnly));
        cf.write(("include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
                  "include /etc/ldap/schema/inetorgperson.schema\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                  "pidfile " +
                  dir.filePath("slapd.pid") +
                  "\ndatabase mdb\nsuffix \"dc=contact\"\n"
                  "rootdn \"cn=admin,dc=contact\"\ndirectory " +
                  db + "\naccess to * by * read\n")
                     .toUtf8());
        cf.close();
        // 40 times five characters less the last blank makes 199, far beyond the 76 columns at
        // which ldapsearch folds a line.
        const QString longText = QString("Lang ").repeated(40).trimmed();
        QFile lf(dir.filePath("data.ldif"));
        QVERIFY(lf.open(QIODevice::WriteOnly));
        lf.write("dn: dc=contact\nobjectClass: dcObject\nobjectClass: organization\no: contact\ndc: contact\n\n");
        lf.write("dn: uid=1,dc=contact\nobjectClass: inetOrgPerson\nuid: 1\ncn:: " +
                 QByteArray("Jürgen Müller").toBase64() + "\nsn:: " + QByteArray("Müller").toBase64() +
                 "\ndescription: " + longText.toUtf8() + "\ntelephoneNumber: 0521 12345\n\n");
        lf.write("dn: uid=2,dc=contact\nobjectClass: inetOrgPerson\nuid: 2\ncn: Mei Wong\nsn: Wong\n\n");
        lf.close();
        QProcess add;
        add.start("/usr/sbin/slapadd", {"-q", "-f", conf, "-l", lf.fileName()});
        QVERIFY(add.waitForFinished(30000));
        QCOMPARE(add.exitCode(), 0);

        // A port no other program listens on: were it taken, the connect
        // below would reach that program instead of slapd.
        int port = -1;
        for (int tries = 0; tries < 100 && port < 0; ++tries)
            if (const int p = nvtest::free_port_base() + 391; nvtest::port_free(p)) port = p;
        QVERIFY(port > 0);
        QProcess slapd;
        slapd.start("/usr/sbin/slapd", {"-d", "0", "-f", conf, "-h", QString("ldap://127.0.0.1:%1/").arg(port)});
        QVERIFY(slapd.waitForStarted(10000));
        // Set up after the process and the folder, the guard runs before both are destroyed, also
        // when a failed check leaves the test early.
        auto stop = qScopeGuard([&] {
            slapd.terminate();
            if (!slapd.waitForFinished(10000)) slapd.kill();
            slapd.waitForFinished(5000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // slapd may not listen yet when its process has started, so each try opens a new
                // socket until one connects.
                QTcpSocket s;
                s.connectToHost("127.0.0.1", port);
                return s.waitForConnected(200);
            }(),
            20000);
        QProcess search;
        // A single -L is needed: it gives LDIF with the version line, without which the reader
        // delivers no records, while -LLL would leave that line out. The filter keeps the base
        // entry out, so two records remain.
        search.start("/usr/bin/ldapsearch",
                     {"-x", "-L", "-H", QString("ldap://127.0.0.1:%1/").arg(port), "-b", "dc=contact",
                      "(objectClass=inetOrgPerson)", "cn", "sn", "description", "telephoneNumber"});
        QVERIFY(search.waitForFinished(20000));
        QCOMPARE(search.exitCode(), 0);
        const QByteArray output = search.readAllStandardOutput();
        // These two checks make sure that the output really holds the hard cases; otherwise the
        // loop below could pass without having met them.
        QVERIFY2(output.contains("cn:: "), output.constData());  // Base64 from the tool itself
        QVERIFY2(output.contains("\n "), output.constData());    // a folded line

        for (int chunk : {1, 7, int(output.size())}) {
            const QList<QnvLDIFRecord> records = readLdif(output, chunk);
            QCOMPARE(records.size(), 2);
            QCOMPARE(records[0]["DN"], QString("uid=1,dc=contact"));
            QCOMPARE(records[0]["CN"], QString("Jürgen Müller"));
            QCOMPARE(records[0]["SN"], QString("Müller"));
            QCOMPARE(records[0]["DESCRIPTION"], longText);
            QCOMPARE(records[0]["TELEPHONENUMBER"], QString("0521 12345"));
            QCOMPARE(records[1]["CN"], QString("Mei Wong"));
        }
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the class.
QTEST_MAIN(VCardTest)
#include "vcard_test.moc"
