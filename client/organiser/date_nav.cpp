/*
 * Shows one month as 42 day cells and turns clicks into a new date or a new selection. date_
 * decides which month is shown, while a selection of other or several days is held in cells_
 * alone, so a rebuilt layout goes back to selecting just date_. The setters go through
 * forceUpdate, which drops the layout; layoutCells makes it again at the next paint, click or
 * query. paintEvent lays highlights and the frame round today over a stored picture of the plain
 * month, so a changed selection needs no new picture.
 */
#include "client/organiser/date_nav.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

QmcDateNav::QmcDateNav(QWidget* parent, const QString& name)
    : QWidget(parent), date_(QDate::currentDate()), sevenMonth_(new QMenu(this)), rb_(new QMenu(this)) {
    setObjectName(name);
    // Without tracking, moves would arrive only while a button is held, and mouseMoveEvent could
    // not change the cursor on hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    sevenMonth_->setObjectName("sevenMonthPopup");
    rb_->setObjectName("rbPopup");
    rb_->addAction(tr("Go to today"))->setData(1);
    connect(rb_, &QMenu::triggered, this, [this](QAction* a) { rbMenuClicked(a->data().toInt()); });
    connect(sevenMonth_, &QMenu::triggered, this, [this](QAction* a) { monthMenuClicked(a->data().toInt()); });
}

QString QmcDateNav::monthName(int month) const {
    static const char* const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
    // The month must be 1 to 12, as QDate counts it; there is no range check.
    return tr(names[month - 1]);
}

QString QmcDateNav::dayLetter(int dayOfWeek) const {
    static const char* const names[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    // Takes QDate's numbering, Monday 1 to Sunday 7. The letter is cut from the translated name,
    // so it follows the language, and two days may share one (T for Tuesday and Thursday).
    return tr(names[dayOfWeek - 1]).left(1);
}

int QmcDateNav::cellWidth() const { return fontMetrics().horizontalAdvance("00") + 6; }
int QmcDateNav::cellHeight() const { return fontMetrics().height() + 6; }
// With text 16 high and a frame, the grid starts at 2 * 16 + 15 + 1 = 48. The title then ends at
// 18, the weekday letters fill 22 to 37 and the line below them is at 38.
int QmcDateNav::gridTop() const { return 2 * fontMetrics().height() + 15 + frameWidth(); }

QSize QmcDateNav::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int f = frameWidth();
    const int w = fm.horizontalAdvance("00");
    // Seven cells take 7 * w + 42, which leaves 6 pixels plus the frame on either side: 7 and 7
    // with a frame (56), 6 and 6 without (54). The other operand keeps a long month name and a
    // four-digit year from being cut.
    const int width = std::max(7 * w + 56 - 2 * (1 - f),
                               fm.horizontalAdvance(tr("SEPTEMBER")) + fm.horizontalAdvance(" 0000") + 2 * f + 18);
    // This is gridTop() plus six rows of fm.height() + 6, plus the lower frame, so a change to
    // either of those must be repeated here.
    return QSize(width, 8 * fm.height() + 2 * f + 51);
}

QSize QmcDateNav::minimumSizeHint() const { return sizeHint(); }

QDate QmcDateNav::gridStart(const QDate& date, bool weekStartsMonday) {
    const QDate first(date.year(), date.month(), 1);
    // Counts the days from the start of the week to the 1st. If the 1st is a Wednesday, lead is 2
    // for weeks from Monday and 3 for weeks from Sunday; a Sunday gives 7 in the latter case,
    // which means 0.
    int lead = first.dayOfWeek() - (weekStartsMonday ? 1 : 0);
    if (lead == 7) lead = 0;
    // A short lead gets a whole extra week, so 2 becomes 9 and the result is 4 to 10. At 10 there
    // are still 32 cells from the 1st on, enough for a month of 31 days.
    if (lead < 4) lead += 7;
    return first.addDays(-lead);
}

bool QmcDateNav::setDate(const QDate& date) {
    if (!date.isValid()) return false;
    const int oldYear = date_.year();
    date_ = date;
    // The layout is dropped before the signals go out, so a slot that calls selectedDates()
    // already gets the new date. dateChanged is sent even when the date is the same as before.
    forceUpdate();
    emit dateChanged();
    if (date_.year() != oldYear) emit yearChanged(date_.year());
    return true;
}

void QmcDateNav::setWeekStartsMonday(bool on) {
    monday_ = on;
    forceUpdate();
}

void QmcDateNav::setToday(std::function<QDate()> today) {
    // Must hold a callable: layoutCells and paintEvent call it without a test, and an empty
    // std::function throws.
    today_ = std::move(today);
    forceUpdate();
}

