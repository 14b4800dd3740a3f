// An extension picture uploaded through the extension preferences reaches a
// second client of the user: nvdesk, run as its own program against the same
// nvsock, drops its cached extensions on the server's "changed ext_images"
// notice and fetches them again.
#include "client/status/extension_prefs.h"
#include "client/link/tests/support/program_files.h"
#include "client/status/tests/support/status_rig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>


namespace {

using client_test::place;
using client_test::writeFile;

// The other client waits 10 to 30 s before it acts on a notice.
constexpr int kNoticeWaitMs = 90000;

}  // namespace

// Two clients of the same user take part: the one inside s_, which uploads, and the program in
// desk_, which is seen only through its output. output_ collects all of that output and is never
// cut, so an offset into it stays valid and can prove the order of events.
class PeerPicturesTest : public QObject {
    Q_OBJECT
private:
    status_test::StatusRig s_;
    // Declared before desk_, so it is destroyed after it and the directory outlives the process
    // that works in it.
    QTemporaryDir root_{NV_BINARY_DIR "/client/status/peerXXXXXX"};
    QProcess desk_;
    QByteArray output_;

    // Moves the program's configuration, data and run directories under root_, so it neither reads
    // nor changes those of the user running the test. The offscreen platform lets it run without a
    // display.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", root_.path() + "/config");
        env.insert("XDG_DATA_HOME", root_.path() + "/data");
        env.insert("NV_RUNTIME_DIR", root_.path() + "/run");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    // The other client's output from the offset on holds the text.
    bool said(const char* text, qsizetype from = 0) {
        // Takes in what has arrived since the last call and then searches, without waiting. The
        // QTRY macros call it again and again, which makes it a poll.
        output_ += desk_.readAll();
        return output_.indexOf(text, from) >= 0;
    }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        const QString error = s_.start("statuspeer");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(root_.isValid());
        const QString client = root_.path() + "/client";
        QVERIFY(QDir().mkpath(client) && QDir().mkpath(root_.path() + "/config/Olvek"));
        QVERIFY(place(NV_BINARY_DIR "/client/app/nvdesk", client + "/nvdesk"));
        QVERIFY(place(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng", client + "/nvdesk_en.lng"));
        QVERIFY(writeFile(root_.path() + "/config/Olvek/nvclient.conf",
                          QString("server:host=127.0.0.1\nserver:port=%1\nserver:http_port=%2\nserver:user=mia\n"
                                  "preferences:client=12\n")
                              .arg(s_.rig->port())
                              .arg(s_.rig->base + 80)
                              .toUtf8()));
        // A first, short run of the program stores the password it reads from standard input. It
        // must have ended before the real run starts, which finds the password through the same
        // environment.
        QProcess store;
        store.setProcessEnvironment(environment());
        store.start(client + "/nvdesk", {"--store-password"});
        QVERIFY(store.waitForStarted(status_test::kWaitMs));
        store.write(QByteArray(client_test::kMiaPassword) + "\n");
        // Ends the input, so a reader waiting for more gets the end of file.
        store.closeWriteChannel();
        QVERIFY(store.waitForFinished(status_test::kWaitMs));
        QCOMPARE(store.exitCode(), 0);
        desk_.setProcessEnvironment(environment());
        desk_.setWorkingDirectory(root_.path());
        // Both output streams go into one, so that a message is found whichever stream it was
        // written to.
        desk_.setProcessChannelMode(QProcess::MergedChannels);
        desk_.start(client + "/nvdesk", {"-S", "-o"});
        QVERIFY(desk_.waitForStarted(status_test::kWaitMs));
    }
    void cleanupTestCase() {
        // Asks the program to end and kills it only when that takes longer than 30 s. It goes
        // before the server, which it is connected to.
        if (desk_.state() != QProcess::NotRunning) {
            desk_.terminate();
            if (!desk_.waitForFinished(status_test::kWaitMs)) {
                desk_.kill();
                desk_.waitForFinished(status_test::kWaitMs);
            }
        }
        s_.stop();
    }

    void uploadReachesTheOtherClient() {
        // The peer must be connected and have fetched its extensions before the upload; otherwise
        // its first fetch could be taken for the one the notice causes.
        QTRY_VERIFY2_WITH_TIMEOUT(said("connected to Norvia Server"), output_.right(3000).constData(),
                                  status_test::kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(said("info_extension: soapResult"), output_.right(3000).constData(),
                                  status_test::kWaitMs);
        ExtensionPrefs page(nullptr, s_.services());
        for (int i = 0; i < page.listView()->topLevelItemCount(); ++i)
            if (page.listView()->topLevelItem(i)->text(1).contains("(12)"))
                page.listView()->topLevelItem(i)->setSelected(true);
        QCOMPARE(page.listView()->selectedItems().size(), 1);
        // An empty text is found at once, so this call serves only to take in pending output. The
        // size read next then marks the start of the upload, and older messages lie before it.
        said("");
        const qsizetype before = output_.size();
        QPixmap blue(30, 20);
        blue.fill(Qt::blue);
        QSignalSpy sent(&page, &ExtensionPrefs::sent);
        QVERIFY(page.assignPicture(blue));
        QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, status_test::kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(said("ClientWidget: changed ext_images", before), output_.mid(before).constData(),
                                  kNoticeWaitMs);
        // Each step is searched for from the place of the one before: notice, cleared cache, new
        // fetch. The soapResult line of the first fetch lies before this offset and cannot satisfy
        // the last check.
        const qsizetype notice = output_.indexOf("ClientWidget: changed ext_images", before);
        QTRY_VERIFY2_WITH_TIMEOUT(said("QnvObjectCache: clearCache", notice), output_.mid(notice).constData(),
                                  status_test::kWaitMs);
        const qsizetype cleared = output_.indexOf("QnvObjectCache: clearCache", notice);
        QTRY_VERIFY2_WITH_TIMEOUT(said("info_extension: soapResult", cleared), output_.mid(cleared).constData(),
                                  status_test::kWaitMs);
    }
};

QTEST_MAIN(PeerPicturesTest)
#include "peer_pictures_test.moc"
