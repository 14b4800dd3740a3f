// Chat between the users a, b and c, each a client of its own on a real
// nvsock: whispers and public lines, characters beyond Latin-9, the server's
// line limit; the chat tab's text, links and user list, the received files'
// names and the temporary ignores.
#include "client/baselib/action.h"
#include "client/baselib/url_opener.h"
#include "client/organiser/chat_box.h"
#include "client/organiser/file_trans.h"
#include "support/chat_rig.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QtTest>

using chat_test::Peer;
using chat_test::Relayed;

namespace {

constexpr int kWaitMs = 30000;

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The link targets of a message view, in order.
QStringList anchors(const QTextDocument* doc) {
    QStringList out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor()) out << it.fragment().charFormat().anchorHref();
    out.removeDuplicates();
    return out;
}

}  // namespace

class ChatTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;

    std::unique_ptr<Peer> peer(const QString& user) {
        auto p = std::make_unique<Peer>(rig_->port(), user);
        if (!chat_test::waitFor([&] { return p->ready(); }, kWaitMs)) return nullptr;
        return p;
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
        rig_ = std::make_unique<client_test::LinkRig>("chat");
        const QString error = chat_test::startServer(*rig_);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() { rig_.reset(); }

    // A whisper shows at once for its sender and reaches its target only; a
    // public line reaches everybody and comes back to its sender once.
    void whisperAndPublic() {
        auto a = peer("a"), b = peer("b"), c = peer("c");
        QVERIFY(a && b && c);
        ChatBox box(nullptr, a->chat.get());
        QSignalSpy aIn(a->chat.get(), &ChatManager::incoming), bIn(b->chat.get(), &ChatManager::incoming);
        QVERIFY(a->chat->send("b", "psst"));
        QCOMPARE(aIn.size(), 1);  // the local echo, before any line came back
        QVERIFY(aIn.at(0).at(0).toString().isNull());
        QCOMPARE(aIn.at(0).at(1).toString(), QString("b"));
        QTRY_COMPARE_WITH_TIMEOUT(bIn.size(), 1, kWaitMs);
        QCOMPARE(bIn.at(0), (QVariantList{"a", "b", "psst"}));
        QVERIFY(box.messageView()->toPlainText().contains("a (whisper @b): psst"));
        QVERIFY(box.messageView()->toHtml().contains("#999999"));

        QVERIFY(a->chat->send("*", "hello all"));
        QTRY_VERIFY_WITH_TIMEOUT(b->texts().contains("hello all") && c->texts().contains("hello all"), kWaitMs);
        QVERIFY(drained(*b, *a));
        QCOMPARE(a->texts().count("hello all"), 1);
        QCOMPARE(box.messageView()->toPlainText().count("hello all"), 1);
        QVERIFY(bIn.contains(QVariantList{"a", "*", "hello all"}));
        // c saw the public line but never the whisper.
        QVERIFY(!c->texts().contains("psst"));
        QVERIFY(drained(*b, *c));
        QVERIFY(!c->texts().contains("psst"));
    }

    // Every character typed reaches the other user whole, also in the name
    // of an offered file; a peer that reads the lines as Latin-1 bytes gets
    // what Latin-9 lacks as numeric references.
    void beyondLatin9() {
        auto a = peer("a"), b = peer("b");
        chat_test::LinePeer c(*rig_, "c");
        QVERIFY(a && b && c.ready());
        ChatBox box(nullptr, b->chat.get());
        QSignalSpy bIn(b->chat.get(), &ChatManager::incoming);
        const QString text = QString::fromUtf8("Łukasz Ελένη 张伟 😀 &#38;");
        QVERIFY(a->chat->send("b", text));
        QTRY_COMPARE_WITH_TIMEOUT(bIn.size(), 1, kWaitMs);
        QCOMPARE(bIn.at(0), (QVariantList{"a", "b", text}));
        QVERIFY(box.messageView()->toPlainText().endsWith("a (whisper): " + text));

        QVERIFY(a->chat->send("c", text));
        QTemporaryDir dir;
        const QString name = QString::fromUtf8("ft_Żółć_文件.bin");
        QVERIFY(writeFile(dir.filePath(name), "12345"));
        a->chat->sendFile("c", dir.filePath(name));
        QVERIFY(chat_test::waitFor([&] { return c.lines().size() >= 2; }, kWaitMs));
        QCOMPARE(c.lines()[0], std::string("||@a|@c|chat message=\"&#321;ukasz &#917;&#955;&#941;&#957;&#951; "
                                           "&#24352;&#20255; &#128512; &#38;#38;\"\n"));
        QCOMPARE(chat_test::LinePeer::raw(c.lines()[1], "file"),
                 std::string("ft_&#379;\xF3&#322;&#263;_&#25991;&#20214;.bin"));
    }

    // The hub relays lines of at most 974 characters: a longer message is
    // not sent (nor shown as sent), the tab says so and keeps the text.
    void lineLimit_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("sent");
        QTest::newRow("974") << 974 << true;
        QTest::newRow("975") << 975 << false;
        QTest::newRow("1100") << 1100 << false;
    }
    void lineLimit() {
        QFETCH(int, length);
        QFETCH(bool, sent);
        auto a = peer("a"), b = peer("b");
        QVERIFY(a && b);
        ChatBox box(nullptr, a->chat.get());
        const QString prefix = "@b|chat message=\"";
        const QString text = QString(length - prefix.size() - 1, 'x');
        ParamstrParser record("chat");
        record.set("message", text);
        QCOMPARE(("@b|" + record.toString()).size(), length);
        for (int i = 0; i < box.userList()->count(); ++i)
            if (box.userList()->item(i)->text() == "b") box.userList()->setCurrentRow(i);
        box.messageLine()->setText(text);
        box.send();
        QVERIFY(drained(*a, *b));
        QCOMPARE(b->texts().contains(text), sent);
        QCOMPARE(box.messageView()->toPlainText().contains(text), sent);
        // One paragraph before the marker: the whisper as sent, or the notice that it was not.
        QCOMPARE(box.messageView()->document()->blockCount(), 2);
        QVERIFY(box.messageView()->document()->begin().text().contains(sent ? text : QString("(@b)")));
        QCOMPARE(box.messageLine()->text(), sent ? QString() : text);
    }

    // Text and names are shown as text; links only for web and mail
    // addresses, and only web, file-server and mail addresses open.
    void textAndLinks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("markup") << "<b>x</b>" << QStringList() << QStringList();
        QTest::newRow("script") << "javascript:alert(1)" << QStringList() << QStringList();
        QTest::newRow("www") << "see www.x.org now" << QStringList{"www.x.org"} << QStringList{"http://www.x.org"};
        QTest::newRow("ftp") << "ftp.x.org" << QStringList{"ftp.x.org"} << QStringList{"ftp://ftp.x.org"};
        QTest::newRow("mail") << "a@b.c" << QStringList{"mailto:a@b.c"} << QStringList{"mailto:a@b.c"};
        QTest::newRow("user in url") << "http://u@h/" << QStringList{"http://u@h/"} << QStringList{"http://u@h/"};
        QTest::newRow("quote in url") << "https://h/\"onclick=x" << QStringList{"https://h/\"onclick=x"}
                                      << QStringList{"https://h/%22onclick=x"};
    }
    void textAndLinks() {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QFETCH(QStringList, opened);
        QTemporaryDir dir;
        const QString log = dir.filePath("opened");
        const QString opener = dir.filePath("opener.sh");
        QVERIFY(writeFile(opener, QString("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(log).toUtf8()));
        QFile(opener).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        UrlOpener::setProgram(opener);
        ChatManager manager(ClientServices::none());
        ChatBox box(nullptr, &manager);
        box.displayMessage("<i>eve</i>", "*", text);
        const QString shown = box.messageView()->toPlainText();
        QVERIFY2(shown.endsWith("<i>eve</i>: " + text), qPrintable(shown));
        QCOMPARE(anchors(box.messageView()->document()), links);
        for (const QString& link : links) box.linkClicked(link);
        box.linkClicked("javascript:alert(1)");
        box.linkClicked("file:///etc/passwd");
        const auto read = [&log] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                               : QStringList();
        };
        if (!opened.isEmpty()) QTRY_COMPARE_WITH_TIMEOUT(read(), opened, kWaitMs);
        // A recording of the refused links would have come in by now: a
        // marker opened after them is the last line.
        box.linkClicked("http://marker/");
        QTRY_COMPARE_WITH_TIMEOUT(read(), opened + QStringList{"http://marker/"}, kWaitMs);
        UrlOpener::setProgram("xdg-open");
    }

    // A received file is proposed by its name alone.
    void receivedNames_data() {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("name");
        QTest::newRow("windows path") << "C:\\a\\report.txt"
                                      << "report.txt";
        QTest::newRow("unix path") << "/home/x/report.txt"
                                   << "report.txt";
        QTest::newRow("dots") << "..\\..\\.bashrc"
                              << "bashrc";
        QTest::newRow("empty") << ""
                               << "file";
        QTest::newRow("only dots") << "../.."
                                   << "file";
        QTest::newRow("controls") << QString("a\x01\tb\nc\x7f.txt") << "abc.txt";
        QTest::newRow("folder") << "x/y/"
                                << "file";
        // The file system takes 255 bytes; the suffix stays.
        QTest::newRow("long") << QString(300, 'x') + ".txt" << QString(251, 'x') + ".txt";
        QTest::newRow("long beyond latin-9")
            << QString(100, QChar(0x5F20)) + ".txt" << QString(83, QChar(0x5F20)) + ".txt";
        QTest::newRow("long emoji") << QString::fromUtf8("😀").repeated(70) << QString::fromUtf8("😀").repeated(63);
    }
    void receivedNames() {
        QFETCH(QString, offered);
        QFETCH(QString, name);
        FileTransferInfo t(nullptr, "1", "trans", 3000, offered, "127.0.0.1", "received");
        QCOMPARE(t.fileName(), name);
        QCOMPARE(FileTransferMessageBox::proposedPath(&t), QDir::toNativeSeparators(QDir::homePath() + '/' + name));
        // The progress window's labels and steps of such a transfer.
        ChatManager manager(ClientServices::none());
        t.user = "a";
        manager.progress()->addTransfer(&t);
        QCOMPARE(manager.progress()->row("1")->label->text(), "from: a\nfile: " + name);
        QCOMPARE(manager.progress()->row("1")->bar->maximum(), 2);
    }

    // An ignore from the pop-up lasts until the first check that finds it
    // 60 s old; a tick in the list makes it permanent.
    void temporaryIgnore() {
        QnvSettingsManager settings(false);
        const ClientServices services{&settings};
        ChatManager manager(services);
        connect(&settings, qOverload<const QString&>(&QnvSettingsManager::settingsChanged), &manager,
                &ChatManager::settingsChanged);
        QTime clock(10, 0, 0);
        manager.setClock([&clock] { return clock; });
        manager.ignoreTemporarily("a");
        manager.ignoreTemporarily("b");
        QCOMPARE(settings.readList("chat", "ignorelist"), (QStringList{"a", "b"}));
        manager.endTemporaryIgnores({"b"});
        clock = QTime(10, 0, 30);
        manager.checkOffMap();
        QCOMPARE(manager.ignoreList(), (QStringList{"a", "b"}));
        clock = QTime(10, 1, 30);
        manager.checkOffMap();
        QCOMPARE(manager.ignoreList(), QStringList{"b"});
        QCOMPARE(settings.readList("chat", "ignorelist"), QStringList{"b"});
        // Across midnight.
        clock = QTime(23, 59, 30);
        manager.ignoreTemporarily("c");
        clock = QTime(0, 0, 20);
        manager.checkOffMap();
        QVERIFY(manager.ignoreList().contains("c"));
        clock = QTime(0, 0, 40);
        manager.checkOffMap();
        QVERIFY(!manager.ignoreList().contains("c"));
    }

    // The pop-up shows the sender as text; its ignore button ignores the
    // sender for a while; a cleared check box announces nothing.
    void announcer() {
        QnvSettingsManager settings(false);
        const ClientServices services{&settings};
        ChatManager manager(services);
        manager.setLoginSource([] { return ChatManager::Login{"127.0.0.1", 1, "a", ""}; });
        ChatBox box(nullptr, &manager);
        QSignalSpy announced(&box, &ChatBox::incomingMessage);
        box.displayMessage("<u>b</u>", "*", "hi www.x.org");
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.at(0).at(1).toString(), ChatBox::linkedText("hi www.x.org"));
        box.displayMessage(QString(), "b", "own whisper");
        box.displayMessage("a", "*", "own public");
        QCOMPARE(announced.size(), 1);
        box.announceBox()->setChecked(false);
        box.displayMessage("c", "*", "quiet");
        QCOMPARE(announced.size(), 1);

        ChatAnnouncer pop(&manager);
        pop.announce("<u>b</u>", announced.at(0).at(1).toString());
        QTRY_VERIFY_WITH_TIMEOUT(pop.isVisible(), kWaitMs);
        QTextDocument shown;
        shown.setHtml(pop.label()->text());
        QVERIFY(shown.toPlainText().contains("<u>b</u>"));
        pop.ignoreButton()->click();
        QCOMPARE(manager.ignoreList(), QStringList{"<u>b</u>"});
        QCOMPARE(settings.readList("chat", "ignorelist"), QStringList{"<u>b</u>"});
    }

    // The check box shows its whole label, however long the language makes it.
    void announceLabelWhole() {
        ChatManager manager(ClientServices::none());
        ChatBox box(nullptr, &manager);
        box.announceBox()->setText("Nachrichten anzeigen, solange das Fenster verborgen ist");
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QTRY_VERIFY_WITH_TIMEOUT(box.announceBox()->width() >= box.announceBox()->sizeHint().width(), kWaitMs);
    }

    // Return sends from the tab only: in another field of the window it is that field's.
    void keysStayInTheTab() {
        ChatManager manager(ClientServices::none());
        manager.setUserSource([] { return QStringList{"b"}; }, [] { return QStringList{"b"}; });
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* other = new QLineEdit(&window);
        auto* box = new ChatBox(&window, &manager);
        layout->addWidget(other);
        layout->addWidget(box);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        box->messageLine()->setText("typed");
        other->setFocus();
        QTest::keyClick(other, Qt::Key_Return);
        QCOMPARE(box->messageLine()->text(), QString("typed"));
        box->messageLine()->setFocus();
        QTest::keyClick(box->messageLine(), Qt::Key_Return);
        QCOMPARE(box->messageLine()->text(), QString());
    }

    // The list: "*" first, neither the own user nor groups, ticks follow
    // the ignore list; an ignored sender's messages are not shown; send file
    // is off for "*".
    void userList() {
        QnvSettingsManager settings(false);
        const ClientServices services{&settings};
        ChatManager manager(services);
        connect(&settings, qOverload<const QString&>(&QnvSettingsManager::settingsChanged), &manager,
                &ChatManager::settingsChanged);
        manager.setLoginSource([] { return ChatManager::Login{"127.0.0.1", 1, "a", ""}; });
        manager.setUserSource([] { return QStringList{"#grp", "a", "b", "c"}; }, [] { return QStringList{"b"}; });
        ChatBox box(nullptr, &manager);
        MyChatListView* list = box.userList();
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(0)->text(), QString("*"));
        QCOMPARE(list->item(1)->text(), QString("b"));
        QCOMPARE(list->item(2)->text(), QString("c"));
        QVERIFY(MyChatListView::online(list->item(0)) && MyChatListView::online(list->item(1)));
        QVERIFY(!MyChatListView::online(list->item(2)));
        QVERIFY(box.sendAction()->isEnabled());
        QVERIFY(!box.sendFileAction()->isEnabled());
        list->item(1)->setCheckState(Qt::Unchecked);
        box.chatListItemClicked(list->item(1));
        QCOMPARE(settings.readList("chat", "ignorelist"), QStringList{"b"});
        QTRY_VERIFY_WITH_TIMEOUT(box.userList()->item(1) != nullptr && box.userList()->currentRow() == 1 &&
                                     box.userList()->item(1)->checkState() == Qt::Unchecked,
                                 kWaitMs);  // rebuilt from the stored list, the row kept
        QCOMPARE(manager.ignoreList(), QStringList{"b"});
        QVERIFY(box.sendFileAction()->isEnabled());
        // "Choose a file" starts in the user's home.
        QString start;
        box.setFileChooser([&start](const QString& s) {
            start = s;
            return QString();
        });
        box.sendFile();
        QCOMPARE(start, QDir::toNativeSeparators(QDir::homePath()));
        box.displayMessage("b", "*", "hidden");
        box.displayMessage("c", "*", "shown");
        QVERIFY(!box.messageView()->toPlainText().contains("hidden"));
        QVERIFY(box.messageView()->toPlainText().contains("shown"));
    }
};

QTEST_MAIN(ChatTest)
#include "chat_test.moc"