void QmcDateNav::setFrame(bool on) {
    frame_ = on;
    // The frame width is part of sizeHint(), and with a fixed size policy the parent layout has to
    // ask for it again.
    updateGeometry();
    forceUpdate();
}

void QmcDateNav::forceUpdate() {
    // dirty_ asks for a new picture, laidOut_ for new cells. Dropping the cells also drops a
    // selection of several days.
    dirty_ = true;
    laidOut_ = false;
    update();
}

QList<QDate> QmcDateNav::selectedDates() const {
    layoutCells();
    QList<QDate> out;
    for (const Cell& c : cells_)
        if (c.selected) out << c.date;
    return out;
}

void QmcDateNav::layoutCells() const {
    // Besides saving work, this return keeps the user's selection, which a rebuild would replace
    // with date_. A new date or size always rebuilds.
    if (laidOut_ && laidOutFor_ == date_ && laidOutSize_ == size()) return;
    laidOut_ = true;
    laidOutFor_ = date_;
    laidOutSize_ = size();
    const QFontMetrics fm = fontMetrics();
    const int f = frameWidth();
    const int W = width();
    const QString text = monthName(date_.month()) + ' ' + QString::number(date_.year());
    const QRect drawn = fm.boundingRect(QRect(10, 3, width(), height()), Qt::AlignHCenter | Qt::AlignTop, text);
    title_ = QRect(QPoint(f + 11, drawn.top()), QPoint(W - 12 - f, drawn.bottom()));
    // Middle of the title band: with the text ending at 18 and a frame, (18 + 2 - 1) / 2 = 9, so
    // the arrow areas run from y 5 to 15. They end one pixel short of title_ on either side, so
    // the three areas don't overlap. drawPicture works out the same value for the triangles.
    const int m = (drawn.bottom() + 2 - f) / 2;
    left_ = QRect(QPoint(f + 4, m - 4), QPoint(f + 10, m + 6));
    right_ = QRect(QPoint(W - 11 - f, m - 4), QPoint(W - 5 - f, m + 6));
    const int cw = cellWidth(), ch = cellHeight();
    // At the width sizeHint() derives from the grid this equals gridLeft(), for example (56 - 42)
    // / 2 = 7 with a frame, which puts the letters over their columns.
    const int x0 = (W - (7 * fm.horizontalAdvance("00") + 42)) / 2;
    const int headerTop = drawn.bottom() + 4;
    for (int i = 0; i < 7; ++i) headerCells_[i] = QRect(x0 + i * cw, headerTop, cw, fm.height());
    header_ = QRect(x0, headerTop, 7 * cw, fm.height());
    cells_.clear();
    const QDate start = gridStart(date_, monday_);
    const QDate today = today_();
    for (int i = 0; i < kCells; ++i) {
        Cell c;
        c.date = start.addDays(i);
        c.rect = QRect(gridLeft() + (i % 7) * cw, gridTop() + (i / 7) * ch, cw, ch);
        c.selected = c.date == date_;
        c.today = c.date == today;
        cells_ << c;
    }
}

QRect QmcDateNav::titleArea() const { return layoutCells(), title_; }
QRect QmcDateNav::leftArrowArea() const { return layoutCells(), left_; }
QRect QmcDateNav::rightArrowArea() const { return layoutCells(), right_; }
QRect QmcDateNav::headerCell(int column) const { return layoutCells(), headerCells_[column]; }
// An index outside the 42 cells gives an empty rectangle here and a null date in cellDate, because
// value() falls back to a default Cell. headerCell has no such fallback and needs a column from 0
// to 6.
QRect QmcDateNav::cellRect(int index) const { return layoutCells(), cells_.value(index).rect; }
QDate QmcDateNav::cellDate(int index) const { return layoutCells(), cells_.value(index).date; }

