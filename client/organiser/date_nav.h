// A small month calendar that paints itself: the month and year between two
// arrows, the weekday initials and six weeks of days. The user pages through
// the months, picks a month near the shown one or today from pop-ups, and
// selects one day, several (Ctrl), a range (Shift), whole weeks (the band
// left of the grid) or every day of a weekday (the header). Month and day
// names come from the language files.
#pragma once

#include <QDate>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <functional>

class QMenu;

class QmcDateNav : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCells = 42;

    explicit QmcDateNav(QWidget* parent = nullptr, const QString& name = QString());

    // False (and nothing changes) for an invalid date.
    bool setDate(const QDate& date);
    const QDate& date() const { return date_; }
    // The dates of the selected cells in grid order.
    QList<QDate> selectedDates() const;
    bool weekStartsMonday() const { return monday_; }
    void setWeekStartsMonday(bool on);
    void setFrame(bool on);
    // The day taken as today (the local date unless set; tests fix it).
    void setToday(std::function<QDate()> today);

    // The first day the grid of a month shows: 4 to 10 days before the 1st.
    static QDate gridStart(const QDate& date, bool weekStartsMonday);

    // The click areas (for tests): the title, the arrows, the header cell of a
    // column, and a day cell with its date.
    QRect titleArea() const;
    QRect leftArrowArea() const;
    QRect rightArrowArea() const;
    QRect headerCell(int column) const;
    QRect cellRect(int index) const;
    QDate cellDate(int index) const;
    QMenu* sevenMonthPopup() const { return sevenMonth_; }
    QMenu* rbPopup() const { return rb_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void forceUpdate();
    void monthMenuClicked(int id);
    void rbMenuClicked(int id);

signals:
    void dateChanged();
    void yearChanged(int year);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct Cell {
        QDate date;
        QRect rect;
        bool selected = false;
        bool today = false;
    };
    // The click areas and cells of the shown month (made again when dirty).
    void layoutCells() const;
    void drawPicture();
    void paintCell(QPainter& p, const Cell& cell) const;
    void toggle(Cell& cell);
    void clearSelection();
    void changeMonth(int n);
    void showSevenMonths();
    int frameWidth() const { return frame_ ? 1 : 0; }
    int cellWidth() const;
    int cellHeight() const;
    int gridTop() const;
    int gridLeft() const { return 6 + frameWidth(); }
    bool inBand(const QPoint& pos) const;
    bool inHeader(const QPoint& pos) const;
    QString monthName(int month) const;
    QString dayLetter(int dayOfWeek) const;

    std::function<QDate()> today_ = [] { return QDate::currentDate(); };
    QDate date_;
    bool monday_ = false;
    bool frame_ = true;
    bool dirty_ = true;
    QPixmap picture_;
    QMenu* sevenMonth_;
    QMenu* rb_;
    // Laid out lazily from the shown date and the widget's size.
    mutable bool laidOut_ = false;
    mutable QRect title_, left_, right_, header_;
    mutable QRect headerCells_[7];
    mutable QList<Cell> cells_;
    mutable QDate laidOutFor_;
    mutable QSize laidOutSize_;
};
