// The update download over http: nvsock names the newest file of its
// "updates" folder and serves it and its ".sig"; the client downloads both,
// opens the file only with the update key's signature, and deletes a file
// whose signature fails or is missing.
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/link/client_link.h"
#include "client/link/global_objects.h"
#include "client/shell/update_check.h"
#include "client/link/tests/support/link_rig.h"
#include "client/link/tests/support/update_files.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <sodium.h>

#include <memory>

using client_test::sign;
using client_test::writeFile;

namespace {

// Upper limit for each wait; the QTRY macros poll and go on as soon as the condition holds, so a
// passing run does not spend this time.
constexpr int kWaitMs = 30000;

}  // namespace

class UpdateHttpTest : public QObject {
    Q_OBJECT
private:
    // The link is given a bare pointer to the settings, so it is declared after them: members are
    // destroyed in reverse order, and the link goes first.
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;
    QnvTranslator translator_;

private slots:
    // QtTest runs this once before the cases, and a failed check here keeps them from running.
    void initTestCase() {
        QVERIFY(sodium_init() >= 0);
        QVERIFY(translator_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&translator_);
        rig_ = std::make_unique<client_test::LinkRig>("updatehttp");
        rig_->ini_extra = "[app]\ncontact=1\n";  // the session's SOAP methods come with the contacts
        QVERIFY(QDir().mkpath(QString::fromStdString((rig_->dir / "updates").string())));
        QVERIFY(
            writeFile(QString::fromStdString((rig_->dir / "update.xml").string()), client_test::kUpdateDescription));
        const QString error = rig_->startAll();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        settings_ = std::make_unique<QnvSettingsManager>(false);
        client_test::writeLinkSettings(*settings_, *rig_, "mia", client_test::kMiaPassword);
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_, ConnectionIntervals{});
        // The spy is connected before start(), so a sessionReady that comes early is still
        // counted.
        QSignalSpy ready(&link_->session(), &nvsock_session::sessionReady);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() >= 1, kWaitMs);
    }
    // The same order as the members' destruction: the link goes before the settings it points to.
    // The key is static in UpdateCheck and would outlive this object, so it is reset too.
    void cleanupTestCase() {
        link_.reset();
        settings_.reset();
        rig_.reset();
        UpdateCheck::setPublicKey(QByteArray());
    }

    // Each case publishes one newer file (and maybe a signature) on the
    // server; the client is offered its http address, downloads it with the
    // progress, and opens it or deletes it by the signature.
    void downloadOverHttp() {
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        UpdateCheck::setPublicKey(QByteArray(reinterpret_cast<char*>(pk), sizeof pk));
        // A second pair, whose signatures are well formed but do not belong to the key set above.
        unsigned char otherPk[crypto_sign_PUBLICKEYBYTES], otherSk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(otherPk, otherSk);
        const QString home = QString::fromStdString((rig_->dir / "home").string());
        QVERIFY(QDir().mkpath(home));
        // QDir::homePath() reads HOME on Unix, and the download is stored there. Setting it first
        // keeps the files inside the rig's folder.
        qputenv("HOME", home.toUtf8());
        const QString updates = QString::fromStdString((rig_->dir / "updates").string());
        // Larger than one read of the socket, so the download comes in parts.
        QByteArray bytes(300000, '\0');
        // The values repeat every 251 bytes (i = 1 gives 7, i = 36 gives 252 % 251 = 1), which
        // does not line up with blocks of a power of two, so a lost or swapped block shows in the
        // comparison.
        for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 % 251);
        struct Case {
            const char* name;
            QByteArray served;     // the file's bytes on the server
            QByteArray signature;  // its ".sig"; none when empty
            bool opens;
        };
        QByteArray tampered = bytes;
        // One flipped bit leaves the size as it was, so only the signature can tell this file from
        // the good one.
        tampered[1000] = char(tampered[1000] ^ 1);
        const Case cases[] = {{"signed", bytes, sign(bytes, sk), true},
                              {"tampered", tampered, sign(bytes, sk), false},
                              {"other key", bytes, sign(bytes, otherSk), false},
                              {"unsigned", bytes, QByteArray(), false}};
        // Every case gets its own version, 3.5.1 up to 3.5.4, and so its own local file name; a
        // leftover of one case cannot pass for the result of the next.
        int revision = 1;
        for (const Case& c : cases) {
            QDir(updates).removeRecursively();
            QVERIFY(QDir().mkpath(updates));
            const QString file = QString("nvdesk-olvek-3.5.%1.deb").arg(revision++);
            QVERIFY(writeFile(updates + "/" + file, c.served));
            // An older file beside the new one, so the offer has to choose; the check of the url's
            // path fails if this one is named.
            QVERIFY(writeFile(updates + "/nvdesk-olvek-3.4.9.deb", "older"));
            if (!c.signature.isEmpty()) QVERIFY(writeFile(updates + "/" + file + ".sig", c.signature));
            UpdateCheck check(link_->services());
            QStringList openedFiles;
            // Stands in for the desktop's opener: it records the path and starts nothing.
            // Returning true matters, as startInstaller() reports Failed on false.
            check.setOpener([&openedFiles](const QString& f) {
                openedFiles << f;
                return true;
            });
            QSignalSpy states(&check, &UpdateCheck::updateState);
            QSignalSpy progress(&check, &UpdateCheck::updateProgress);
            check.performCheck();
            QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), kWaitMs);
            QCOMPARE(states.last().at(0).toInt(), int(UpdateCheck::Available));
            QCOMPARE(check.updateUrl().scheme(), QString("http"));
            QVERIFY2(check.updateUrl().path().endsWith("/updates/" + file), qPrintable(check.updateUrl().toString()));
            check.startUpdate();
            // Waits for either end state, so a wrong outcome fails at once in the checks below,
            // with its error text, and not by running out of time.
            QTRY_VERIFY_WITH_TIMEOUT(states.last().at(0).toInt() == UpdateCheck::Downloaded ||
                                         states.last().at(0).toInt() == UpdateCheck::Failed,
                                     kWaitMs);
            QVERIFY(!progress.isEmpty());
            // Only the file's own request is connected to updateProgress, so the last count is the
            // file's size without the signature's 64 bytes.
            QCOMPARE(progress.last().at(0).toInt(), int(c.served.size()));
            const QString local = home + "/update_" + file;
            if (c.opens) {
                QVERIFY2(states.last().at(0).toInt() == UpdateCheck::Downloaded, qPrintable(check.errorText()));
                QFile got(local);
                QVERIFY(got.open(QIODevice::ReadOnly));
                QCOMPARE(got.readAll(), bytes);
                // downloaded() recorded the path here, and cleanup() below finds the file by this
                // setting alone.
                QCOMPARE(settings_->readString("update", "delete_file"), local);
                // Checks the signature again from the stored ".sig" before it calls the opener,
                // all within this call, so the list can be compared right after.
                check.startInstaller();
                QCOMPARE(openedFiles, QStringList{local});
                check.cleanup();
            } else {
                QVERIFY2(states.last().at(0).toInt() == UpdateCheck::Failed, c.name);
                QVERIFY(!check.errorText().isEmpty());
                QVERIFY(openedFiles.isEmpty());
                // refuse() empties the setting along with deleting the files.
                QCOMPARE(settings_->readString("update", "delete_file"), QString());
            }
            QVERIFY2(!QFile::exists(local), c.name);  // deleted, or removed by the clean-up
            QVERIFY2(!QFile::exists(local + ".sig"), c.name);
        }

        // A file gone from the server after the offer fails the download.
        QDir(updates).removeRecursively();
        QVERIFY(QDir().mkpath(updates));
        // No signature is needed here, since the download ends before one is asked for.
        QVERIFY(writeFile(updates + "/nvdesk-olvek-3.6.0.deb", bytes));
        UpdateCheck check(link_->services());
        QSignalSpy states(&check, &UpdateCheck::updateState);
        check.performCheck();
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), kWaitMs);
        QCOMPARE(states.last().at(0).toInt(), int(UpdateCheck::Available));
        QVERIFY(QFile::remove(updates + "/nvdesk-olvek-3.6.0.deb"));
        check.startUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(states.last().at(0).toInt() == UpdateCheck::Failed, kWaitMs);
        // The code is the network reply's error; NoError is 0, so a failed request gives another
        // value.
        QVERIFY(check.errorCode() != 0);
        // The local file is first written in downloaded(), which a failed request does not reach.
        QVERIFY(!QFile::exists(home + "/update_nvdesk-olvek-3.6.0.deb"));
    }
};

QTEST_MAIN(UpdateHttpTest)
#include "update_http_test.moc"
