// Language choice, localised file names, the language-file translator and the
// embedded pictures.
#include "client/baselib/translator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Writes a number as two bytes, high byte first, the form QnvTranslator::load() reads: 1023
// (0x03ff) becomes 03 ff. A value above 65535 would lose its upper bits.
QByteArray be16(int n) { return QByteArray(1, static_cast<char>((n >> 8) & 0xff)) + static_cast<char>(n & 0xff); }

// Builds one record in the order load() expects: key length, key, text length, text, with no
// terminators. entry("a", "A") gives the six bytes 00 01 61 00 01 41. The lengths count bytes.
QByteArray entry(const QByteArray& key, const QByteArray& text) {
    return be16(static_cast<int>(key.size())) + key + be16(static_cast<int>(text.size())) + text;
}

using Messages = QList<QPair<QString, QString>>;

}  // namespace

class TranslatorTest : public QObject {
    Q_OBJECT
private:
    // Stands in for the user's configuration folder, so that the changes to "lng" stay out of the
    // real settings.
    QTemporaryDir config_;
    QTemporaryDir work_;

    // Each call overwrites the same t.lng, which works because load() reads the whole file before
    // it returns. The QFile is closed, and so flushed, when it leaves scope; the caller can open
    // the name at once.
    QString writeFile(const QByteArray& bytes) {
        const QString name = work_.path() + "/t.lng";
        QFile f(name);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return name;
    }

private slots:
    void initTestCase() {
        // QSettings takes the folder once, so it is set before any use.
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        // language() passes the bare name "nvdesk" and creates its files by relative names, so the
        // current folder decides where they are written and looked up.
        QDir::setCurrent(work_.path());
    }

