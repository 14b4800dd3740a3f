// Notes against a real nvsock: a note saved, closed and loaded again, the
// placeholder while loading, the time stamp and its blue paragraph, the
// question when a modified tab closes, a load answered while a store is
// outstanding, and a store the server refuses.
#include "client/baselib/action.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/link/client_link.h"
#include "client/link/tests/support/link_rig.h"
#include "client/organiser/note_editor.h"
#include "client/organiser/note_manager.h"

#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {
constexpr int kWaitMs = 30000;

ContactObject contact(const QString& id, const QString& name, const QString& firstname) {
    ContactObject c(0, "norvia");
    c.id = id;
    c.name = name;
    c.firstname = firstname;
    c.company = "Holzbau <GmbH>";
    c.addCommunication("0301234" + id, false, "fon", "business", QString(), 0, 0);
    return c;
}

// Answers the save question once it shows (it runs its own event loop):
// "yes", "no", "cancel" or "escape".
void answer(NoteEditor* editor, const QString& how) {
    auto* poll = new QTimer(editor);
    QObject::connect(poll, &QTimer::timeout, editor, [editor, poll, how] {
        QMessageBox* q = editor->saveQuestion();
        if (!q->isVisible()) return;
        poll->deleteLater();
        poll->stop();
        if (how == "escape") {
            QTest::keyClick(q, Qt::Key_Escape);
            return;
        }
        const QMessageBox::ButtonRole role = how == "yes"  ? QMessageBox::YesRole
                                             : how == "no" ? QMessageBox::NoRole
                                                           : QMessageBox::RejectRole;
        for (QAbstractButton* b : q->buttons())
            if (q->buttonRole(b) == role) b->click();
    });
    poll->start(10);
}

bool modified(NoteTab* tab) { return tab && tab->editor()->document()->isModified(); }
}  // namespace

class NotesTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;
    std::unique_ptr<NoteManager> notes_;
    QnvTranslator texts_;

    // A new editor with the contact's note loaded.
    std::unique_ptr<NoteEditor> loaded(const ContactObject& c) {
        auto editor = std::make_unique<NoteEditor>(notes_.get());
        editor->openNote(c, 0);
        NoteEditor* e = editor.get();
        if (!QTest::qWaitFor([e] { return e->currentTab() && !e->currentTab()->isPlaceholder(); }, kWaitMs))
            return nullptr;
        return editor;
    }
    void type(NoteEditor& e, const QString& text) {
        QTextCursor c = e.currentTab()->editor()->textCursor();
        c.movePosition(QTextCursor::End);
        c.insertText(text);
    }
    // The note the server keeps for a contact, loaded by an editor of its own.
    QString serverText(const ContactObject& c) {
        auto e = loaded(c);
        return e ? e->currentTab()->editor()->toPlainText() : QString("(not loaded)");
    }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        QVERIFY(texts_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&texts_);
        const QString error = client_test::startContactRig(rig_, settings_, "clientnotes");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_);
        notes_ = std::make_unique<NoteManager>(link_->services());
        QSignalSpy ready(&link_->session(), &nvsock_session::sessionReady);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), kWaitMs);
    }
    void cleanupTestCase() {
        notes_.reset();
        link_.reset();
        settings_.reset();
        rig_.reset();
    }

    // Saved, closed (the window closes with its last tab), opened again: the
    // server's note; a second opening of an open note comes from the cache.
    void savedClosedReopened() {
        const ContactObject anna = contact("4101", "Berg", "Anna");
        auto editor = std::make_unique<NoteEditor>(notes_.get());
        QSignalSpy closed(editor.get(), &NoteEditor::noteEditorClosed);
        editor->openNote(anna, 0);
        // Until the note arrives a placeholder stands in.
        QCOMPARE(editor->noteTabs().size(), 1);
        QVERIFY(editor->noteTabs().first()->isPlaceholder());
        QCOMPARE(editor->tabWidget()->tabText(0), QString("..."));
        QCOMPARE(editor->noteTabs().first()->editor()->toPlainText(), QString("please wait ..."));
        QTRY_VERIFY_WITH_TIMEOUT(editor->currentTab() && !editor->currentTab()->isPlaceholder(), kWaitMs);
        QCOMPARE(editor->noteTabs().size(), 1);
        QCOMPARE(editor->tabWidget()->tabText(0), QString("Anna Berg Holzbau"));
        QCOMPARE(editor->currentTab()->editor()->toPlainText(), QString());
        QVERIFY(!editor->saveAction()->isEnabled());

        // A time stamp above a line of text: that line moves two lines down.
        type(*editor, "Rückruf wegen \"Angebot\" <morgen> & 100 %");
        editor->insertTimestamp();
        const QString text = editor->currentTab()->editor()->toPlainText();
        QVERIFY2(QRegularExpression(R"(^\*\*\* (Mon|Tue|Wed|Thu|Fri|Sat|Sun) \d\d\.\d\d\.\d{4} \d\d:\d\d\n\n)"
                                    R"(Rückruf wegen "Angebot" <morgen> & 100 %$)")
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        QVERIFY(editor->saveAction()->isEnabled());
        editor->save();
        QTRY_VERIFY_WITH_TIMEOUT(!modified(editor->currentTab()), kWaitMs);
        QVERIFY(!editor->saveAction()->isEnabled());

        QSignalSpy waits(notes_.get(), &NoteManager::wait);
        editor->openNote(anna, 0);
        QCOMPARE(waits.count(), 0);
        QCOMPARE(editor->noteTabs().size(), 1);

        editor->quit();
        QCOMPARE(closed.count(), 1);
        QVERIFY(editor->noteTabs().isEmpty());
        for (const NoteObject& n : notes_->cache()) QVERIFY(n.id != anna.id);

        auto again = loaded(anna);
        QVERIFY(again);
        QCOMPARE(again->currentTab()->editor()->toPlainText(), text);
        // The stamp's paragraph is blue, the others keep the default colour.
        const QTextDocument* doc = again->currentTab()->editor()->document();
        const auto blue = [](const QTextBlock& b) {
            for (const QTextLayout::FormatRange& r : b.layout()->formats())
                if (r.start == 0 && r.length == b.length() - 1 && r.format.foreground().color() == QColor(0, 0, 255))
                    return true;
            return false;
        };
        QVERIFY(blue(doc->findBlockByNumber(0)));
        QVERIFY(!blue(doc->findBlockByNumber(1)));
        QVERIFY(!blue(doc->findBlockByNumber(2)));
    }

    void closeQuestion_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("stays");
        QTest::addColumn<QString>("kept");
        QTest::newRow("cancel keeps the tab") << "cancel" << true << "alt";
        QTest::newRow("no discards") << "no" << false << "alt";
        QTest::newRow("escape is no") << "escape" << false << "alt";
        QTest::newRow("yes stores") << "yes" << false << "altneu";
    }
    // Closing a modified tab asks; the question names the contact without the company.
    void closeQuestion() {
        QFETCH(QString, how);
        QFETCH(bool, stays);
        QFETCH(QString, kept);
        static int n = 0;
        const ContactObject c = contact(QString::number(4200 + ++n), "Kunz <Vertrieb>", "Eva");
        {
            auto first = loaded(c);
            QVERIFY(first);
            type(*first, "alt");
            QSignalSpy stored(notes_.get(), &NoteManager::noteStored);
            first->save();
            QTRY_VERIFY_WITH_TIMEOUT(!stored.isEmpty(), kWaitMs);
            first->quit();
        }
        auto editor = loaded(c);
        QVERIFY(editor);
        QSignalSpy closed(editor.get(), &NoteEditor::noteEditorClosed);
        QSignalSpy stored(notes_.get(), &NoteManager::noteStored);
        type(*editor, "neu");
        answer(editor.get(), how);
        editor->quit();
        QVERIFY(!editor->saveQuestion()->isVisible());
        QVERIFY2(editor->saveQuestion()->text().contains("Eva Kunz"), qPrintable(editor->saveQuestion()->text()));
        QVERIFY(!editor->saveQuestion()->text().contains("Holzbau"));
        QCOMPARE(editor->noteTabs().size(), stays ? 1 : 0);
        QCOMPARE(closed.count(), stays ? 0 : 1);
        if (stays) {
            QCOMPARE(editor->currentTab()->editor()->toPlainText(), QString("altneu"));
            QVERIFY(modified(editor->currentTab()));
            // The window's close asks again; "no" lets it close.
            answer(editor.get(), "no");
            QVERIFY(editor->close());
            QCOMPARE(closed.count(), 1);
        }
        if (how == "yes") QTRY_VERIFY_WITH_TIMEOUT(!stored.isEmpty(), kWaitMs);
        QCOMPARE(serverText(c), kept);
    }

    // Escape in the editor closes its tab (an unmodified one without asking).
    void escapeClosesTheTab() {
        auto editor = loaded(contact("4501", "Ring", "Tom"));
        QVERIFY(editor);
        QSignalSpy closed(editor.get(), &NoteEditor::noteEditorClosed);
        editor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(editor.get()));
        QTest::keyClick(editor->currentTab()->editor(), Qt::Key_Escape);
        QCOMPARE(closed.count(), 1);
        QVERIFY(editor->noteTabs().isEmpty());
    }

    // A note asked for while a store is on its way still opens its tab: the
    // store of a long note is sent first, the load is answered before it.
    void loadWhileStore() {
        const ContactObject a = contact("4301", "Lenz", "Ida");
        const ContactObject b = contact("4302", "Marx", "Udo");
        auto editor = loaded(a);
        QVERIFY(editor);
        const QString text = QString("Zeile mit etwas Text für die lange Notiz.\n").repeated(3000);
        type(*editor, text);
        QSignalSpy stored(notes_.get(), &NoteManager::noteStored);
        QSignalSpy shown(notes_.get(), &NoteManager::sendNoteObject);
        editor->save();
        editor->openNote(b, 0);
        QTRY_VERIFY_WITH_TIMEOUT(editor->noteTabs().size() == 2 && !editor->noteTabs().last()->isPlaceholder(),
                                 kWaitMs);
        QCOMPARE(editor->noteTabs().last()->contactId(), b.id);
        QCOMPARE(editor->noteTabs().last()->note().id, b.id);  // the load's own answer
        QTRY_VERIFY_WITH_TIMEOUT(!stored.isEmpty(), kWaitMs);
        QCOMPARE(shown.count(), 1);
        QVERIFY(!modified(editor->noteTabs().first()));
        answer(editor.get(), "no");
        editor->close();
        QCOMPARE(serverText(a), text);
    }

    // A store the server refuses (no session) leaves the tab modified; the
    // next store that succeeds clears it.
    void refusedStoreKeepsModified() {
        const ContactObject c = contact("4401", "Otto", "Pia");
        auto editor = loaded(c);
        QVERIFY(editor);
        type(*editor, "wichtig");
        nvsock_session* session = link_->services().session;
        link_->services().session = nullptr;
        editor->save();
        link_->services().session = session;
        QTRY_VERIFY_WITH_TIMEOUT(notes_->faultBox() && notes_->faultBox()->isVisible(), kWaitMs);
        QVERIFY2(notes_->faultBox()->text().contains("contactPutScratch"), qPrintable(notes_->faultBox()->text()));
        QCOMPARE(notes_->faultBox()->windowTitle(), QString("Error"));
        QVERIFY(modified(editor->currentTab()));
        QVERIFY(editor->saveAction()->isEnabled());
        notes_->faultBox()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!notes_->faultBox(), kWaitMs);

        editor->save();
        QTRY_VERIFY_WITH_TIMEOUT(!modified(editor->currentTab()), kWaitMs);
        QVERIFY(!editor->saveAction()->isEnabled());
        editor->quit();
        QCOMPARE(serverText(c), QString("wichtig"));
    }
};

QTEST_MAIN(NotesTest)
#include "notes_test.moc"
