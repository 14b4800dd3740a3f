// The server link's text forms by tables: parameter records, Latin-9 and
// numeric references, the command composer, location lists, phone-number
// forms, locked numbers, and the connection filter and list.
#include "client/baselib/settings.h"
#include "client/link/client_services.h"
#include "client/link/compose.h"
#include "client/link/connection.h"
#include "client/link/global_objects.h"
#include "client/link/paramstr.h"
#include "client/link/secret_store.h"
#include "client/baselib/url_opener.h"

#include <QtTest>

// Checks the link's text and list helpers against fixed inputs and expected results, with no
// server involved. Qt Test pairs a slot with its "_data" slot: a newRow there becomes one run, and
// QFETCH picks the row's values by column name, so names and types must agree in both slots. Slots
// without such a partner build their own objects and check them step by step. GlobalObjects and
// UrlOpener keep some of their state in statics, which outlast the slot that sets them, so
// serverSettings switches the local server mode off again after each use.
class LinkTablesTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("pairs");  // key=value, in order
        // The blank and line end after the last pair add nothing, while c="" still counts as a
        // pair with an empty value.
        QTest::newRow("server form") << "ok a=\"1\" b=\"x y\" c=\"\" \n"
                                     << "ok" << QStringList{"a=1", "b=x y", "c="};
        QTest::newRow("blanks") << "   \n"
                                << "" << QStringList{};
        QTest::newRow("empty") << ""
                               << "" << QStringList{};
        QTest::newRow("word only") << "list_delete\n"
                                   << "list_delete" << QStringList{};
        // A value without its closing quote is dropped, and the pairs read before it stay.
        QTest::newRow("unclosed second") << "x a=\"1\" b=\"2"
                                         << "x" << QStringList{"a=1"};
        QTest::newRow("no quote") << "x a=\"1\" b=2"
                                  << "x" << QStringList{"a=1"};
        // Blanks inside a key are removed, so "my key" is stored as "mykey".
        QTest::newRow("blank in key") << "x my key=\"v\""
                                      << "x" << QStringList{"mykey=v"};
        // Backslash escapes for the quote, the backslash, n and r are undone. The one before t is
        // not known to the parser, so the backslash and the t both stay in the value.
        QTest::newRow("escapes") << "x v=\"q\\\" b\\\\ n\\n r\\r t\\t\""
                                 << "x" << QStringList{"v=q\" b\\ n\n r\r t\\t"};
        QTest::newRow("bar key") << "x k|3|abc|"
                                 << "x" << QStringList{};
    }
    void parse() {
        QFETCH(QString, line);
        QFETCH(QString, command);
        QFETCH(QStringList, pairs);
        ParamstrParser p;
        p.parse(line);
        QCOMPARE(p.command(), command);
        QStringList got;
        // Flattening to "key=value" lets one list comparison check the order, the number and the
        // content of the pairs.
        for (const auto& [k, v] : p.pairs()) got << k + '=' + v;
        QCOMPARE(got, pairs);
    }

    void recordsAndWriting() {
        ParamstrParser p;
        p.parse("ok a=\"1\" a=\"2\"");
        // A repeated key does not fail the parse: of "1" and "2" the lookup gives "2".
        QCOMPARE(p.value("a"), QString("2"));  // the last one inserted
        // A missing key reads as an empty string. QCOMPARE treats null and empty strings as equal,
        // so this does not tell the two apart.
        QCOMPARE(p.value("absent"), QString());
        ParamstrParser chat("chat");
        chat.set("message", "say \"hi\"");
        QCOMPARE(chat.toString(), QString("chat message=\"say \\\"hi\\\"\""));
        ParamstrParser all("x");
        // Holds the four characters that need escaping: a backslash, a quote, a line feed and a
        // carriage return. Writing the record and parsing it again must give the same value.
        const QString nasty = "a\\b\"c\nd\re";
        all.set("v", nasty);
        ParamstrParser back;
        back.parse(all.toString());
        QCOMPARE(back.value("v"), nasty);
        // The server undoes only \\ and \": line ends stay as they are.
        QCOMPARE(all.toServerString(), QString("x v=\"a\\\\b\\\"c\nd\re\""));
    }

    void latin9() {
        const QString text = QString::fromUtf8("\xE2\x82\xAC \xC5\xA0 \xC3\xA4 \xC2\xA4 \xE2\x98\x83");  // € Š ä ¤ ☃
        const QByteArray bytes = toLatin9(text);
        // Latin-9 has the euro sign at A4, the place Latin-1 gives to the currency sign. That sign
        // therefore has no code left and becomes "?", just like the snowman.
        QCOMPARE(bytes, QByteArray("\xA4 \xA6 \xE4 ? ?"));
        // The way back must use the Latin-9 table too: BD is the oe ligature there, where Latin-1
        // has one half.
        QCOMPARE(fromLatin9(QByteArray("\xA4\xBD\xE4")), QString::fromUtf8("\xE2\x82\xAC\xC5\x93\xC3\xA4"));
    }

    // Text users send each other: what Latin-9 lacks as numeric references,
    // which come back as the text typed (also a typed reference), and the
    // lines stay Latin-9.
    void charRefs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("read");
        // Text that Latin-9 can hold goes out unchanged, even with "&", "<" and quotes in it,
        // because this "&" is not followed by "#".
        const QString latin9 = QString::fromUtf8("€ Š ä ß <&> \\ \"");
        QTest::newRow("latin-9") << latin9 << latin9 << latin9;
        const QString beyond = QString::fromUtf8("Łukasz Ελένη 张伟 😀");
        // References are decimal code points, not UTF-16 units: the emoji takes two QChars but
        // gives the single reference 128512.
        QTest::newRow("beyond") << beyond << "&#321;ukasz &#917;&#955;&#941;&#957;&#951; &#24352;&#20255; &#128512;"
                                << beyond;
        // Both characters are in Latin-1 but lost their places in Latin-9, so they need references
        // (164 and 189) although their codes are below 256.
        QTest::newRow("given up by latin-9") << QString::fromUtf8("¤ ½") << "&#164; &#189;" << QString::fromUtf8("¤ ½");
        // A typed "&#" has its "&" sent as "&#38;". The reader decodes once, so "&#38;#321;" comes
        // back as the typed "&#321;" and not as the letter with that code.
        QTest::newRow("typed reference") << "&#321; &#38; &#x41;"
                                         << "&#38;#321; &#38;#38; &#38;#x41;"
                                         << "&#321; &#38; &#x41;";
        QTest::newRow("ampersand at the end") << "a&"
                                              << "a&"
                                              << "a&";
        // A high surrogate without its partner is no character. It is sent as U+FFFD (65533), so
        // here the text read differs from the text typed, which is why "read" has a column of its
        // own.
        QTest::newRow("half a pair") << QString(QChar(0xD83D)) + 'x' << "&#65533;x" << QString::fromUtf8("\uFFFDx");
    }
    void charRefs() {
        QFETCH(QString, text);
        QFETCH(QString, sent);
        QFETCH(QString, read);
        QCOMPARE(toCharRefs(text), sent);
        // The sent form must survive the Latin-9 conversion in both directions, which fails if any
        // character outside the set was left without a reference.
        QCOMPARE(fromLatin9(toLatin9(sent)), sent);
        QCOMPARE(fromCharRefs(sent), read);
    }
    // Received text: only a whole reference to a character is read as one.
    void charRefsRead_data() {
        QTest::addColumn<QString>("received");
        QTest::addColumn<QString>("text");
        // 1114111 is U+10FFFF, the highest code point and the last number accepted. It needs a
        // surrogate pair in a QString, hence fromUcs4 for the expected text.
        QTest::newRow("decimal") << "&#65;&#1114111;" << QString("A") + QString::fromUcs4(U"\U0010FFFF", 1);
        QTest::newRow("no semicolon") << "&#321 x"
                                      << "&#321 x";
        // Hexadecimal references are left as they are; only decimal digits between "&#" and ";"
        // are read.
        QTest::newRow("no digits") << "&#; &#x41;"
                                   << "&#; &#x41;";
        QTest::newRow("nul") << "&#0;"
                             << "&#0;";
        // 55357 is D83D, a surrogate half, which must not enter the text as a character by itself.
        QTest::newRow("surrogate") << "&#55357;"
                                   << "&#55357;";
        // 1114112 is one past the last code point. The longer number must also stay as text.
        QTest::newRow("too large") << "&#1114112; &#99999999;"
                                   << "&#1114112; &#99999999;";
        QTest::newRow("named") << "&amp;"
                               << "&amp;";
    }
    void charRefsRead() {
        QFETCH(QString, received);
        QFETCH(QString, text);
        QCOMPARE(fromCharRefs(received), text);
    }

    void compose_data() {
        QTest::addColumn<bool>("fnp");
        QTest::addColumn<bool>("headset");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QStringList>("pair");
        // With fnp on, the first element is the extension with "00" in front, "0011" instead of
        // "11". An outside number gets a "1" before it, with its own leading 0 kept.
        QTest::newRow("dial fnp") << true << false << "dial 0521123456" << QStringList{"0011", "10521123456"};
        // "#" marks an internal number. It is replaced by a digit: "#21" becomes "021" here and
        // "821" in the headset row below.
        QTest::newRow("dial internal") << true << false << "dial #21" << QStringList{"0011", "021"};
        QTest::newRow("dial no fnp") << false << false << "dial 0521123456" << QStringList{"11", "10521123456"};
        QTest::newRow("dial headset") << false << true << "dial #21" << QStringList{"11", "821"};
        // The last digit tells the devices apart: 9 with the headset and 1 without it, for answer
        // and pickup alike.
        QTest::newRow("answer headset") << false << true << "answer" << QStringList{"11", "2104009"};
        QTest::newRow("pickup headset") << false << true << "pickup" << QStringList{"11", "2101009"};
        QTest::newRow("answer handset") << false << false << "answer" << QStringList{"11", "2104001"};
        QTest::newRow("pickup handset") << false << false << "pickup" << QStringList{"11", "2101001"};
        // The call id 7 follows "21064". With fnp it is filled up with zeros to five digits,
        // giving "2106400007"; without fnp it is appended as it is, giving "210647".
        QTest::newRow("switch held fnp") << true << false << "switch 4" << QStringList{"0011", "2106400007"};
        QTest::newRow("switch held") << false << false << "switch 4" << QStringList{"11", "210647"};
        // No command is composed for a leg in state 3, and the empty list is how the caller learns
        // it.
        QTest::newRow("switch ended") << false << false << "switch 3" << QStringList{};
        // In state 2 the command is for the other side: the first element is the peer "#12"
        // without its "#", not the leg's own user "11".
        QTest::newRow("switch ringing") << false << false << "switch 2" << QStringList{"12", "2104001"};
        // The argument may hold "#" and is filled up with zeros as well: "21084", then "000#5".
        QTest::newRow("21084 fnp") << true << false << "21084 #5" << QStringList{"0011", "21084000#5"};
        QTest::newRow("21080 fnp") << true << false << "21080" << QStringList{"0011", "2108000007"};
        // The keys go unchanged to the end of the text, after "2206004".
        QTest::newRow("keypad") << false << false << "keypad 12#" << QStringList{"11", "220600412#"};
    }
    // Runs one operation named by the row. The first word of "op" picks the method, and the rest
    // is its argument or, for "switch", the state of the leg.
    void compose() {
        QFETCH(bool, fnp);
        QFETCH(bool, headset);
        QFETCH(QString, op);
        QFETCH(QStringList, pair);
        QnvSettingsManager settings(false);
        settings.writeInt("callsettings", "headset", headset ? 1 : 0);
        // fnp is handed over as a function, so the composer can ask for its current value rather
        // than hold a copy.
        Compose c(&settings, [fnp] { return fnp; });
        // The same leg serves the rows that need one: extension 11, call 7, peer "#12". Expected
        // texts containing a 7 or "12" as the extension come from here.
        Connection leg;
        leg.user = "11";
        leg.callId = 7;
        leg.peer = "#12";
        leg.prefix = 0;
        // Everything after the first blank, or an empty string for operations of one word.
        const QString arg = op.section(' ', 1);
        QStringList got;
        if (op.startsWith("dial")) got = c.dial("11", arg);
        else if (op == "answer") got = c.connectCall("11");
        else if (op == "pickup") got = c.pickUp("11");
        else if (op.startsWith("switch")) {
            leg.state = arg.toInt();
            got = c.switchTo(leg);
        } else if (op.startsWith("21084")) got = c.procedure21084("11", arg);
        else if (op == "21080") got = c.procedure21080(leg);
        else if (op.startsWith("keypad")) got = c.keypad("11", arg);
        QCOMPARE(got, pair);
    }

    void headsetFollowsItsSetting() {
        QnvSettingsManager settings(false);
        Compose c(&settings, [] { return false; });
        // Nothing is written yet, so the default is the handset. The same object must answer
        // differently after the write, which means the setting is read at each call and not kept
        // from construction.
        QCOMPARE(c.connectCall("11").value(1), QString("2104001"));
        settings.writeInt("callsettings", "headset", 1);
        QCOMPARE(c.connectCall("11").value(1), QString("2104009"));
    }

    // Only 0-9, "*" and "#", at most 31 characters, reach the PBX's dialling text.
    void sendable_data() {
        QTest::addColumn<QString>("o1");
        QTest::addColumn<QString>("o2");
        QTest::addColumn<bool>("ok");
        QTest::newRow("digits") << "11"
                                << "10521123456" << true;
        QTest::newRow("star hash") << "11"
                                   << "*21#" << true;
        // 31 characters is the last accepted length; the next row has one more and is refused.
        QTest::newRow("31") << "11" << QString(31, '1') << true;
        QTest::newRow("32") << "11" << QString(32, '1') << false;
        QTest::newRow("letter") << "11"
                                << "1052a" << false;
        QTest::newRow("blank") << "11"
                               << "1 2" << false;
        QTest::newRow("comma") << "11"
                               << "1,2" << false;
        // The second character is U+0663, an Arabic-Indic digit. Unicode-aware tests such as
        // QChar::isDigit accept it, so the check has to compare with 0-9 directly.
        QTest::newRow("arabic digit") << "11" << QString::fromUtf8("1\xD9\xA3") << false;
        // An empty dialling text is refused as well, not passed as trivially valid.
        QTest::newRow("empty") << "11"
                               << "" << false;
        // The first element is checked too: a good number does not make up for an extension with a
        // blank and a letter.
        QTest::newRow("bad extension") << "11 x"
                                       << "1052" << false;
    }
    void sendable() {
        QFETCH(QString, o1);
        QFETCH(QString, o2);
        QFETCH(bool, ok);
        QCOMPARE(Compose::sendable({o1, o2}), ok);
    }

    void locations_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("value");
        // Entries are separated by commas. The part before "/" is the key, either an address
        // pattern or "#" with a profile name; an entry without a key serves as the general value.
        const QString three = "192.168.7.*/srv1,#home/srv2,srv3";
        QTest::newRow("profile") << three << "home"
                                 << "10.0.0.1"
                                 << "srv2";
        // The address and the profile both match here, and the address entry gives the value.
        QTest::newRow("address before profile") << three << "home"
                                                << "192.168.7.5"
                                                << "srv1";
        QTest::newRow("address") << three << ""
                                 << "192.168.7.5"
                                 << "srv1";
        QTest::newRow("other PC") << three << ""
                                  << "10.0.0.1"
                                  << "srv3";
        // A profile that no entry names is no error; the entry without a key is used.
        QTest::newRow("other profile") << three << "work"
                                       << "10.0.0.1"
                                       << "srv3";
        // With no match and no entry without a key, the value of the first entry is used, so a
        // list that has entries still gives a result.
        QTest::newRow("all keyed, none matches") << "10.*/a,#x/b"
                                                 << ""
                                                 << "192.168.1.1"
                                                 << "a";
        // A backslash keeps the comma in the value, so this is one entry and not two.
        QTest::newRow("escaped comma") << "a\\,b"
                                       << ""
                                       << "10.0.0.1"
                                       << "a,b";
        QTest::newRow("escaped slash and backslash") << "10.*/c\\/d\\\\e"
                                                     << ""
                                                     << "10.0.0.1"
                                                     << "c/d\\e";
        QTest::newRow("not a prefix match") << "10.0.0.1/a,b"
                                            << ""
                                            << "10.0.0.12"
                                            << "b";
        // "?" stands for exactly one character, and "*" for a run of them.
        QTest::newRow("question mark") << "10.0.0.?/a,b"
                                       << ""
                                       << "10.0.0.7"
                                       << "a";
    }
    void locations() {
        QFETCH(QString, list);
        QFETCH(QString, profile);
        QFETCH(QString, address);
        QFETCH(QString, value);
        QCOMPARE(GlobalObjects::resolveLocation(list, profile, {QHostAddress(address)}), value);
    }

    void serverSettings() {
        QnvSettingsManager settings(false);
        const ClientServices services{&settings};
        GlobalObjects::setLocalAddresses({QHostAddress("192.168.7.5")});
        settings.writeString("server", "host", "10.*/srv1,#home/srv2,srv3");
        settings.writeString("server", "profile", "home");
        QCOMPARE(services.serverHost(), QString("srv2"));
        QCOMPARE(services.profileList(), QStringList{"home"});
        settings.writeInt("server", "http_port", 6080);
        QCOMPARE(services.soapUrl(), QUrl("http://srv2:6080/soap"));
        // No port has been written, so this is the default.
        QCOMPARE(services.serverPort(), 5081);
        // Local server mode overrides the configured host with the loopback address and derives
        // the port from portBase: with 7000 it is 7081.
        GlobalObjects::localServerMode = true;
        GlobalObjects::portBase = 7000;
        QCOMPARE(services.serverHost(), QString("127.0.0.1"));
        QCOMPARE(services.serverPort(), 7081);
        GlobalObjects::localServerMode = false;

        // The password setting is sealed as a whole, then read as a location
        // list (a "/" of the sealed text is no key).
        QTemporaryDir keys;
        SecretStore store(keys.filePath("nvclient.key"), false);
        // Shares the settings with "services" but also has the secret store, so the two differ
        // only in whether they can open the sealed password.
        const ClientServices sealing{&settings, nullptr, nullptr, nullptr, &store};
        QString sealed;
        // Sealing the same text gives a different result each time, so the loop repeats it until
        // the Base64 text happens to contain a "/". The limit of 200 keeps it from running
        // forever.
        for (int i = 0; i < 200 && !sealed.contains('/'); ++i) sealed = store.seal("#home/pw2,pw1");
        QVERIFY(sealed.contains('/'));
        settings.writeString("server", "password", sealed);
        // The sealed text is opened first and resolved afterwards: "#home/pw2,pw1" gives pw2 for
        // the profile "home". Resolving first would cut the sealed text at its "/".
        QCOMPARE(sealing.serverPassword(), QString("pw2"));
        settings.writeString("server", "profile", "");
        QCOMPARE(sealing.serverPassword(), QString("pw1"));
        // The private server's administrator logs in with the stored password too.
        GlobalObjects::localServerMode = true;
        QCOMPARE(sealing.serverUser(), QString("admin"));
        QCOMPARE(sealing.serverPassword(), QString("pw1"));
        GlobalObjects::localServerMode = false;
        // Without the secrets the password does not open.
        QCOMPARE(services.serverPassword(), QString());
    }

    void numbers_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        // "+49" turns into the leading 0, and the "(0)" must not add a second one: 0, 521, 123456.
        QTest::newRow("canonical +49 (0)") << "canonical"
                                           << "+49 (0)521 123456"
                                           << "0521123456";
        // Other countries keep their code, with "+" written as "00".
        QTest::newRow("canonical +1") << "canonical"
                                      << "+1 555 1234"
                                      << "0015551234";
        QTest::newRow("canonical bracket 0") << "canonical"
                                             << "+49 (0521) 1234"
                                             << "05211234";
        // The bracketed area code may come with or without its 0; this row and the one before give
        // the same number.
        QTest::newRow("canonical bracket other") << "canonical"
                                                 << "+49 (521) 1234"
                                                 << "05211234";
        QTest::newRow("canonical letters") << "canonical"
                                           << "0521-12 34 ext"
                                           << "05211234";
        // A single leading 0 is replaced by "+49", while in the next row "00" is replaced by "+"
        // alone.
        QTest::newRow("international 0") << "international"
                                         << "0521123456"
                                         << "+49521123456";
        QTest::newRow("international 00") << "international"
                                          << "00431234"
                                          << "+431234";
        // Without a leading 0 there is no area code to build on, so the number stays as it is.
        QTest::newRow("international local") << "international"
                                             << "123456"
                                             << "123456";
        // The "!" is removed before dialling and the digits after it are kept as they are.
        QTest::newRow("dial !") << "dial"
                                << "!110"
                                << "110";
        QTest::newRow("dial") << "dial"
                              << "+49 521 1"
                              << "05211";
        // "+" becomes "00", "*" and "#" stay, and brackets, blanks and letters are dropped.
        QTest::newRow("digits") << "digits"
                                << "+1 (2) *#x"
                                << "0012*#";
        QTest::newRow("locked !") << "locked"
                                  << "!0190-123"
                                  << "0190123";
        QTest::newRow("locked plain") << "locked"
                                      << "0190 123"
                                      << "0190123";
    }
    // The form names the conversion to call. The last branch takes any name not listed before it,
    // so a new form needs its own branch or it is tested as "locked".
    void numbers() {
        QFETCH(QString, form);
        QFETCH(QString, input);
        QFETCH(QString, output);
        const ClientServices none;  // no session, no configuration: the defaults
        QString got;
        if (form == "canonical") got = none.canonicalNumber(input);
        else if (form == "international") got = none.internationalNumber(input);
        else if (form == "dial") got = none.dialNumber(input);
        else if (form == "digits") got = GlobalObjects::digitsOnly(input);
        else got = none.lockedForm(input);
        QCOMPARE(got, output);
    }

    void tokensAndTexts() {
        const ClientServices services;
        // The token is stable within one process: asking twice gives the same text.
        QCOMPARE(GlobalObjects::clientToken(), GlobalObjects::clientToken());
        QSet<QString> drawn;
        for (int i = 0; i < 20; ++i) drawn.insert(GlobalObjects::randomNumber());
        // A few repeats among the 20 draws are allowed. A generator seeded anew from the clock on
        // every call would give nearly the same number throughout.
        QVERIFY(drawn.size() > 15);  // not reseeded from the clock
        const QDateTime now = QDateTime::currentDateTime();
        // A time of the current day shows the word "today" in place of the date; an older one
        // shows day, month and a two-digit year.
        QCOMPARE(services.dateText(now), now.toString("hh:mm ") + "today");
        const QDateTime old(QDate(2001, 2, 3), QTime(4, 5));
        QCOMPARE(services.dateText(old), QString("04:05 03.02.01"));
        QVERIFY(GlobalObjects::looksLikeNumber("05 21"));
        QVERIFY(!GlobalObjects::looksLikeNumber("*21"));
    }

    // Only web and mail addresses open as addresses; other schemes do not
    // open at all, and plain paths open as files.
    void openUrl() {
        QTemporaryDir dir;
        const QString log = dir.filePath("opened");
        const QString opener = dir.filePath("opener.sh");
        QFile script(opener);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Stands in for the desktop's opener and appends its first argument as one line to the
        // log. arg() replaces only %1, so the "%s" for printf stays.
        script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(log).toUtf8());
        // Closing writes out the buffered text before the script can be started.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        UrlOpener::setProgram(opener);
        QVERIFY(GlobalObjects::openUrl("https://example.org/a"));
        QVERIFY(GlobalObjects::openUrl("mailto:a@example.org"));
        QVERIFY(!GlobalObjects::openUrl("file:///etc/passwd"));
        QVERIFY(!GlobalObjects::openUrl("javascript:alert(1)"));
        QVERIFY(!GlobalObjects::openUrl("smb://host/share"));
        QVERIFY(GlobalObjects::openUrl("notes.txt"));
        // Gives an empty text while the log does not exist yet, so polling can begin before the
        // first opener has run.
        const auto read = [&log] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        // Three of the six calls above are accepted, so three lines are awaited, for at most ten
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(read().count('\n'), 3, 10000);
        // The openers run detached, in any order.
        QStringList opened = read().split('\n', Qt::SkipEmptyParts);
        opened.sort();
        // A plain path is resolved against the current directory and reaches the opener as a file
        // URL.
        QStringList want{"https://example.org/a", "mailto:a@example.org",
                         QUrl::fromLocalFile(QDir::current().absoluteFilePath("notes.txt")).toString()};
        want.sort();
        QCOMPARE(opened, want);
    }

    void filters() {
        ConnectionList list;
        // Appends one leg. "internal" is derived from the "#" in front of the peer, so the two
        // cannot disagree in the test data.
        const auto leg = [&](quint32 guid, const char* user, int call, int state, const char* peer, bool out) {
            Connection c;
            c.guid = guid;
            c.user = user;
            c.callId = call;
            c.state = state;
            c.peer = peer;
            c.outgoing = out;
            c.internal = QString(peer).startsWith('#');
            list.append(c);
        };
        leg(1, "11", 1, 1, "0521", false);
        leg(2, "11", 2, 4, "#12", true);
        leg(3, "12", 2, 2, "#11", false);
        leg(4, "11", 3, 3, "unknown", true);
        // Conditions joined with "|" must all hold. User "11" has the legs 1, 2 and 4, and of
        // these only 1 and 2 are in state 1 or 4.
        ConnectionFilter f(ConnectionFilter::UserEq | ConnectionFilter::StateIn);
        f.pattern.user = "11";
        f.states({1, 4});
        QCOMPARE(list.count(f), 2);
        // The same call id cannot be both equal and different, so nothing is selected.
        QCOMPARE(list.select(ConnectionFilter(ConnectionFilter::CallIdEq | ConnectionFilter::CallIdNe)).size(), 0);
        ConnectionFilter call2(ConnectionFilter::CallIdEq);
        call2.pattern.callId = 2;
        // Legs 2 and 3 share call 2. With true the search stops at the first in list order, guid
        // 2; without it both are returned.
        QCOMPARE(list.select(call2, true).size(), 1);
        QCOMPARE(list.select(call2, true).first().guid, 2u);
        QCOMPARE(list.select(call2).size(), 2);
        ConnectionFilter unknown(ConnectionFilter::PeerMatch);
        unknown.pattern.peer = "unknown";
        QCOMPARE(list.count(unknown), 0);  // "unknown" is compared as ""
        for (int bit = 0; bit < 16; ++bit) {
            // Each "differs" bit rejects what its "equals" bit accepts.
            const int eq = 1 << (bit & ~1), ne = eq << 1;
            if (eq == ConnectionFilter::PeerMatch) continue;
            ConnectionFilter a(eq), b(ne);
            // Both filters compare with the same leg and the same state list, so each of the four
            // legs must be accepted by exactly one of them and the counts add up to 4.
            a.pattern = b.pattern = list[2];
            a.stateList = b.stateList = {2};
            QCOMPARE(list.count(a) + list.count(b), int(list.size()));
        }
        QCOMPARE(ConnectionList().count(f), 0);
        Connection c;
        c.peer = "#12";
        // With true the "#" of an internal number is removed; with false it stays. "unknown" gives
        // an empty text.
        QCOMPARE(c.peerNumber(true), QString("12"));
        QCOMPARE(c.peerNumber(false), QString("#12"));
        c.peer = "unknown";
        QCOMPARE(c.peerNumber(true), QString());
        // No leg has guid 9, so one is appended and returned by reference. Its call id is -1 until
        // a real one is set.
        list.findOrAdd(9).user = "13";
        QCOMPARE(list.size(), 5);
        QCOMPARE(list.last().callId, -1);
        list.removeGuid(9);
        // Removing a guid that is not in the list changes nothing, so only the added leg is gone
        // and 4 remain.
        list.removeGuid(42);
        QCOMPARE(list.size(), 4);
        QCOMPARE(list.peers(), (QStringList{"0521", "#12", "#11", ""}));
    }
};

QTEST_MAIN(LinkTablesTest)
#include "link_tables_test.moc"
