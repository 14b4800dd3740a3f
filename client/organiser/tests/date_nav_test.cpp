// The month calendar: where the grid starts, paging with the day kept and
// limited to the month, the seven-month menu, and selecting days, ranges,
// weeks and weekdays with the mouse and its modifiers.
#include "client/organiser/date_nav.h"

#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

// Drives a QmcDateNav with synthetic mouse clicks and direct calls, then checks the dates it
// reports, its selection, its signals and, in one test, its painted pixels. The helpers turn a
// date into a cell index, the index into a rectangle and the rectangle into a click at its centre,
// so a day can be clicked only while the grid shows it. Grid start and paging run from data
// tables; the other tests are sequences in which a step builds on the month and selection left by
// the one before. Each test makes its own widget, so no state passes between them.
class DateNavTest : public QObject {
    Q_OBJECT
private:
    // Searches the cells in order and gives -1 when the shown grid lacks the date. Days from the
    // neighbouring months are found too, because cells are compared by full date.
    static int indexOf(const QmcDateNav& nav, const QDate& d) {
        for (int i = 0; i < QmcDateNav::kCells; ++i)
            if (nav.cellDate(i) == d) return i;
        return -1;
    }
    static void click(QmcDateNav& nav, const QRect& r, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(&nav, Qt::LeftButton, mods, r.center());
    }
    static void clickDay(QmcDateNav& nav, const QDate& d, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // A date outside the grid has to stop here, or cellRect would be asked for cell -1. The
        // check returns from this helper only: the test is marked as failed, but by default its
        // caller runs on.
        const int i = indexOf(nav, d);
        QVERIFY2(i >= 0, qPrintable(d.toString()));
        click(nav, nav.cellRect(i), mods);
    }

private slots:
    // The lead is the number of days shown before the 1st. It is the weekday offset of the 1st,
    // plus a whole week when that offset is below 4: Thursday in a Sunday week gives 4, while
    // Wednesday gives 3 + 7 = 10 and Sunday 0 + 7 = 7. The leads thus run from 4 to 10, and the
    // 1st is never in the first cell.
    void gridStart_data() {
        QTest::addColumn<QDate>("month");
        QTest::addColumn<bool>("monday");
        QTest::addColumn<int>("lead");
        QTest::newRow("Thursday first, Sunday week") << QDate(2026, 1, 15) << false << 4;
        QTest::newRow("Wednesday first, Sunday week") << QDate(2026, 4, 1) << false << 10;
        QTest::newRow("Sunday first, Sunday week") << QDate(2026, 2, 1) << false << 7;
        QTest::newRow("Saturday first, Sunday week") << QDate(2026, 8, 9) << false << 6;
        QTest::newRow("Friday first, Monday week") << QDate(2027, 1, 1) << true << 4;
        QTest::newRow("Monday first, Monday week") << QDate(2026, 6, 30) << true << 7;
        QTest::newRow("Thursday first, Monday week") << QDate(2026, 10, 1) << true << 10;
    }
    void gridStart() {
        QFETCH(QDate, month);
        QFETCH(bool, monday);
        QFETCH(int, lead);
        // The rows pass various days of the month, so the lead is measured from the 1st, whichever
        // day was given.
        const QDate first(month.year(), month.month(), 1);
        QCOMPARE(QmcDateNav::gridStart(month, monday).daysTo(first), lead);
        QmcDateNav nav;
        nav.setWeekStartsMonday(monday);
        nav.resize(nav.sizeHint());
        QVERIFY(nav.setDate(month));
        QCOMPARE(nav.cellDate(lead), first);
        // Qt numbers weekdays from Monday as 1 to Sunday as 7.
        QCOMPARE(nav.cellDate(0).dayOfWeek(), monday ? 1 : 7);
    }

