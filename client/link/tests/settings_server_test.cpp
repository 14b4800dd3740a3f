// The settings groups kept on the server: saved and loaded through a real
// nvsock's "norviaSaveSettings"/"norviaLoadSettings" after every ready
// session, per PC ("@<ip>") while location-based storage is on, a write made
// while a load is outstanding kept and saved again; and the order rules of a
// reply's entries.
#include "client/baselib/settings.h"
#include "client/baselib/soap_client.h"
#include "client/link/client_link.h"
#include "client/link/global_objects.h"
#include "client/link/settings_server.h"
#include "support/link_rig.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// Upper limit for one wait on a signal from the server, in milliseconds.
constexpr int kWaitMs = 30000;
// Target of the message handler in secretsNeverReachTheDebugLog. Qt takes a plain function pointer
// there, so the lambda cannot capture the list and reaches it through this pointer.
QStringList* debugLines = nullptr;
const char* kIp = "10.1.2.3";
using Entries = QList<QPair<QString, QString>>;
}  // namespace

// Drives one link and its server storage through the whole run. initTestCase starts the rig and
// connects settings, storage and link, and the slots after it share them in the order of
// declaration. Values stay on the server between slots: the "21" written by
// valuesComeBackFromTheServer is expected again by aWriteDuringTheLoadWinsAndIsSavedAgain. The
// last two tests use a manager of their own and hand the reply's entries straight to
// applySettings, so they need no session.
class SettingsServerTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    // Registered with settings_ in initTestCase and not deleted by this class, so it is not to be
    // used after settings_ is reset.
    QnvSettingsStorageServer* storage_ = nullptr;
    // Passed to link_ and declared before it, so it is destroyed after the link.
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;

    // The spy has to exist before start runs, or an early signal would be lost. wait() sees only
    // emissions from then on, so count() also accepts one that start sent at once.
    bool waitFor(QObject* sender, const char* signal, const std::function<void()>& start) {
        QSignalSpy spy(sender, signal);
        start();
        return spy.wait(kWaitMs) || spy.count() > 0;
    }
    bool reload() {
        return waitFor(storage_, SIGNAL(loaded()), [this] { storage_->reload(); });
    }
    // Writes one value (the manager saves the storage at once) and waits for the server's answer.
    bool write(const QString& group, const QString& key, const QString& value) {
        return waitFor(storage_, SIGNAL(saved()), [&] { settings_->writeString(group, key, value); });
    }
    QString value(const QString& group, const QString& key) { return settings_->readString(group, key, "<none>"); }

