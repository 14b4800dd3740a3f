// The notes and bookmarks in the main window against a real nvsock: a note
// opened through the window survives closing and reopening (the window
// destroys the closed editor), a contact not kept on the server gets no
// note, a click on a bookmark of the dock dials on the PBX, and a bookmark
// of a server contact offers the contact's other numbers and shows its
// picture with the badge of the number's type.
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/link/client_link.h"
#include "client/shell/client_widget.h"
#include "client/link/tests/support/contact_import.h"
#include "client/link/tests/support/link_rig.h"
#include "client/organiser/bookmarks.h"
#include "client/organiser/note_editor.h"
#include "client/organiser/note_manager.h"
#include "client/app/bookmark_views.h"
#include "client/app/note_views.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {
// Drives the assembled client window, with its notes and its bookmark dock, through one shared
// connection to a test server. Setup builds the chain of settings, link, note manager and window
// once, and the tests then reuse it. Input goes in through the window, the dock or a settings
// write, and the outcome is read back from signals, widgets or the commands the rig recorded.
// Since answers come over the network, most checks poll with kWaitMs as the limit. Rows and stored
// bookmarks outlive a test, so the order of the tests matters.
constexpr int kWaitMs = 30000;

// Only the two intervals set here differ from the defaults of ConnectionIntervals.
ConnectionIntervals fast() {
    ConnectionIntervals i;
    i.retry = 200;
    i.dialLock = 100;
    return i;
}
}  // namespace