    void paging_data() {
        QTest::addColumn<QDate>("start");
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<QDate>("expected");
        QTest::newRow("31 Jan forward") << QDate(2027, 1, 31) << QList<int>{1} << QDate(2027, 2, 28);
        QTest::newRow("31 Jan forward, leap year") << QDate(2028, 1, 31) << QList<int>{1} << QDate(2028, 2, 29);
        QTest::newRow("31 Mar forward") << QDate(2026, 3, 31) << QList<int>{1} << QDate(2026, 4, 30);
        // Each step starts from the day the last one left: 31 March becomes 30 April, and then 30
        // May rather than 31, since the first day is not remembered.
        QTest::newRow("31 Mar forward twice keeps 30") << QDate(2026, 3, 31) << QList<int>{1, 1} << QDate(2026, 5, 30);
        QTest::newRow("31 Mar back") << QDate(2026, 3, 31) << QList<int>{-1} << QDate(2026, 2, 28);
        QTest::newRow("January back") << QDate(2026, 1, 15) << QList<int>{-1} << QDate(2025, 12, 15);
    }
    void paging() {
        QFETCH(QDate, start);
        QFETCH(QList<int>, steps);
        QFETCH(QDate, expected);
        QmcDateNav nav;
        nav.resize(nav.sizeHint());
        nav.setDate(start);
        // Only the sign of a step counts: one entry is one click on an arrow, so two months
        // forward take two entries.
        for (int n : steps) click(nav, n > 0 ? nav.rightArrowArea() : nav.leftArrowArea());
        QCOMPARE(nav.date(), expected);
        QCOMPARE(nav.selectedDates(), QList<QDate>{expected});
    }

