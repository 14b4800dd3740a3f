// Pictures on a real X server of the call list tab with calls of the
// simulated PBX, the reminder dialog and the reminder list, written as PNG
// files into the test's folder (call_list.png, reminder_dialog.png,
// reminder_list.png) and checked where the icons and the calendar are drawn.
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/link/client_link.h"
#include "client/shell/client_widget.h"
#include "client/link/tests/support/link_rig.h"
#include "client/organiser/call_list_tab.h"
#include "client/organiser/date_nav.h"
#include "client/app/list_views.h"
#include "client/organiser/reminder_creator.h"
#include "client/organiser/reminder_list_tab.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// Limit in milliseconds for each wait on the server or on painting; a condition met earlier ends
// the wait at once.
constexpr int kWaitMs = 30000;
}

// The managers and the link live for the whole run, while each test makes its own window and
// ListViews over them. Calls enter through the rig's records, reminders through putReminder, and
// both are looked for in the tabs.
class ScreensTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;
    std::unique_ptr<CallManager> calls_;
    std::unique_ptr<ReminderManager> reminders_;
    QnvTranslator translator_;

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        QVERIFY(translator_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&translator_);
        const QString error = client_test::startContactRig(rig_, settings_, "organiserscreens");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Written before the link is built from these settings, so it is in place when the link
        // starts.
        settings_->writeString("preferences", "client", "11");
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_);
        calls_ = std::make_unique<CallManager>(link_->services());
        // Both managers are attached before start(), so they are already listening when the first
        // data arrives.
        calls_->attach(*link_);
        reminders_ = std::make_unique<ReminderManager>(link_->services());
        reminders_->attach(*link_);
        QSignalSpy ready(&link_->session(), &nvsock_session::sessionReady);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() >= 1, kWaitMs);
        // A ready session is not enough for the call list test: the manager must also report call
        // events as enabled.
        QTRY_VERIFY_WITH_TIMEOUT(link_->manager().ctiEnabled(), kWaitMs);
    }
    void cleanupTestCase() {
        // Managers first, then the link they were attached to, then the settings and the server
        // beneath it.
        reminders_.reset();
        calls_.reset();
        link_.reset();
        settings_.reset();
        rig_.reset();
    }

    void callList() {
        ClientWidget window(link_.get());
        ListViews views(window, *calls_, *reminders_, link_->services());
        CallListTab* tab = views.callList();
        // Five records but two calls: three carry the id 00117 and two 00118. Records with one id
        // belong to one row, hence the two rows expected.
        QVERIFY(rig_->record("10301234567", "00117", "123"));
        QVERIFY(rig_->record("21042", "00117"));
        QVERIFY(rig_->record("21052", "00117"));
        QVERIFY(rig_->record("10891112222", "00118", "123"));
        QVERIFY(rig_->record("2105216", "00118"));
        QTRY_VERIFY_WITH_TIMEOUT(tab->model()->rowCount() == 2, kWaitMs);
        window.resize(900, 600);
        window.show();
        window.showTab(tab);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Waits for the second row to be painted, since an exposed window alone does not prove
        // that its rows have been drawn.
        QTRY_VERIFY_WITH_TIMEOUT(tab->model()->item(1)->painted, kWaitMs);
        QApplication::processEvents();
        const QImage shot = tab->grab().toImage();
        QVERIFY(shot.save("call_list.png"));
        // The state icon of the first row is drawn where its cell begins.
        const QRect cell = tab->list()->visualRect(tab->model()->index(0, 0));
        // visualRect counts from the list's viewport, the picture from the tab's corner; mapTo
        // turns one into the other. The strip cut out is 40 pixels wide and as high as the row.
        const QPoint at = tab->list()->viewport()->mapTo(tab, cell.topLeft());
        const QImage icon = shot.copy(QRect(at, QSize(40, cell.height())));
        bool coloured = false;
        // Saturation runs from 0 to 255 and is 0 for black, white and grey, so plain text on a
        // plain background does not pass; one clearly coloured pixel is enough.
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (QColor(icon.pixel(x, y)).saturation() > 80) coloured = true;
        QVERIFY(coloured);
    }

    void reminderDialogAndList() {
        ReminderObject r;
        r.user = "mia";
        r.number = "0301234567";
        r.comment = "ring back\nabout the offer";
        // Seconds are dropped, so 14:20:37 becomes 14:20:00, the whole minutes the dialog's
        // editors work in.
        r.due_on = QDateTime(QDate::currentDate(), QTime(QTime::currentTime().hour(), QTime::currentTime().minute()));
        r.contact = ContactObject::forNumber(r.number);
        {
            // The dialog edits r in place. The enclosing block destroys it before r is stored
            // below.
            ReminderCreator d(r, nullptr, "reminder");
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            QApplication::processEvents();
            const QImage shot = d.grab().toImage();
            QVERIFY(shot.save("reminder_dialog.png"));
            // The calendar marks the due day with the highlight colour.
            QmcDateNav* cal = d.calendar();
            int at = -1;
            for (int i = 0; i < QmcDateNav::kCells; ++i)
                if (cal->cellDate(i) == r.due_on.date()) at = i;
            // Two pixels inside the cell's corner hit its fill and not the digits. The picture is
            // in device pixels, so the point is scaled when read: at a ratio of 2, (10, 20) is
            // looked up at (20, 40).
            const QPoint p = cal->mapTo(&d, cal->cellRect(at).topLeft() + QPoint(2, 2));
            QCOMPARE(QColor(shot.pixel(p * shot.devicePixelRatio())), cal->palette().color(QPalette::Highlight));
            d.accept();
        }
        ClientWidget window(link_.get());
        ListViews views(window, *calls_, *reminders_, link_->services());
        ReminderListTab* tab = views.reminderList();
        reminders_->putReminder(r);
        // A copy that differs in comment and due time only. It is due 7200 seconds later, 16:20
        // for 14:20, and past midnight the date moves on as well, so it sorts after r.
        ReminderObject later = r;
        later.comment = "send the offer";
        later.due_on = r.due_on.addSecs(7200);
        reminders_->putReminder(later);
        // The rows appear only after the reminders have gone through the server, so the test waits
        // for both.
        QTRY_VERIFY_WITH_TIMEOUT(tab->list()->topLevelItemCount() == 2, kWaitMs);
        tab->list()->expandAll();
        window.resize(800, 560);
        window.show();
        window.showTab(tab);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        QVERIFY(tab->grab().save("reminder_list.png"));
        // Of a comment with several lines the row shows the first, followed by "...".
        QCOMPARE(tab->list()->topLevelItem(0)->text(0), QString("ring back..."));
        // An opened reminder's rows (numbers with their icons) fit their columns.
        QTreeWidgetItem* first = tab->list()->topLevelItem(0);
        QVERIFY(first->childCount() > 0);
        // expandAll has already opened the row, and opening an open row does nothing; it is closed
        // first so that the second call really expands it.
        first->setExpanded(false);
        first->setExpanded(true);
        for (int c = 0; c < tab->list()->columnCount(); ++c) {
            // The width is noted before resizeColumnToContents overwrites it. A column shown at
            // 120 that needs 95 passes; one shown at 80 fails, with its number as the message.
            const int shown = tab->list()->columnWidth(c);
            tab->list()->resizeColumnToContents(c);  // the width the contents need
            QVERIFY2(shown >= tab->list()->columnWidth(c), qPrintable(QString::number(c)));
        }
    }
};

QTEST_MAIN(ScreensTest)
#include "xvfb_screens_test.moc"
