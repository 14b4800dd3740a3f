// The chat tab and a file transfer in progress on a real X server, between
// the users a and b on a real nvsock; both windows are saved as pictures
// (NV_SHOTS names the folder, else the build folder).
#include "client/organiser/chat_box.h"
#include "client/organiser/file_trans.h"
#include "support/chat_rig.h"

#include <QApplication>
#include <QDir>
#include <QtTest>

using chat_test::Peer;

namespace {
constexpr int kWaitMs = 30000;

QString shots() {
    const QString dir = qEnvironmentVariableIsEmpty("NV_SHOTS") ? QStringLiteral(NV_BINARY_DIR "/client/organiser/shots")
                                                                : qEnvironmentVariable("NV_SHOTS");
    QDir().mkpath(dir);
    return dir;
}
}  // namespace

class XvfbChatTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        rig_ = std::make_unique<client_test::LinkRig>("xvfbchat");
        const QString error = chat_test::startServer(*rig_);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() { rig_.reset(); }

    void chatAndTransfer() {
        auto a = std::make_unique<Peer>(rig_->port(), "a");
        auto b = std::make_unique<Peer>(rig_->port(), "b");
        QVERIFY(chat_test::waitFor([&] { return a->ready() && b->ready(); }, kWaitMs));
        ChatBox box(nullptr, a->chat.get());
        box.resize(640, 360);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        b->chat->send("a", "Hello a, the report is at www.example.org/report");
        a->chat->send("*", "Thanks! <b>not bold</b>, mail me: a@example.org");
        a->chat->send("b", "only for you");
        QTRY_VERIFY_WITH_TIMEOUT(box.messageView()->toPlainText().count('\n') >= 2 &&
                                     box.messageView()->toPlainText().contains("Thanks!"),
                                 kWaitMs);
        QVERIFY(box.messageView()->toPlainText().contains("<b>not bold</b>"));
        QVERIFY(box.grab().save(shots() + "/chat.png"));

        // b receives a file; a goes away at 40 KiB, so b's window stays mid-way.
        const QString source = QDir::temp().filePath("nv_xvfb_chat_offer.bin");
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100000, 'x'));
        f.close();
        const QString target = QDir::temp().filePath("nv_xvfb_chat_got.bin");
        FileTransferMessageBox messages(b->chat.get());
        messages.setSaveChooser([&](const QString&) { return target; });
        connect(b->chat.get(), &ChatManager::incomingFileTransferRequest, &messages, &FileTransferMessageBox::askOffer);
        int step = 0;
        connect(b->chat.get(), &ChatManager::setCurrentStep, this, [&](int kib) {
            step = kib;
            if (kib >= 40 && a) QTimer::singleShot(0, this, [&] { a.reset(); });
        });
        a->chat->sendFile("b", source);
        QTRY_VERIFY_WITH_TIMEOUT(messages.question() && messages.question()->isVisible(), kWaitMs);
        QVERIFY(messages.question()->grab().save(shots() + "/offer.png"));
        QMessageBox* question = messages.question();
        for (QAbstractButton* button : question->buttons())
            if (question->buttonRole(button) == QMessageBox::YesRole) {
                button->click();
                break;
            }
        QTRY_VERIFY_WITH_TIMEOUT(!a && step >= 40, kWaitMs);
        FileTransProgress* progress = b->chat->progress();
        QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible(), kWaitMs);
        QVERIFY(QTest::qWaitForWindowExposed(progress));
        QVERIFY(progress->bar()->value() >= 40 && progress->bar()->value() < progress->bar()->maximum());
        QVERIFY(progress->grab().save(shots() + "/transfer.png"));
        QFile::remove(source);
        QFile::remove(target);
    }
};

QTEST_MAIN(XvfbChatTest)
#include "xvfb_chat_test.moc"