    void yearChangesAndMonthMenu() {
        QmcDateNav nav;
        nav.resize(nav.sizeHint());
        nav.setDate(QDate(2026, 12, 10));
        QSignalSpy years(&nav, &QmcDateNav::yearChanged);
        QSignalSpy dates(&nav, &QmcDateNav::dateChanged);
        click(nav, nav.rightArrowArea());
        QCOMPARE(nav.date(), QDate(2027, 1, 10));
        QCOMPARE(years.count(), 1);
        QCOMPARE(years.first().first().toInt(), 2027);
        QCOMPARE(dates.count(), 1);
        // ids 1..3 go back 3..1 months, 4 stays, 5..7 go forward 1..3.
        nav.monthMenuClicked(1);
        QCOMPARE(nav.date(), QDate(2026, 10, 10));
        nav.monthMenuClicked(4);
        QCOMPARE(nav.date(), QDate(2026, 10, 10));
        nav.monthMenuClicked(7);
        QCOMPARE(nav.date(), QDate(2027, 1, 10));
        // The second and third changes are 2027 to 2026 by id 1 and back to 2027 by id 7; id 4
        // stayed in the month and added none.
        QCOMPARE(years.count(), 3);
        // A fixed today makes the jump of the next call independent of the day the test runs.
        nav.setToday([] { return QDate(2026, 6, 9); });
        nav.rbMenuClicked(1);
        QCOMPARE(nav.date(), QDate(2026, 6, 9));
        // The title opens the seven months around the shown one.
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        nav.setDate(QDate(2026, 2, 3));
        click(nav, nav.titleArea());
        QMenu* menu = nav.sevenMonthPopup();
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 20000);
        QCOMPARE(menu->actions().size(), 7);
        QCOMPARE(menu->actions().first()->text(), QString("November 2025"));
        QCOMPARE(menu->actions().at(4)->text(), QString("March 2026"));
        // Index 5 is the sixth entry, two months after the shown February, so 3 February becomes 3
        // April.
        menu->actions().at(5)->trigger();
        // Triggering an action from code does not close the menu as a user's click would.
        menu->hide();
        QCOMPARE(nav.date(), QDate(2026, 4, 3));
    }

    void severalSelectedPageToFirst() {
        QmcDateNav nav;
        nav.resize(nav.sizeHint());
        nav.setDate(QDate(2026, 3, 10));
        clickDay(nav, QDate(2026, 3, 12), Qt::ControlModifier);
        QCOMPARE(nav.selectedDates().size(), 2);
        click(nav, nav.rightArrowArea());
        // With both the 10th and the 12th selected there is no single day to keep, so paging lands
        // on the 1st.
        QCOMPARE(nav.date(), QDate(2026, 4, 1));
    }

    void mouseSelection() {
        QmcDateNav nav;
        nav.resize(nav.sizeHint());
        nav.setDate(QDate(2026, 3, 10));  // March 2026: the 1st is a Sunday
        // The spy is set after setDate, so its count covers the clicks alone.
        QSignalSpy dates(&nav, &QmcDateNav::dateChanged);
        // Ctrl on the only selected day keeps it.
        clickDay(nav, QDate(2026, 3, 10), Qt::ControlModifier);
        QCOMPARE(nav.selectedDates(), QList<QDate>{QDate(2026, 3, 10)});
        // Ctrl adds and removes; a plain click selects one day.
        clickDay(nav, QDate(2026, 3, 20), Qt::ControlModifier);
        QCOMPARE(nav.selectedDates(), (QList<QDate>{QDate(2026, 3, 10), QDate(2026, 3, 20)}));
        clickDay(nav, QDate(2026, 3, 10), Qt::ControlModifier);
        QCOMPARE(nav.selectedDates(), QList<QDate>{QDate(2026, 3, 20)});
        clickDay(nav, QDate(2026, 3, 5));
        QCOMPARE(nav.selectedDates(), QList<QDate>{QDate(2026, 3, 5)});
        // Four clicks, four signals, although the first of them left the selection as it was.
        QCOMPARE(dates.count(), 4);
        // Shift: the range from the first selected day, without a signal.
        clickDay(nav, QDate(2026, 3, 8), Qt::ShiftModifier);
        // Both ends belong to the range: 5, 6, 7 and 8 March.
        QCOMPARE(nav.selectedDates().size(), 4);
        QCOMPARE(nav.selectedDates().first(), QDate(2026, 3, 5));
        QCOMPARE(nav.selectedDates().last(), QDate(2026, 3, 8));
        QCOMPARE(dates.count(), 4);
        // The weekday header: every Monday of the six rows (Sunday comes first).
        click(nav, nav.headerCell(1));
        QList<QDate> mondays;
        // The grid of March 2026 starts on Sunday 22 February, as the 1st gets a full week before
        // it; one day further is the Monday of each row, from 23 February to 30 March.
        for (int r = 0; r < 6; ++r) mondays << QmcDateNav::gridStart(nav.date(), false).addDays(r * 7 + 1);
        QCOMPARE(nav.selectedDates(), mondays);
        QCOMPARE(mondays.first(), QDate(2026, 2, 23));
        // Ctrl on the band left of the grid adds a week.
        const QRect row3 = nav.cellRect(14);
        click(nav, QRect(1, row3.top() + 1, 2, 2), Qt::ControlModifier);
        // Cell 14 is 8 March, so the band adds the week of 8 to 14 March. Its Monday, the 9th, was
        // already selected and is not counted twice: six Mondays and six new days.
        QCOMPARE(nav.selectedDates().size(), 6 + 6);
        // A day of another month shows that month.
        clickDay(nav, QDate(2026, 4, 2));
        QCOMPARE(nav.date(), QDate(2026, 4, 2));
        QCOMPARE(nav.selectedDates(), QList<QDate>{QDate(2026, 4, 2)});
    }

    // Today's red frame only while today's month is shown.
    void todayFrame() {
        QmcDateNav nav;
        nav.resize(nav.sizeHint());
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        // Renders the widget and looks for one pixel of exactly pure red, so the test holds only
        // while nothing else in the calendar is painted in that colour.
        const auto hasRed = [&nav] {
            const QImage img = nav.grab().toImage();
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (QColor(img.pixel(x, y)) == QColor(255, 0, 0)) return true;
            return false;
        };
        const QDate today(2026, 4, 28);  // April 2026's last days lead the grid of May
        nav.setToday([today] { return today; });
        nav.setDate(today);
        // Finding the frame first gives the later check its meaning: without it, a frame that is
        // never drawn would pass as well.
        QVERIFY(hasRed());
        nav.setDate(QDate(2026, 5, 12));
        // The grid of May starts on 26 April, which puts today in cell 2. The frame must be absent
        // although the day itself is on view.
        QVERIFY(indexOf(nav, today) >= 0);
        QVERIFY(!hasRed());
    }
};

QTEST_MAIN(DateNavTest)
#include "date_nav_test.moc"
