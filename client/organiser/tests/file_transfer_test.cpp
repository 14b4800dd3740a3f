// File transfers between the users a, b and c, each a client of its own on a
// real nvsock: files of several sizes byte for byte, refusal (answered and
// timed out), aborts from either side, every line of the exchange by state
// and sender (a peer that speaks the lines by hand), the watchdog after the
// sender stalled.
#include "client/baselib/latin9.h"
#include "client/organiser/file_trans.h"
#include "support/chat_rig.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using chat_test::Peer;
using chat_test::Relayed;

namespace {

constexpr int kWaitMs = 30000;

QByteArray sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

class FileTransferTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    QTemporaryDir dir_;

    std::unique_ptr<Peer> peer(const QString& user) {
        auto p = std::make_unique<Peer>(rig_->port(), user);
        if (!chat_test::waitFor([&] { return p->ready(); }, kWaitMs)) return nullptr;
        return p;
    }
    // Waits until the message box of the receiver asks, then answers Yes or No.
    static bool answer(FileTransferMessageBox& box, bool yes) {
        if (!chat_test::waitFor([&] { return box.question() && box.question()->isVisible(); }, kWaitMs)) return false;
        for (QAbstractButton* b : box.question()->buttons())
            if (box.question()->buttonRole(b) == (yes ? QMessageBox::YesRole : QMessageBox::NoRole)) {
                b->click();
                return true;
            }
        return false;
    }
    // b learns that a's earlier lines have all been handled: a's marker
    // whisper arrives after them.
    static bool drained(Peer& from, Peer& to) {
        const QString marker = "marker " + QString::number(QRandomGenerator::global()->generate());
        from.chat->send(to.user(), marker);
        return chat_test::waitFor([&] { return to.texts().contains(marker); }, kWaitMs);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        rig_ = std::make_unique<client_test::LinkRig>("filetransfer");
        const QString error = chat_test::startServer(*rig_);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() { rig_.reset(); }

    // Files travel byte for byte in parts of 256 bytes (an empty file as one
    // empty part) and are saved under the name sent; the offer carries only
    // the file's name.
    void transfer_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("parts");
        QTest::newRow("0") << "0.bin" << QByteArray() << 1;
        QTest::newRow("512") << "512.bin" << QByteArray(512, 'a') << 2;
        QTest::newRow("600") << "600.bin" << QByteArray(600, 'b') << 3;
        QTest::newRow("100000") << "100000.bin" << QByteArray(100000, 'c') << 391;
        QByteArray random(5000, 0);
        for (int i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i < 256 ? i : QRandomGenerator::global()->bounded(256));
        QTest::newRow("binary") << "binary.bin" << random << 20;
        QTest::newRow("name beyond latin-9") << QString::fromUtf8("ft_Żółć_文件.bin") << QByteArray(600, 'u') << 3;
    }
    void transfer() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, parts);
        auto a = peer("a"), b = peer("b");
        QVERIFY(a && b);
        const QString source = dir_.filePath("src/" + name);
        QVERIFY(QDir().mkpath(dir_.filePath("src")));
        QVERIFY(writeFile(source, bytes));
        // Saved in a folder of the row's own, under the name proposed.
        const QString folder = dir_.filePath(QString("got_") + QTest::currentDataTag());
        QVERIFY(QDir().mkpath(folder));
        FileTransferMessageBox box(b->chat.get());
        QString proposed;
        box.setSaveChooser([&](const QString& p) {
            proposed = p;
            return folder + '/' + QFileInfo(p).fileName();
        });
        connect(b->chat.get(), &ChatManager::incomingFileTransferRequest, &box, &FileTransferMessageBox::askOffer);
        QSignalSpy offers(b->chat.get(), &ChatManager::incomingFileTransferRequest);
        a->chat->sendFile("b", source);
        QCOMPARE(a->chat->transferCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(offers.size(), 1, kWaitMs);
        const Relayed offer = b->received.last();
        QCOMPARE(fromCharRefs(offer.value("file")), name);
        QCOMPARE(offer.value("length"), QString::number(bytes.size()));
        QVERIFY(answer(box, true));
        QCOMPARE(proposed, QDir::toNativeSeparators(QDir::homePath() + '/' + name));
        QTRY_VERIFY_WITH_TIMEOUT(a->chat->transferCount() == 0 && b->chat->transferCount() == 0, 120000);
        QCOMPARE(sha256(folder + '/' + name), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        QCOMPARE(b->count("put"), parts);
        QCOMPARE(a->count("get"), parts);
        // The progress windows end on both sides.
        QVERIFY(a->chat->progress()->isFinished());
        QVERIFY(b->chat->progress()->isFinished());
        QCOMPARE(b->chat->progress()->button()->text(), QString("ok"));
        // Its button then only closes the window.
        b->chat->progress()->button()->click();
        QVERIFY(b->chat->progress()->isHidden());
        QVERIFY(drained(*b, *a));
        QCOMPARE(a->count("abort"), 0);
    }

    // Refused by the receiver, or accepted and then no file chosen: the
    // sender is told with the file's name.
    void refuse_data() {
        QTest::addColumn<bool>("yesThenCancel");
        QTest::newRow("no") << false;
        QTest::newRow("yes, then cancel") << true;
    }
    void refuse() {
        QFETCH(bool, yesThenCancel);
        auto a = peer("a"), b = peer("b");
        QVERIFY(a && b);
        const QString source = dir_.filePath("refused.txt");
        QVERIFY(writeFile(source, "no thanks"));
        FileTransferMessageBox aBox(a->chat.get()), bBox(b->chat.get());
        bBox.setSaveChooser([](const QString&) { return QString(); });
        connect(b->chat.get(), &ChatManager::incomingFileTransferRequest, &bBox, &FileTransferMessageBox::askOffer);
        connect(a->chat.get(), &ChatManager::rejectFileTransferRequest, &aBox, &FileTransferMessageBox::showRejected);
        a->chat->sendFile("b", source);
        QVERIFY(answer(bBox, yesThenCancel));
        QTRY_COMPARE_WITH_TIMEOUT(aBox.notices().size(), 1, kWaitMs);
        QCOMPARE(aBox.notices().first()->text(), QString("refused.txt"));
        QCOMPARE(a->chat->transferCount(), 0);
        QCOMPARE(b->chat->transferCount(), 0);
        QCOMPARE(a->count("get"), 0);
    }

    // Offers wait for the question before them, each with its own refusal
    // time; unanswered they are refused by themselves.
    void offersQueuedAndTimedOut() {
        auto a = peer("a"), b = peer("b");
        QVERIFY(a && b);
        const QString one = dir_.filePath("one.txt"), two = dir_.filePath("two.txt");
        QVERIFY(writeFile(one, QByteArray(1500, '1')) && writeFile(two, "2"));
        FileTransferMessageBox box(b->chat.get());
        box.setRefusalMs(3000);
        connect(b->chat.get(), &ChatManager::incomingFileTransferRequest, &box, &FileTransferMessageBox::askOffer);
        QSignalSpy refused(a->chat.get(), &ChatManager::rejectFileTransferRequest);
        a->chat->sendFile("b", one);
        a->chat->sendFile("b", two);
        QTRY_COMPARE_WITH_TIMEOUT(b->chat->transferCount(), 2, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(box.question() && box.question()->isVisible(), kWaitMs);
        QVERIFY(box.question()->text().contains("one.txt"));
        QVERIFY2(box.question()->text().contains(": 1.5 kB"), qPrintable(box.question()->text()));  // its size
        QCOMPARE(box.pendingOffers(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 2, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(box.pendingOffers(), 0, kWaitMs);
        QCOMPARE(b->chat->transferCount(), 0);
        QCOMPARE(a->chat->transferCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!box.question(), kWaitMs);
    }

    // Aborted by the receiver (its part deleted) or by the sender (the part
    // kept); the other side's transfer ends either way.
    void abortFromEitherSide_data() {
        QTest::addColumn<bool>("bySender");
        QTest::newRow("receiver") << false;
        QTest::newRow("sender") << true;
    }
    void abortFromEitherSide() {
        QFETCH(bool, bySender);
        auto a = peer("a"), b = peer("b");
        QVERIFY(a && b);
        const QString source = dir_.filePath("big.bin");
        QVERIFY(writeFile(source, QByteArray(100000, 'z')));
        const QString target = dir_.filePath(QString("aborted_") + QTest::currentDataTag());
        FileTransferMessageBox box(b->chat.get());
        box.setSaveChooser([&](const QString&) { return target; });
        connect(b->chat.get(), &ChatManager::incomingFileTransferRequest, &box, &FileTransferMessageBox::askOffer);
        Peer* aborting = bySender ? a.get() : b.get();
        // The button is pressed after the first part, outside the handler.
        connect(aborting->chat.get(), &ChatManager::setCurrentStep, aborting->chat->progress(),
                &FileTransProgress::transferInterrupted, Qt::ConnectionType(Qt::SingleShotConnection | Qt::QueuedConnection));
        a->chat->sendFile("b", source);
        QVERIFY(answer(box, true));
        QTRY_VERIFY_WITH_TIMEOUT(a->chat->transferCount() == 0 && b->chat->transferCount() == 0, kWaitMs);
        Peer* other = bySender ? b.get() : a.get();
        QTRY_VERIFY_WITH_TIMEOUT(other->count("abort") == 1, kWaitMs);
        QVERIFY(aborting->chat->progress()->isFinished());
        QVERIFY(other->chat->progress()->isFinished());
        QCOMPARE(QFileInfo::exists(target), bySender);
        if (bySender) QVERIFY(QFileInfo(target).size() < 100000);
    }

    // A line moves a transfer only when it comes from the transfer's peer,
    // is one that peer's side of the exchange sends, and fits the state: a
    // hand-written peer a (and a third user c) speak to b's client. b's
    // transfer: an offer from a, unanswered or accepted; b's own offer to a,
    // before or after a asked for its first part. Above all: a request for
    // parts of an offer b received sends nothing, not even of the file the
    // offer names on b's side.
    void linesByStateAndSender_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QStringList>("answers");  // the ops of the lines b writes in answer
        QTest::addColumn<bool>("kept");            // b still holds the transfer, a its peer
        QTest::addColumn<bool>("refused");         // b learns that its offer was refused
        const QStringList none;
        QTest::newRow("get, offer to b") << "to b" << "a" << "get" << none << true << false;
        QTest::newRow("get, offer to b accepted") << "accepted" << "a" << "get" << none << true << false;
        QTest::newRow("get, offer of b") << "of b" << "a" << "get" << QStringList{"put"} << true << false;
        QTest::newRow("get, offer of b, third user") << "of b" << "c" << "get" << none << true << false;
        QTest::newRow("put, offer to b") << "to b" << "a" << "put" << none << true << false;
        QTest::newRow("put, offer to b accepted") << "accepted" << "a" << "put" << QStringList{"get"} << true << false;
        QTest::newRow("put, offer of b") << "of b" << "a" << "put" << none << true << false;
        QTest::newRow("reject, offer of b") << "of b" << "a" << "reject" << none << false << true;
        QTest::newRow("reject, offer of b moving") << "moving" << "a" << "reject" << none << true << false;
        QTest::newRow("reject, offer to b") << "to b" << "a" << "reject" << none << true << false;
        QTest::newRow("reject, offer of b, third user") << "of b" << "c" << "reject" << none << true << false;
        QTest::newRow("trans, token of an offer of b") << "of b" << "c" << "trans" << none << true << false;
        QTest::newRow("trans, token of an offer to b") << "to b" << "a" << "trans" << none << true << false;
        QTest::newRow("abort, offer to b") << "to b" << "a" << "abort" << none << false << false;
        QTest::newRow("abort, offer of b moving") << "moving" << "a" << "abort" << none << false << false;
        QTest::newRow("abort, offer to b, third user") << "to b" << "c" << "abort" << none << true << false;
    }
    void linesByStateAndSender() {
        QFETCH(QString, state);
        QFETCH(QString, from);
        QFETCH(QString, op);
        QFETCH(QStringList, answers);
        QFETCH(bool, kept);
        QFETCH(bool, refused);
        auto b = peer("b");
        chat_test::LinePeer a(*rig_, "a"), c(*rig_, "c");
        QVERIFY(b && a.ready() && c.ready());
        const QString secret = dir_.filePath("secret.txt"), own = dir_.filePath("own.bin");
        QVERIFY(writeFile(secret, "the secret of b") && writeFile(own, QByteArray(600, 'o')));
        // The file chosen to save in is there already (to be overwritten).
        const QString saved = dir_.filePath(QString("saved_") + QTest::currentDataTag());
        QVERIFY(writeFile(saved, "what b had there"));
        std::string token = "7401";
        if (state == "to b" || state == "accepted") {
            a.send("@b|file_trans token=\"7401\" op=\"trans\" offset=\"0\" length=\"600\" file=\"" +
                   secret.toStdString() + "\" ip=\"127.0.0.1\" user=\"b\"");
            QTRY_VERIFY_WITH_TIMEOUT(b->chat->findTransfer("7401"), kWaitMs);
            if (state == "accepted") {
                b->chat->acceptFile("7401", saved);
                QTRY_COMPARE_WITH_TIMEOUT(a.fileTrans("get").size(), size_t(1), kWaitMs);
            }
        } else {
            b->chat->sendFile("a", own);
            QTRY_COMPARE_WITH_TIMEOUT(a.fileTrans("trans").size(), size_t(1), kWaitMs);
            token = chat_test::LinePeer::raw(a.fileTrans("trans").front(), "token");
            if (state == "moving") {
                a.send("#127.0.0.1@b|file_trans token=\"" + token + "\" op=\"get\" user=\"b\" ip=\"127.0.0.1\"");
                QTRY_COMPARE_WITH_TIMEOUT(a.fileTrans("put").size(), size_t(1), kWaitMs);
            }
        }
        const std::size_t beforeA = a.lines().size(), beforeC = c.lines().size();
        QSignalSpy offers(b->chat.get(), &ChatManager::incomingFileTransferRequest),
            refusals(b->chat.get(), &ChatManager::rejectFileTransferRequest);
        const std::string pairs = " token=\"" + token + "\" op=\"" + op.toStdString() + "\" user=\"b\"";
        chat_test::LinePeer& sender = from == "a" ? a : c;
        if (op == "get") sender.send("#127.0.0.1@b|file_trans" + pairs + " ip=\"127.0.0.1\"");
        else if (op == "put") sender.send("#127.0.0.1@b|file_trans" + pairs + " data=\"b3duZWQ=\\n\" currentlength=\"9\"");
        else if (op == "trans") sender.send("@b|file_trans" + pairs + " offset=\"0\" length=\"5\" file=\"x.txt\" ip=\"127.0.0.1\"");
        else if (op == "reject") sender.send("@b|file_trans" + pairs);
        else sender.send("#127.0.0.1@b|file_trans" + pairs);
        QVERIFY(chat_test::drained(a, *b));
        QVERIFY(chat_test::drained(c, *b));
        // The file_trans lines that came to a and c since the line.
        QStringList since;
        for (auto [p, first] : {std::pair{&a, beforeA}, std::pair{&c, beforeC}})
            for (std::size_t i = first; i < p->lines().size(); ++i)
                if (p->lines()[i].find("|file_trans ") != std::string::npos)
                    since << QString::fromStdString(chat_test::LinePeer::raw(p->lines()[i], "op"));
        QCOMPARE(since, answers);
        FileTransferInfo* t = b->chat->findTransfer(QString::fromStdString(token));
        QCOMPARE(t != nullptr, kept);
        if (t) QCOMPARE(t->user, QString("a"));
        QCOMPARE(offers.size(), 0);
        QCOMPARE(refusals.size(), refused ? 1 : 0);
    }

    // A hostile sender's offer names a path of the receiver's choosing and
    // sends its data at once, before anybody answered: nothing is written,
    // neither at the offered path nor anywhere; the question proposes the
    // plain name in the home folder. A put for a file being sent never
    // touches the source.
    void putWithoutConsentDropped_data() {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("toSending");
        QTest::newRow("absolute") << dir_.filePath("victim.txt") << false;
        QTest::newRow("dot-dot") << QDir::current().relativeFilePath(dir_.filePath("victim.txt")) << false;
        QTest::newRow("dot-dot as references") << "&#46;&#46;&#47;&#46;&#46;&#47;victim.txt" << false;
        QTest::newRow("put to a sending") << QString() << true;
    }
    void putWithoutConsentDropped() {
        QFETCH(QString, offered);
        QFETCH(bool, toSending);
        auto a = peer("a"), b = peer("b");
        QVERIFY(a && b);
        const QString victim = dir_.filePath("victim.txt");
        QVERIFY(writeFile(victim, "original"));
        const QString token = "4711";
        ParamstrParser put("file_trans");
        put.set("token", token);
        put.set("op", "put");
        put.set("data", QString::fromLatin1(QByteArray("owned").toBase64()));
        put.set("currentlength", "8");
        if (toSending) {
            // b offers its own file to a; a answers with a put instead of a get.
            b->chat->sendFile("a", victim);
            QTRY_VERIFY_WITH_TIMEOUT(a->count("trans") == 1, kWaitMs);
            put.set("token", a->received.last().value("token"));
            put.set("user", "b");
            a->chat->sendMessageToSocket("#127.0.0.1@b|" + put.toString());
            QTRY_VERIFY_WITH_TIMEOUT(b->count("put") == 1, kWaitMs);
        } else {
            FileTransferMessageBox box(b->chat.get());
            QString proposed;
            box.setSaveChooser([&](const QString& p) {
                proposed = p;
                return QString();
            });
            connect(b->chat.get(), &ChatManager::incomingFileTransferRequest, &box, &FileTransferMessageBox::askOffer);
            ParamstrParser trans("file_trans");
            trans.set("token", token);
            trans.set("op", "trans");
            trans.set("offset", "0");
            trans.set("length", "5");
            trans.set("file", offered);
            trans.set("ip", "127.0.0.1");
            trans.set("user", "b");
            a->chat->sendMessageToSocket("@b|" + trans.toString());
            put.set("user", "b");
            a->chat->sendMessageToSocket("#127.0.0.1@b|" + put.toString());
            QTRY_VERIFY_WITH_TIMEOUT(b->count("put") == 1, kWaitMs);
            QVERIFY(drained(*a, *b));
            QCOMPARE(b->chat->transferCount(), 1);
            QCOMPARE(b->chat->findTransfer(token)->done, 0);
            QVERIFY(answer(box, true));
            QCOMPARE(proposed, QDir::toNativeSeparators(QDir::homePath() + "/victim.txt"));
        }
        QFile f(victim);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("original"));
    }

    // The receiver of a sender that stopped answering reports the stall
    // once and, after the notice, aborts and deletes the part.
    void watchdogAfterStalledSender() {
        auto a = peer("a"), b = peer("b");
        QVERIFY(a && b);
        const QString source = dir_.filePath("stalled.bin");
        QVERIFY(writeFile(source, QByteArray(100000, 's')));
        const QString target = dir_.filePath("stalled_got");
        FileTransferMessageBox box(b->chat.get());
        box.setSaveChooser([&](const QString&) { return target; });
        connect(b->chat.get(), &ChatManager::incomingFileTransferRequest, &box, &FileTransferMessageBox::askOffer);
        connect(b->chat.get(), &ChatManager::fileTransactionError, &box, &FileTransferMessageBox::showError);
        QSignalSpy errors(b->chat.get(), &ChatManager::fileTransactionError);
        // The sender goes away after the first part.
        connect(b->chat.get(), &ChatManager::setCurrentStep, this, [&a] { a.reset(); },
                Qt::ConnectionType(Qt::SingleShotConnection | Qt::QueuedConnection));
        a->chat->sendFile("b", source);
        QVERIFY(answer(box, true));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 60000);
        QCOMPARE(b->chat->transferCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(box.notices().size(), 1, kWaitMs);
        QCOMPARE(box.notices().first()->text(), QString("stalled.bin"));
        box.notices().first()->buttons().first()->click();
        QTRY_COMPARE_WITH_TIMEOUT(b->chat->transferCount(), 0, kWaitMs);
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(errors.size(), 1);
    }

};

QTEST_MAIN(FileTransferTest)
#include "file_transfer_test.moc"
