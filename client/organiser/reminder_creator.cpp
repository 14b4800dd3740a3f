/*
 * Edits the caller's ReminderObject directly: the widgets' change signals lead to slots that write
 * the user, comment, contact, number and due time through reminder_. Cancelling doesn't restore
 * the record, so what was changed up to then remains in it. The quick buttons, menus and calendar
 * don't set the due time themselves but move the date and time editors, from which updateDue
 * builds it. The date editor and the calendar follow each other, and movingCalendar_ stops the
 * echo between them. The contact lookup stays hidden until the choose button is checked.
 */
#include "client/organiser/reminder_creator.h"

#include "client/baselib/action.h"
#include "client/baselib/translator.h"
#include "client/contacts/contact_query_list.h"
#include "client/contacts/whois_search.h"
#include "client/link/global_objects.h"
#include "client/link/nvsock_session.h"
#include "client/organiser/date_nav.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimeEdit>
#include <QVBoxLayout>

ReminderCreator::ReminderCreator(ReminderObject& reminder, QWidget* parent, const QString& name, bool modal,
                                 const QStringList& users, QnvSettingsManager* settings, const WhoIsEnv* env)
    : QDialog(parent), reminder_(&reminder), clock_([] { return QDateTime::currentDateTime(); }) {
    setObjectName(name);
    setModal(modal);
    setWindowTitle(tr("caption"));
    auto* top = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->setSpacing(5);
    top->addLayout(row);
    auto* leftColumn = new QVBoxLayout;
    row->addLayout(leftColumn);

    auto* userGroup = new QGroupBox(tr("reminder_for_user"), this);
    auto* userLayout = new QVBoxLayout(userGroup);
    users_ = new QComboBox(userGroup);
    users_->setObjectName("user");
    users_->addItems(users);
    // setCurrentText on a box that can't be edited picks only an existing entry, so a user missing
    // from the list is added first.
    if (users_->findText(reminder_->user) < 0 && !reminder_->user.isEmpty()) users_->addItem(reminder_->user);
    users_->setCurrentText(reminder_->user);
    userLayout->addWidget(users_);
    leftColumn->addWidget(userGroup);
    // Connected after the box is filled: adding the first entry selects it, which would otherwise
    // overwrite the record's user.
    connect(users_, &QComboBox::currentTextChanged, this, &ReminderCreator::userSelected);

    auto* commentGroup = new QGroupBox(tr("comment"), this);
    auto* commentLayout = new QVBoxLayout(commentGroup);
    comment_ = new QTextEdit(commentGroup);
    comment_->setObjectName("comment");
    comment_->setAcceptRichText(false);
    comment_->setPlainText(reminder_->comment);
    commentLayout->addWidget(comment_);
    leftColumn->addWidget(commentGroup);
    setFocusProxy(comment_);
    connect(comment_, &QTextEdit::textChanged, this, &ReminderCreator::commentSelected);

    auto* contactGroup = new QGroupBox(tr("add_contact_info"), this);
    auto* contactLayout = new QVBoxLayout(contactGroup);
    auto* contactRow = new QHBoxLayout;
    contactLayout->addLayout(contactRow);
    choose_ = new QnvAction(this, tr("tip_choose"), QIcon(), tr("choose"), this, SLOT(openLookup()));
    QToolButton* chooseButton = choose_->addToolButton(contactGroup, false);
    chooseButton->setObjectName("choose");
    chooseButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // openLookup reads the checked state to decide between showing and hiding the search.
    choose_->setToggleButton(true);
    contactRow->addWidget(chooseButton);
    contactLabel_ = new QLabel(contactGroup);
    contactLabel_->setObjectName("contact");
    contactRow->addWidget(contactLabel_, 1);
    clear_ = new QPushButton("x", contactGroup);
    clear_->setObjectName("x");
    clear_->setMaximumWidth(40);
    // Push buttons in a QDialog take the Enter key when they have the focus, unless this is turned
    // off; Enter is meant for ok.
    clear_->setAutoDefault(false);
    clear_->hide();
    contactRow->addWidget(clear_);
    connect(clear_, &QPushButton::clicked, this, &ReminderCreator::clearContactObject);
    search_ = new WhoIsSearchDialog(settings, contactGroup, "search");
    search_->setSources({"norvia"});
    contactLayout->addWidget(search_);
    results_ = new QnvContactQueryList(contactGroup, env);
    results_->setMinimumSize(250, 200);
    contactLayout->addWidget(results_);
    leftColumn->addWidget(contactGroup);
    // The search field passes its terms to the result list, and an entry selected there becomes
    // the reminder's contact.
    connect(search_, &WhoIsSearchDialog::search, results_,
            qOverload<const QStringList&, const WhoIsSearchCondList&>(&QnvContactQueryList::query));
    connect(results_, &QnvContactQueryList::entry_selected, this, &ReminderCreator::contactObjectSelected);
    connect(results_, &QnvContactQueryList::new_content, this, &ReminderCreator::noContactObject);

    auto* dateGroup = new QGroupBox(tr("date_and_time"), this);
    auto* dateLayout = new QHBoxLayout(dateGroup);
    auto* first = new QVBoxLayout;
    auto* second = new QVBoxLayout;
    dateLayout->addLayout(first);
    dateLayout->addLayout(second);
    row->addWidget(dateGroup, 0, Qt::AlignTop);
    // The key serves three times: as text key, as object name and as the name under which button()
    // finds the widget. A new quick button needs a key of its own.
    const auto addButton = [this, dateGroup](QVBoxLayout* to, const char* key, const char* tip,
                                             void (ReminderCreator::*slot)()) {
        auto* b = new QPushButton(tr(key), dateGroup);
        b->setObjectName(key);
        b->setToolTip(tr(tip));
        b->setAutoDefault(false);
        to->addWidget(b);
        buttons_.insert(key, b);
        connect(b, &QPushButton::clicked, this, slot);
    };
    addButton(first, "set_today", "tip_today", &ReminderCreator::setToday);
    addButton(first, "set_tomorrow", "tip_tomorrow", &ReminderCreator::setTomorrow);
    calendar_ = new QmcDateNav(dateGroup, "calendar");
    calendar_->setWeekStartsMonday(true);
    first->addWidget(calendar_);
    connect(calendar_, &QmcDateNav::dateChanged, this, &ReminderCreator::setCalendarDate);
    dateEdit_ = new QDateEdit(dateGroup);
    dateEdit_->setObjectName("date");
    first->addWidget(dateEdit_);

    addButton(second, "set_half_an_hour", "tip_half_an_hour", &ReminderCreator::setHalfAnHour);
    addButton(second, "set_one_hour", "tip_one_hour", &ReminderCreator::setOneHour);
    addButton(second, "set_two_hours", "tip_two_hours", &ReminderCreator::setTwoHours);
    addButton(second, "add_fifteen_minutes", "tip_add_fifteen_minutes", &ReminderCreator::addFifteenMinutes);
    auto* pickRow = new QHBoxLayout;
    second->addLayout(pickRow);
    auto* hour = new QPushButton(tr("hour"), dateGroup);
    hour->setObjectName("hour");
    hour->setAutoDefault(false);
    hourMenu_ = new QMenu(hour);
    // The number travels as the action's data, so the handler doesn't depend on the text shown.
    for (int h = 0; h < 24; ++h) hourMenu_->addAction(QString::number(h))->setData(h);
    hour->setMenu(hourMenu_);
    connect(hourMenu_, &QMenu::triggered, this, [this](QAction* a) { popupPickHour(a->data().toInt()); });
    pickRow->addWidget(hour);
    auto* minute = new QPushButton(tr("minute"), dateGroup);
    minute->setObjectName("minute");
    minute->setAutoDefault(false);
    minuteMenu_ = new QMenu(minute);
    for (int m : {0, 15, 30, 45}) minuteMenu_->addAction(QString::number(m))->setData(m);
    minute->setMenu(minuteMenu_);
    connect(minuteMenu_, &QMenu::triggered, this, [this](QAction* a) { popupPickMinute(a->data().toInt()); });
    pickRow->addWidget(minute);
    timeEdit_ = new QTimeEdit(dateGroup);
    timeEdit_->setObjectName("time");
    timeEdit_->setDisplayFormat("HH:mm");
    second->addWidget(timeEdit_);
    second->addStretch(1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* ok = new QPushButton(tr("ok"), this);
    ok->setObjectName("ok");
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("cancel"), this);
    cancel->setObjectName("cancel");
    cancel->setAutoDefault(false);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    top->addLayout(bottom);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The editors show the record's due time before they report changes.
    const QDateTime due = reminder_->due_on.isValid() ? reminder_->due_on : QDateTime::currentDateTime();
    dateEdit_->setDate(due.date());
    timeEdit_->setTime(QTime(due.time().hour(), due.time().minute()));
    // The calendar is connected already, unlike the two editors, so the flag has to keep
    // setCalendarDate from writing to the record while the dialog is being built.
    movingCalendar_ = true;
    calendar_->setDate(due.date());
    movingCalendar_ = false;
    connect(dateEdit_, &QDateEdit::dateChanged, this, &ReminderCreator::dateChanged);
    connect(timeEdit_, &QTimeEdit::timeChanged, this, &ReminderCreator::timeChanged);

    search_->hide();
    results_->hide();
    refreshLabel();
}