void QmcDateNav::drawPicture() {
    layoutCells();
    picture_ = QPixmap(size());
    QPainter p(&picture_);
    const QPalette& pal = palette();
    const int f = frameWidth();
    const int W = width(), H = height();
    p.fillRect(rect(), pal.color(QPalette::Base));
    if (frame_) {
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(0, 0, W - 1, 0);
        p.drawLine(0, 0, 0, H - 1);
    }
    const QString text = monthName(date_.month()) + ' ' + QString::number(date_.year());
    const QRect drawn = fontMetrics().boundingRect(QRect(10, 3, W, H), Qt::AlignHCenter | Qt::AlignTop, text);
    // The band, the line and the weekday letters are all placed from the bottom of the title: if
    // that is 18, the band ends at 20, the line is at 21 and the letters start at 22.
    p.fillRect(QRect(QPoint(f, f), QPoint(W - 1 - f, drawn.bottom() + 2)), pal.color(QPalette::Window));
    p.setPen(pal.color(QPalette::Dark));
    const int line = drawn.bottom() + 3;
    p.drawLine(f, line, W - 1 - f, line);
    if (frame_) p.drawLine(W - 1 - f, line, W - 1 - f, f);
    p.setPen(pal.color(QPalette::Text));
    p.drawText(QRect(10, 3, W, H), Qt::AlignHCenter | Qt::AlignTop, text);

    const int m = (drawn.bottom() + 2 - f) / 2;
    p.setBrush(pal.color(QPalette::Text));
    p.drawPolygon(QPolygon({QPoint(f + 5, m + 1), QPoint(f + 9, m - 3), QPoint(f + 9, m + 5)}));
    p.drawPolygon(QPolygon({QPoint(W - 7 - f, m + 1), QPoint(W - 11 - f, m - 3), QPoint(W - 11 - f, m + 5)}));
    p.setBrush(Qt::NoBrush);

    for (int i = 0; i < 7; ++i) {
        // Sunday first, or last when the week starts on Monday.
        const int dayOfWeek = monday_ ? i + 1 : (i == 0 ? 7 : i);
        p.drawText(headerCells_[i], Qt::AlignHCenter | Qt::AlignTop, dayLetter(dayOfWeek));
    }
    p.setPen(pal.color(QPalette::Mid));
    const int under = header_.bottom() + 1;
    p.drawLine(header_.left(), under, header_.right(), under);
    // The numbers are drawn without highlight or today's frame, since those change without a new
    // picture.
    for (const Cell& c : cells_) {
        p.setPen(pal.color(c.date.month() == date_.month() ? QPalette::Text : QPalette::Mid));
        p.drawText(c.rect, Qt::AlignCenter, QString::number(c.date.day()));
    }
}

void QmcDateNav::paintCell(QPainter& p, const Cell& c) const {
    const QPalette& pal = palette();
    if (c.selected) {
        // The number is already in the picture below, so the cell is filled before it is written
        // again in the highlight colour.
        p.fillRect(c.rect, pal.color(QPalette::Highlight));
        p.setPen(pal.color(QPalette::HighlightedText));
    } else {
        p.fillRect(c.rect, pal.color(QPalette::Base));
        p.setPen(pal.color(c.date.month() == date_.month() ? QPalette::Text : QPalette::Mid));
    }
    p.drawText(c.rect, Qt::AlignCenter, QString::number(c.date.day()));
}

void QmcDateNav::paintEvent(QPaintEvent*) {
    // A repaint after a mere change of selection skips this branch; going through it would reset
    // the selection to date_.
    if (dirty_ || picture_.size() != size()) {
        laidOut_ = false;
        layoutCells();
        drawPicture();
    }
    dirty_ = false;
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
    for (const Cell& c : cells_)
        if (c.selected) paintCell(p, c);
    const QDate today = today_();
    // Today is framed only in its own month, not where it shows among the leading or trailing days
    // of a neighbouring one.
    if (date_.year() == today.year() && date_.month() == today.month()) {
        for (const Cell& c : cells_) {
            if (!c.today) continue;
            p.setPen(QColor(255, 0, 0));
            p.setBrush(Qt::NoBrush);
            // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and
            // height, so it is shrunk to stay inside the cell.
            p.drawRect(c.rect.adjusted(0, 0, -1, -1));
        }
    }
}

void QmcDateNav::toggle(Cell& cell) {
    if (cell.selected) {
        const auto selected = std::count_if(cells_.begin(), cells_.end(), [](const Cell& c) { return c.selected; });
        if (selected < 2) return;  // one cell always stays selected
        cell.selected = false;
    } else {
        cell.selected = true;
    }
    update(cell.rect);
}

// Leaves no cell selected, so a caller has to select at least one straight afterwards to keep the
// rule that toggle upholds.
void QmcDateNav::clearSelection() {
    for (Cell& c : cells_) {
        if (!c.selected) continue;
        c.selected = false;
        update(c.rect);
    }
}

bool QmcDateNav::inHeader(const QPoint& pos) const { return header_.contains(pos); }

bool QmcDateNav::inBand(const QPoint& pos) const {
    const int top = gridTop();
    const int bottom = top + 6 * cellHeight();
    // The strip is the 6 pixels between the frame and the first column, over the height of the six
    // rows.
    return pos.x() >= frameWidth() && pos.x() < gridLeft() && pos.y() >= top && pos.y() < bottom;
}