private slots:
    void initTestCase() {
        // Set before the link starts, so that the keys per PC use kIp and not an address of the
        // test machine.
        GlobalObjects::setLocalAddresses({QHostAddress("127.0.0.1"), QHostAddress(kIp)});
        rig_ = std::make_unique<client_test::LinkRig>("clientsettings");
        rig_->ini_extra = "[app]\ncontact=1\n";  // the settings methods come with the contact application
        const QString error = rig_->startAll();
        QVERIFY2(error.isEmpty(), qPrintable(error));

        settings_ = std::make_unique<QnvSettingsManager>(true);
        storage_ = new QnvSettingsStorageServer("server");
        storage_->setLocationGroup("preferences", true);
        settings_->addStorage("server", storage_);
        // The storage is registered under its name first, then the groups are pointed at that
        // name.
        for (const QString& group : ClientLink::serverGroups()) settings_->setGroupStorage(group, "server");
        QVERIFY(!storage_->isEnabled());
        client_test::writeLinkSettings(*settings_, *rig_, "admin", client_test::kAdminPassword);
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_);
        // The storage is attached before start, and waitFor sets its spy before start too, so the
        // first load cannot be missed.
        link_->attachServerStorage(storage_);
        // The first ready session loads the server's groups.
        QVERIFY(waitFor(storage_, SIGNAL(loaded()), [this] { link_->start(); }));
    }

    void cleanupTestCase() {
        // The link goes first because it works on the settings and the server, and the rig last.
        link_.reset();
        settings_.reset();
        rig_.reset();
    }

    void valuesComeBackFromTheServer() {
        // Switched off so that the values are saved under their plain keys.
        settings_->writeInt("server", "location_based", 0);
        QVERIFY(write("preferences", "client", "21"));
        QVERIFY(write("callsettings", "showcalls", "1"));
        QVERIFY(write("autodial", "rings", "7"));
        // A load empties the groups until the reply, then every group is signalled.
        QSignalSpy groups(settings_.get(), qOverload<const QString&>(&QnvSettingsManager::settingsChanged));
        QSignalSpy done(storage_, &QnvSettingsStorageServer::loaded);
        storage_->reload();
        // No events have been handled since reload, so the reply cannot have arrived and the
        // emptied group is what is seen.
        QCOMPARE(value("preferences", "client"), QString("<none>"));
        QVERIFY(done.wait(kWaitMs));
        QCOMPARE(value("preferences", "client"), QString("21"));
        QCOMPARE(value("callsettings", "showcalls"), QString("1"));
        QCOMPARE(value("autodial", "rings"), QString("7"));
        QStringList signalled;
        for (const auto& args : groups) signalled << args.at(0).toString();
        for (const QString& g : ClientLink::serverGroups()) QVERIFY2(signalled.contains(g), qPrintable(g));
        // The connection manager took the own extension from the reloaded group.
        QCOMPARE(link_->manager().ownExtension(), QString("21"));
    }

    // With debug output on, the values saved and loaded (a secret among
    // them) never reach the log; their keys do.
    void secretsNeverReachTheDebugLog() {
        QStringList lines;
        debugLines = &lines;
        // The previous handler is put back before "lines" goes out of scope.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
                if (debugLines) *debugLines << m;
            });
        // The result is kept and checked only after the handler is restored. A failing QVERIFY
        // returns at once and would leave debugLines pointing at a dead list.
        const bool ok = write("ldap", "pwd", "s3cret-pw") && reload();
        qInstallMessageHandler(previous);
        debugLines = nullptr;
        QVERIFY(ok);
        QCOMPARE(value("ldap", "pwd"), QString("s3cret-pw"));
        QVERIFY(lines.join('\n').contains("ldap:pwd"));
        for (const QString& line : lines) QVERIFY2(!line.contains("s3cret-pw"), qPrintable(line));
    }

    void locationGroupsAreKeptPerPc() {
        settings_->writeInt("server", "location_based", 0);
        // Leaves 5 as the general value. The 10 written next, with location_based on, goes to this
        // PC's key and does not replace it.
        QVERIFY(write("preferences", "idle", "5"));
        settings_->writeInt("server", "location_based", 1);
        QVERIFY(write("preferences", "idle", "10"));
        QVERIFY(write("callsettings", "reached", "1"));  // not a location group: no address
        QVERIFY(reload());
        QCOMPARE(value("preferences", "idle"), QString("10"));
        QCOMPARE(value("callsettings", "reached"), QString("1"));
        // Off: the general value, and this PC's entry under its full key.
        settings_->writeInt("server", "location_based", 0);
        QVERIFY(reload());
        QCOMPARE(value("preferences", "idle"), QString("5"));
        QCOMPARE(value("preferences", QString("idle@") + kIp), QString("10"));
        QCOMPARE(value("callsettings", QString("reached@") + kIp), QString("<none>"));
    }

    void aWriteDuringTheLoadWinsAndIsSavedAgain() {
        settings_->writeInt("server", "location_based", 0);
        QVERIFY(write("preferences", "conf_disconnect", "0"));
        QSignalSpy done(storage_, &QnvSettingsStorageServer::loaded);
        QSignalSpy saves(storage_, &QnvSettingsStorageServer::saved);
        storage_->reload();
        // Makes sure the write below really falls between the request and its reply.
        QVERIFY(storage_->loading());
        settings_->writeString("preferences", "conf_disconnect", "1");
        QVERIFY(done.wait(kWaitMs));
        // The server's reply may still carry the old "0"; the value written meanwhile must not be
        // overwritten by it.
        QCOMPARE(value("preferences", "conf_disconnect"), QString("1"));
        QCOMPARE(value("preferences", "client"), QString("21"));  // the rest of the reply is applied
        // Saved once at the write and once more after the reply, with every value.
        QTRY_VERIFY_WITH_TIMEOUT(saves.count() >= 2, kWaitMs);
        // Loading once more shows what the server itself holds: the new value, and "21" not lost
        // by a save made while the groups were empty.
        QVERIFY(reload());
        QCOMPARE(value("preferences", "conf_disconnect"), QString("1"));
        QCOMPARE(value("preferences", "client"), QString("21"));
    }

    void replyOrderRules_data() {
        QTest::addColumn<int>("locationBased");
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QString>("idle");
        const QString here = QString("preferences:idle@") + kIp;
        const Entries general{{"preferences:idle", "5"}};
        // This row and the next differ only in the order of the entries. The PC's own value wins
        // both times, so a later general value must not replace it.
        QTest::newRow("this PC after the general value") << 1 << (general + Entries{{here, "10"}}) << "10";
        QTest::newRow("this PC before the general value") << 1 << (Entries{{here, "10"}} + general) << "10";
        // An entry for another address is not applied, and the general value stands.
        QTest::newRow("another PC's value") << 1 << (general + Entries{{"preferences:idle@10.9.9.9", "7"}}) << "5";
        // With the setting off, the entry of this PC counts for nothing and the general value is
        // read.
        QTest::newRow("location-based off") << 0 << (Entries{{here, "10"}} + general) << "5";
        // The group "server" is not kept in this storage, so its entry must not change the local
        // settings.
        QTest::newRow("a key of another storage") << 1 << Entries{{"server:idle", "3"}} << "<none>";
    }
    void replyOrderRules() {
        QFETCH(int, locationBased);
        QFETCH(Entries, entries);
        QFETCH(QString, idle);
        QnvSettingsManager settings(false);
        auto* storage = new QnvSettingsStorageServer("server");
        storage->setLocationGroup("preferences", true);
        settings.addStorage("server", storage);
        settings.setGroupStorage("preferences", "server");
        // Written before the entries are applied, because it decides which of them count.
        settings.writeInt("server", "location_based", locationBased);
        storage->applySettings(entries);
        QCOMPARE(settings.readString("preferences", "idle", "<none>"), idle);
        QCOMPARE(settings.readString("server", "idle", "<none>"), QString("<none>"));
    }

    void anEmptyReplySignalsEveryGroup() {
        QnvSettingsManager settings(false);
        auto* storage = new QnvSettingsStorageServer("server");
        settings.addStorage("server", storage);
        for (const QString& group : ClientLink::serverGroups()) settings.setGroupStorage(group, "server");
        // Watches the overload that carries a list of groups, not the one for a single group.
        QSignalSpy lists(&settings, qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged));
        storage->applySettings({});
        QStringList signalled;
        for (const auto& args : lists) signalled << args.at(0).toStringList();
        signalled.sort();
        QStringList expected = ClientLink::serverGroups();
        expected.sort();
        // Both lists are sorted and compared whole, so a group signalled twice fails as well as
        // one left out.
        QCOMPARE(signalled, expected);
        // With nothing stored, the caller's default is returned.
        QCOMPARE(settings.readInt("preferences", "idle", 42), 42);
    }
};

QTEST_MAIN(SettingsServerTest)
#include "settings_server_test.moc"
