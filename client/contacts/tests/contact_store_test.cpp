// The contact-store source on a folder of .vcf cards: the filter it writes
// (name terms, a doubled quote, the written forms of a number), what the
// store finds, the 30-item limit, a repeated completion, switching off.
#include "client/baselib/settings.h"
#include "client/contacts/vcard.h"
#include "client/contacts/whois_outlook.h"
#include "support/run_source.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Each entry of comms is a triple of number text, type and kind, read by index without a check, so
// a shorter list would go out of range. An empty comms gives a card with names only, as the name
// searches use.
ContactObject card(const QString& first, const QString& last, const QList<QStringList>& comms,
                   const QString& company = QString()) {
    ContactObject c(0, "norvia");
    c.firstname = first;
    c.name = last;
    c.company = company;
    for (const QStringList& m : comms) c.addCommunication(m[0], false, m[1], m[2], QString(), 0, 0);
    return c;
}
// The client's number forms for the country 49 and the area 0521: the
// national digits ("+49 (521) 1" and "0521 1" alike: "05211") and the
// international form.
QString canonical(const QString& text) {
    // The national prefix depends on the bracket. "+49 (521) 1" has none of its own, so "+49"
    // becomes "0" and the digits are "05211"; "+49 (0521) 1" already brings its 0, so "+49" is
    // replaced by nothing and the result is the same.
    QString n = text, replacement = "0";
    static const QRegularExpression bracket("\\(([^)]*)\\)");
    const auto m = bracket.match(n);
    if (m.hasMatch()) {
        // "(0)" is dropped whole, since "+49" already supplies the 0: "+49 (0) 521 1" gives
        // "05211" and not "005211".
        if (m.captured(0) == "(0)") n.remove(bracket);
        else if (m.captured(1).startsWith('0')) replacement.clear();
    }
    n.replace("+49", replacement);
    // Runs after the "+49" replacement, so only other countries still have a plus here: "+44 201"
    // ends as "0044201".
    n.replace('+', "00");
    QString out;
    // Blanks, slashes, dashes and brackets fall away here, which makes "0521/66-51" and "05216651"
    // equal.
    for (QChar c : n)
        if (c.isDigit()) out += c;
    return out;
}
QString international(const QString& text) {
    const QString n = canonical(text);
    // The "00" test must come before the "0" test, or "0044201" would become "+49044201". Digits
    // without a leading 0 count as local and get country and area: "777" becomes "+49521777".
    if (n.startsWith("00")) return '+' + n.mid(2);
    if (n.startsWith('0')) return "+49" + n.mid(1);
    return "+49521" + n;
}
}  // namespace

class ContactStoreTest : public QObject {
    Q_OBJECT
private:
    // The factory is given pointers to the settings and to env_, so both are declared before it
    // and outlive it when the members are destroyed in reverse order.
    contacts_test::TestEnv env_;
    std::unique_ptr<QnvSettingsManager> settings_;
    std::unique_ptr<WhoIsOutlookFactory> factory_;
    QTemporaryDir dir_;

