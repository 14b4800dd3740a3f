// The caller list against a real nvsock with the simulated PBX: calls the
// server's CTI manager stored from the PBX's CTI records, the filters of the
// group callsettings, the missed count before and after confirming (shown by
// the placeholder window), and deleting entries; the server's notices of
// stored calls, not a colleague's, and a flood of them without requests
// piling up or descriptors left behind.
#include "client/organiser/call_manager.h"
#include "client/baselib/settings.h"
#include "client/baselib/transparent_window.h"
#include "client/link/client_link.h"
#include "client/link/tests/support/link_rig.h"
#include "client/organiser/list_popups.h"
#include "client/shell/client_widget.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
constexpr int kWaitMs = 30000;

int openFiles() {
    return static_cast<int>(
        QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}
}  // namespace

class CallManagerTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;
    std::unique_ptr<CallManager> calls_;

    // The stored calls as "number/incoming/state".
    QStringList stored() const {
        QStringList out;
        for (const CallObject& c : calls_->storedCalls())
            out << QString("%1/%2/%3").arg(c.number).arg(c.incoming).arg(c.state);
        return out;
    }
    // Sets the filters and waits for the list they give.
    QStringList filtered(int showcalls, int inext, int reached) {
        QSignalSpy lists(calls_.get(), &CallManager::newCallObjectArray);
        settings_->writeInt("callsettings", "showcalls", showcalls);
        settings_->writeInt("callsettings", "inext", inext);
        settings_->writeInt("callsettings", "reached", reached);
        settings_->writeString("callsettings", "filter_round", QString::number(++round_));  // always a change
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!lists.isEmpty(), kWaitMs); }();
        QStringList s = stored();
        s.sort();
        return s;
    }
    int round_ = 0;
