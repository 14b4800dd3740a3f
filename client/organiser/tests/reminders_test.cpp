// The reminder dialog and the reminder list against a real nvsock: the quick
// buttons on a fixed clock at 23:50 (a sum past midnight lands on the next
// day), the hour and minute menus, the calendar and the contact row; a
// reminder set in the dialog the main window opens is stored, listed with its
// first comment line and its due icon and comes due; a reload keeps or moves
// the current row by id; one delete per reminder.
#include "client/baselib/action.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/contacts/contact_query_list.h"
#include "client/contacts/whois_search.h"
#include "client/link/client_link.h"
#include "client/shell/client_widget.h"
#include "client/link/tests/support/link_rig.h"
#include "client/organiser/call_manager.h"
#include "client/organiser/date_nav.h"
#include "client/app/list_views.h"
#include "client/organiser/reminder_creator.h"
#include "client/organiser/reminder_list_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
constexpr int kWaitMs = 30000;

bool sameIcon(const QIcon& icon, const char* name) {
    return icon.pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32) ==
           qnvIcon(name, 24).toImage().convertToFormat(QImage::Format_ARGB32);
}
}  // namespace

class RemindersTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;
    std::unique_ptr<ReminderManager> reminders_;
    QnvTranslator translator_;

    ReminderItem* rowOf(ReminderListTab& tab, const QString& comment) {
        for (int i = 0; i < tab.list()->topLevelItemCount(); ++i) {
            auto* row = static_cast<ReminderItem*>(tab.list()->topLevelItem(i));
            if (row->reminder.comment == comment) return row;
        }
        return nullptr;
    }
    // Runs fill on the next modal dialog, then accepts it.
    void onNextDialog(std::function<void(ReminderCreator&)> fill) {
        auto* timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [timer, fill] {
            auto* d = qobject_cast<ReminderCreator*>(QApplication::activeModalWidget());
            if (!d) return;
            timer->stop();
            timer->deleteLater();
            fill(*d);
            d->accept();
        });
        timer->start();
    }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        // The English texts, as the program loads them.
        QVERIFY(translator_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&translator_);
        const QString error = client_test::startContactRig(rig_, settings_, "clientreminderviews");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_);
        reminders_ = std::make_unique<ReminderManager>(link_->services());
        reminders_->attach(*link_);
        QSignalSpy lists(reminders_.get(), &ReminderManager::update);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(!lists.isEmpty(), kWaitMs);
    }
    void cleanupTestCase() {
        reminders_.reset();
        link_.reset();
        settings_.reset();
        rig_.reset();
    }

    void quickButtons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QDateTime>("due");
        const QDate day(2026, 3, 31), next(2026, 4, 1);
        QTest::newRow("today") << "set_today" << QDateTime(day, QTime(23, 50));
        QTest::newRow("tomorrow") << "set_tomorrow" << QDateTime(next, QTime(23, 50));
        QTest::newRow("half an hour") << "set_half_an_hour" << QDateTime(next, QTime(0, 20));
        QTest::newRow("one hour") << "set_one_hour" << QDateTime(next, QTime(0, 50));
        QTest::newRow("two hours") << "set_two_hours" << QDateTime(next, QTime(1, 50));
        QTest::newRow("fifteen minutes") << "add_fifteen_minutes" << QDateTime(next, QTime(0, 5));
    }
    // At 23:50 on the last day of a month; the record was due at 23:50 that day.
    void quickButtons() {
        QFETCH(QString, button);
        QFETCH(QDateTime, due);
        ReminderObject r;
        r.due_on = QDateTime(QDate(2026, 3, 31), QTime(23, 50));
        ReminderCreator d(r);
        d.setClock([] { return QDateTime(QDate(2026, 3, 31), QTime(23, 50, 42)); });
        d.button(button)->click();
        QCOMPARE(r.due_on, due);
        QCOMPARE(d.dateEditor()->date(), due.date());
        QCOMPARE(d.timeEditor()->time(), due.time());
        QCOMPARE(d.calendar()->date(), due.date());
    }

    void editorsMenusCalendarAndContact() {
        ReminderObject r;
        r.due_on = QDateTime(QDate(2026, 7, 14), QTime(14, 20));
        r.contact = ContactObject(1, "norvia");
        ReminderCreator d(r);
        QCOMPARE(d.dateEditor()->date(), QDate(2026, 7, 14));
        QCOMPARE(d.calendar()->selectedDates(), QList<QDate>{QDate(2026, 7, 14)});
        QVERIFY(d.calendar()->weekStartsMonday());
        QCOMPARE(d.timeEditor()->time(), QTime(14, 20));
        d.hourMenu()->actions().at(17)->trigger();
        QCOMPARE(r.due_on, QDateTime(QDate(2026, 7, 14), QTime(17, 0)));
        d.minuteMenu()->actions().at(3)->trigger();
        QCOMPARE(r.due_on, QDateTime(QDate(2026, 7, 14), QTime(17, 45)));
        // A day picked in the calendar becomes the date.
        QmcDateNav* cal = d.calendar();
        cal->resize(cal->sizeHint());
        int at = -1;
        for (int i = 0; i < QmcDateNav::kCells; ++i)
            if (cal->cellDate(i) == QDate(2026, 7, 22)) at = i;
        QTest::mouseClick(cal, Qt::LeftButton, Qt::NoModifier, cal->cellRect(at).center());
        QCOMPARE(r.due_on, QDateTime(QDate(2026, 7, 22), QTime(17, 45)));
        QCOMPARE(d.dateEditor()->date(), QDate(2026, 7, 22));
        // The comment and user follow the editors.
        d.commentEditor()->setPlainText("ring back\nabout the offer");
        QCOMPARE(r.comment, QString("ring back\nabout the offer"));
        // No contact and no number: "unknown" with an empty number, no "x".
        QCOMPARE(d.contactLabel()->text(), QString("unknown "));
        QVERIFY(d.clearButton()->isHidden());
        ContactObject found(0, "norvia");
        found.id = "7";
        found.name = "Berger";
        found.firstname = "Ida";
        found.addCommunication("0301112223", false, "fon", "business", QString(), 0, 0);
        found.addCommunication("0171555666", false, "mobile", "private", QString(), 0, 0);
        d.contactObjectSelected(found, 1);
        QCOMPARE(r.number, QString("0301112223"));
        QCOMPARE(d.contactLabel()->text(), QString("Ida Berger"));
        QVERIFY(!d.clearButton()->isHidden());
        d.clearButton()->click();
        QVERIFY(r.number.isEmpty());
        QCOMPARE(r.contact.id, QString("-1"));
        QVERIFY(d.clearButton()->isHidden());
        // The lookup area shows while "choose" is on.
        d.show();
        QVERIFY(d.resultList()->isHidden());
        d.chooseButton()->click();
        QVERIFY(d.resultList()->isVisible());
        QVERIFY(d.searchField()->isVisible());
        d.chooseButton()->click();
        QVERIFY(d.resultList()->isHidden());
    }

    void setInDialogListedDueAndDeleted() {
        ClientWidget window(link_.get());
        CallManager calls(link_->services());
        ListViews views(window, calls, *reminders_, link_->services());
        ReminderListTab& tab = *views.reminderList();
        QCOMPARE(window.tabs()->widget(1), &tab);  // after the caller list
        QSignalSpy due(reminders_.get(), &ReminderManager::remindersDue);

        // Due now (this minute): overdue once stored.
        ContactObject caller = ContactObject::forNumber("0301234567");
        onNextDialog([](ReminderCreator& d) {
            QCOMPARE(d.commentEditor()->toPlainText(), QString("call"));  // the English text of the key
            d.commentEditor()->setPlainText("ring back\nabout the offer");
        });
        views.createReminder(caller);
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(tab, "ring back\nabout the offer"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!due.isEmpty() && due.last().first().toInt() >= 1, kWaitMs);
        ReminderItem* first = rowOf(tab, "ring back\nabout the offer");
        QCOMPARE(first->text(ReminderListTab::Reminder), QString("ring back..."));
        QCOMPARE(first->text(ReminderListTab::By), QString("mia"));
        QVERIFY(first->overdue);
        QVERIFY(sameIcon(first->icon(ReminderListTab::Reminder), "0051"));
        QCOMPARE(first->reminder.number, QString("0301234567"));
        QCOMPARE(first->reminder.created_by, QString("mia"));
        QCOMPARE(first->childCount(), 1);
        QCOMPARE(first->child(0)->text(ReminderListTab::Reminder), QString("0301234567"));
        QCOMPARE(tab.currentReminder(), first);  // a new row is selected
        // A number the server keeps no contact for shows as the number, and
        // "create contact" runs the main window's contact wizard for it.
        QCOMPARE(first->text(ReminderListTab::Contact), QString("0301234567"));
        int wizards = 0;
        connect(&window, &ClientWidget::contactWizardOpened, this, [&](QDialog* dialog) {
            ++wizards;
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        });
        tab.createContact();
        QCOMPARE(wizards, 1);

        // In an hour, set with the quick button: not due, and now the current row.
        onNextDialog([](ReminderCreator& d) {
            d.commentEditor()->setPlainText("later");
            d.button("set_one_hour")->click();
        });
        views.createReminder(ContactObject::forNumber("0891234"));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(tab, "later"), kWaitMs);
        ReminderItem* later = rowOf(tab, "later");
        QVERIFY(!later->overdue);
        QVERIFY(sameIcon(later->icon(ReminderListTab::Reminder), "0050"));
        QCOMPARE(tab.currentReminder(), later);
        QCOMPARE(tab.list()->topLevelItem(0), first);  // sorted by due time

        // A reload keeps the current row by its id.
        tab.list()->setCurrentItem(first);
        QCOMPARE(tab.currentReminder(), first);
        QSignalSpy lists(reminders_.get(), &ReminderManager::update);
        reminders_->updateReminderObjectArray();
        QTRY_VERIFY_WITH_TIMEOUT(!lists.isEmpty(), kWaitMs);
        QCOMPARE(tab.currentReminder()->reminder.comment, QString("ring back\nabout the offer"));

        // A number row: the dial action shows the number.
        tab.list()->clearSelection();
        first = rowOf(tab, "ring back\nabout the offer");
        first->setExpanded(true);
        tab.list()->setCurrentItem(first->child(0));
        QCOMPARE(tab.currentCommunication(), first->child(0));
        QCOMPARE(tab.action("dial")->text(), QString("0301234567"));
        QVERIFY(tab.action("dial")->isEnabled());
        QSignalSpy dials(&tab, qOverload<const ContactObject&, int>(&ReminderListTab::dial));
        tab.dial();
        QCOMPARE(dials.count(), 1);

        // Deleting with the reminder row and its number row selected: one
        // reminder goes; the row after it becomes current.
        first->setSelected(true);
        first->child(0)->setSelected(true);
        QCOMPARE(tab.selectedCount(), 2);
        tab.deleteReminder();
        QTRY_VERIFY_WITH_TIMEOUT(!rowOf(tab, "ring back\nabout the offer"), kWaitMs);
        QVERIFY(rowOf(tab, "later"));
        QCOMPARE(tab.currentReminder(), rowOf(tab, "later"));

        // Editing works on a copy that is stored when accepted.
        onNextDialog([](ReminderCreator& d) { d.commentEditor()->setPlainText("later, changed"); });
        tab.editReminder();
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(tab, "later, changed"), kWaitMs);
        tab.list()->selectAll();
        tab.deleteReminder();
        QTRY_COMPARE_WITH_TIMEOUT(tab.list()->topLevelItemCount(), 0, kWaitMs);
        QVERIFY(!tab.action("edit")->isEnabled());
    }
};

QTEST_MAIN(RemindersTest)
#include "reminders_test.moc"