void QmcDateNav::mousePressEvent(QMouseEvent* event) {
    layoutCells();
    const QPoint pos = event->position().toPoint();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // These are exact matches, so Ctrl+Shift sets neither. It then clears the old selection in the
    // header and the band and pages on a neighbouring month's day, while within the shown month
    // the bit test below treats it as Ctrl.
    const bool ctrl = mods == Qt::ControlModifier;
    const bool shift = mods == Qt::ShiftModifier;
    if (event->button() == Qt::RightButton) {
        rb_->popup(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    if (title_.contains(pos)) {
        showSevenMonths();
        return;
    }
    if (left_.contains(pos)) {
        changeMonth(-1);
        return;
    }
    if (right_.contains(pos)) {
        changeMonth(1);
        return;
    }
    if (inHeader(pos)) {
        int column = -1;
        for (int i = 0; i < 7; ++i)
            if (headerCells_[i].contains(pos)) column = i;
        if (column < 0) return;
        if (!ctrl) clearSelection();
        // Column 2 selects cells 2, 9, 16, 23, 30 and 37, days of the neighbouring months
        // included. date_ stays as it is; listeners read the result from selectedDates().
        for (int i = column; i < kCells; i += 7) {
            cells_[i].selected = true;
            update(cells_[i].rect);
        }
        emit dateChanged();
        return;
    }
    if (inBand(pos)) {
        // The last row starting at or above the click wins: with rows at 48, 70, 92 and 114, a
        // click at y 95 gives row 2.
        int row = 0;
        for (int r = 0; r < 6; ++r)
            if (cells_[r * 7].rect.top() <= pos.y()) row = r;
        if (!ctrl) clearSelection();
        for (int i = row * 7; i < row * 7 + 7; ++i) {
            cells_[i].selected = true;
            update(cells_[i].rect);
        }
        emit dateChanged();
        return;
    }
    int hit = -1;
    for (int i = 0; i < kCells; ++i)
        if (cells_[i].rect.contains(pos)) hit = i;
    if (hit < 0) return;
    Cell& cell = cells_[hit];
    if (cell.date.month() != date_.month() && !ctrl && !shift) {
        // cell refers into cells_, which a slot may cause to be rebuilt; setDate copies the date
        // before it emits anything.
        setDate(cell.date);
        return;
    }
    if (mods & Qt::ControlModifier) {
        toggle(cell);
        emit dateChanged();
    } else if (mods & Qt::ShiftModifier) {
        // The range runs between the first selected cell and the click, in either direction, and
        // is read before the selection is cleared. With 10 and 15 selected, a click on 12 gives 10
        // to 12 and one on 5 gives 5 to 10.
        int first = hit;
        for (int i = 0; i < kCells; ++i)
            if (cells_[i].selected) {
                first = i;
                break;
            }
        clearSelection();
        for (int i = std::min(first, hit); i <= std::max(first, hit); ++i) {
            cells_[i].selected = true;
            update(cells_[i].rect);
        }
    } else {
        clearSelection();
        toggle(cell);
        emit dateChanged();
    }
}

void QmcDateNav::mouseMoveEvent(QMouseEvent* event) {
    layoutCells();
    const QPoint pos = event->position().toPoint();
    if (inHeader(pos) || inBand(pos)) setCursor(Qt::PointingHandCursor);
    else unsetCursor();
}

void QmcDateNav::showSevenMonths() {
    sevenMonth_->clear();
    QAction* fifth = nullptr;
    for (int id = 1; id <= 7; ++id) {
        // Ids 1 to 7 stand for three months back to three ahead, with 4 the shown month.
        // monthMenuClicked undoes the same offset.
        const QDate month = QDate(date_.year(), date_.month(), 1).addMonths(id - 4);
        QAction* a = sevenMonth_->addAction(monthName(month.month()) + ' ' + QString::number(month.year()));
        a->setData(id);
        if (id == 5) fifth = a;
    }
    sevenMonth_->setFixedWidth(title_.width());
    // Passing the fifth action places that entry, the next month, just below the title; the
    // earlier entries extend upwards from there.
    sevenMonth_->popup(mapToGlobal(QPoint(title_.left(), title_.bottom() + 4)), fifth);
}

void QmcDateNav::changeMonth(int n) {
    layoutCells();
    int day = 1;
    const QList<QDate> selected = selectedDates();
    // A single selected day is carried over, cut to the length of the new month: 31 becomes 30 in
    // a month of 30 days. With several selected, the new month starts on its 1st.
    if (selected.size() == 1) day = selected.first().day();
    const QDate month = QDate(date_.year(), date_.month(), 1).addMonths(n);
    setDate(QDate(month.year(), month.month(), std::min(day, month.daysInMonth())));
}

void QmcDateNav::monthMenuClicked(int id) {
    // Id 4 is the month already shown; passing it on would reset a selection of several days.
    if (id >= 1 && id <= 7 && id != 4) changeMonth(id - 4);
}

void QmcDateNav::rbMenuClicked(int id) {
    if (id == 1) setDate(today_());
}
