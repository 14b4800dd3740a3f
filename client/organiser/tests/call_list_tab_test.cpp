// The call list tab on the caller list of a real nvsock, fed by calls of the
// simulated PBX: the server's notice of a stored call reloads it; icons,
// winner and duration columns; only-missed and the window's own switch; the
// actions by selection; deleting; rows never painted never look up; and the
// missed-call pop-up that leads to the list.
#include "client/organiser/call_list_tab.h"
#include "client/app/list_views.h"
#include "client/baselib/action.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/link/client_link.h"
#include "client/link/tests/support/contact_import.h"
#include "client/link/tests/support/link_rig.h"
#include "client/organiser/reminder_manager.h"
#include "client/shell/client_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
constexpr int kWaitMs = 30000;

bool sameIcon(const QPixmap& pixmap, const char* name) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32) ==
           qnvIcon(name, 24).toImage().convertToFormat(QImage::Format_ARGB32);
}
}  // namespace

class CallListTabTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;
    std::unique_ptr<CallManager> calls_;

    static int rowOf(const CallListModel& m, const QString& number) {
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.item(r)->number == number) return r;
        return -1;
    }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        const QString error = client_test::startContactRig(rig_, settings_, "clientcalllist");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        settings_->writeString("preferences", "client", "11");
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_);
        calls_ = std::make_unique<CallManager>(link_->services());
        calls_->attach(*link_);
        QSignalSpy ready(&link_->session(), &nvsock_session::sessionReady);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() >= 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(link_->manager().ctiEnabled(), kWaitMs);
        // A server contact for one caller, with an address.
        ContactObject c(1, QString());
        c.name = "Berger";
        c.firstname = "Ida";
        c.addCommunication("0401234567", true, "fon", "business", "", 0, 0);
        ContactObject::Address a;
        a.street = "Hafenweg 3";
        a.zip = "20457";
        a.city = "Hamburg";
        a.kind = "business";
        c.addresses << a;
        QVERIFY(client_test::importContacts(link_->services(), {c}, kWaitMs));
    }
    void cleanupTestCase() {
        calls_.reset();
        link_.reset();
        settings_.reset();
        rig_.reset();
    }

    void emptyList() {
        CallListTab tab(link_->services(), nullptr);
        QCOMPARE(tab.model()->rowCount(), 0);
        QVERIFY(!tab.currentItem());
        for (const char* a : {"reminder", "dial", "staple", "note", "contact", "delete"})
            QVERIFY2(!tab.action(a)->isEnabled(), a);
        QVERIFY(tab.action("copy")->isEnabled());
    }

    // The header's sizes and sort go to window:calllist_header and come back.
    void headerStateKept() {
        settings_->writeString("window", "calllist_header", "");
        {
            CallListTab tab(link_->services(), nullptr);
            QCOMPARE(tab.list()->columnWidth(CallListModel::Name), 100);
            tab.list()->setColumnWidth(CallListModel::Name, 177);
            tab.list()->sortByColumn(CallListModel::Number, Qt::AscendingOrder);
        }
        QVERIFY(!settings_->readString("window", "calllist_header").isEmpty());
        {
            CallListTab tab(link_->services(), nullptr);
            QCOMPARE(tab.list()->columnWidth(CallListModel::Name), 177);
            QCOMPARE(tab.list()->header()->sortIndicatorSection(), int(CallListModel::Number));
            QCOMPARE(tab.list()->header()->sortIndicatorOrder(), Qt::AscendingOrder);
        }
        settings_->writeString("window", "calllist_header", "");  // the default look for the other cases
    }

    // Deleting selects the first row of the last block of rows left.
    void deleteSelectsNext_data() {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QString>("current");
        QTest::newRow("two first of five") << QList<int>{0, 1} << "c2";
        QTest::newRow("middle one") << QList<int>{2} << "c3";
        QTest::newRow("last one") << QList<int>{4} << "c0";
        QTest::newRow("all") << QList<int>{0, 1, 2, 3, 4} << "";
    }
    void deleteSelectsNext() {
        QFETCH(QList<int>, rows);
        QFETCH(QString, current);
        CallListTab tab(link_->services(), nullptr);
        QList<CallObject> list;
        for (int i = 0; i < 5; ++i) {
            CallObject c;
            c.entry_id = 100 + i;
            c.number = "c" + QString::number(i);
            c.time = QDateTime(QDate(2026, 5, 4), QTime(12, 0)).addSecs(-60 * i);  // c0 the newest
            list << c;
        }
        tab.model()->add(list);
        tab.setFirstItem();
        QItemSelectionModel* sel = tab.list()->selectionModel();
        sel->clearSelection();
        for (int r : rows)
            sel->select(tab.model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        tab.deleteCall();
        QCOMPARE(tab.model()->rowCount(), 5 - static_cast<int>(rows.size()));
        QCOMPARE(tab.currentItem() ? tab.currentItem()->number : QString(), current);
        QCOMPARE(tab.selectedCount(), current.isEmpty() ? 0 : 1);
    }

    void callsFromThePbx() {
        ClientWidget window(link_.get());
        // Its own: one living past its 30 s timer would send a list request at exit.
        ReminderManager reminders(link_->services());
        ListViews views(window, *calls_, reminders, link_->services());
        CallListTab& tab = *views.callList();
        QCOMPARE(window.tabs()->widget(0), &tab);  // before the reminders
        CallListModel& m = *tab.model();

        // Answered at 11, then a call nobody answers: each stored call's
        // notice reloads the list.
        QVERIFY(rig_->record("10301234567", "00117", "123"));
        QVERIFY(rig_->record("21042", "00117"));
        QVERIFY(rig_->record("21052", "00117"));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(m, "0301234567") >= 0, kWaitMs);
        QVERIFY(rig_->record("10891112222", "00118", "123"));
        QVERIFY(rig_->record("2105216", "00118"));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(m, "0891112222") >= 0, kWaitMs);
        QCOMPARE(m.rowCount(), 2);
        QCOMPARE(calls_->missed(), 1);
        // Newest first (both may share a second), and it is the current row.
        QVERIFY(m.item(0)->call.time >= m.item(1)->call.time);
        QCOMPARE(tab.currentItem(), m.item(0));
        const CallListItem* answered = m.item(rowOf(m, "0301234567"));
        const CallListItem* missed = m.item(rowOf(m, "0891112222"));
        QVERIFY(sameIcon(answered->stateIcon, "0043"));
        QVERIFY(sameIcon(missed->stateIcon, "0042"));
        QVERIFY(missed->texts[CallListModel::Duration].isEmpty());
        // Shown, the rows find their callers: nobody knows these two, so
        // the name stays empty rather than repeat the number; numbers,
        // names, winners and the column titles are whole.
        window.resize(800, 420);
        window.show();
        window.showTab(&tab);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(answered->painted && missed->painted, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(link_->whoIs().requestCount(), 0, kWaitMs);
        for (const CallListItem* it : {answered, missed}) QCOMPARE(it->texts[CallListModel::Name], QString());
        // Taken by the own extension: its name, as for any other.
        QTRY_COMPARE_WITH_TIMEOUT(answered->texts[CallListModel::Winner], QString("Ext 11"), kWaitMs);
        // No caller has a picture: no empty column between number and name;
        // a row with one shows it.
        QTRY_VERIFY_WITH_TIMEOUT(tab.list()->isColumnHidden(CallListModel::Picture), kWaitMs);
        QPixmap picture(24, 24);
        picture.fill(Qt::blue);
        m.item(rowOf(m, "0301234567"))->picture = picture;
        emit m.dataChanged(m.index(0, 0), m.index(0, CallListModel::Columns - 1));
        QTRY_VERIFY_WITH_TIMEOUT(!tab.list()->isColumnHidden(CallListModel::Picture), kWaitMs);
        QCOMPARE(missed->texts[CallListModel::Winner], QString());
        QCoreApplication::processEvents();  // the columns follow the texts in the next turn
        QHeaderView* header = tab.list()->header();
        for (int c : {CallListModel::Number, CallListModel::Name, CallListModel::Winner, CallListModel::Duration}) {
            QVERIFY2(header->sectionSizeHint(c) <= tab.list()->columnWidth(c),
                     qPrintable(m.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()));
            for (int r = 0; r < m.rowCount(); ++r)
                QVERIFY2(tab.list()->sizeHintForIndex(m.index(r, c)).width() <= tab.list()->columnWidth(c),
                         qPrintable(m.item(r)->texts[c]));
        }
        for (const char* a : {"reminder", "dial", "note", "contact", "delete"}) QVERIFY2(tab.action(a)->isEnabled(), a);

        // Only missed calls: the filter row goes, the server sends the missed one.
        tab.missedBox()->setChecked(true);
        QVERIFY(!tab.filterRow()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(m.rowCount() == 1 && m.item(0)->number == "0891112222", kWaitMs);
        // The window's switch moves the box without telling the caller list:
        // a reload still gives the missed calls only.
        tab.enableFilter(false);
        QVERIFY(!tab.missedBox()->isChecked());
        QVERIFY(tab.filterRow()->isEnabled());
        QSignalSpy lists(calls_.get(), &CallManager::newCallObjectArray);
        calls_->getCallObjectArray();
        QTRY_VERIFY_WITH_TIMEOUT(!lists.isEmpty(), kWaitMs);
        QCOMPARE(m.rowCount(), 1);
        tab.missedBox()->setChecked(true);
        tab.missedBox()->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(m.rowCount() == 2, kWaitMs);

        // A filter chosen in its box is stored and read back.
        tab.filter(1)->textActivated(tab.filter(1)->itemText(2));
        QCOMPARE(settings_->readInt("callsettings", "reached"), 2);
        QTRY_VERIFY_WITH_TIMEOUT(m.rowCount() == 1, kWaitMs);
        settings_->writeInt("callsettings", "reached", 0);
        QCOMPARE(tab.filter(1)->currentIndex(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m.rowCount() == 2, kWaitMs);

        // Dial emits the call's number of the looked-up contact.
        QSignalSpy dials(&tab, qOverload<const ContactObject&, int>(&CallListTab::dial));
        tab.dial();
        QCOMPARE(dials.count(), 1);
        const ContactObject dialled = dials.first().first().value<ContactObject>();
        const QString first = m.item(0)->number, second = m.item(1)->number;
        QCOMPARE(dialled.getComm(dials.first().at(1).toInt()).number, first);

        // Deleting the current (first) row: the other becomes current; the
        // server's list lacks it.
        tab.deleteCall();
        QCOMPARE(m.rowCount(), 1);
        QCOMPARE(tab.currentItem(), m.item(0));
        QCOMPARE(m.item(0)->number, second);
        lists.clear();
        calls_->getCallObjectArray();
        QTRY_VERIFY_WITH_TIMEOUT(!lists.isEmpty(), kWaitMs);
        QCOMPARE(m.rowCount(), 1);
        tab.list()->selectAll();
        tab.deleteCall();
        QCOMPARE(m.rowCount(), 0);
        QVERIFY(!tab.currentItem());
    }

    // Twelve missed calls in a list that shows a few: only painted rows look up.
    void lookupOnlyWhenPainted() {
        for (int i = 0; i < 12; ++i) {
            const std::string n = "0761000" + std::to_string(100 + i);
            const std::string id = "0011" + std::to_string(20 + i);  // extension 11, call 20 + i
            QVERIFY(rig_->record("1" + n, id, "123"));
            QVERIFY(rig_->record("2105216", id));
        }
        ClientWidget window(link_.get());
        // Its own: one living past its 30 s timer would send a list request at exit.
        ReminderManager reminders(link_->services());
        ListViews views(window, *calls_, reminders, link_->services());
        CallListTab& tab = *views.callList();
        CallListModel& m = *tab.model();
        QSignalSpy lists(calls_.get(), &CallManager::newCallObjectArray);
        calls_->getCallObjectArray();
        QTRY_VERIFY_WITH_TIMEOUT(m.rowCount() >= 12, kWaitMs);
        QCOMPARE(m.lookups(), 0);  // nothing shown yet
        window.resize(800, 420);
        window.show();
        window.showTab(&tab);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(m.item(0)->painted, kWaitMs);
        const int last = m.rowCount() - 1;
        QVERIFY(!m.item(last)->painted);
        QVERIFY(m.lookups() < m.rowCount());
        tab.list()->scrollToBottom();
        QTRY_VERIFY_WITH_TIMEOUT(m.item(last)->painted, kWaitMs);
    }

    // A painted row of a known caller takes the server contact: its name,
    // the contact action's look, the address menu and the copied number.
    void knownCallerAddressMenu() {
        QVERIFY(rig_->record("10401234567", "001140", "123"));
        QVERIFY(rig_->record("2105216", "001140"));
        ClientWidget window(link_.get());
        // Its own: one living past its 30 s timer would send a list request at exit.
        ReminderManager reminders(link_->services());
        ListViews views(window, *calls_, reminders, link_->services());
        CallListTab& tab = *views.callList();
        CallListModel& m = *tab.model();
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(m, "0401234567") >= 0, kWaitMs);
        window.resize(800, 420);
        window.show();
        window.showTab(&tab);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto known = [&] {
            const CallListItem* it = m.item(rowOf(m, "0401234567"));
            return it && it->texts[CallListModel::Name] == "Ida Berger";
        };
        QTRY_VERIFY_WITH_TIMEOUT(known(), kWaitMs);
        const QModelIndex row = m.index(rowOf(m, "0401234567"), 0);
        tab.list()->selectionModel()->setCurrentIndex(row,
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        tab.setSelectedItem(row);  // the contact action's look follows a selection
        QCOMPARE(tab.currentItem()->number, QString("0401234567"));
        QCOMPARE(tab.currentItem()->call.contact.notStored, 0);
        QCOMPARE(tab.action("contact")->text(), QString("edit_contact"));
        tab.contextMenu(QPoint());
        QMenu* addresses = tab.lastPopup()->findChild<QMenu*>("addresses");
        QVERIFY(addresses);
        QVERIFY(addresses->menuAction()->isEnabled());
        QAction* entry = nullptr;
        for (QAction* a : addresses->actions())
            if (a->text().contains("Hamburg")) entry = a;
        QVERIFY(entry);
        entry->trigger();
        QVERIFY(QApplication::clipboard()->text().contains("Hafenweg 3"));
        tab.lastPopup()->hide();
        tab.copyNumber();
        QCOMPARE(QApplication::clipboard()->text(), QString("0401234567"));

        // Editing the contact drops the cached contacts: the row asks again.
        QSignalSpy edits(&tab, qOverload<const ContactObject&>(&CallListTab::editContact));
        tab.editContact();
        QCOMPARE(edits.count(), 1);
        QCOMPARE(edits.first().first().value<ContactObject>().name, QString("Berger"));
        QTRY_VERIFY_WITH_TIMEOUT(known(), kWaitMs);
    }

    // The missed-call pop-up the views hand the window: shown for a missed
    // call; a click brings up the caller list with the missed calls only and
    // confirms them, and with none left the pop-up goes.
    void missedCallPopupOpensTheList() {
        ClientWidget window(link_.get());
        ReminderManager reminders(
            link_->services());  // its own: one living past its 30 s timer would send a list request at exit
        ListViews views(window, *calls_, reminders, link_->services());
        CallListTab& tab = *views.callList();
        MissedCallsPopup* popup = views.missedCalls();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(rig_->record("10891113333", "001150", "123"));
        QVERIFY(rig_->record("2105216", "001150"));
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), kWaitMs);
        QSignalSpy none(calls_.get(), &CallManager::noMissedCalls);
        QTest::mouseClick(popup, Qt::LeftButton);
        QCOMPARE(window.tabs()->currentWidget(), &tab);
        QVERIFY(tab.missedBox()->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(!none.isEmpty(), kWaitMs);
        QCOMPARE(calls_->missed(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), kWaitMs);
        calls_->setOnlyMissed(false);
    }
};

QTEST_MAIN(CallListTabTest)
#include "call_list_tab_test.moc"
