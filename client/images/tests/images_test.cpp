// The client's built-in pictures: every name and size the client asks for
// resolves through qnvIcon and qnvImage at its size; the 24-pixel set has no
// number 0068, names are exact (case counts), and a picture asked for twice
// is decoded once; every picture has its twice as large twin for scaled
// screens, and an action's icon is the desktop theme's where it has one.
#include "client/baselib/translator.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Named {
    const char* name;
    int width, height;
};

// The named pictures with their sizes.
const Named kNamed[] = {
    {"app_bill_off.png", 50, 50},
    {"app_bill_small.png", 16, 16},
    {"app_client.png", 50, 50},
    {"app_menu_tray.png", 16, 16},
    {"app_menu_tray_16.png", 16, 16},
    {"app_icon_24.png", 24, 24},
    {"app_monitor_icon.png", 16, 16},
    {"app_phone_off.png", 50, 50},
    {"app_phone_small.png", 16, 16},
    {"app_set_off.png", 50, 50},
    {"app_set_small.png", 16, 16},
    {"app_settings_off.png", 50, 50},
    {"callers.png", 20, 20},
    {"clear.png", 20, 20},
    {"close.png", 20, 20},
    {"contact_edit.png", 20, 20},
    {"cstatus_alerted0.png", 24, 24},
    {"cstatus_alerted1.png", 24, 24},
    {"cstatus_alerted2.png", 24, 24},
    {"cstatus_alerted3.png", 24, 24},
    {"cstatus_alerted4.png", 24, 24},
    {"cstatus_connect_pending0.png", 24, 24},
    {"cstatus_connect_pending1.png", 24, 24},
    {"cstatus_connect_pending2.png", 24, 24},
    {"cstatus_connect_pending3.png", 24, 24},
    {"cstatus_connected.png", 24, 24},
    {"cstatus_disconnect_pending0.png", 24, 24},
    {"cstatus_disconnect_pending1.png", 24, 24},
    {"cstatus_disconnect_pending2.png", 24, 24},
    {"cstatus_disconnect_pending3.png", 24, 24},
    {"cstatus_disconnected_error.png", 24, 24},
    {"cstatus_idle.png", 24, 24},
    {"dial.png", 20, 20},
    {"dial_next.png", 20, 20},
    {"dial_state.png", 20, 20},
    {"ds_contact.png", 16, 16},
    {"ds_number.png", 24, 24},
    {"ds_number_in.png", 24, 24},
    {"ds_number_out.png", 24, 24},
    {"ds_number_pd.png", 24, 24},
    {"ds_reminder.png", 20, 20},
    {"ds_reminder_due.png", 16, 16},
    {"external.png", 46, 46},
    {"hangup.png", 20, 20},
    {"headset.png", 20, 20},
    {"headset_on.png", 20, 20},
    {"hide.png", 16, 16},
    {"hide_notify_large.png", 11, 32},
    {"icon_mobile.png", 8, 9},
    {"klicktel.png", 32, 32},
    {"klicktel_ip.png", 32, 32},
    {"ldap.png", 32, 32},
    {"lookup.png", 20, 20},
    {"mac_addr.png", 32, 32},
    {"note.png", 20, 20},
    {"note_edit.png", 20, 20},
    {"obs_cb.png", 20, 20},
    {"odbc.png", 32, 32},
    {"ok.png", 20, 20},
    {"ok_cursor_0001.png", 32, 32},
    {"ok_cursor_0002.png", 32, 32},
    {"ok_cursor_0003.png", 32, 32},
    {"ok_cursor_0004.png", 32, 32},
    {"ok_cursor_0005.png", 32, 32},
    {"ok_cursor_0006.png", 32, 32},
    {"ok_cursor_0007.png", 32, 32},
    {"ok_cursor_0008.png", 32, 32},
    {"ok_cursor_0009.png", 32, 32},
    {"ok_cursor_0010.png", 32, 32},
    {"outlook.png", 32, 32},
    {"phone.png", 60, 55},
    {"powerdial.png", 20, 20},
    {"reminder.png", 15, 16},
    {"reminder_edit.png", 20, 20},
    {"ring.png", 40, 40},
    {"show_notify_small.png", 10, 10},
    {"norvia.png", 64, 64},
    {"vcard.png", 32, 32},
};

// The numbered sets: size, highest number (24 also has 0069 but no 0068).
const int kSets[][2] = {{16, 66}, {24, 67}, {32, 57}, {54, 68}};

