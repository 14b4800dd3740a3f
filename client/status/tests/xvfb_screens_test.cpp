// Pictures of the call presentation on a real X server: the status monitor
// with a free, a busy and a ringing tile, the connection tab during a
// conference and the notification window, written as PNG files into the
// test's folder (status_monitor.png, connection_tab.png, notify_window.png)
// and checked on the colours where the tiles and lines are drawn; the
// notification window also on a screen scaled to 200 % (folder "scaled").
#include "client/baselib/action.h"
#include "client/status/connection_tab.h"
#include "client/status/connection_viewer.h"
#include "client/status/notify_window.h"
#include "client/status/status_monitor.h"
#include "client/status/tests/support/status_rig.h"

#include <QGraphicsLineItem>
#include <QToolButton>
#include <QtTest>

using status_test::leg;
using status_test::legs;

class ScreensTest : public QObject {
    Q_OBJECT
private:
    status_test::StatusRig s_;

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        const QString error = s_.start("statusscreens");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        s_.holdServerLists();
    }
    void cleanupTestCase() { s_.stop(); }

    void monitorTiles() {
        s_.settings->writeList("preferences", "statusExts", {"11", "12", "*", "13"});
        ConnectionList l;
        l << leg(1, "11", 5, 2, "0301234567") << leg(2, "12", 6, 1, "0891234");
        s_.manager().new_list_received(l);
        StatusMonitor monitor(nullptr, &s_.manager());
        monitor.resize(360, 260);
        monitor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&monitor));
        monitor.arrangeItems();
        QApplication::processEvents();
        const QImage shot = monitor.viewport()->grab().toImage();
        QVERIFY(shot.save("status_monitor.png"));
        const auto at = [&](const char* n) {
            const QRectF r = monitor.tile(n)->item().box()->sceneBoundingRect();
            const QPoint p = monitor.mapFromScene(QPointF(r.left() + 8, r.center().y()));
            return QColor(shot.pixel(p * shot.devicePixelRatio()));
        };
        QCOMPARE(at("11"), QColor("#ffcc00"));
        QCOMPARE(at("12"), QColor("#ff0000"));
        QCOMPARE(at("13"), QColor("#ffffff"));
    }

    void conferenceTab() {
        ConnectionList l;
        l << leg(1, "11", 5, 5, "#12") << leg(2, "11", 6, 5, "0301234567") << leg(3, "12", 5, 5, "#11", true);
        s_.manager().new_list_received(l);
        ConnectionTab tab(nullptr, &s_.manager());
        tab.resize(640, 420);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        tab.viewer()->really_paint_screen();
        tab.infoField()->setLabelText();
        tab.enableButtons();
        QApplication::processEvents();
        QVERIFY(tab.grab().save("connection_tab.png"));
        QCOMPARE(tab.infoField()->displayState(), 5);
        QCOMPARE(tab.viewer()->groups().size(), size_t(3));
        for (const auto& line : tab.viewer()->lines()) QCOMPARE(line->pen().color(), QColor("#ffcc00"));
        // Hanging up, picking up and parking say so under their pictures.
        QStringList texts;
        for (const char* n : {"hangup", "pickup", "park"}) {
            const QToolButton* b = tab.action(n)->toolButton();
            QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QVERIFY2(!b->text().isEmpty() && !texts.contains(b->text()), n);
            texts << b->text();
        }
    }

    void notifyWindow() {
        ConnectionList l;
        l << leg(1, "11", 5, 2, "0301234567");
        s_.manager().new_list_received(l);
        s_.settings->writeInt("preferences", "notifywindow", 1);
        NotifyWindow window(&s_.manager());
        window.callView()->update();
        QVERIFY(window.wanted());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.grab().save("notify_window.png"));
        QVERIFY(window.callView()->items().first()->acceptButton()->isEnabled());
        // No room for texts: tool tips and accessible names tell the buttons apart.
        const auto* item = window.callView()->items().first();
        QStringList names;
        for (const QToolButton* b : {item->hangupButton(), item->acceptButton(), item->noteButton()}) {
            QVERIFY(!b->toolTip().isEmpty());
            QVERIFY2(!b->accessibleName().isEmpty() && !names.contains(b->accessibleName()), qPrintable(b->toolTip()));
            names << b->accessibleName();
        }
        // The hide button shows its picture at the picture's own size, on a
        // scaled screen too (drawn from its twice as large twin).
        QCOMPARE(window.toggleButton()->iconSize(), QSize(11, 32));
    }
};

QTEST_MAIN(ScreensTest)
#include "xvfb_screens_test.moc"