    // A row holds the file's bytes, the messages load() must keep and the keys it must not know.
    // The be16() in front of the records is the entry count, which some rows make disagree with
    // the records that follow.
    void files_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Messages>("found");
        QTest::addColumn<Messages>("missing");
        const QByteArray two = entry("a", "A") + entry("b", "B");
        QTest::newRow("two entries") << be16(2) + two << Messages{{"a", "A"}, {"b", "B"}} << Messages{};
        QTest::newRow("count 0 with data") << be16(0) + two << Messages{} << Messages{{"a", ""}};
        QTest::newRow("empty file") << QByteArray() << Messages{} << Messages{{"a", ""}};
        // left(5) keeps 00 01 63 00 04: the key "c" and the text length 4, but no text. The
        // unfinished entry is dropped and the two complete ones stay.
        QTest::newRow("cut in the middle of an entry")
            << be16(3) + two + entry("c", "CCCC").left(5) << Messages{{"a", "A"}, {"b", "B"}} << Messages{{"c", ""}};
        QTest::newRow("a later duplicate wins")
            << be16(2) + entry("a", "first") + entry("a", "second") << Messages{{"a", "second"}} << Messages{};
        QTest::newRow("fewer entries than counted") << be16(9) + two << Messages{{"a", "A"}, {"b", "B"}} << Messages{};
        // The stored lengths are right even for the entry that is too long, so the reader can step
        // over it and still find "z".
        QTest::newRow("key limit: 63 kept, 64 skipped")
            << be16(3) + entry(QByteArray(63, 'k'), "kept") + entry(QByteArray(64, 'k'), "skipped") + entry("z", "Z")
            << Messages{{QString(63, 'k'), "kept"}, {"z", "Z"}} << Messages{{QString(64, 'k'), ""}};
        QTest::newRow("text limit: 1023 kept, 1024 skipped")
            << be16(3) + entry("t1", QByteArray(1023, 't')) + entry("t2", QByteArray(1024, 't')) + entry("z", "Z")
            << Messages{{"t1", QString(1023, 't')}, {"z", "Z"}} << Messages{{"t2", ""}};
        QTest::newRow("Latin-1 text") << be16(1) + entry("umlaut", "\xe4") << Messages{{"umlaut", QString(QChar(0xe4))}}
                                      << Messages{};
        // The language files are Latin-9: 0xA4 is the euro sign, 0xBD "oe".
        QTest::newRow("Latin-9 text") << be16(1) + entry("euro", "5 \xa4 \xbd")
                                      << Messages{{"euro", QString::fromUtf8("5 \u20ac \u0153")}} << Messages{};
    }
    // load() must succeed for damaged files too. The count catches extra entries that the lookups
    // would not ask for. A missing key comes back as a null QString, which compares equal to the
    // "" in the rows.
    void files() {
        QFETCH(QByteArray, bytes);
        QFETCH(Messages, found);
        QFETCH(Messages, missing);
        QnvTranslator t;
        QVERIFY(t.load(writeFile(bytes)));
        QCOMPARE(t.count(), found.size());
        for (const auto& [key, text] : found) QCOMPARE(t.findMessage("Ctx", key.toLatin1().constData()), text);
        for (const auto& [key, text] : missing) QCOMPARE(t.findMessage("Ctx", key.toLatin1().constData()), text);
    }

    void missingFileFailsLoad() {
        QnvTranslator t;
        QVERIFY(!t.load(work_.path() + "/none.lng"));
        QVERIFY(t.isEmpty());
    }

    // Through Qt's own translate(): the context key wins over the bare key; an
    // unknown key shows as itself.
    void contextKeyWins() {
        QnvTranslator t;
        QVERIFY(t.load(writeFile(be16(3) + entry("client_is_running", "bare") +
                                 entry("ClientWidget:client_is_running", "in context") + entry("ok", "OK"))));
        QCoreApplication::installTranslator(&t);
        // "ClientWidget:client_is_running" is in the file and answers first;
        // "Other:client_is_running" is not, so the bare key answers. For "untranslated_key" both
        // lookups give nothing, and Qt takes the null result as a sign to show the source text.
        QCOMPARE(QCoreApplication::translate("ClientWidget", "client_is_running"), QString("in context"));
        QCOMPARE(QCoreApplication::translate("Other", "client_is_running"), QString("bare"));
        QCOMPARE(QCoreApplication::translate("Other", "ok"), QString("OK"));
        QCOMPARE(QCoreApplication::translate("Other", "untranslated_key"), QString("untranslated_key"));
        // The translator is a local object, so the application must let go of it before the slot
        // returns.
        QCoreApplication::removeTranslator(&t);
    }

    // An absent key and an empty one are different cases: without "lng" the system locale decides,
    // while an empty value means English whatever the locale is.
    void language() {
        QSettings settings(QSettings::UserScope, "Olvek", "nvdesk");
        settings.remove("lng");
        settings.sync();
        QCOMPARE(qnvLanguage(), qnvLanguageOfLocale(QLocale::system().name()));
        settings.setValue("lng", "");
        settings.sync();
        QCOMPARE(qnvLanguage(), QString("en"));
        settings.setValue("lng", "fr");
        settings.sync();
        QCOMPARE(qnvLanguage(), QString("fr"));

        // fr wanted, en the fallback.
        QCOMPARE(qnvLocalizedFile("nvdesk", "lng", "en"), QString("nvdesk_en.lng"));
        // So far no language file exists, and the name with "en" came back all the same. The files
        // made from here on stay empty, because the lookup asks only whether they exist.
        QFile en("nvdesk_en.lng");
        QVERIFY(en.open(QIODevice::WriteOnly));
        en.close();
        QFile de("nvdesk_de.lng");
        QVERIFY(de.open(QIODevice::WriteOnly));
        de.close();
        // The setting is still fr and has no file yet, so the fallback argument picks between the
        // two files. Once nvdesk_fr.lng exists, it wins over the fallback "de".
        QCOMPARE(qnvLocalizedFile("nvdesk", "lng", "de"), QString("nvdesk_de.lng"));
        QCOMPARE(qnvLocalizedFile("nvdesk", "lng", "en"), QString("nvdesk_en.lng"));
        QFile fr("nvdesk_fr.lng");
        QVERIFY(fr.open(QIODevice::WriteOnly));
        fr.close();
        QCOMPARE(qnvLocalizedFile("nvdesk", "lng", "de"), QString("nvdesk_fr.lng"));
        settings.remove("lng");
    }

    // Without a setting the locale chooses: German for German locales, English
    // for every other (C, POSIX and the rest).
    void languageOfLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::newRow("de_DE") << "de_DE"
                               << "de";
        QTest::newRow("de_AT") << "de_AT"
                               << "de";
        QTest::newRow("C") << "C"
                           << "en";
        QTest::newRow("en_US") << "en_US"
                               << "en";
        QTest::newRow("fr_FR") << "fr_FR"
                               << "en";
    }
    void languageOfLocale() {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        QCOMPARE(qnvLanguageOfLocale(locale), language);
    }

    // Qt's own buttons speak the chosen language: the system's Qt texts load.
    void qtTexts() {
        QSettings settings(QSettings::UserScope, "Olvek", "nvdesk");
        settings.setValue("lng", "de");
        settings.sync();
        QTranslator qt;
        // This needs Qt's German qtbase file in the system's translation folder; the work folder
        // has no qt_*.qm that could help out.
        QVERIFY(qnvLoadQtTranslations(qt, work_.path()));
        QCOMPARE(qt.translate("QPlatformTheme", "Cancel"), QString("Abbrechen"));
        settings.setValue("lng", "xx");
        settings.sync();
        QTranslator none;
        QVERIFY(!qnvLoadQtTranslations(none, work_.path()));
        settings.remove("lng");
    }

    void pictures() {
        // The size is part of the file name: this asks for 24_0012.png. Size 16 has no picture,
        // and the larger one is not scaled down in its place.
        QCOMPARE(qnvIcon("0012", 24).size(), QSize(24, 24));
        QVERIFY(qnvIcon("0012", 16).isNull());
        QCOMPARE(qnvImage("wide.png").size(), QSize(200, 100));
        QVERIFY(qnvImage("none.png").isNull());
    }
};

// The test class is defined in this .cpp, so the moc output has to be included after it; without
// it the class has no meta-object and the program does not link.
QTEST_MAIN(TranslatorTest)
#include "translator_test.moc"