ReminderObject ReminderCreator::newReminder(const ContactObject& contact, const QString& user, const QDateTime& now) {
    ReminderObject r;
    r.contact = contact;
    r.number = contact.firstNumber();
    r.user = user;
    r.comment = tr("call");
    // QTime with hour and minute only has zero seconds: 14:07:42 becomes 14:07:00.
    r.due_on = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute()));
    return r;
}

QToolButton* ReminderCreator::chooseButton() const { return choose_->toolButton(); }
QPushButton* ReminderCreator::button(const QString& key) const { return buttons_.value(key); }

// Cut to the full minute like the record's due time, so sums made from it also fall on full
// minutes.
QDateTime ReminderCreator::now() const {
    const QDateTime t = clock_();
    return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute()));
}

// Each editor that changes runs updateDue by its signal. When both change, the record briefly
// holds the new date with the old time, and is right after the second call.
void ReminderCreator::showMoment(const QDateTime& when) {
    dateEdit_->setDate(when.date());
    timeEdit_->setTime(when.time());
}

void ReminderCreator::setToday() { showMoment(now()); }
void ReminderCreator::setTomorrow() { showMoment(now().addDays(1)); }
// At 23:45:20 this starts from 23:45 and gives 00:15, with the date editor moved to the next day.
void ReminderCreator::setHalfAnHour() { showMoment(now().addSecs(30 * 60)); }
void ReminderCreator::setOneHour() { showMoment(now().addSecs(60 * 60)); }
void ReminderCreator::setTwoHours() { showMoment(now().addSecs(120 * 60)); }

