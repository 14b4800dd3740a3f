// Pictures of the note window and the bookmark list on a real X server with
// a real nvsock (the PBX configuration at hand, so bookmarks show the
// extension's and the caller's contacts): note_editor.png with a time stamp,
// bookmarks.png with three rows and bookmarks_empty.png with the hint,
// written into the test's folder and checked on their colours.
#include "client/baselib/action.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/link/client_link.h"
#include "client/link/ext_infos.h"
#include "client/link/tests/support/link_rig.h"
#include "client/organiser/bookmarks.h"
#include "client/organiser/note_editor.h"
#include "client/organiser/note_manager.h"

#include <QSignalSpy>
#include <QTabWidget>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {
// Limit in milliseconds for the waits on the server; each returns as soon as its condition is met.
constexpr int kWaitMs = 30000;

// Whether the picture holds a pixel of the colour.
bool holds(const QImage& image, const QColor& colour) {
    // The match is exact, so the blended edge pixels of smoothed text do not count, only a pixel
    // in the full colour. The search stops at the first hit; an image without pixels gives false.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}
}  // namespace

// Both tests share one link, which is ready before the first of them runs. Each builds its own
// widget on the link's services and grabs it once pending events are handled.
class NotesScreensTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;
    QnvTranslator texts_;

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        QVERIFY(texts_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&texts_);
        const QString error = client_test::startContactRig(rig_, settings_, "clientnotescreens");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_);
        // The spy exists before start(), so a sessionReady that comes early is still counted. The
        // configuration is waited for separately, after the session.
        QSignalSpy ready(&link_->session(), &nvsock_session::sessionReady);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(link_->cfg().ready(), kWaitMs);
    }
    void cleanupTestCase() {
        // Reverse order of creation: the link was built from the settings and talks to the rig's
        // server, so it goes first.
        link_.reset();
        settings_.reset();
        rig_.reset();
    }

    void noteEditor() {
        NoteManager notes(link_->services());
        NoteEditor editor(&notes);
        ContactObject c(0, "norvia");
        c.id = "6101";
        c.name = "Weber";
        c.firstname = "Jonas";
        c.company = "Weber Druck";
        editor.openNote(c, 0);
        // Until the tab stops being a placeholder it is not yet the note's own, so its editor is
        // fetched only after this wait.
        QTRY_VERIFY_WITH_TIMEOUT(editor.currentTab() && !editor.currentTab()->isPlaceholder(), kWaitMs);
        QTextEdit* edit = editor.currentTab()->editor();
        edit->textCursor().insertText("Angebot für 200 Visitenkarten geschickt.\nRückruf erwartet.\n");
        // textCursor() hands out a copy, so the editor's own cursor is put at the end explicitly
        // before the time stamp goes in.
        edit->moveCursor(QTextCursor::End);
        editor.insertTimestamp();
        edit->textCursor().insertText("Hat angerufen: Lieferung erst nächste Woche.");
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QApplication::processEvents();
        const QImage shot = editor.grab().toImage();
        QVERIFY(shot.save("note_editor.png"));
        QVERIFY(holds(shot, QColor(0, 0, 255)));  // the stamp's line
        QVERIFY(editor.saveAction()->isEnabled());
        QCOMPARE(editor.tabWidget()->tabText(0), QString("Jonas Weber Weber Druck"));
        // The test never saves the note; the document is marked unmodified before the editor is
        // destroyed.
        edit->document()->setModified(false);
    }

    void bookmarkList() {
        MyBookmarks list(link_->services());
        // The list learns of new bookmarks through this signal alone here. Sender and receiver
        // live in one thread, so the slot runs inside writeList and the row count can be compared
        // right after it, without a wait.
        connect(settings_.get(), qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged), &list,
                &MyBookmarks::settingsChanged);
        list.resize(180, 320);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QApplication::processEvents();
        const QImage empty = list.grab().toImage();
        QVERIFY(empty.save("bookmarks_empty.png"));
        // Five pixels in from the bottom right corner, (175, 315) in a 180 by 320 picture, lies
        // clear of the hint and shows the plain background.
        QCOMPARE(empty.pixelColor(empty.width() - 5, empty.height() - 5), QColor("#ffffff"));
        // The hint's text in the top left.
        bool text = false;
        // The scan keeps four pixels off the top and left edges and more off the right, so a frame
        // is not mistaken for text. Both loops end at the first pixel that is not white.
        for (int y = 4; y < 30 && !text; ++y)
            for (int x = 4; x < empty.width() - 11 && !text; ++x) text = empty.pixelColor(x, y) != QColor("#ffffff");
        QVERIFY(text);

        settings_->writeList("bookmarks", "list", {"&#11", "&#12", "&0301234567"});
        QCOMPARE(list.rowCount(), 3);
        QCOMPARE(list.row(0)->contact().internal, 1);
        // The extensions' names and pictures arrive from the server.
        QTRY_VERIFY_WITH_TIMEOUT(!link_->services().extensionList().isEmpty(), kWaitMs);
        // The rows were made when the settings changed, possibly before the extension list had
        // arrived, so they are drawn anew with the names and pictures now known.
        list.repaintBookmarks();
        QApplication::processEvents();
        const QImage shot = list.grab().toImage();
        QVERIFY(shot.save("bookmarks.png"));
        QVERIFY(!list.row(0)->picture().isNull());
        QCOMPARE(list.columnWidth(0), MyBookmarkItem::kPictureSize + 15);
    }
};

QTEST_MAIN(NotesScreensTest)
#include "xvfb_notes_test.moc"