// Icons the views ask for by number and size, beyond the sets' ranges checked above:
// the tool bar's dial pad, the contact actions, the list and chat icons.
const int kAsked[][2] = {{69, 24}, {68, 54}, {7, 54},  {6, 54},  {26, 54}, {26, 32}, {17, 54}, {19, 54}, {34, 16},
                         {21, 32}, {50, 24}, {51, 24}, {38, 24}, {39, 24}, {55, 24}, {56, 24}, {57, 24}, {58, 54},
                         {63, 54}, {17, 16}, {20, 16}, {22, 16}, {52, 16}, {29, 16}, {53, 16}, {30, 16}};

QString number(int n) { return QString("%1").arg(n, 4, 10, QChar('0')); }

}  // namespace

class ImagesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Q_INIT_RESOURCE(nvimages); }

    void everyNamedPictureHasItsSize() {
        QCOMPARE(int(std::size(kNamed)), 78);
        for (const Named& n : kNamed) {
            const QPixmap p = qnvImage(n.name);
            QVERIFY2(!p.isNull(), n.name);
            QVERIFY2(p.size() == QSize(n.width, n.height), n.name);
        }
    }

    void everyNumberedIconResolvesAtItsSize() {
        int count = 0;
        for (const auto& set : kSets)
            for (int i = 1; i <= set[1]; ++i, ++count) {
                const QPixmap p = qnvIcon(number(i), set[0]);
                QVERIFY2(p.size() == QSize(set[0], set[0]), qPrintable(QString("%1_%2").arg(set[0]).arg(number(i))));
            }
        QVERIFY(!qnvIcon("0069", 24).isNull());
        QCOMPARE(count + 1 + int(std::size(kNamed)), 337);
        for (const auto& asked : kAsked)
            QVERIFY2(qnvIcon(number(asked[0]), asked[1]).size() == QSize(asked[1], asked[1]),
                     qPrintable(QString("%1 at %2").arg(number(asked[0])).arg(asked[1])));
    }

    void missingNamesGiveNullPictures() {
        QVERIFY(qnvIcon("0068", 24).isNull());
        QVERIFY(qnvImage("24_0068.png").isNull());
        QVERIFY(qnvIcon("0067", 16).isNull());
        QVERIFY(qnvIcon("0058", 32).isNull());
        QVERIFY(qnvIcon("0069", 54).isNull());
        QVERIFY(qnvImage("Norvia.png").isNull());
        QVERIFY(qnvImage("VCARD.PNG").isNull());
        QVERIFY(qnvImage("norvia").isNull());
    }

    void aPictureIsDecodedOnce() {
        // The second request is served from the pixmap cache: the same image data.
        const QPixmap first = qnvImage("ring.png");
        const QPixmap second = qnvImage("ring.png");
        QVERIFY(!first.isNull());
        QCOMPARE(second.cacheKey(), first.cacheKey());
    }

    void everyPictureHasItsTwiceAsLargeTwin() {
        const QStringList files = QDir(":/img").entryList({"*.png"});
        QVERIFY(files.contains("54_0021.png"));
        for (const QString& file : files) {
            if (file.endsWith("@2x.png")) continue;
            const QImage one(":/img/" + file), two(":/img/" + file.chopped(4) + "@2x.png");
            QVERIFY2(!two.isNull(), qPrintable(file));
            QVERIFY2(two.size() == one.size() * 2, qPrintable(file));
        }
        QVERIFY(QFile::exists(":/img/icons-license.txt"));
    }

    void anActionIconIsTheThemesFirst() {
        // A theme of one icon: hanging up (call-stop) comes from it, picking up
        // and parking, which it lacks, from the embedded pictures at both scales.
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("t/24x24/actions")));
        QFile index(dir.filePath("t/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=t\nDirectories=24x24/actions\n[24x24/actions]\nSize=24\nType=Fixed\n");
        index.close();
        QImage red(24, 24, QImage::Format_ARGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(dir.filePath("t/24x24/actions/call-stop.png")));
        QIcon::setThemeSearchPaths({dir.path()});
        QIcon::setThemeName("t");
        const QIcon hangup = qnvActionIcon("0021", 24);
        QCOMPARE(hangup.name(), QString("call-stop"));
        QCOMPARE(hangup.pixmap(24).toImage().pixelColor(12, 12), QColor(Qt::red));
        for (const char* n : {"0020", "0033"}) {
            const QIcon bundled = qnvActionIcon(n, 24);
            QVERIFY2(bundled.name().isEmpty(), n);
            QVERIFY2(bundled.pixmap(QSize(24, 24), 2.0).size() == QSize(48, 48), n);
            QVERIFY2(bundled.pixmap(24).toImage() ==
                         qnvIcon(n, 24).toImage().convertToFormat(bundled.pixmap(24).toImage().format()),
                     n);
        }
        QIcon::setThemeName(QString());
    }
};

QTEST_MAIN(ImagesTest)
#include "images_test.moc"
