// The chat tab and a file transfer in progress on a real X server, between
// the users a and b on a real nvsock; both windows are saved as pictures
// (NV_SHOTS names the folder, else the build folder), in the language
// NV_SHOTS_LANG names ("en" unless set).
#include "client/baselib/translator.h"
#include "client/organiser/chat_box.h"
#include "client/organiser/file_trans.h"
#include "support/chat_rig.h"

#include <QApplication>
#include <QDir>
#include <QtTest>

using chat_test::Peer;

namespace {
// Upper bound in milliseconds for the waits that are passed it. They end as soon as their
// condition holds, so only a failing run spends the whole time.
constexpr int kWaitMs = 30000;

// An NV_SHOTS that is set but empty counts as unset. mkpath creates missing parents and succeeds
// on a folder that exists, so calling this before each save is fine; saving a picture would not
// create the folder.
QString shots() {
    const QString dir = qEnvironmentVariableIsEmpty("NV_SHOTS")
                            ? QStringLiteral(NV_BINARY_DIR "/client/organiser/shots")
                            : qEnvironmentVariable("NV_SHOTS");
    QDir().mkpath(dir);
    return dir;
}
}  // namespace

// One server serves the whole run; the peers a and b are made inside the test and talk only
// through it. The chat box and a's side of the transfers hang on a's manager, the question box and
// the progress window on b's.
class XvfbChatTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    QnvTranslator texts_;

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        const QString language = qEnvironmentVariable("NV_SHOTS_LANG", "en");
        // Loaded and installed before a widget exists, so texts are translated from the start. A
        // language without its .lng file fails here, and QtTest then skips the test functions.
        QVERIFY(texts_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_" + language + ".lng"));
        QCoreApplication::installTranslator(&texts_);
        rig_ = std::make_unique<client_test::LinkRig>("xvfbchat");
        const QString error = chat_test::startServer(*rig_);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() { rig_.reset(); }

    void chatAndTransfer() {
        auto a = std::make_unique<Peer>(rig_->port(), "a");
        auto b = std::make_unique<Peer>(rig_->port(), "b");
        // ready() covers both connections of a peer, the one that receives relayed lines and the
        // one its chat manager writes on.
        QVERIFY(chat_test::waitFor([&] { return a->ready() && b->ready(); }, kWaitMs));
        ChatBox box(nullptr, a->chat.get());
        box.resize(640, 360);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        b->chat->send("a", "Hello a, the report is at www.example.org/report");
        a->chat->send("*", "Thanks! <b>not bold</b>, mail me: a@example.org");
        a->chat->send("b", "only for you");
        // Three messages make at least two line breaks in the plain text. The text of a's own
        // message is asked for as well, since the next check reads it.
        QTRY_VERIFY_WITH_TIMEOUT(
            box.messageView()->toPlainText().count('\n') >= 2 && box.messageView()->toPlainText().contains("Thanks!"),
            kWaitMs);
        // Had the view taken the message as HTML, the plain text would hold "not bold" without the
        // tags.
        QVERIFY(box.messageView()->toPlainText().contains("<b>not bold</b>"));
        QVERIFY(box.grab().save(shots() + "/chat.png"));

        // b receives two files; a stops answering at 40 KiB of the first, so
        // both rows stay mid-way, and b ends the second from its row.
        const QString source = QDir::temp().filePath("nv_xvfb_chat_offer.bin");
        const QString second = QDir::temp().filePath("nv_xvfb_chat_second.bin");
        for (const QString& name : {source, second}) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(3000000, 'x'));
        }
        const QString target = QDir::temp().filePath("nv_xvfb_chat_got.bin");
        FileTransferMessageBox messages(b->chat.get());
        messages.setSaveChooser([&](const QString& p) { return p == source ? target : target + ".2"; });
        connect(b->chat.get(), &ChatManager::incomingFileTransferRequest, &messages, &FileTransferMessageBox::askOffer);
        connect(b->chat.get(), &ChatManager::transferEnded, &messages, &FileTransferMessageBox::showEnded);
        int step = 0;
        bool stopped = false;
        // step is the highest KiB count seen on either transfer: 40960 bytes done gives 40, far
        // below the 3,000,000 bytes of a file. Two rows are required too, because a must still be
        // answering when the second offer is accepted. Cutting a's chat manager off from its
        // listener leaves the connections open, but b's further lines no longer reach that
        // manager.
        connect(b->chat.get(), &ChatManager::partMoved, this, [&](FileTransferInfo* t) {
            step = std::max(step, static_cast<int>(t->done / 1024));
            if (step >= 40 && !stopped && b->chat->progress()->rowCount() == 2) {
                stopped = true;
                QObject::disconnect(&a->listener, &nvsock_listener::dispatch, a->chat.get(), &ChatManager::getMessage);
            }
        });
        a->chat->sendFile("b", source);
        a->chat->sendFile("b", second);
        // The offers are answered one after the other; each pass waits until a visible question is
        // there.
        for (int i = 0; i < 2; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(messages.question() && messages.question()->isVisible(), kWaitMs);
            if (i == 0) {
                // Grabbed once laid out and drawn: before, it is a stub of a box.
                QVERIFY(QTest::qWaitForWindowExposed(messages.question()));
                QVERIFY(messages.question()->grab().save(shots() + "/offer.png"));
            }
            QMessageBox* question = messages.question();
            // The button is found by its role, as its label depends on the language loaded. The
            // loop is left right after the click, so the answered box is not touched again.
            for (QAbstractButton* button : question->buttons())
                if (question->buttonRole(button) == QMessageBox::YesRole) {
                    button->click();
                    break;
                }
        }
        QTRY_VERIFY_WITH_TIMEOUT(stopped, kWaitMs);
        FileTransProgress* progress = b->chat->progress();
        QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible(), kWaitMs);
        QVERIFY(QTest::qWaitForWindowExposed(progress));
        // The "trans" lines are still among those received, as Peer can drop only "put" and "get".
        // The token in the line leads to the row whose button ends that transfer.
        for (const chat_test::Relayed& r : b->received)
            if (r.value("op") == "trans" && r.value("file").contains("second"))
                progress->row(r.value("token"))->button->click();
        // From two transfers down to one: the first is left stalled for the picture.
        QTRY_COMPARE_WITH_TIMEOUT(b->chat->transferCount(), 1, kWaitMs);
        QVERIFY(progress->grab().save(shots() + "/transfer.png"));
        QFile::remove(second);
        QFile::remove(source);
        QFile::remove(target);
    }
};

QTEST_MAIN(XvfbChatTest)
#include "xvfb_chat_test.moc"