// Counts from the moment in the editors, not from the clock, so clicks add up: two clicks on 23:40
// give 23:55 and then 00:10 of the next day.
void ReminderCreator::addFifteenMinutes() {
    showMoment(QDateTime(dateEdit_->date(), timeEdit_->time()).addSecs(15 * 60));
}

// Picking an hour resets the minutes, 14 giving 14:00, while picking a minute keeps the hour. For
// 14:30 the hour therefore has to be picked first.
void ReminderCreator::popupPickHour(int hour) { timeEdit_->setTime(QTime(hour, 0)); }

void ReminderCreator::popupPickMinute(int minute) { timeEdit_->setTime(QTime(timeEdit_->time().hour(), minute)); }

void ReminderCreator::dateChanged(const QDate& date) {
    // Moving the calendar makes it report a change; without the flag, setCalendarDate would set
    // the date editor again from inside its own signal.
    movingCalendar_ = true;
    calendar_->setDate(date);
    movingCalendar_ = false;
    updateDue();
}

void ReminderCreator::timeChanged(const QTime&) { updateDue(); }

void ReminderCreator::setCalendarDate() {
    if (movingCalendar_) return;
    const QList<QDate> dates = calendar_->selectedDates();
    // Setting the editor runs dateChanged, which sets the calendar to the same day under the flag.
    // With nothing selected the editor keeps its date.
    if (!dates.isEmpty()) dateEdit_->setDate(dates.first());
    updateDue();
}