// Qt Test runs the private slots in the order they are declared, between initTestCase and
// cleanupTestCase. bookmarkClickDials expects exactly one stored bookmark after adding its own, so
// a test placed before it must leave the list empty.
class DeskTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<client_test::LinkRig> rig_;
    std::unique_ptr<QnvSettingsManager> settings_;
    // ClientLink is constructed with this object, so it stands before link_ and is destroyed after
    // it.
    client_test::PlainSecrets secrets_;
    std::unique_ptr<ClientLink> link_;
    std::unique_ptr<NoteManager> notes_;
    std::unique_ptr<ClientWidget> window_;
    // A QPointer turns null when its widget is deleted elsewhere; this class never deletes the
    // dock or the note views itself.
    QPointer<MyBookmarks> bookmarks_;
    QPointer<NoteViews> noteViews_;
    QnvTranslator texts_;

    // Null while no editor is open, because qobject_cast passes a null pointer through.
    NoteEditor* editor() const { return qobject_cast<NoteEditor*>(noteViews_->editor()); }
    // The tab first shows a placeholder until the note has come. The polling macros evaluate this
    // anew each round, so the editor is looked up again and the short circuit guards every step.
    bool loaded() const { return editor() && editor()->currentTab() && !editor()->currentTab()->isPlaceholder(); }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        // Loaded before any widget exists; knownContactMenu compares English menu texts.
        QVERIFY(texts_.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&texts_);
        // Fills rig_ and settings_ and returns an empty string on success, so settings_ may be
        // used only after the check.
        const QString error = client_test::startContactRig(rig_, settings_, "clientdesk");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        settings_->writeString("preferences", "client", "11");
        link_ = std::make_unique<ClientLink>(settings_.get(), secrets_, fast());
        notes_ = std::make_unique<NoteManager>(link_->services());
        window_ = std::make_unique<ClientWidget>(link_.get());
        noteViews_ = new NoteViews(*window_, *notes_);
        bookmarks_ = new MyBookmarks(link_->services());
        connect(&link_->notices(), &ServerNotices::contactPicturesChanged, bookmarks_, &MyBookmarks::repaintBookmarks);
        // Later tests change the bookmarks just by writing the list to settings_; this connection
        // carries the change to the rows. The signal is overloaded, hence qOverload.
        connect(settings_.get(), qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged), bookmarks_,
                &MyBookmarks::settingsChanged);
        connect(bookmarks_, &MyBookmarks::dial, window_.get(), &ClientWidget::dial);
        window_->addDock(bookmarks_, bookmarkDockSpec());
        // The spy exists before start() so that the signal cannot be missed.
        QSignalSpy ready(&link_->session(), &nvsock_session::sessionReady);
        link_->start();
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(link_->manager().listener().isGreeted(), kWaitMs);
    }
    void cleanupTestCase() {
        // Taken down against the order of construction: the window and the note manager were built
        // on the link, and the link on the settings.
        window_.reset();
        notes_.reset();
        link_.reset();
        settings_.reset();
        rig_.reset();
    }

    void noteSurvivesClosingAndReopening() {
        ContactObject c(0, "norvia");
        c.id = "5101";
        c.name = "Roth";
        c.firstname = "Lea";
        window_->openNoteEdit(c, 0);
        QTRY_VERIFY_WITH_TIMEOUT(loaded(), kWaitMs);
        QTextEdit* edit = editor()->currentTab()->editor();
        edit->textCursor().insertText("Bestellung bis Freitag");
        // Watching starts before save(), and the editor is closed only after noteStored, so the
        // reopened text has to come from the stored note.
        QSignalSpy stored(notes_.get(), &NoteManager::noteStored);
        editor()->save();
        QTRY_VERIFY_WITH_TIMEOUT(!stored.isEmpty(), kWaitMs);
        QPointer<QWidget> closing = noteViews_->editor();
        QVERIFY(closing->close());
        QTRY_VERIFY_WITH_TIMEOUT(!closing, kWaitMs);  // destroyed once the close has returned
        QVERIFY(!noteViews_->editor());

        window_->openNoteEdit(c, 0);
        QTRY_VERIFY_WITH_TIMEOUT(loaded(), kWaitMs);
        QCOMPARE(editor()->currentTab()->editor()->toPlainText(), QString("Bestellung bis Freitag"));
        QVERIFY(editor()->close());
        // The editor must be gone here, or the last check below would find this one instead of
        // proving that none was opened.
        QTRY_VERIFY_WITH_TIMEOUT(!noteViews_->editor(), kWaitMs);

        // A number's stand-in contact is not kept on the server: no note.
        window_->openNoteEdit(ContactObject::forNumber("0301234567"), 0);
        QCoreApplication::processEvents();  // the opening runs from the event loop
        QVERIFY(!noteViews_->editor());
    }

    void bookmarkClickDials() {
        window_->show();
        QTRY_VERIFY_WITH_TIMEOUT(link_->manager().ctiEnabled(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(bookmarks_->isVisible(), kWaitMs);
        bookmarks_->addNewBookmark(ContactObject::forNumber("0301234567"), "0301234567");
        // The new bookmark is written through to the settings at once, not just shown as a row.
        QCOMPARE(settings_->readList("bookmarks", "list").size(), 1);
        window_->dock("bookmarkDock")->resize(200, 300);
        // Showing and resizing take effect through later layout events. A click aimed at a row
        // that is still empty or scrolled out of the viewport would miss it, so the centre that is
        // clicked must lie inside first.
        const auto rowShown = [this] {
            const QRect r = bookmarks_->visualItemRect(bookmarks_->row(0));
            return !r.isEmpty() && bookmarks_->viewport()->rect().contains(r.center());
        };
        QTRY_VERIFY_WITH_TIMEOUT(rowShown(), kWaitMs);
        // The rig keeps adding to its command list. With 3 commands before the click, mid(3) below
        // starts at the fourth, the first one the click can have caused.
        const int before = static_cast<int>(rig_->ctiCommands().size());
        QSignalSpy dials(bookmarks_.data(), &MyBookmarks::dial);
        QTest::mouseClick(bookmarks_->viewport(), Qt::LeftButton, {},
                          bookmarks_->visualItemRect(bookmarks_->row(0)).center());
        // mouseClick delivers its events before it returns, so the signal can be counted at once;
        // the command has to travel through the server and is waited for.
        QCOMPARE(dials.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(rig_->ctiCommands().size() > before, kWaitMs);
        const QStringList sent = rig_->ctiCommands().mid(before);
        QVERIFY2(sent.last().endsWith("0301234567"), qPrintable(sent.join(", ")));
    }

    // A number of a server contact: the row finds the contact (stored with
    // its id), its menu offers the other telephone and e-mail numbers (no
    // web address); a bookmark whose number the contact no longer has
    // takes the contact's first usable one.
    void knownContactMenu() {
        ContactObject karl(1, QString());
        karl.name = "Sommer";
        karl.firstname = "Karl";
        karl.addCommunication("0301112233", true, "fon", "business", QString(), 0, 0);
        karl.addCommunication("01715556677", true, "mobile", "private", QString(), 0, 0);
        karl.addCommunication("karl@example.org", false, "email", "business", QString(), 0, 0);
        karl.addCommunication("www.example.org", false, "web", "business", QString(), 0, 0);
        QVERIFY(client_test::importContacts(link_->services(), {karl}, kWaitMs));
        // Nothing before the ampersand means a bare number without a contact. The write replaces
        // the whole list, including the bookmark of the previous test.
        settings_->writeList("bookmarks", "list", {"&0301112233"});
        QCOMPARE(bookmarks_->rowCount(), 1);
        // The lookup is answered later; notStored drops to 0 once the row holds the server's
        // contact.
        QTRY_VERIFY_WITH_TIMEOUT(bookmarks_->row(0)->contact().notStored == 0, kWaitMs);
        // A copy, since the row is replaced further down while the contact's numbers are still
        // needed for comparison.
        const ContactObject found = bookmarks_->row(0)->contact();
        QCOMPARE(found.name, QString("Sommer"));
        QVERIFY(bookmarks_->row(0)->text(1).startsWith("Karl Sommer\n"));
        // The row rewrote its own stored form: with an id of 7, "&0301112233" has become
        // "7$norvia&0301112233".
        QCOMPARE(bookmarks_->storedForms(), QStringList{found.id + "$norvia&0301112233"});

        bookmarks_->showPopup(bookmarks_->row(0), QPoint(10, 10));
        QMenu* menu = bookmarks_->popup();
        QVERIFY(menu);
        QStringList texts;
        QAction* mobile = nullptr;
        for (QAction* a : menu->actions()) {
            // Only the part before a tab counts, so "A\tB" is compared as "A". Separators become
            // "-", which puts the grouping under test as well.
            const QString t = a->isSeparator() ? "-" : a->text().section('\t', 0, 0);
            texts << t;
            if (t == "01715556677") mobile = a;
        }
        QCOMPARE(texts, (QStringList{"0301112233", "Staple dial", "-", "01715556677", "karl@example.org", "-",
                                     "Delete the bookmark"}));
        QSignalSpy dials(bookmarks_.data(), &MyBookmarks::dial);
        mobile->trigger();
        QCOMPARE(dials.count(), 1);
        // The second argument of dial is the number's index within the contact. It is looked up in
        // the contact found, so the test does not depend on the order in which the server returns
        // the numbers.
        QCOMPARE(dials.first().at(1).toInt(), found.indexOfNumber("01715556677"));
        menu->close();

        settings_->writeList("bookmarks", "list", {found.id + "$norvia&0309999"});
        QTRY_VERIFY_WITH_TIMEOUT(bookmarks_->row(0)->originNumber() != "0309999", kWaitMs);
        QCOMPARE(bookmarks_->row(0)->originNumber(), found.getComm(0).number);
    }

    // A contact with a picture bookmarked by its e-mail address: the
    // picture carries the e-mail icon in its bottom right corner.
    void pictureWithTypeBadge() {
        ContactObject rosa(1, QString());
        rosa.name = "Blum";
        rosa.firstname = "Rosa";
        rosa.addCommunication("0304445566", true, "fon", "business", QString(), 0, 0);
        rosa.addCommunication("rosa@example.org", false, "email", "business", QString(), 0, 0);
        QVERIFY(client_test::importContacts(link_->services(), {rosa}, kWaitMs));
        // This bookmark by number serves only to learn the id the server gave the imported
        // contact.
        settings_->writeList("bookmarks", "list", {"&0304445566"});
        QTRY_VERIFY_WITH_TIMEOUT(bookmarks_->row(0)->contact().notStored == 0, kWaitMs);
        const QString id = bookmarks_->row(0)->contact().id;

        QTemporaryDir dir;
        // PNG is lossless and the format has no alpha, so the exact colour can be expected again
        // below.
        QImage green(50, 50, QImage::Format_RGB32);
        green.fill(QColor(0, 160, 0));
        QVERIFY(green.save(dir.filePath("green.png")));
        // Stands in for the file dialog, which would otherwise wait for a user.
        window_->setImageChooser([&dir] { return dir.filePath("green.png"); });
        QSignalSpy sent(window_.get(), &ClientWidget::imageSent);
        window_->assignImageToContact(id);
        QTRY_VERIFY_WITH_TIMEOUT(!sent.isEmpty(), kWaitMs);
        link_->cache().clearCache();  // as the server's notice of new pictures does

        settings_->writeList("bookmarks", "list", {id + "$norvia&rosa@example.org"});
        const auto picture = [this] { return bookmarks_->row(0)->picture().toImage(); };
        // The picture is fetched again on each round. Pixel (2, 2) lies away from the badge
        // corner, so it turns green as soon as the contact's picture is drawn.
        QTRY_VERIFY_WITH_TIMEOUT(picture().pixelColor(2, 2) == QColor(0, 160, 0), kWaitMs);
        const QImage shot = picture();
        QCOMPARE(shot.width(), MyBookmarkItem::kPictureSize);
        bool badge = false;
        // Looks for a single pixel that is not green in the last 16 columns and rows; the icon's
        // exact look is left open.
        for (int y = shot.height() - 16; y < shot.height(); ++y)
            for (int x = shot.width() - 16; x < shot.width(); ++x) badge |= shot.pixelColor(x, y) != QColor(0, 160, 0);
        QVERIFY(badge);
        // The left edge above the badge's rows must be plain green, which shows that the picture
        // fills its height there and the badge does not spread over it.
        for (int y = 0; y < shot.height() - 16; ++y) QCOMPARE(shot.pixelColor(2, y), QColor(0, 160, 0));
    }
};

QTEST_MAIN(DeskTest)
#include "desk_test.moc"