    // Opening with WriteOnly truncates, so a second write under the same name replaces the cards
    // in place. The bytes are flushed when f is destroyed at the end of the call.
    void write(const QString& file, const ContactObjectArray& cards) {
        QFile f(dir_.filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(vCardBytes(cards));
    }
    ContactObjectArray run(WhoIsOutlook& source, const WhoIsSearchCondList& c) {
        bool answered = false;
        const ContactObjectArray found = contacts_test::runSource(source, c, 5000, &answered);
        // QVERIFY leaves its function with a plain return, which a function returning a value
        // can't contain, hence the lambda. A missing answer marks the test as failed, but run()
        // still goes on and returns what was found.
        [&] { QVERIFY(answered); }();
        return found;
    }
    ContactObjectArray run(const WhoIsSearchCondList& c) {
        WhoIsOutlook source(settings_.get(), &env_);
        return run(source, c);
    }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        settings_ = std::make_unique<QnvSettingsManager>(false);
        env_.parameters = {{"contact:country_code", "49"}};
        env_.area = "0521";
        // The number forms are set on the class and not on one contact, so they hold for the whole
        // process until cleanupTestCase clears them.
        ContactObject::setNumberForms({canonical, international, nullptr});
        factory_ = std::make_unique<WhoIsOutlookFactory>(settings_.get(), &env_);
        settings_->writeString("outlook", "folder", dir_.path());
        settings_->writeInt("outlook", "enable", 1);
        QDir().mkpath(dir_.filePath("sub"));
        // "Mil" reaches these cards by different ways: Hans by last name, Ann by her company "Mil
        // Works", and Mila, in the subfolder, by first name.
        write("a.vcf", {card("Hans", "Miller",
                             {{"+49 (521) 123456", "fon", "business"},
                              {"+49 171 5550000", "mobile", "business"},
                              {"hm@example.org", "email", "business"}}),
                        card("Ann", "O'Neil", {{"+49 521 777", "fon", "private"}}, "Mil Works")});
        write("sub/b.vcf", {card("Mila", "Kunis", {})});
        write("national.vcf", {card("Nat", "Ional", {{"0521 555123", "fon", "business"}}),
                               card("Dash", "Ed", {{"0521/66-51", "mobile", "private"}})});
        ContactObjectArray many;
        // One card more than the 30 a search may return, so that limitAndRepeat can see the cut.
        for (int i = 0; i < 31; ++i) many << card("Zed", QString("Zulu%1").arg(i, 2, 10, QChar('0')), {});
        write("many.vcf", many);
    }
    void cleanupTestCase() {
        factory_.reset();
        ContactObject::setNumberForms({});
    }

    void filters() {
        const QString mil = WhoIsOutlook::filter(false, "Mil", env_);
        QCOMPARE(mil.split(" OR ").size(), 5);
        QVERIFY(mil.startsWith("urn:schemas:contacts:cn LIKE 'Mil%' OR urn:schemas:contacts:sn LIKE 'Mil%'"));
        // The quote inside the value is doubled, as in SQL, so it doesn't end the literal early.
        QCOMPARE(WhoIsOutlook::filter(false, "O'N", env_).split(" OR ")[0],
                 QString("urn:schemas:contacts:cn LIKE 'O''N%'"));

        const QStringList national = WhoIsOutlook::numberVariants("0521123456", env_);
        QCOMPARE(national.size(), 24);
        for (const char* want : {"+49 (0521) 123456", "+49 0521 123456", "+49 (521) 123456", "+49521123456"})
            QVERIFY2(national.contains(want), want);
        // 72 terms are three for each of the 24 written forms counted above.
        QCOMPARE(WhoIsOutlook::filter(true, "0521123456", env_).split(" OR ").size(), 72);
        QVERIFY(WhoIsOutlook::numberVariants("123456", env_).contains("+49 (521) 123456"));  // the PBX's area code
        const QStringList abroad = WhoIsOutlook::numberVariants("0044201234", env_);
        // A foreign number doesn't show where its country code and area end, so several splits are
        // tried: "0044201234" is written with country 44 and area 201, and also with country 4.
        QCOMPARE(abroad.size(), 72);
        QVERIFY(abroad.contains("+44 (0201) 234"));
        QVERIFY(abroad.contains("+4 4201234"));
    }

