// Tables of the call presentation's rules on the demo's extensions (from a
// real nvsock): tile layout and colours, mouse and drop cases, the
// preference pages' lists, markers and tile modes, the extension choice,
// picture scaling and upload, the notification window's classification and
// texts, the call state line and the viewer's drag and keys. Call lists are
// handed to the client's connection manager as its listener would.
#include "client/baselib/action.h"
#include "client/contacts/contact_drag.h"
#include "client/status/connection_tab.h"
#include "client/status/connection_viewer.h"
#include "client/status/extension_prefs.h"
#include "client/status/notify_window.h"
#include "client/status/status_monitor.h"
#include "client/status/status_prefs.h"
#include "client/status/tests/support/status_rig.h"

#include "client/organiser/reminder_manager.h"

#include <QGraphicsPixmapItem>
#include <QGroupBox>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QtTest>

// Lets a ConnectionList be a column of a data table, which QTest stores as a QVariant.
Q_DECLARE_METATYPE(ConnectionList)

using status_test::kWaitMs;

using status_test::leg;
using status_test::legs;

// All cases share one server, one login and one set of settings. cleanup() puts back only the call
// list and the own extension, so a case that changes another setting restores it itself or leaves
// it to the cases after it. A failed check returns from the case at once and skips such restoring
// lines.
class TablesTest : public QObject {
    Q_OBJECT
private:
    status_test::StatusRig s_;
    ConnectionManager& m() { return s_.manager(); }
    // Runs the manager's slot directly, so the new list is in force on return. A view that the
    // case has not connected to the manager must be told to refresh by hand.
    void setList(const ConnectionList& l) { m().new_list_received(l); }
    QPointF centre(StatusExtension* t) { return t->item().box()->sceneBoundingRect().center(); }
    QPointF boxPos(StatusMonitor& mon, const char* n) { return mon.tile(n)->item().box()->pos(); }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        const QString error = s_.start("statustables");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Must follow start(), which waits for the server's first call list to come in through the
        // very connection that is cut here.
        s_.holdServerLists();
    }
    void cleanupTestCase() { s_.stop(); }
    // QTest runs this after each case and each data row, also after a failed one, so no call is
    // left over for the next.
    void cleanup() {
        setList(ConnectionList());
        s_.settings->writeString("preferences", "client", "11");
    }

    void layout_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("tiles");
        // Each tile as "number@column,row" in tile cells (column 0 at the left margin).
        QTest::newRow("one row") << QStringList{"11", "12", "13"} << 600 << QStringList{"11@0,0", "12@1,0", "13@2,0"};
        // A marker breaks the row even when nothing stands in it yet, so the first tile is already
        // in row 1.
        QTest::newRow("star first") << QStringList{"*", "11", "12"} << 600 << QStringList{"11@0,1", "12@1,1"};
        // A marker with no tile behind it changes nothing.
        QTest::newRow("star last") << QStringList{"11", "12", "*"} << 600 << QStringList{"11@0,0", "12@1,0"};
        QTest::newRow("break") << QStringList{"11", "*", "12", "13"} << 600
                               << QStringList{"11@0,0", "12@0,1", "13@1,1"};
        // A number listed a second time gets no second tile.
        QTest::newRow("twice") << QStringList{"11", "12", "11"} << 600 << QStringList{"11@0,0", "12@1,0"};
        // 99 gives no tile, and the marker in front of it has no effect either: 12 is expected
        // beside 11 in row 0, not at the start of row 1.
        QTest::newRow("unknown") << QStringList{"11", "*", "99", "12"} << 600 << QStringList{"11@0,0", "12@1,0"};
        // At 40 pixels two tiles do not fit beside each other, so each takes a row without any
        // marker.
        QTest::newRow("narrow") << QStringList{"11", "12"} << 40 << QStringList{"11@0,0", "12@0,1"};
    }
    // Tiles in list order, rows broken at markers and at the view's width,
    // the first row at y 5, each next one tile height + 5 further down.
    void layout() {
        QFETCH(QStringList, list);
        QFETCH(int, width);
        QFETCH(QStringList, tiles);
        s_.settings->writeList("preferences", "statusExts", list);
        // Built after the list is written, since this monitor is not connected to the settings and
        // reads them when it is made.
        StatusMonitor mon(nullptr, &m());
        mon.resize(width, 400);
        mon.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mon));
        // Lays the tiles out at once for the size the shown window has now, instead of relying on
        // a layout that may still be pending.
        mon.arrangeItems();
        QCOMPARE(mon.tiles().size(), size_t(tiles.size()));
        const int W = mon.tileWidth(), H = mon.tileHeight();
        // The left margin depends on the width, so it is taken from the first tile, which stands
        // in column 0 in each row of the table. Only for a view narrower than one tile is it a
        // fixed 10.
        const qreal x0 = mon.tiles().front()->item().box()->pos().x();
        if (width < W) QCOMPARE(x0, 10.0);
        for (int i = 0; i < tiles.size(); ++i) {
            const QStringList parts = tiles[i].split('@');
            const QStringList cell = parts[1].split(',');
            QCOMPARE(mon.tiles()[i]->number(), parts[0]);
            // With tiles of 100 by 80, for example, cell 1,1 lies at x0 + 105 and y 5 + 85 = 90.
            QCOMPARE(boxPos(mon, qPrintable(parts[0])),
                     QPointF(x0 + cell[0].toInt() * (W + 5), 5 + cell[1].toInt() * (H + 5)));
        }
    }

    // An empty list: no tiles, the hint on the background.
    void emptyListShowsInfo() {
        s_.settings->writeList("preferences", "statusExts", {});
        StatusMonitor mon(nullptr, &m());
        QVERIFY(mon.tiles().empty());
        QVERIFY(mon.canvas()->showInfo);
        s_.settings->writeList("preferences", "statusExts", {"12"});
        // Called by hand, as the monitor is not connected to the settings here. The argument names
        // the changed group.
        mon.settingsChanged({"preferences"});
        QVERIFY(!mon.canvas()->showInfo);
    }

    // Caller names arriving in the cache leave the tiles; new extension
    // information makes them again (a press on a tile is then forgotten).
    void cacheUpdates() {
        s_.settings->writeList("preferences", "statusExts", {"11", "12"});
        StatusMonitor mon(nullptr, &m());
        connect(s_.services().cache, &QnvObjectCache::update, &mon, &StatusMonitor::update);
        mon.resize(400, 300);
        mon.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mon));
        // Without this an extension change still waiting from an earlier case would be delivered
        // together with the contact change below and rebuild the tiles too early.
        s_.services().cache->signalUpdate();  // what was pending before
        mon.arrangeItems();
        // The press without a release is the probe of this case: pressedTile() stays set as long
        // as the tiles are the same objects and is null once they have been made again.
        QTest::mousePress(mon.viewport(), Qt::LeftButton, {}, mon.mapFromScene(centre(mon.tile("12"))));
        QVERIFY(mon.pressedTile());
        s_.services().cache->keyChanged("contact");
        s_.services().cache->signalUpdate();
        QVERIFY(mon.pressedTile());
        s_.services().cache->keyChanged("extension");
        s_.services().cache->signalUpdate();
        QVERIFY(!mon.pressedTile());
        QCOMPARE(mon.tiles().size(), size_t(2));
    }

    // A burst of list changes gives one recolour; alerted wins over busy.
    void colours() {
        s_.settings->writeList("preferences", "statusExts", {"11", "12", "13"});
        StatusMonitor mon(nullptr, &m());
        // The ten calls only ask for a recolour. The counter stays at 0 until the event loop runs
        // the timer, and then goes up by one for all of them.
        for (int i = 0; i < 10; ++i) mon.updateBusyExtensions();
        QCOMPARE(mon.colourUpdates(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(mon.colourUpdates(), 1, kWaitMs);
        // 12 has a ringing call (state 2) and a connected one (state 1) and must show the alerted
        // colour; 13 is only connected and shows the busy one; 11 has no call.
        setList(
            legs({leg(1, "12", 5, 2, "0301234567"), leg(2, "12", 6, 1, "0307654321"), leg(3, "13", 8, 1, "0891234")}));
        mon.reallyUpdateBusyExtensions();
        QCOMPARE(mon.tile("12")->boxColor(), QColor("#ffcc00"));
        QCOMPARE(mon.tile("13")->boxColor(), QColor("#ff0000"));
        QCOMPARE(mon.tile("11")->boxColor(), QColor("#ffffff"));
        s_.settings->writeString("statussettings", "busyextcolor", "#00ff00");
        // The first monitor is not told of the settings change, so a second one is made. It must
        // read the new colour and also show the call that was already there at 13.
        StatusMonitor other(nullptr, &m());
        QCOMPARE(other.tile("13")->boxColor(), QColor("#00ff00"));
        // An empty text brings the default back, as status_settings::colour() treats it like a
        // missing one.
        s_.settings->writeString("statussettings", "busyextcolor", "");
    }

    // A ringing tile offers dial and pick-up; the own tile picks up its
    // ringing call; a double click transfers; a right press selects nothing.
    void tileMenuAndOwnTile() {
        s_.settings->writeList("preferences", "statusExts", {"11", "12"});
        StatusMonitor mon(nullptr, &m());
        mon.resize(400, 300);
        mon.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mon));
        mon.arrangeItems();
        // Both tiles ring, but they act differently: a click on 12 opens the menu, a click on the
        // own tile 11 picks up without one.
        setList(legs({leg(1, "12", 5, 2, "0301234567"), leg(2, "11", 6, 2, "0891234")}));
        QStringList entries;
        connect(&mon, &StatusMonitor::menuShown, this, [&entries](QMenu* menu) {
            for (QAction* a : menu->actions()) entries << a->text();
            // The zero timer puts the closing off until the handlers of menuShown have returned
            // and events are handled again. Without it nobody would close the menu.
            QTimer::singleShot(0, menu, &QMenu::close);
        });
        QTest::mouseClick(mon.viewport(), Qt::LeftButton, {}, mon.mapFromScene(centre(mon.tile("12"))));
        QCOMPARE(entries, (QStringList{mon.tr("dial"), mon.tr("pickup")}));

        // Counted before the click, so that a command arriving at once is still seen as new by
        // nextCommand().
        const int before = s_.rig->ctiCommands().size();
        QTest::mouseClick(mon.viewport(), Qt::LeftButton, {}, mon.mapFromScene(centre(mon.tile("11"))));
        QVERIFY(mon.bouncing());
        QVERIFY(!s_.nextCommand(before).isEmpty());

        // The tile remembered here is still 11 from the click above, as the release does not clear
        // it.
        QTest::mousePress(mon.viewport(), Qt::RightButton, {}, mon.mapFromScene(centre(mon.tile("12"))));
        QCOMPARE(mon.pressedTile(), mon.tile("11"));  // the right press kept the last one
        QTest::mouseRelease(mon.viewport(), Qt::RightButton, {}, mon.mapFromScene(centre(mon.tile("12"))));
    }

    // A tile dropped onto another swaps them; the markers keep their places.
    void dropSwaps() {
        s_.settings->writeList("preferences", "statusExts", {"11", "*", "12", "13"});
        StatusMonitor mon(nullptr, &m());
        // The swap is only written to the settings; through this connection the monitor learns of
        // it and makes its tiles anew, which the last check relies on.
        connect(s_.settings.get(), qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged), &mon,
                &StatusMonitor::settingsChanged);
        mon.resize(600, 400);
        mon.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mon));
        mon.arrangeItems();
        // A tile is dragged as a contact whose number carries the "#" of an internal party.
        ContactDrag data(StatusMonitor::dragContact(*mon.tile("11")), 0);
        QCOMPARE(data.contact().getComm(0).number, QString("#11"));
        QCOMPARE(data.contact().source, QString("norvia"));
        // The dragged contact alone does not make a swap, even though it names 11: the monitor
        // takes the tile pressed in its own view as the source, and there is none yet.
        mon.dropAt(centre(mon.tile("13")), &data);  // no press here: a drag from elsewhere
        QCOMPARE(s_.settings->readList("preferences", "statusExts"), (QStringList{"11", "*", "12", "13"}));
        // This one press serves the next three drops. The two that change nothing must leave the
        // pressed tile in place, or the last one would have no source.
        QTest::mousePress(mon.viewport(), Qt::LeftButton, {}, mon.mapFromScene(centre(mon.tile("11"))));
        mon.dropAt(centre(mon.tile("11")), &data);  // onto itself
        mon.dropAt(QPointF(2, 390), &data);         // onto empty canvas
        QCOMPARE(s_.settings->readList("preferences", "statusExts"), (QStringList{"11", "*", "12", "13"}));
        mon.dropAt(centre(mon.tile("13")), &data);
        // Entries 0 and 3 have changed places, and the marker at index 1 still parts the first
        // tile from the other two.
        QCOMPARE(s_.settings->readList("preferences", "statusExts"), (QStringList{"13", "*", "12", "11"}));
        QCOMPARE(mon.tiles().front()->number(), QString("13"));  // rebuilt from the new list
    }

    void tileModes_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<bool>("number");
        QTest::addColumn<bool>("name");
        // Read from the server's record, so the expected labels follow the demo's names.
        // displayName(true) is the form expected where number and name are both shown,
        // displayName(false) the one for the name alone.
        const ExtInfo e = InformationItemExtensionInfos::extension(s_.services(), "12");
        // The eight rows cover all eight combinations of picture, number and name. The modes are
        // not a bit pattern of the three: 0 shows everything, 3 nothing.
        QTest::newRow("0") << 0 << e.displayName(true) << true << true << true;
        QTest::newRow("1") << 1 << QString("12") << true << true << false;
        QTest::newRow("2") << 2 << QString() << true << false << false;
        QTest::newRow("3") << 3 << QString() << false << false << false;
        QTest::newRow("4") << 4 << e.displayName(false) << false << false << true;
        QTest::newRow("5") << 5 << e.displayName(true) << false << true << true;
        QTest::newRow("6") << 6 << e.displayName(false) << true << false << true;
        QTest::newRow("7") << 7 << QString("12") << false << true << false;
    }
    // The monitor's tile text and picture by mode, and the three boxes of
    // the appearance page that give the mode.
    void tileModes() {
        QFETCH(int, mode);
        QFETCH(QString, label);
        QFETCH(bool, picture);
        QFETCH(bool, number);
        QFETCH(bool, name);
        s_.settings->writeList("preferences", "statusExts", {"12"});
        s_.settings->writeInt("statussettings", "namenumberpix", mode);
        StatusMonitor mon(nullptr, &m());
        QCOMPARE(mon.tile("12")->label(), label);
        QCOMPARE(!mon.tile("12")->pixmap().isNull(), picture);
        // Both directions are checked: the three flags give the mode here, and the page below
        // turns the stored mode back into its boxes. The order of the arguments is number, name,
        // picture, unlike the columns of the table.
        QCOMPARE(StatusPrefs::tileMode(number, name, picture), mode);
        StatusPrefs page(nullptr, s_.services());
        QCOMPARE(page.box("number")->isChecked(), number);
        QCOMPARE(page.box("name")->isChecked(), name);
        QCOMPARE(page.box("pixmap")->isChecked(), picture);
        s_.settings->writeInt("statussettings", "namenumberpix", 0);
    }

    // Nothing stored: the appearance page's defaults, written on OK; the
    // monitor then uses them.
    void appearanceDefaults() {
        // Empty texts and zeros stand in for settings that were never stored; the page must
        // replace them with its defaults.
        for (const char* key : {"extcolor", "alertedextcolor", "busyextcolor", "font", "namenumberpix"})
            s_.settings->writeString("statussettings", key, "");
        s_.settings->writeInt("statussettings", "pixsize", 0);
        s_.settings->writeInt("statussettings", "colcount", 0);
        StatusPrefs page(nullptr, s_.services());
        // The page's default differs from the monitor's own, which is #ffffff when nothing is
        // stored. Once the page is applied, the monitor shows the page's colour.
        QCOMPARE(page.colour("extcolor"), QColor("#e6e1fa"));
        QCOMPARE(page.colour("alertedextcolor"), QColor("#f4f632"));
        QCOMPARE(page.pixSpin()->value(), 20);
        QCOMPARE(page.pixSpin()->suffix(), page.tr(" Pixel"));
        // All three boxes start ticked. Without the picture, number and name remain, which is mode
        // 5 in the table of tileModes().
        page.box("pixmap")->setChecked(false);
        page.apply();
        // These colours are not put back at the end of the case, and notifyEntries() later reads
        // the stored alertedextcolor.
        QCOMPARE(s_.settings->readString("statussettings", "extcolor"), QString("#e6e1fa"));
        QCOMPARE(s_.settings->readString("statussettings", "alertedextcolor"), QString("#f4f632"));
        QCOMPARE(s_.settings->readString("statussettings", "holdextcolor"), QString("#ffbdbd"));
        QCOMPARE(s_.settings->readInt("statussettings", "pixsize"), 20);
        QCOMPARE(s_.settings->readInt("statussettings", "colcount"), 5);
        QCOMPARE(s_.settings->readInt("statussettings", "namenumberpix"), 5);
        QCOMPARE(s_.settings->readString("statussettings", "textweight"), QString("Normal"));
        // The font is stored as text, and it must be in the form that QFont::fromString() can read
        // back.
        QFont f;
        QVERIFY(f.fromString(s_.settings->readString("statussettings", "font")));
        s_.settings->writeList("preferences", "statusExts", {"12"});
        StatusMonitor mon(nullptr, &m());
        QCOMPARE(mon.tile("12")->boxColor(), QColor("#e6e1fa"));
        s_.settings->writeInt("statussettings", "namenumberpix", 0);
    }

    // The check list: stored entries first in their order (unknown ones
    // dropped), then the other extensions; markers inserted, selected and
    // deleted; rows moved by dragging; a cache update keeps the user's ticks.
    void extensionList() {
        s_.settings->writeList("preferences", "statusExts", {"12", "*", "15", "99"});
        StatusSelect page(nullptr, s_.services(), "preferences", "statusExts", "ext_status", false);
        // rows() gives one text per row, with "+" behind a ticked extension and "*" for a marker.
        const QStringList rows = page.rows();
        QCOMPARE(rows.mid(0, 3), (QStringList{"12+", "*", "15+"}));
        QVERIFY(!rows.contains("99") && !rows.contains("99+"));
        QVERIFY(rows.contains("13"));
        // 12 stands among the stored entries at the top and must not come again among the other
        // extensions.
        QVERIFY(!rows.mid(3).contains("12"));
        // Writes the list back without 99, which had no row, while the marker keeps its place.
        page.apply();
        QCOMPARE(s_.settings->readList("preferences", "statusExts"), (QStringList{"12", "*", "15"}));

        MyExtListView* list = page.listView();
        // With no current row the marker goes to the very top.
        list->setCurrentItem(nullptr);
        page.insertLineWrap();
        QCOMPARE(page.rows().first(), QString("*"));
        QCOMPARE(page.wrapButton()->text(), page.tr("insert_breakpoint"));
        // On a marker the button offers to delete, elsewhere to insert; the click below therefore
        // takes the marker out again.
        list->setCurrentItem(list->topLevelItem(0));
        QCOMPARE(page.wrapButton()->text(), page.tr("delete_breakpoint"));
        page.wrapButton()->click();
        QCOMPARE(page.rows().mid(0, 3), (QStringList{"12+", "*", "15+"}));
        list->setCurrentItem(list->topLevelItem(2));  // 15: a marker goes before it
        page.insertLineWrap();
        QCOMPARE(page.rows().mid(0, 4), (QStringList{"12+", "*", "*", "15+"}));
        // Takes out one of the two markers, so that the moves below start from 12, marker, 15.
        delete list->topLevelItem(2);

        // The last two arguments give the direction. From 30 to 10 is upwards, and the row lands
        // before its target; from 10 to 300, further down, is downwards, and it lands behind the
        // target.
        list->moveRow(list->topLevelItem(1), list->topLevelItem(0), 30, 10);
        QCOMPARE(page.rows().mid(0, 3), (QStringList{"*", "12+", "15+"}));
        const int last = list->topLevelItemCount() - 1;
        const QString lastValue = page.rows().last();
        list->moveRow(list->topLevelItem(0), list->topLevelItem(last), 10, 300);
        QCOMPARE(page.rows().last(), QString("*"));
        // The row that was last has moved up by one, so the marker really went behind it and not
        // before it.
        QCOMPARE(page.rows()[last - 1], lastValue);

        list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);  // 12
        // Fills in the names again without reading the stored list, in which 12 is still ticked.
        page.update();                                           // the cache changed: names refresh, ticks stay
        QCOMPARE(page.rows().first(), QString("12"));
        page.selectNone();
        // Markers have no tick, so they belong to the stored form even when no extension is
        // selected.
        QCOMPARE(page.storedForm(), QStringList{"*"});
        page.selectAll();
        QVERIFY(page.storedForm().size() > 3);
    }

    // The own-extension choice: what the phone rights allow (11 and 12) of
    // the types asked for (11 is of type 1024, outside), less locked numbers;
    // with nothing set the first one is stored; a stored one not offered is
    // kept and shown as such until the user chooses.
    void clientChoice() {
        QCOMPARE(InformationItemExtensionInfos::extension(s_.services(), "11").type, 1024);
        // An empty own extension is what makes fillList() choose. The type check above explains
        // the single entry: the rights allow 11 and 12, but 11 is of a type this choice does not
        // ask for.
        s_.settings->writeString("preferences", "client", "");
        ExtensionClientSelect combo(nullptr, s_.services());
        combo.fillList();
        QCOMPARE(combo.count(), 1);
        QCOMPARE(combo.numberAt(0), 12);
        QCOMPARE(s_.settings->readString("preferences", "client"), QString("12"));
        QCOMPARE(combo.currentIndex(), 0);
        // 13 lies outside the rights, so it is added behind 12 as a marked entry at index 1. The
        // setting must stay 13, since only a choice by the user may replace it.
        s_.settings->writeString("preferences", "client", "13");
        // Tries both ways of filling the list again, one after the other. The count of 2 in the
        // second pass shows that the extra entry is not added twice.
        for (bool refill : {false, true}) {
            if (refill) combo.fillList();
            else combo.settingsChanged({"preferences"});
            QCOMPARE(combo.count(), 2);
            QCOMPARE(combo.currentIndex(), 1);
            QCOMPARE(combo.numberAt(1), 13);
            QCOMPARE(combo.currentText(), combo.tr("extension_not_offered").arg(13));
            QCOMPARE(s_.settings->readString("preferences", "client"), QString("13"));
        }
        combo.entrySelected(0);
        QCOMPARE(s_.settings->readString("preferences", "client"), QString("12"));
        // Locking 12 leaves nothing to offer, yet 12 is still the stored extension. The single
        // entry is therefore the one kept for the stored number.
        s_.settings->writeList("system", "locked_numbers", {"12"});
        combo.settingsChanged({"preferences"});
        QCOMPARE(combo.count(), 1);  // 12 itself, not offered
        QCOMPARE(combo.numberAt(0), 12);
        s_.settings->writeList("system", "locked_numbers", {});
    }

    // The watched extensions' page writes its list and options.
    void watchedPage() {
        ExtensionSignaled page(nullptr, s_.services(), "preferences", "interestingExts", "ext_interesting", false);
        // The lowest value is shown as a text instead of a number; a stored 0 stands for no limit.
        QCOMPARE(page.maxSpin()->text(), page.tr("all_extensions"));
        QVERIFY(page.option("notifywindow")->isChecked());
        page.option("infopix")->setChecked(true);
        page.maxSpin()->setValue(2);
        page.listView()->topLevelItem(0)->setCheckState(0, Qt::Checked);
        page.apply();
        QCOMPARE(s_.settings->readInt("preferences", "infopix"), 1);
        QCOMPARE(s_.settings->readInt("preferences", "max_num_extn"), 2);
        QCOMPARE(s_.settings->readList("preferences", "interestingExts").size(), 1);
        // The cases after this one classify calls by the watched list and cut by the maximum, so
        // they must not find the values of this page.
        s_.settings->writeList("preferences", "interestingExts", {});
        s_.settings->writeInt("preferences", "infopix", 0);
        s_.settings->writeInt("preferences", "max_num_extn", 0);
    }

    // Pictures: scaled to fit 50 x 50; sent for the selected rows only; an
    // unreadable file sends nothing and says so; the server keeps the upload.
    void pictures() {
        // The longer side decides: 200 becomes 50, a quarter, so 100 becomes 25. A picture that
        // already fits is not enlarged.
        QCOMPARE(ExtensionPrefs::fitted(QPixmap(200, 100)).size(), QSize(50, 25));
        QCOMPARE(ExtensionPrefs::fitted(QPixmap(40, 40)).size(), QSize(40, 40));
        ExtensionPrefs page(nullptr, s_.services());
        QVERIFY(page.listView()->topLevelItemCount() > 0);
        // No row is selected yet, so nothing is sent, and the page must not be left disabled
        // waiting for an answer.
        QVERIFY(!page.assignPicture(QPixmap(20, 20)));
        QVERIFY(page.isEnabled());
        QTemporaryDir dir;
        const QString bad = dir.filePath("bad.png");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
        f.close();
        int boxes = 0;
        connect(&page, &ExtensionPrefs::boxShown, this, [&boxes](QMessageBox* box) {
            ++boxes;
            // Closes the box through a zero timer, after the handlers of boxShown have returned; a
            // box left open would wait for a user.
            QTimer::singleShot(0, box, [box] { box->done(0); });
        });
        // The list is filled again on each cache update (the selection with it).
        const auto select12 = [&page] {
            // Finds the row by the number in brackets in its second column, as the position of 12
            // in the list is not fixed.
            for (int i = 0; i < page.listView()->topLevelItemCount(); ++i)
                if (page.listView()->topLevelItem(i)->text(1).contains("(12)"))
                    page.listView()->topLevelItem(i)->setSelected(true);
            return page.listView()->selectedItems().size();
        };
        QCOMPARE(select12(), 1);
        page.assignFile(bad);
        QCOMPARE(boxes, 1);
        QVERIFY(page.isEnabled());  // nothing sent
        QPixmap wide(200, 100);
        wide.fill(Qt::red);
        QSignalSpy sent(&page, &ExtensionPrefs::sent);
        QCOMPARE(select12(), 1);
        QVERIFY(page.assignPicture(wide));
        // The page stays disabled while the upload is under way and is enabled again by the time
        // sent has been counted.
        QVERIFY(!page.isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, kWaitMs);
        QVERIFY(page.isEnabled());
        // Asks for the extensions again. The picture that comes back is 50 by 25, so the scaled
        // picture was uploaded and not the 200 by 100 one.
        s_.services().extensionList();
        QTRY_COMPARE_WITH_TIMEOUT(InformationItemExtensionInfos::extension(s_.services(), "12").picture.pixmap().size(),
                                  QSize(50, 25), kWaitMs);
    }

    void classify_data() {
        QTest::addColumn<ConnectionList>("call");
        QTest::addColumn<int>("out");
        QTest::addColumn<int>("kind");
        QTest::newRow("own ringing") << legs({leg(1, "11", 5, 2, "0301")}) << 1 << int(CallViewItem::Own);
        QTest::newRow("watched ringing") << legs({leg(1, "12", 5, 2, "0301")}) << 1 << int(CallViewItem::Watched);
        // A watched extension is of interest only while it rings; the same call in state 1 gives
        // no entry.
        QTest::newRow("watched connected") << legs({leg(1, "12", 5, 1, "0301")}) << 1 << int(CallViewItem::NotShown);
        QTest::newRow("unwatched") << legs({leg(1, "13", 5, 2, "0301")}) << 1 << int(CallViewItem::NotShown);
        // Outgoing calls of the own extension depend on notifywindow_out: shown with 1, left out
        // with 0 in the next row.
        QTest::newRow("own out") << legs({leg(1, "11", 5, 1, "0301", true)}) << 1 << int(CallViewItem::Own);
        QTest::newRow("own out ignored") << legs({leg(1, "11", 5, 1, "0301", true)}) << 0
                                         << int(CallViewItem::NotShown);
        // Both ends of one internal call are in the list. The ringing leg of 12 alone would be
        // weighed as a watched one, but the leg of the own extension makes the call an own one.
        QTest::newRow("watched to own") << legs({leg(1, "12", 5, 2, "#11"), leg(2, "11", 5, 2, "#12", true)}) << 1
                                        << int(CallViewItem::Own);
        // Only the leg of 12 is known, but its peer is the own extension. A call the user makes to
        // a watched extension needs no notice.
        QTest::newRow("watched from own") << legs({leg(1, "12", 5, 2, "#11")}) << 1 << int(CallViewItem::NotShown);
    }
    void classify() {
        QFETCH(ConnectionList, call);
        QFETCH(int, out);
        QFETCH(int, kind);
        s_.settings->writeList("preferences", "interestingExts", {"12"});
        s_.settings->writeInt("preferences", "notifywindow_out", out);
        // The enum is compared as int, the type of the data column. The own extension is passed as
        // an argument and not read from the settings.
        QCOMPARE(int(CallViewItem::classify(call, "11", s_.settings.get())), kind);
        s_.settings->writeInt("preferences", "notifywindow_out", 1);
    }

    // Without a stored choice the window opens with its entries shown (the
    // preferences page's default) beside the tray.
    void notifyDefaults() {
        NotifyWindow window(&m());
        QCOMPARE(window.placement(), int(QnvTransparentWindow::NextToTaskbar));
        setList(legs({leg(1, "11", 5, 2, "0301")}));
        // The entry is made with the view's signals blocked, so the window does not react to it
        // yet. Its first reaction is the call of contentChanged() below, which runs without
        // settings.
        window.callView()->blockSignals(true);
        window.callView()->update();
        window.callView()->blockSignals(false);
        QnvSettingsManager* settings = s_.services().settings;
        // The services are shared with the rest of the rig, so the pointer is missing only during
        // the one direct call and is put back before any check can leave the case.
        s_.services().settings = nullptr;  // every setting at its default
        window.contentChanged();
        s_.services().settings = settings;
        QVERIFY(window.wanted());
        QVERIFY(!window.collapsed());
        setList({});
        window.callView()->update();
    }

    // Entries: a watched call counts down 10 s (the mouse over it holds
    // the countdown) and then hides; the extensions list is cut after
    // max_num_extn others; directory names are text, never markup.
    void notifyEntries() {
        s_.settings->writeList("preferences", "interestingExts", {"12", "13", "14", "15", "16", "17"});
        s_.settings->writeInt("preferences", "max_num_extn", 2);
        s_.settings->writeInt("preferences", "notifywindow", 1);
        NotifyWindow window(&m());
        // All six legs carry call id 5, so they are one call and give one entry. As 11 is among
        // them it counts as an own call and has no countdown. Of the five watched extensions two
        // are named, then "..." stands for the rest: four parts, three separators.
        setList(legs({leg(1, "12", 5, 2, "0301"), leg(2, "13", 5, 2, "0301"), leg(3, "14", 5, 2, "0301"),
                      leg(4, "15", 5, 2, "0301"), leg(5, "16", 5, 2, "0301"), leg(6, "11", 5, 2, "0301")}));
        window.callView()->update();
        QCOMPARE(window.callView()->items().size(), 1);
        CallViewItem* item = window.callView()->items().first();
        QVERIFY(!item->counting());  // own
        const QString state = item->stateLabel()->text();
        QCOMPARE(state.count(", "), 3);  // own, two others, "..."
        QVERIFY2(state.startsWith("<b>") && state.contains(", ...<br>"), qPrintable(state));
        QVERIFY(window.wanted());
        QVERIFY(!window.collapsed());

        // A different call id with only the watched 12 ringing: the old entry goes and a counting
        // one takes its place.
        setList(legs({leg(1, "12", 9, 2, "0301")}));
        window.callView()->update();
        QCOMPARE(window.callView()->items().size(), 1);
        item = window.callView()->items().first();
        QVERIFY(item->counting());
        // Compares with the stored colour, which appearanceDefaults() has left in the settings.
        QCOMPARE(item->bar()->color(), QColor(s_.settings->readString("statussettings", "alertedextcolor")));
        // Does the step of one second by hand, so the case need not wait: 10 becomes 9, and the
        // bar shows 9 / 10.
        item->checkHideCounter();
        QCOMPARE(item->countdown(), 9);
        QCOMPARE(item->bar()->fraction(), 0.9);
        // Sent straight to the entry, so the result does not depend on where the real pointer is.
        QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), item->mapToGlobal(QPointF(2, 2)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(item, &move);
        QVERIFY(!item->counting());
        item->startHideTimer();
        // Ten steps use up the whole countdown. The entry is then only suppressed, not removed,
        // which is why showAllItems() can bring it back.
        for (int i = 0; i < 10; ++i) item->checkHideCounter();
        QVERIFY(item->isSuppressed());
        QVERIFY(!window.wanted());
        window.showAllItems();
        QVERIFY(window.wanted());

        ContactObject c(1, "norvia");
        c.name = "<b>x</b>";
        c.company = "<i>co</i>";
        // The markup in the contact's name and company must come out escaped, while the tags the
        // entry adds itself stay tags. The check on the next call shows this: with an empty number
        // the name is not used, and the bold "unknown" stands there.
        const QString text = CallViewItem::nameText(c, "0301", false);
        QVERIFY2(text.contains("&lt;b&gt;x&lt;/b&gt;") && text.contains("&lt;i&gt;co"), qPrintable(text));
        QCOMPARE(CallViewItem::nameText(c, "", false), "<b>" + CallViewItem::tr("unknown") + "</b>");
        s_.settings->writeList("preferences", "interestingExts", {});
        s_.settings->writeInt("preferences", "max_num_extn", 0);
    }

    void callState_data() {
        QTest::addColumn<ConnectionList>("list");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        // The connected call comes first in the list and has the lower id, yet the ringing one is
        // shown, so neither position nor id decides.
        QTest::newRow("ringing wins") << legs({leg(1, "11", 5, 1, "0301"), leg(2, "11", 6, 2, "0891")}) << 2
                                      << "11 " + DialInfoField::tr("is_called_by") + " 0891";
        // The same state 2 as above, but outgoing: the text then names the party being called and
        // not a caller.
        QTest::newRow("calling") << legs({leg(1, "11", 5, 2, "0891", true)}) << 2
                                 << "0891 " + DialInfoField::tr("calling");
        // The "#" of an internal peer is not shown.
        QTest::newRow("connected") << legs({leg(1, "11", 5, 1, "#12")}) << 1
                                   << DialInfoField::tr("connected_with") + " 12";
        // The parties are gathered over all legs of call 5: 12 from the own leg and 0301 from the
        // second leg of 12. The peer "#11" is the own extension and is left out.
        QTest::newRow("conference") << legs({leg(1, "11", 5, 5, "#12"), leg(2, "12", 5, 5, "#11"),
                                             leg(3, "12", 5, 5, "0301")})
                                    << 5 << DialInfoField::tr("in_conference") + " 12 -- 0301";
        // This row and the next differ in the cause alone: state 3 with cause 23 is shown as 4,
        // with cause 16 as 3.
        QTest::newRow("unreachable") << legs({leg(1, "11", 5, 3, "0301", true, 23)}) << 4
                                     << "0301 " + DialInfoField::tr("not_reachable");
        QTest::newRow("ended") << legs({leg(1, "11", 5, 3, "0301", true, 16)}) << 3
                               << DialInfoField::tr("disconnected");
        QTest::newRow("nothing") << ConnectionList() << 0 << QString();
    }
    void callState() {
        QFETCH(ConnectionList, list);
        QFETCH(int, state);
        QFETCH(QString, text);
        DialInfoField field(nullptr, &m(), "11");
        // The field exists before the list arrives, and setLabelText() must take the state from
        // the manager at the time of the call.
        setList(list);
        field.setLabelText();
        QCOMPARE(field.displayState(), state);
        QCOMPARE(field.text(), text);
    }
    void dialRequestStays() {
        DialInfoField field(nullptr, &m(), "11");
        field.tryToDial();
        // There are no calls, so by the table above this would give state 0 and an empty text. A
        // dial request that is still waiting must not be wiped out by that.
        field.setLabelText();
        QCOMPARE(field.displayState(), -2);
        QCOMPARE(field.text(), DialInfoField::tr("try_to_build_connection"));
    }

    // The viewer: an internal party's own call one level down; a drag of 51
    // px hangs up, 50 does nothing; keys address the groups; tool tips only
    // with more than two groups.
    void viewer() {
        ConnectionViewer v(nullptr, &m());
        v.resize(600, 500);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        // 11 talks to 12, and 12 has a second call on hold with 0301. This makes a chain of three
        // parties joined by two lines, with 0301 in row 2 as the party of the party.
        setList(legs({leg(1, "11", 5, 1, "#12"), leg(2, "12", 5, 1, "#11", true), leg(3, "12", 6, 4, "0301")}));
        // Paints at once instead of waiting for the viewer to do so by itself.
        v.really_paint_screen();
        QCOMPARE(v.groups().size(), size_t(3));
        QCOMPARE(v.groups()[0]->label(), QString("0301"));
        QCOMPARE(v.groups()[0]->gridRow, 2);
        QCOMPARE(v.groups()[1]->label(), QString("12"));
        QCOMPARE(v.groups()[2]->label(), QString("11"));
        QCOMPARE(v.lines().size(), size_t(2));

        // A single external call leaves two groups: the caller as group 0 and the own extension
        // behind it.
        setList(legs({leg(1, "11", 5, 1, "0301")}));
        v.really_paint_screen();
        QCOMPARE(v.groups().size(), size_t(2));
        QCOMPARE(v.groups()[0]->item("name") ? v.groups()[0]->text("name")->text().isEmpty() : true, false);
        // The keys first: the PBX may answer the hang-up below with a new list.
        v.stop();
        QTest::keyClick(&v, Qt::Key_2);
        QVERIFY(!v.bouncing());  // two groups: only key 1 acts
        const int beforeSwitch = s_.rig->ctiCommands().size();
        QTest::keyClick(&v, Qt::Key_1);
        QVERIFY(v.bouncing());
        // The switch reaches the PBX before the drags below count commands.
        QVERIFY(!s_.nextCommand(beforeSwitch).isEmpty());
        // Here disconnect is the viewer's own signal, not the function of QObject. Escape must
        // give it exactly once.
        QSignalSpy ends(&v, &ConnectionViewer::disconnect);
        QTest::keyClick(&v, Qt::Key_Escape);
        QCOMPARE(ends.count(), 1);
        // Only two groups are left, too few for the tool tip.
        QVERIFY(v.toolTip().isEmpty());
        const QPoint party = v.mapFromScene(v.groups()[0]->box()->sceneBoundingRect().center());
        // 50 goes first, as it must have no effect; the drag of 51 then really sends the hang-up.
        for (int length : {50, 51}) {
            // Ends a bounce that is still running from the input before, which would otherwise
            // swallow this drag.
            v.stop();
            const int before = s_.rig->ctiCommands().size();
            QTest::mousePress(v.viewport(), Qt::LeftButton, {}, party);
            QTest::mouseMove(v.viewport(), party + QPoint(length, 0));
            QTest::mouseRelease(v.viewport(), Qt::LeftButton, {}, party + QPoint(length, 0));
            if (length == 51) QVERIFY(!s_.nextCommand(before).isEmpty());
            else QCOMPARE(s_.rig->ctiCommands().size(), before);
        }
    }

    // The tab's buttons follow the calls: a call ringing elsewhere can be
    // picked up (the pick-up procedure reaches the PBX), a parked call
    // offers unpark; a conference keeps the conference button (to end it).
    void tabButtons() {
        ConnectionTab tab(nullptr, &m());
        // Only 12 rings and the own extension has no call: there is something to pick up but
        // nothing to hang up.
        setList(legs({leg(1, "12", 5, 2, "0301234567")}));
        tab.enableButtons();
        QVERIFY(tab.action("pickup")->isEnabled());
        QVERIFY(!tab.action("hangup")->isEnabled());
        const int before = s_.rig->ctiCommands().size();
        tab.action("pickup")->toolButton()->click();
        const QString pick = s_.nextCommand(before);
        // Only the last four characters are compared, so what the recorded command holds before
        // the procedure does not matter.
        QVERIFY2(pick.endsWith(m().composer().pickUp("11").last().right(4)), qPrintable(pick));

        // State 8 is the parked call. It turns the park button into unpark and, unlike the ringing
        // call before, gives nothing to pick up.
        setList(legs({leg(1, "12", 5, 8, "0301234567")}));
        tab.enableButtons();
        QVERIFY(tab.action("park")->isEnabled());
        QCOMPARE(tab.action("park")->text(), tab.tr("unpark"));
        QVERIFY(!tab.action("pickup")->isEnabled());

        setList(legs({leg(1, "11", 5, 5, "#12"), leg(2, "12", 5, 5, "#11", true)}));
        tab.enableButtons();
        QVERIFY(tab.action("conference")->isEnabled());
    }

    // A click on a ringing party picks it up; a second click within the
    // bounce time does nothing.
    void viewerClickBounces() {
        ConnectionViewer v(nullptr, &m());
        v.resize(600, 500);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        setList(legs({leg(1, "11", 5, 2, "0301234567")}));
        v.really_paint_screen();
        QCOMPARE(v.groups().size(), size_t(2));
        // The point stays right for the second click as well: the server's lists are held back, so
        // the PBX's answer to the pick-up cannot change the picture.
        const QPoint party = v.mapFromScene(v.groups()[0]->box()->sceneBoundingRect().center());
        const int before = s_.rig->ctiCommands().size();
        QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, party);
        QVERIFY(!s_.nextCommand(before).isEmpty());
        QVERIFY(v.bouncing());
        const int after = s_.rig->ctiCommands().size();
        // Comes while bouncing() is still true, so the count of commands must stay where it was
        // after the first click.
        QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, party);
        QCOMPARE(s_.rig->ctiCommands().size(), after);
    }

    // The tab's automatic-dial boxes and offer; a cancelled automatic dial
    // leaves a reminder.
    void autoDial() {
        ConnectionTab tab(nullptr, &m());
        // Nothing is stored under autodial yet, so these are the defaults of the boxes.
        QCOMPARE(tab.spin("try_count")->value(), 5);
        QCOMPARE(tab.spin("rings")->value(), 5);
        QCOMPARE(tab.spin("dial_interval_aborted")->value(), 30);
        QCOMPARE(tab.spin("dial_interval_unreachable")->value(), 10);
        QCOMPARE(tab.spin("try_count")->suffix(), " " + tab.tr("trials"));
        // The value is written to the settings as soon as it changes, without an OK, and the
        // suffix turns to the singular at 1.
        tab.spin("try_count")->setValue(1);
        QCOMPARE(tab.spin("try_count")->suffix(), " " + tab.tr("trial"));
        QCOMPARE(s_.settings->readInt("autodial", "try_count"), 1);
        ContactObject c(1, "norvia");
        // Markup in the name shows that the offer's label escapes it.
        c.name = "<b>x</b>";
        c.addCommunication("0301234567", false, "fon", "business", QString(), 0, 0);
        tab.autoOffer(c, 0, true);
        QVERIFY(!tab.offer()->isHidden());
        QVERIFY(tab.offerRunning());
        QVERIFY2(tab.offerLabel()->text().contains("&lt;b&gt;x"), qPrintable(tab.offerLabel()->text()));
        tab.autoState(c, 0, 0, 30);
        // Tries are counted from 0 inside and shown from 1, so the zeros passed above appear as
        // "1.".
        QCOMPARE(tab.autoProgress()->text(), "1. " + tab.tr("next_try") + " 30 " + tab.tr("seconds") + ".");
        // Hides the offer shown above, so that the next check can only pass if the refused offer
        // stays hidden.
        tab.hideAutoDialOffer();
        tab.autoOffer(c, 0, false);  // an automatic dial runs: no offer
        QVERIFY(tab.offer()->isHidden());
        tab.autoFinished(true);
        QVERIFY(tab.autoBox()->isHidden());
        // Puts the default back, as the box has stored the 1.
        s_.settings->writeInt("autodial", "try_count", 5);
    }

    // An automatic dial the manager ends as cancelled stores exactly one
    // reminder for the auto-dial number at the server; one that ends
    // normally stores none.
    void cancelledAutoDialStoresOneReminder() {
        ReminderManager reminders(s_.services());
        ConnectionTab tab(nullptr, &m());
        tab.setReminderManager(&reminders);
        ContactObject c(1, "norvia");
        c.name = "Ada";
        c.addCommunication("0301111111", false, "fon", "business", QString(), 0, 0);
        c.addCommunication("0307654321", false, "fon", "business", QString(), 0, 0);
        // Index 1 picks the second number. With two numbers at hand, a reminder that took the
        // first one would be noticed below.
        tab.setContactObjectForAutoDial(c, 1);
        const auto listed = [&reminders] {
            // The spy is set up before the request, so the answer cannot be missed. A fresh one is
            // used on each call, so an earlier answer does not count.
            QSignalSpy lists(&reminders, &ReminderManager::update);
            reminders.updateReminderObjectArray();
            return QTest::qWaitFor([&] { return !lists.isEmpty(); }, kWaitMs);
        };
        QVERIFY(listed());
        // The server may hold reminders already, so the checks count from here and not from zero.
        const int before = reminders.reminders().size();

        QSignalSpy lists(&reminders, &ReminderManager::update);
        // The due time is stored without its seconds and can lie before the real start: a reminder
        // made at 10:15:42 is due at 10:15:00. A bound one minute back, 10:14:42, still admits it.
        const QDateTime start = QDateTime::currentDateTime().addSecs(-60);
        // false ends the automatic dial as cancelled and stores the reminder; true, further down,
        // is the normal end, which must not add another.
        m().autoStop(false);
        QVERIFY(tab.autoBox()->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!lists.isEmpty(), kWaitMs);  // the store's reply lists again
        m().autoStop(true);
        QVERIFY(listed());
        QList<ReminderObject> stored;
        // The comment tells the reminder of a cancelled dial from others. The matches are copied,
        // so they stay valid when the manager's list is replaced later.
        for (const ReminderObject& r : reminders.reminders())
            if (r.comment == tab.tr("auto_dial_cancelled")) stored << r;
        QCOMPARE(reminders.reminders().size(), before + 1);
        QCOMPARE(stored.size(), 1);
        const ReminderObject& r = stored.first();
        QCOMPARE(r.number, QString("0307654321"));
        QCOMPARE(r.user, QString("mia"));
        QCOMPARE(r.due_on.time().second(), 0);
        QVERIFY2(r.due_on >= start && r.due_on <= QDateTime::currentDateTime(), qPrintable(r.due_on.toString()));

        // Takes the reminder off the server again, and the count shows that the list is as long as
        // before.
        reminders.deleteReminder(r.reminder_id);
        QTRY_COMPARE_WITH_TIMEOUT(reminders.reminders().size(), before, kWaitMs);
    }
};

QTEST_MAIN(TablesTest)
#include "tables_test.moc"
