// File transfers between the users a, b and c, each a client of its own on a
// real nvsock: files of several sizes byte for byte, refusal (answered and
// timed out), every ending short of complete (no file left, the notice says
// who and why), two transfers at once, every line of the exchange by state
// and sender (a peer that speaks the lines by hand), the watchdog after the
// sender stalled, an ignored sender's offers, an over-long name.
#include "client/baselib/latin9.h"
#include "client/baselib/translator.h"
#include "client/organiser/file_trans.h"
#include "support/chat_rig.h"

#include <QCryptographicHash>
#include <QPointer>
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

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The endings a manager reported, by reason.
QList<TransferEnd::Reason> reasons(const QSignalSpy& spy) {
    QList<TransferEnd::Reason> out;
    for (const QList<QVariant>& args : spy) out << args.at(0).value<TransferEnd>().reason;
    return out;
}

}  // namespace

class FileTransferTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    QTemporaryDir dir_;
    QnvTranslator texts_;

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
        QVERIFY(texts_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&texts_);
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
        // More parts than the receiver's window, each of its own bytes: the
        // window refills as parts come, and they are written in their order.
        QByteArray pattern(300000, 0);
        for (int i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 + i / 251);
        QTest::newRow("beyond the window") << "pattern.bin" << pattern << 1172;
        QByteArray random(5000, 0);
        for (int i = 0; i < random.size(); ++i)
            random[i] = static_cast<char>(i < 256 ? i : QRandomGenerator::global()->bounded(256));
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
        const QString token = offer.value("token");
        QCOMPARE(fromCharRefs(offer.value("file")), name);
        QCOMPARE(offer.value("length"), QString::number(bytes.size()));
        QVERIFY(answer(box, true));
        QCOMPARE(proposed, QDir::toNativeSeparators(QDir::homePath() + '/' + name));
        QTRY_VERIFY_WITH_TIMEOUT(a->chat->transferCount() == 0 && b->chat->transferCount() == 0, 120000);
        QCOMPARE(sha256(folder + '/' + name), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        QCOMPARE(b->count("put"), parts);
        QCOMPARE(a->count("get"), parts);
        // The progress rows end on both sides.
        QVERIFY(a->chat->progress()->row(token)->finished);
        const FileTransProgress::Row* row = b->chat->progress()->row(token);
        QVERIFY(row && row->finished);
        QCOMPARE(row->state->text(), QString("The transfer has ended."));
        QCOMPARE(row->button->text(), QString("OK"));
        // Its button then only closes the row, and the last row the window.
        row->button->click();
        QVERIFY(!b->chat->progress()->row(token));
        QVERIFY(b->chat->progress()->isHidden());
        QVERIFY(drained(*b, *a));
        QCOMPARE(a->count("abort"), 0);
    }

    // An older receiver asks for one part at a time, the next only once a
    // part came; a receiver that asks for every part at once and reads
    // nothing for a while: the sender answers each get with the next part
    // (the data's line feeds escaped, currentlength its characters), holds
    // back no more than its backlog while the parts cannot go out, and the
    // file arrives whole and in order.
    void receiverSpeakingLines_data() {
        QTest::addColumn<bool>("allAtOnce");
        QTest::newRow("one part in flight") << false;
        QTest::newRow("every get at once, not reading") << true;
    }
    void receiverSpeakingLines() {
        QFETCH(bool, allAtOnce);
        auto a = peer("a");
        chat_test::LinePeer b(*rig_, "b");
        QVERIFY(a && b.ready());
        QByteArray bytes(allAtOnce ? 8000000 : 3000, 0);
        for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 256);
        const int parts = (bytes.size() + 255) / 256;
        const QString source = dir_.filePath(QString("lines_%1.bin").arg(allAtOnce));
        QVERIFY(writeFile(source, bytes));
        a->chat->sendFile("b", source);
        QTRY_COMPARE_WITH_TIMEOUT(b.fileTrans("trans").size(), size_t(1), kWaitMs);
        const std::string token = chat_test::LinePeer::raw(b.fileTrans("trans").front(), "token");
        const std::string get = "#127.0.0.1@a|file_trans token=\"" + token + "\" op=\"get\" user=\"a\"";
        b.send(get + " ip=\"127.0.0.1\"");
        if (allAtOnce) {
            std::string gets = get;
            for (int i = 2; i < parts; ++i) gets += '\n' + get;
            b.send(gets);
            // b reads nothing until every get reached a: what a cannot send
            // yet it owes, and holds back no more than its backlog.
            QPointer<FileTransferInfo> t = a->chat->findTransfer(QString::fromStdString(token));
            QVERIFY(t);
            QVERIFY(chat_test::waitFor([&] { return !t || t->done / 256 + t->owed >= parts; }, 120000));
            QVERIFY2(t && t->owed > 0, "the buffers on the way took every part");
            QVERIFY(a->chat->connection().pendingOutput() <= ChatManager::kSendBacklog + 1024);
        }
        QByteArray got;
        std::size_t seen = 0;  // b's lines looked at
        const auto nextPut = [&]() -> std::string {
            for (; seen < b.lines().size(); ++seen)
                if (chat_test::LinePeer::raw(b.lines()[seen], "op") == "put") return b.lines()[seen++];
            return std::string();
        };
        for (int part = 1; got.size() < bytes.size(); ++part) {
            std::string put;
            QVERIFY2(chat_test::waitFor([&] { return !(put = nextPut()).empty(); }, kWaitMs),
                     qPrintable(QString("part %1").arg(part)));
            std::string data = chat_test::LinePeer::raw(put, "data");
            QCOMPARE(
                std::stoul(chat_test::LinePeer::raw(put, "currentlength")) + std::count(data.begin(), data.end(), '\\'),
                data.size());
            for (std::size_t at; (at = data.find("\\n")) != std::string::npos;) data.replace(at, 2, "\n");
            got += qnvBase64Decode(QByteArray::fromStdString(data));
            if (!allAtOnce && got.size() < bytes.size()) b.send(get);
        }
        QVERIFY(got == bytes);
        QTRY_COMPARE_WITH_TIMEOUT(a->chat->transferCount(), 0, kWaitMs);
        QVERIFY(chat_test::drained(b, *a));
        QCOMPARE(b.fileTrans("put").size(), size_t(parts));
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
        connect(a->chat.get(), &ChatManager::transferEnded, &aBox, &FileTransferMessageBox::showEnded);
        a->chat->sendFile("b", source);
        QVERIFY(answer(bBox, yesThenCancel));
        QTRY_COMPARE_WITH_TIMEOUT(aBox.notices().size(), 1, kWaitMs);
        QCOMPARE(aBox.notices().first()->text(), QString("b refused the file.\nFile: refused.txt"));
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
        connect(b->chat.get(), &ChatManager::transferEnded, &box, &FileTransferMessageBox::showEnded);
        QSignalSpy refused(a->chat.get(), &ChatManager::transferEnded);
        a->chat->sendFile("b", one);
        a->chat->sendFile("b", two);
        QTRY_COMPARE_WITH_TIMEOUT(b->chat->transferCount(), 2, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(box.question() && box.question()->isVisible(), kWaitMs);
        QVERIFY(box.question()->text().contains("one.txt"));
        QVERIFY2(box.question()->text().contains(": 1.5 kB"), qPrintable(box.question()->text()));  // its size
        QCOMPARE(box.pendingOffers(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 2, kWaitMs);
        QCOMPARE(reasons(refused), (QList<TransferEnd::Reason>{TransferEnd::Refused, TransferEnd::Refused}));
        QTRY_COMPARE_WITH_TIMEOUT(box.pendingOffers(), 0, kWaitMs);
        // The receiver learns of each offer that went unanswered.
        QTRY_COMPARE_WITH_TIMEOUT(box.notices().size(), 2, kWaitMs);
        QStringList told;
        for (QMessageBox* n : box.notices()) told << n->text();
        told.sort();
        const QString timedOut = "The offer from a was not answered within 30 seconds and was refused.\nFile: ";
        QCOMPARE(told, (QStringList{timedOut + "one.txt", timedOut + "two.txt"}));
        QCOMPARE(b->chat->transferCount(), 0);
        QCOMPARE(a->chat->transferCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!box.question(), kWaitMs);
    }

    // Every ending short of complete leaves no file on the receiver (what
    // was at the chosen path stays as it was, nothing beside it), and each
    // side's row and the other side's notice say who ended it and why.
    void endings_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("senderReason");
        QTest::addColumn<int>("receiverReason");
        QTest::addColumn<QString>("receiverText");  // the receiver's row ("" when it has a notice only)
        QTest::newRow("sender cancels") << "sender" << int(TransferEnd::CancelledHere)
                                        << int(TransferEnd::CancelledByPeer)
                                        << "a (the sender) cancelled the transfer.\nThe incomplete file was not kept.";
        QTest::newRow("receiver cancels")
            << "receiver" << int(TransferEnd::CancelledByPeer) << int(TransferEnd::CancelledHere)
            << "You cancelled the transfer.\nThe incomplete file was not kept.";
        QTest::newRow("sender quits") << "quit" << -1 << int(TransferEnd::CancelledByPeer)
                                      << "a (the sender) cancelled the transfer.\nThe incomplete file was not kept.";
        QTest::newRow("receiver's link lost") << "link" << -1 << int(TransferEnd::LinkLost)
                                              << "The transfer ended: the connection to the server was lost.\n"
                                                 "The incomplete file was not kept.";
    }
    void endings() {
        QFETCH(QString, how);
        QFETCH(int, senderReason);
        QFETCH(int, receiverReason);
        QFETCH(QString, receiverText);
        auto a = peer("a"), b = peer("b");
        QVERIFY(a && b);
        const QString source = dir_.filePath("cancel3m.bin");
        QVERIFY(writeFile(source, QByteArray(3000000, 'z')));
        const QString folder = dir_.filePath(QString("ended_") + QTest::currentDataTag());
        QVERIFY(QDir().mkpath(folder));
        const QString target = folder + "/cancel3m.bin";
        QVERIFY(writeFile(target, "what b had there"));
        FileTransferMessageBox aBox(a->chat.get()), bBox(b->chat.get());
        bBox.setSaveChooser([&](const QString&) { return target; });
        connect(b->chat.get(), &ChatManager::incomingFileTransferRequest, &bBox, &FileTransferMessageBox::askOffer);
        connect(a->chat.get(), &ChatManager::transferEnded, &aBox, &FileTransferMessageBox::showEnded);
        connect(b->chat.get(), &ChatManager::transferEnded, &bBox, &FileTransferMessageBox::showEnded);
        QSignalSpy aEnds(a->chat.get(), &ChatManager::transferEnded), bEnds(b->chat.get(), &ChatManager::transferEnded);
        // Ended once some 100 KB came, outside the handler.
        QString token;
        bool ended = false;
        connect(b->chat.get(), &ChatManager::partMoved, this, [&](FileTransferInfo* t) {
            if (ended || t->done < 100000) return;
            ended = true;
            token = t->token;
            QTimer::singleShot(0, this, [&] {
                if (how == "sender") a->chat->progress()->row(token)->button->click();
                else if (how == "receiver") b->chat->progress()->row(token)->button->click();
                else if (how == "quit") a.reset();
                else emit b->chat->connection().nvsock_closed();
            });
        });
        a->chat->sendFile("b", source);
        QVERIFY(answer(bBox, true));
        QTRY_COMPARE_WITH_TIMEOUT(bEnds.size(), 1, kWaitMs);
        QCOMPARE(int(reasons(bEnds).first()), receiverReason);
        QCOMPARE(b->chat->transferCount(), 0);
        QCOMPARE(readFile(target), QByteArray("what b had there"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"cancel3m.bin"});
        const FileTransProgress::Row* row = b->chat->progress()->row(token);
        QVERIFY(row && row->finished);
        QCOMPARE(row->state->text(), receiverText);
        // The bar stands where the transfer stopped, also when it ended
        // between two of its draws.
        const qint64 done = bEnds.first().at(0).value<TransferEnd>().done;
        QVERIFY(done >= 100000);
        QCOMPARE(row->bar->value(), int(done / 1024));
        if (senderReason >= 0) {
            QTRY_COMPARE_WITH_TIMEOUT(aEnds.size(), 1, kWaitMs);
            QCOMPARE(int(reasons(aEnds).first()), senderReason);
            QCOMPARE(a->chat->transferCount(), 0);
            QVERIFY(a->chat->progress()->row(token)->finished);
        }
        // The side that did not end it is told by a notice.
        FileTransferMessageBox& told = how == "receiver" ? aBox : bBox;
        QTRY_COMPARE_WITH_TIMEOUT(told.notices().size(), 1, kWaitMs);
        QVERIFY(told.notices().first()->text().endsWith(
            "File: cancel3m.bin" + QString(&told == &bBox ? "\nThe incomplete file was not kept." : "")));
        QCOMPARE((&told == &aBox ? bBox : aBox).notices().size(), 0);
    }

    // Two transfers at once: each its own row, one cancelled, the other complete.
    void twoTransfersTwoRows() {
        auto a = peer("a"), b = peer("b");
        QVERIFY(a && b);
        const QString one = dir_.filePath("row_one.bin"), two = dir_.filePath("row_two.bin");
        QVERIFY(writeFile(one, QByteArray(5000000, '1')) && writeFile(two, QByteArray(300000, '2')));
        const QString folder = dir_.filePath("rows");
        QVERIFY(QDir().mkpath(folder));
        FileTransferMessageBox box(b->chat.get());
        box.setSaveChooser([&](const QString& p) { return folder + '/' + QFileInfo(p).fileName(); });
        connect(b->chat.get(), &ChatManager::incomingFileTransferRequest, &box, &FileTransferMessageBox::askOffer);
        a->chat->sendFile("b", one);
        a->chat->sendFile("b", two);
        QTRY_COMPARE_WITH_TIMEOUT(b->chat->transferCount(), 2, kWaitMs);
        QString first, second;
        for (const Relayed& r : b->received)
            if (r.value("op") == "trans") (r.value("file") == "row_one.bin" ? first : second) = r.value("token");
        // The first is cancelled from its row while both move.
        bool pressed = false;
        connect(b->chat.get(), &ChatManager::partMoved, this, [&](FileTransferInfo* t) {
            if (pressed || t->token != first || b->chat->progress()->rowCount() < 2) return;
            pressed = true;
            QTimer::singleShot(0, this, [&] { b->chat->progress()->row(first)->button->click(); });
        });
        QVERIFY(answer(box, true));
        QVERIFY(answer(box, true));
        QTRY_COMPARE_WITH_TIMEOUT(b->chat->progress()->rowCount(), 2, kWaitMs);
        QVERIFY(b->chat->progress()->row(first)->label->text().endsWith("row_one.bin"));
        QVERIFY(b->chat->progress()->row(second)->label->text().endsWith("row_two.bin"));
        QTRY_VERIFY_WITH_TIMEOUT(a->chat->transferCount() == 0 && b->chat->transferCount() == 0, 120000);
        QVERIFY(pressed);
        QCOMPARE(b->chat->progress()->row(first)->state->text(),
                 QString("You cancelled the transfer.\nThe incomplete file was not kept."));
        QCOMPARE(b->chat->progress()->row(second)->state->text(), QString("The transfer has ended."));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"row_two.bin"});
        QCOMPARE(readFile(folder + "/row_two.bin"), QByteArray(300000, '2'));
    }

    // An ignored user's offers are dropped like its messages.
    void ignoredSenderOfferDropped() {
        auto a = peer("a"), b = peer("b");
        QVERIFY(a && b);
        b->settings.beginChange();
        b->settings.writeList("chat", "ignorelist", {"a"});
        b->settings.endChange();
        QTRY_COMPARE_WITH_TIMEOUT(b->chat->ignoreList(), QStringList{"a"}, kWaitMs);
        QSignalSpy offers(b->chat.get(), &ChatManager::incomingFileTransferRequest);
        const QString source = dir_.filePath("ignored.txt");
        QVERIFY(writeFile(source, "from an ignored user"));
        a->chat->sendFile("b", source);
        QTRY_COMPARE_WITH_TIMEOUT(b->count("trans"), 1, kWaitMs);
        QCOMPARE(offers.size(), 0);
        QCOMPARE(b->chat->transferCount(), 0);
    }

    // A name that would make the offer longer than the server relays is
    // shortened, its suffix kept, and the offer arrives.
    void overLongNameShortened() {
        auto a = peer("a"), b = peer("b");
        QVERIFY(a && b);
        // Each of these characters travels as a reference of nine.
        const QString name = QString::fromUtf8("😀").repeated(120) + ".txt";
        a->chat->sendFile("b", dir_.filePath(name));
        QTRY_COMPARE_WITH_TIMEOUT(b->count("trans"), 1, kWaitMs);
        const QString offered = fromCharRefs(b->received.last().value("file"));
        QVERIFY(offered.endsWith(".txt"));
        QVERIFY(name.startsWith(offered.chopped(4)));
        QVERIFY(offered.size() > 100 && offered.size() < name.size());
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
        QTest::newRow("get, offer to b") << "to b"
                                         << "a"
                                         << "get" << none << true << false;
        QTest::newRow("get, offer to b accepted") << "accepted"
                                                  << "a"
                                                  << "get" << none << true << false;
        QTest::newRow("get, offer of b") << "of b"
                                         << "a"
                                         << "get" << QStringList{"put"} << true << false;
        QTest::newRow("get, offer of b, third user") << "of b"
                                                     << "c"
                                                     << "get" << none << true << false;
        QTest::newRow("put, offer to b") << "to b"
                                         << "a"
                                         << "put" << none << true << false;
        QTest::newRow("put, offer to b accepted") << "accepted"
                                                  << "a"
                                                  << "put" << QStringList{"get"} << true << false;
        QTest::newRow("put, offer of b") << "of b"
                                         << "a"
                                         << "put" << none << true << false;
        QTest::newRow("reject, offer of b") << "of b"
                                            << "a"
                                            << "reject" << none << false << true;
        QTest::newRow("reject, offer of b moving") << "moving"
                                                   << "a"
                                                   << "reject" << none << true << false;
        QTest::newRow("reject, offer to b") << "to b"
                                            << "a"
                                            << "reject" << none << true << false;
        QTest::newRow("reject, offer of b, third user") << "of b"
                                                        << "c"
                                                        << "reject" << none << true << false;
        QTest::newRow("trans, token of an offer of b") << "of b"
                                                       << "c"
                                                       << "trans" << none << true << false;
        QTest::newRow("trans, token of an offer to b") << "to b"
                                                       << "a"
                                                       << "trans" << none << true << false;
        QTest::newRow("abort, offer to b") << "to b"
                                           << "a"
                                           << "abort" << none << false << false;
        QTest::newRow("abort, offer of b moving") << "moving"
                                                  << "a"
                                                  << "abort" << none << false << false;
        QTest::newRow("abort, offer to b, third user") << "to b"
                                                       << "c"
                                                       << "abort" << none << true << false;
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
                // A window of gets: one for each part of the 600 bytes.
                b->chat->acceptFile("7401", saved);
                QTRY_COMPARE_WITH_TIMEOUT(a.fileTrans("get").size(), size_t(3), kWaitMs);
                QVERIFY(!chat_test::LinePeer::raw(a.fileTrans("get")[0], "ip").empty());
                QVERIFY(chat_test::LinePeer::raw(a.fileTrans("get")[2], "ip").empty());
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
            ends(b->chat.get(), &ChatManager::transferEnded);
        const std::string pairs = " token=\"" + token + "\" op=\"" + op.toStdString() + "\" user=\"b\"";
        chat_test::LinePeer& sender = from == "a" ? a : c;
        if (op == "get") sender.send("#127.0.0.1@b|file_trans" + pairs + " ip=\"127.0.0.1\"");
        else if (op == "put")
            sender.send("#127.0.0.1@b|file_trans" + pairs + " data=\"b3duZWQ=\\n\" currentlength=\"9\"");
        else if (op == "trans")
            sender.send("@b|file_trans" + pairs + " offset=\"0\" length=\"5\" file=\"x.txt\" ip=\"127.0.0.1\"");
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
        QCOMPARE(reasons(ends).count(TransferEnd::Refused), refused ? 1 : 0);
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

    // The receiver of a sender that stopped answering ends the transfer
    // once, deletes the part, tells the sender and says so.
    void watchdogAfterStalledSender() {
        auto a = peer("a"), b = peer("b");
        QVERIFY(a && b);
        const QString source = dir_.filePath("stalled.bin");
        QVERIFY(writeFile(source, QByteArray(3000000, 's')));
        const QString target = dir_.filePath("stalled_got");
        FileTransferMessageBox box(b->chat.get());
        box.setSaveChooser([&](const QString&) { return target; });
        connect(b->chat.get(), &ChatManager::incomingFileTransferRequest, &box, &FileTransferMessageBox::askOffer);
        connect(b->chat.get(), &ChatManager::transferEnded, &box, &FileTransferMessageBox::showEnded);
        QSignalSpy ends(b->chat.get(), &ChatManager::transferEnded);
        // The sender goes silent after the first part, as a client that hangs:
        // it reads no more gets, and its own watchdog says nothing either.
        connect(
            b->chat.get(), &ChatManager::partMoved, this,
            [&a](FileTransferInfo* t) {
                QObject::disconnect(&a->listener, &nvsock_listener::dispatch, a->chat.get(), &ChatManager::getMessage);
                if (FileTransferInfo* own = a->chat->findTransfer(t->token)) {
                    own->watchdog.stop();
                    QObject::disconnect(&own->watchdog, &QTimer::timeout, nullptr, nullptr);
                }
            },
            Qt::SingleShotConnection);
        a->chat->sendFile("b", source);
        QVERIFY(answer(box, true));
        QTRY_COMPARE_WITH_TIMEOUT(ends.size(), 1, 60000);
        QCOMPARE(reasons(ends), QList<TransferEnd::Reason>{TransferEnd::Stalled});
        QCOMPARE(b->chat->transferCount(), 0);
        QVERIFY(!QFileInfo::exists(target));
        QTRY_COMPARE_WITH_TIMEOUT(box.notices().size(), 1, kWaitMs);
        QCOMPARE(box.notices().first()->text(), QString("The transfer timed out: nothing came from a for 10 seconds.\n"
                                                        "File: stalled.bin\nThe incomplete file was not kept."));
        QTRY_COMPARE_WITH_TIMEOUT(a->count("abort"), 1, kWaitMs);
    }
};

QTEST_MAIN(FileTransferTest)
#include "file_transfer_test.moc"
