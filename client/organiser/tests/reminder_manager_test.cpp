// Reminders against a real nvsock: stored, listed with the due count before
// and after acknowledging (shown by the placeholder window), deleted, and a
// store's reply that arrives after a list request was sent.
#include "client/baselib/settings.h"
#include "client/link/client_link.h"
#include "client/shell/client_widget.h"
#include "client/baselib/transparent_window.h"
#include "client/link/tests/support/link_rig.h"
#include "client/organiser/list_popups.h"
#include "client/organiser/reminder_manager.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// An upper bound, not a delay: the QTRY macros return as soon as their condition holds.
constexpr int kWaitMs = 30000;
}

// The slots share one rig, link and manager. The list sizes checked later, 2 and then 3, count on
// the empty list that initTestCase verifies.
class ReminderManagerTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;
    std::unique_ptr<ReminderManager> reminders_;

    // Sorted, so a comparison does not depend on the order of the manager's list. '#' sorts before
    // '0', which puts "#22/..." ahead of "0301234567/...".
    QStringList held() const {
        QStringList out;
        for (const ReminderObject& r : reminders_->reminders()) out << r.number + '/' + r.comment;
        out.sort();
        return out;
    }
    // Seconds are cut to zero, so the due time lies up to a minute earlier than asked: at 10:15:42
    // an offset of -3600 gives 09:15:00. Offsets need to be well over a minute for a reminder to
    // stay in the future.
    ReminderObject reminder(const QString& number, const QString& comment, int secondsFromNow) {
        ReminderObject r;
        r.user = "mia";
        r.number = number;
        r.comment = comment;
        QDateTime due = QDateTime::currentDateTime().addSecs(secondsFromNow);
        due.setTime(QTime(due.time().hour(), due.time().minute(), 0));
        r.due_on = due;
        return r;
    }

private slots:
    void initTestCase() {
        const QString error = client_test::startContactRig(rig_, settings_, "clientreminders");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_);
        reminders_ = std::make_unique<ReminderManager>(link_->services());
        reminders_->attach(*link_);
        // The spy has to exist before start(), or an early update could go unrecorded.
        QSignalSpy lists(reminders_.get(), &ReminderManager::update);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(!lists.isEmpty(), kWaitMs);  // the first list after the session
        QCOMPARE(held(), QStringList());
    }
    void cleanupTestCase() {
        // Reverse order of creation: the manager was built on the link's services, and the link
        // was given the raw settings pointer.
        reminders_.reset();
        link_.reset();
        settings_.reset();
        rig_.reset();
    }

    void putListAcknowledgeDelete() {
        ClientWidget window(link_.get());
        auto* popup = new DueRemindersPopup;
        window.addPopup(popup);
        // Connected ahead of the spy: slots run in connection order, so the label is already set
        // when the spy records the signal.
        connect(reminders_.get(), &ReminderManager::remindersDue, popup, &DueRemindersPopup::showCount);
        QSignalSpy due(reminders_.get(), &ReminderManager::remindersDue);
        reminders_->putReminder(reminder("0301234567", "Rückruf; \"bitte\" <heute>", -3600));
        QTRY_VERIFY_WITH_TIMEOUT(!due.isEmpty(), kWaitMs);  // the store's reply asks for the list at once
        // Without clearing, the next wait would pass at once on the signal from the first store.
        due.clear();
        reminders_->putReminder(reminder("#22", "später", 7200));
        QTRY_VERIFY_WITH_TIMEOUT(!due.isEmpty(), kWaitMs);
        QCOMPARE(held(), (QStringList{"#22/später", "0301234567/Rückruf; \"bitte\" <heute>"}));
        // Of the two reminders only the one an hour in the past is due; the other lies two hours
        // ahead.
        QCOMPARE(due.last().first().toInt(), 1);
        QCOMPARE(popup->label()->text(), DueRemindersPopup::text(1));
        QCOMPARE(reminders_->dueNumbers(), QStringList{"0301234567"});
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), kWaitMs);
        for (const ReminderObject& r : reminders_->reminders()) {
            // reminder() sets neither reminder_id nor created_by, nor a contact, so these values
            // were filled in after the put.
            QVERIFY(r.reminder_id > 0);
            QCOMPARE(r.created_by, QString("mia"));
            if (r.number == "#22") {
                QCOMPARE(r.contact.internal, 1);
                QCOMPARE(r.contact.notStored, 0);
                QCOMPARE(r.contact.firstNumber(), QString("#22"));
            }
        }

        // The same due reminder counts again until acknowledged.
        due.clear();
        reminders_->updateReminderObjectArray();
        QTRY_VERIFY_WITH_TIMEOUT(!due.isEmpty(), kWaitMs);
        QCOMPARE(due.last().first().toInt(), 1);
        reminders_->acknowledgeDue();
        // Cleared after acknowledging, so that the zero below has to come from a signal sent
        // later.
        due.clear();
        reminders_->updateReminderObjectArray();
        QTRY_VERIFY_WITH_TIMEOUT(!due.isEmpty(), kWaitMs);
        QCOMPARE(due.last().first().toInt(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), kWaitMs);

        // A store's reply after a list request was sent is still a store's
        // reply: it asks for the list, which then holds the new reminder.
        QSignalSpy lists(reminders_.get(), &ReminderManager::update);
        reminders_->putReminder(reminder("0891234", "drei", 3600));
        reminders_->updateReminderObjectArray();
        // Waits for the content, not for one update, since a list without the new reminder may
        // arrive first.
        QTRY_VERIFY_WITH_TIMEOUT(held().size() == 3, kWaitMs);

        // Deleting: the next list lacks it.
        int id = -1;
        for (const ReminderObject& r : reminders_->reminders())
            if (r.number == "0891234") id = r.reminder_id;
        reminders_->deleteReminder(id);
        QTRY_VERIFY_WITH_TIMEOUT(held().size() == 2, kWaitMs);
        QVERIFY(!held().join(',').contains("drei"));
    }
};

// Supplies the QApplication that the window and popup need.
QTEST_MAIN(ReminderManagerTest)
#include "reminder_manager_test.moc"