private slots:
    void initTestCase() {
        const QString error = client_test::startContactRig(rig_, settings_, "clientcalls");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        settings_->writeString("preferences", "client", "11");
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_);
        calls_ = std::make_unique<CallManager>(link_->services());
        calls_->attach(*link_);
        QSignalSpy ready(&link_->session(), &nvsock_session::sessionReady);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() >= 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(link_->manager().ctiEnabled(), kWaitMs);
    }
    void cleanupTestCase() {
        calls_.reset();
        link_.reset();
        settings_.reset();
        rig_.reset();
    }

    void missedCallsFiltersConfirmAndDelete() {
        ClientWidget window(link_.get());
        auto* popup = new MissedCallsPopup;
        window.addPopup(popup);
        connect(calls_.get(), &CallManager::missedCalls, popup, &MissedCallsPopup::showCount);
        connect(calls_.get(), &CallManager::noMissedCalls, popup, &MissedCallsPopup::dismiss);
        QSignalSpy newEntries(calls_.get(), &CallManager::oneNewEntry);

        // A call answered at 11, then one the caller ends before anybody answers.
        QVERIFY(rig_->record("10301234567", "00117", "123"));
        QVERIFY(rig_->record("21042", "00117"));
        QVERIFY(rig_->record("21052", "00117"));
        QTRY_VERIFY_WITH_TIMEOUT(calls_->storedCalls().size() == 1, kWaitMs);  // after the server's notice
        QVERIFY(!newEntries.isEmpty());
        QVERIFY(rig_->record("10891112222", "00118", "123"));
        QVERIFY(rig_->record("2105216", "00118"));
        QTRY_VERIFY_WITH_TIMEOUT(calls_->storedCalls().size() == 2, kWaitMs);
        QCOMPARE(stored(), (QStringList{"0301234567/1/1", "0891112222/1/0"}));
        QCOMPARE(calls_->missed(), 1);
        QCOMPARE(popup->label()->text(), MissedCallsPopup::text(1));
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), kWaitMs);
        QVERIFY(!calls_->latest().isNull());
        QCOMPARE(calls_->storedCalls()[1].contact.firstNumber(), QString("0891112222"));

        // The filters the server applies.
        QCOMPARE(filtered(0, 0, 1), QStringList{"0301234567/1/1"});
        QCOMPARE(filtered(0, 0, 2), QStringList{"0891112222/1/0"});
        QCOMPARE(filtered(2, 0, 0), QStringList());  // outgoing only
        QCOMPARE(filtered(0, 1, 0), QStringList());  // internal only
        QCOMPARE(filtered(1, 2, 0), (QStringList{"0301234567/1/1", "0891112222/1/0"}));

        // Confirming: the reload counts no missed call.
        QSignalSpy none(calls_.get(), &CallManager::noMissedCalls);
        calls_->confirmMissedCalls();
        QTRY_VERIFY_WITH_TIMEOUT(!none.isEmpty(), kWaitMs);
        QCOMPARE(calls_->missed(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), kWaitMs);

        // Deleting: gone from the stored calls at once.
        const int id = calls_->storedCalls()[0].entry_id;
        calls_->deleteCallObjects({id});
        QCOMPARE(calls_->storedCalls().size(), 1);
        QCOMPARE(stored(), QStringList{"0891112222/1/0"});
    }

    // Only the reply to the newest list request is applied: the only-missed
    // list (nothing missed since the confirmation), not the full one before it.
    void newestReplyWins() {
        QSignalSpy lists(calls_.get(), &CallManager::newCallObjectArray);
        calls_->setOnlyMissed(false);
        calls_->reloadFilters();
        calls_->setOnlyMissed(true);
        calls_->reloadFilters();
        QTRY_VERIFY_WITH_TIMEOUT(!lists.isEmpty(), kWaitMs);
        QCOMPARE(stored(), QStringList());
        QCOMPARE(lists.count(), 1);
        calls_->setOnlyMissed(false);
    }

    // A colleague's "callinglog" lines (a user's dis connection may send any
    // line to mia) start no request; the server's one that follows does.
    void colleagueNoticesIgnored() {
        std::string error;
        auto colleague = rig_->login("disadmin:adminpw", "127.0.0.1", error);
        QVERIFY2(colleague, error.c_str());
        QSignalSpy lists(calls_.get(), &CallManager::oneNewEntry);
        QStringList dispatched;
        QObject guard;
        connect(&link_->manager(), &ConnectionManager::dispatch, &guard,
                [&](ParamstrParser& p, const QString&, const QString&) { dispatched << p.command(); });
        std::string flood;
        for (int i = 0; i < 300; ++i) flood += "@mia|callinglog \n@mia|contact_modified id=\"1\"\n";
        QVERIFY(colleague->send(flood + "@mia|chat message=\"after the flood\"\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!dispatched.isEmpty() && dispatched.last() == "chat", kWaitMs);
        QCOMPARE(dispatched.size(), 601);
        QVERIFY(!calls_->listRequested());
        QCOMPARE(lists.size(), 0);
        // The server's own notice of a stored call still reloads the list.
        QVERIFY(rig_->record("10301239999", "00119", "123"));
        QVERIFY(rig_->record("2105216", "00119"));
        QTRY_VERIFY_WITH_TIMEOUT(!lists.isEmpty(), kWaitMs);
    }

    // A flood of the server's notices: one request in flight and one
    // waiting, whatever comes meanwhile; the open files stay as they were.
    void noticeFloodCoalesced() {
        QTRY_VERIFY_WITH_TIMEOUT(!calls_->listRequested(), kWaitMs);
        QSignalSpy lists(calls_.get(), &CallManager::oneNewEntry);
        const int before = openFiles();
        int most = 0;
        ParamstrParser notice("callinglog");
        for (int i = 0; i < 2000; ++i) {
            link_->notices().dispatch(notice, "@#nvsock", "*");
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            most = std::max(most, openFiles());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!calls_->listRequested(), kWaitMs);
        QVERIFY(!lists.isEmpty());
        QVERIFY2(lists.size() < 2000, qPrintable(QString::number(lists.size())));
        // A request's socket, the idle ones kept for the next, nothing more.
        QVERIFY2(most <= before + 8, qPrintable(QString("%1 -> %2").arg(before).arg(most)));
        QVERIFY2(openFiles() <= before + 4, qPrintable(QString("%1 -> %2").arg(before).arg(openFiles())));
    }
};

QTEST_MAIN(CallManagerTest)
#include "call_manager_test.moc"
