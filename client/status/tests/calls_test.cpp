// The call presentation against a real nvsock with the simulated PBX: CTI
// records ring, answer and end calls at the demo's extensions; the status
// monitor's tiles, the connection viewer's tree, the connection tab's
// buttons and the notification window follow, and the user's clicks and
// keys reach the PBX as its CTI commands.
#include "client/contacts/contact_drag.h"
#include "client/status/connection_tab.h"
#include "client/status/connection_viewer.h"
#include "client/status/notify_window.h"
#include "client/status/status_monitor.h"
#include "client/status/tests/support/status_rig.h"

#include "client/baselib/action.h"

#include <QGraphicsPixmapItem>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

using status_test::kWaitMs;

class CallsTest : public QObject {
    Q_OBJECT
private:
    status_test::StatusRig s_;
    ConnectionManager& m() { return s_.manager(); }

    void click(QGraphicsView* view, const QPointF& scenePoint, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, view->mapFromScene(scenePoint));
    }
    static QPointF centre(ExtensionAction& g) { return g.box()->sceneBoundingRect().center(); }
    // Ends every call the PBX holds for 11 (a fresh start for the next case).
    void endCall(const char* id) {
        QVERIFY(s_.rig->record("21052", id));
        QTRY_VERIFY_WITH_TIMEOUT(m().ownActive().isEmpty(), kWaitMs);
    }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        const QString error = s_.start("statuscalls");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        s_.settings->writeList("preferences", "statusExts", {"11", "12", "20"});
    }
    void cleanupTestCase() { s_.stop(); }

    // An external call ringing at 11: the own tile turns alerted, the call
    // pops up, the viewer shows 11 above the caller joined in the alerted
    // colour; the tab's pick-up answers it at the PBX; answered, the tile
    // turns busy; ended, everything is back to normal.
    void externalCallAtOwnExtension() {
        StatusMonitor monitor(nullptr, &m());
        connect(&m(), &ConnectionManager::update, &monitor, &StatusMonitor::updateBusyExtensions);
        ConnectionTab tab(nullptr, &m());
        NotifyWindow notify(&m());
        connect(&m(), &ConnectionManager::update, notify.callView(), &CallView::update);
        monitor.resize(400, 300);
        tab.resize(600, 400);
        QCOMPARE(monitor.tiles().size(), size_t(3));
        StatusExtension* own = monitor.tile("11");
        QVERIFY(own);
        QCOMPARE(own->boxColor(), QColor("#ffffff"));

        QVERIFY(s_.rig->record("10301234567", "00117", "123"));
        QTRY_COMPARE_WITH_TIMEOUT(own->boxColor(), QColor("#ffcc00"), kWaitMs);
        QVERIFY(own->isAlerted());
        QCOMPARE(monitor.tile("12")->boxColor(), QColor("#ffffff"));
        QTRY_VERIFY_WITH_TIMEOUT(notify.wanted(), kWaitMs);
        QCOMPARE(notify.callView()->items().size(), 1);
        CallViewItem* entry = notify.callView()->items().first();
        QVERIFY(entry->acceptButton()->isEnabled());
        QVERIFY(!entry->counting());  // own calls do not count down
        QVERIFY(entry->stateLabel()->text().contains("123"));

        QTRY_COMPARE_WITH_TIMEOUT(tab.viewer()->groups().size(), size_t(2), kWaitMs);
        QCOMPARE(tab.viewer()->groups().back()->typeName(), QString("ExtensionActionInit"));
        QCOMPARE(tab.viewer()->groups().front()->label(), QString("0301234567"));
        QCOMPARE(tab.viewer()->lines().size(), size_t(1));
        QCOMPARE(tab.viewer()->lines().front()->pen().color(), QColor("#ffcc00"));
        QCOMPARE(tab.viewer()->lines().front()->pen().width(), 5);
        QTRY_VERIFY_WITH_TIMEOUT(tab.action("pickup")->isEnabled(), kWaitMs);
        QCOMPARE(tab.action("hangup")->text(), tab.tr("reject"));
        QCOMPARE(tab.infoField()->displayState(), 2);

        const int before = s_.rig->ctiCommands().size();
        tab.action("pickup")->toolButton()->click();
        const QString answer = s_.nextCommand(before);
        QVERIFY2(answer.endsWith(m().composer().connectCall("11").last().right(5)), qPrintable(answer));

        QVERIFY(s_.rig->record("21042", "00117"));
        QTRY_COMPARE_WITH_TIMEOUT(own->boxColor(), QColor("#ff0000"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(tab.infoField()->displayState(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(tab.viewer()->lines().front()->pen().color(), QColor("#ff0000"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!tab.action("pickup")->isEnabled(), kWaitMs);
        QCOMPARE(tab.action("hangup")->text(), tab.tr("hangup"));

        endCall("00117");
        QTRY_COMPARE_WITH_TIMEOUT(own->boxColor(), QColor("#ffffff"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(notify.callView()->items().isEmpty(), kWaitMs);
        QVERIFY(!notify.wanted());
        QTRY_VERIFY_WITH_TIMEOUT(tab.viewer()->groups().empty(), kWaitMs);
    }

    // Clicks on tiles: another extension's tile dials it (the whole "#12",
    // not just the prefix digit); Ctrl+click on 20, outside mia's phone
    // rights, leaves the own extension; Ctrl+click on 12 makes it the own.
    void tileClicks() {
        StatusMonitor monitor(nullptr, &m());
        connect(&monitor, &StatusMonitor::dial, &m(), [this](const ContactObject& c, int i) { m().dial(c, i); });
        monitor.resize(400, 300);
        monitor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&monitor));
        monitor.arrangeItems();
        QSignalSpy dials(&monitor, &StatusMonitor::dial);
        const int before = s_.rig->ctiCommands().size();
        click(&monitor, centre(monitor.tile("12")->item()));
        QCOMPARE(dials.count(), 1);
        const ContactObject c = dials[0][0].value<ContactObject>();
        QCOMPARE(c.getComm(0).realnumber, QString("#12"));
        QVERIFY(monitor.bouncing());
        const QString dial = s_.nextCommand(before);
        QVERIFY2(dial.endsWith("12"), qPrintable(dial));
        m().unlock_dial();

        click(&monitor, centre(monitor.tile("20")->item()), Qt::ControlModifier);
        QCOMPARE(s_.settings->readString("preferences", "client"), QString("11"));
        click(&monitor, centre(monitor.tile("12")->item()), Qt::ControlModifier);
        QCOMPARE(s_.settings->readString("preferences", "client"), QString("12"));
        s_.settings->writeString("preferences", "client", "11");
        QCOMPARE(dials.count(), 1);  // no dial from a Ctrl+click
    }
};

QTEST_MAIN(CallsTest)
#include "calls_test.moc"