// Within the dialog this alone writes due_on, from both editors together, so a change to one keeps
// the other's value.
void ReminderCreator::updateDue() {
    const QTime t = timeEdit_->time();
    reminder_->due_on = QDateTime(dateEdit_->date(), QTime(t.hour(), t.minute()));
}

void ReminderCreator::userSelected(const QString& text) { reminder_->user = text; }

void ReminderCreator::commentSelected() { reminder_->comment = comment_->toPlainText(); }

void ReminderCreator::contactObjectSelected(const ContactObject& contact, int) {
    reminder_->contact = contact;
    // The number is replaced along with the contact, by the first one the contact has; the
    // signal's index isn't needed.
    reminder_->number = contact.firstNumber();
    refreshLabel();
}

// Resets the contact but leaves the number in the record, unlike clearContactObject.
void ReminderCreator::noContactObject() { reminder_->contact = ContactObject(1, "norvia"); }

void ReminderCreator::clearContactObject() {
    reminder_->contact = ContactObject(1, "norvia");
    // The empty number also makes refreshLabel hide the x button.
    reminder_->number.clear();
    refreshLabel();
}

void ReminderCreator::refreshLabel() {
    const ContactObject& c = reminder_->contact;
    // A contact with notStored set is shown by the reminder's number instead of a name. The x
    // button depends on the number alone.
    if (c.notStored != 0) contactLabel_->setText(tr("unknown").arg(reminder_->number));
    else contactLabel_->setText(GlobalObjects::joinName(c.name, c.firstname, c.company, true).trimmed());
    clear_->setVisible(!reminder_->number.isEmpty());
}

void ReminderCreator::openLookup() {
    const QToolButton* b = choose_->toolButton();
    if (b && b->isChecked()) {
        search_->show();
        search_->setFocus();
        results_->show();
        keepOnScreen();
    } else {
        search_->hide();
        results_->hide();
        // Shrinks the dialog again by the room the search and the results took.
        adjustSize();
    }
}

void ReminderCreator::keepOnScreen() {
    // Comes first, so that the size measured below includes the search and results just shown.
    adjustSize();
    const QScreen* s = screen();
    if (!s) return;
    const QRect desk = s->availableGeometry();
    const QRect g = frameGeometry();
    // Going over either limit moves the dialog in both directions, to 80 pixels from the right and
    // bottom edges. On a free area of 1920 by 1080 at 0,0 the limits are 1839 and 999, so a frame
    // of 600 by 500 goes to 1240,500 and ends exactly on them.
    if (g.right() > desk.right() - 80 || g.bottom() > desk.bottom() - 80)
        move(desk.right() - 80 - g.width() + 1, desk.bottom() - 80 - g.height() + 1);
}

void ReminderCreator::keyPressEvent(QKeyEvent* event) {
    // Down without a modifier leads from the search into the visible results. The event still goes
    // on to QDialog, which handles Enter and Escape.
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier && results_->isVisible())
        results_->setFocus();
    QDialog::keyPressEvent(event);
}