    void searches_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("want");
        QTest::newRow("name prefix") << "name"
                                     << "Mil" << QStringList{"Hans Miller", "Ann O'Neil", "Mila Kunis"};
        QTest::newRow("quote") << "name"
                               << "O'Ne" << QStringList{"Ann O'Neil"};
        QTest::newRow("national") << "number"
                                  << "0521 123456" << QStringList{"Hans Miller"};
        // "777" has no area code; with the area 0521 from env_ it matches Ann's "+49 521 777".
        QTest::newRow("local") << "number"
                               << "777" << QStringList{"Ann O'Neil"};
        QTest::newRow("mobile") << "number"
                                << "0171 5550000" << QStringList{"Hans Miller"};
        QTest::newRow("nobody") << "number"
                                << "0999 1" << QStringList{};
        // Cards in national form or with other separators match by the number.
        QTest::newRow("national card") << "number"
                                       << "0521555123" << QStringList{"Nat Ional"};
        QTest::newRow("national card, caller abroad form") << "number"
                                                           << "+49 521 555123" << QStringList{"Nat Ional"};
        QTest::newRow("national card, local caller") << "number"
                                                     << "555123" << QStringList{"Nat Ional"};
        QTest::newRow("slash and dash") << "number"
                                        << "05216651" << QStringList{"Dash Ed"};
    }
    void searches() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QStringList, want);
        QStringList got;
        for (const ContactObject& c : run({{key, value}})) {
            got << c.firstname + ' ' + c.name;
            // The cards were created with "norvia", so this shows that the results carry the name
            // of the source that found them.
            QCOMPARE(c.source, QString("outlook"));
        }
        // Compares the order too: the cards of a.vcf are expected before the one in sub/b.vcf.
        QCOMPARE(got, want);
    }

    void items() {
        settings_->writeInt("outlook", "mail", 1);
        const ContactObjectArray found = run({{"name", "Miller"}});
        // Reset before the first check, because a failing QCOMPARE leaves the function at once and
        // would keep the setting on for the later tests.
        settings_->writeInt("outlook", "mail", 0);
        QCOMPARE(found.size(), 1);
        QStringList comms;
        for (const auto& m : found[0].communications) comms << m.type + '/' + m.kind;
        QCOMPARE(comms, (QStringList{"fon/business", "mobile/business", "email/business"}));
        // With mail at 0 the same card comes back without its e-mail entry, leaving the two phone
        // numbers.
        QCOMPARE(run({{"name", "Miller"}})[0].communications.size(), 2);
    }

    void limitAndRepeat() {
        WhoIsOutlook source(settings_.get(), &env_);
        ContactStoreSearch* seen = nullptr;
        QObject scope;  // the connection ends with this test's locals
        connect(WhoIsOutlook::backend(), &ContactStoreBackend::advancedSearchComplete, &scope,
                [&](ContactStoreSearch* s) { seen = s; });
        int answers = 0;
        // Counts the answers of this one source; the connection ends when source is destroyed at
        // the end of the test.
        connect(&source, &WhoIs::result, this, [&] { ++answers; });
        const ContactObjectArray found = run(source, {{"name", "Zulu"}});
        QCOMPARE(found.size(), 30);
        QVERIFY(seen);
        QCOMPARE(seen->Results()->count(), 31);
        QCOMPARE(seen->Results()->read(), 30);  // the 31st is never read
        // After its answer the source holds the tag -1, so completing the same search again below
        // must not produce a second result.
        QCOMPARE(source.tag(), -1);
        WhoIsOutlook::backend()->complete(seen);
        QCOMPARE(answers, 1);
    }

    // The folder is read once; a card added, or one written in place, is
    // found after the watcher saw the change.
    void readOnceAndWatched() {
        QCOMPARE(run({{"name", "Nat"}}).size(), 1);
        // Taken after a search, so the folder has been read by now and an unchanged counter proves
        // that the next search did no reading.
        const int reads = WhoIsOutlook::backend()->reads();
        QCOMPARE(run({{"name", "Nat"}}).size(), 1);
        QCOMPARE(WhoIsOutlook::backend()->reads(), reads);
        write("sub/new.vcf", {card("Newt", "Comer", {})});
        // The macro repeats the whole search until it matches or 5 seconds pass, since the change
        // is noticed some time after the write.
        QTRY_COMPARE_WITH_TIMEOUT(run({{"name", "Newt"}}).size(), 1, 5000);
        // Same file name, so the folder's listing stays as it was and only the content differs.
        write("sub/new.vcf", {card("Newt", "Changed", {})});
        QTRY_COMPARE_WITH_TIMEOUT(run({{"name", "Changed"}}).size(), 1, 5000);
        QVERIFY(QFile::remove(dir_.filePath("sub/new.vcf")));
        QTRY_VERIFY_WITH_TIMEOUT(run({{"name", "Newt"}}).isEmpty(), 5000);
    }

    void switchedOff() {
        settings_->writeInt("outlook", "enable", 0);
        QVERIFY(!WhoIsOutlook::backend());
        // Even when switched off the source has to answer, with an empty list; run() fails the
        // test if no answer comes.
        QVERIFY(run({{"name", "Mil"}}).isEmpty());
        settings_->writeInt("outlook", "enable", 1);
        QVERIFY(WhoIsOutlook::backend());
        // The filter isn't in the "urn:… LIKE" form that filter() writes, and the backend returns
        // null for it instead of a search.
        QVERIFY(ContactStoreBackend().advancedSearch(dir_.path(), "cn = 'x'", 1, 0) == nullptr);
    }
};

QTEST_MAIN(ContactStoreTest)
#include "contact_store_test.moc"
