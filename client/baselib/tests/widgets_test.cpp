// Actions, scaled pixmaps and drag list boxes on the offscreen platform.
#include "client/baselib/action.h"
#include "client/baselib/dd_list_box.h"
#include "client/baselib/scaled_pixmap.h"

#include <QAction>
#include <QDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QToolBar>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

namespace {

// Keeps the drag a move starts instead of running it, so that the test can
// read what it carries.
class RecordingListBox : public DDListBox {
public:
    // The text of each caught drag, in the order the drags started.
    QStringList dragTexts;

protected:
    // Runs in place of the real drag, which would wait for the user to drop. The text is read
    // first, because a QDrag owns its mime data and takes it along when it is deleted.
    void execDrag(QDrag* drag) override {
        dragTexts << drag->mimeData()->text();
        delete drag;
    }
};

}  // namespace

// Each slot builds its own widgets and shares nothing with the others. Slots that send keys or
// depend on geometry first wait until the window is exposed or active, since the outcome depends
// on that state.
class WidgetsTest : public QObject {
    Q_OBJECT
private slots:
    // Every form of an action follows setEnabled; with keep-visible off the
    // buttons are shown only while enabled; the shortcut fires only enabled.
    void actionForms_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("keepVisible");
        QTest::newRow("enabled, keep visible") << true << true;
        QTest::newRow("disabled, keep visible") << false << true;
        QTest::newRow("enabled, hide when disabled") << true << false;
        QTest::newRow("disabled, hide when disabled") << false << false;
    }
    // Puts one action into a menu, a tool button, a push button and an accelerator, then checks
    // that all of them follow its state and that each use gives exactly one activated signal, or
    // none while disabled.
    void actionForms() {
        QFETCH(bool, enabled);
        QFETCH(bool, keepVisible);
        QWidget window;
        QMenu menu(&window);
        auto* action = new QnvAction(&window, "tip", QIcon(), "Dial", nullptr, nullptr, QKeySequence("Ctrl+D"));
        action->setKeepVisible(keepVisible);
        QSignalSpy activated(action, &QnvAction::activated);
        action->addTo(&menu);
        QToolButton* tool = action->addToolButton(&window);
        QPushButton* push = action->addPushButton(&window);
        action->addAccel(QKeySequence("F5"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Sets the opposite state first, so that the wanted state is reached by a real change
        // whatever the action started with. For a disabled row this is on, then off.
        action->setEnabled(!enabled);
        action->setEnabled(enabled);
        QAction* entry = menu.actions().value(0);
        QVERIFY(entry);
        QCOMPARE(entry->text(), QString("Dial"));
        QCOMPARE(entry->shortcut(), QKeySequence("Ctrl+D"));
        QCOMPARE(entry->isEnabled(), enabled);
        QCOMPARE(tool->isEnabled(), enabled);
        QCOMPARE(push->isEnabled(), enabled);
        QCOMPARE(action->shortcutAction()->isEnabled(), enabled);
        // isVisible() is true only when the window is shown as well, hence the show() above. Of
        // the four rows only "disabled, hide when disabled" expects hidden buttons.
        QCOMPARE(tool->isVisible(), keepVisible || enabled);
        QCOMPARE(push->isVisible(), keepVisible || enabled);
        QCOMPARE(tool->toolTip(), QString("tip"));

        // The spy keeps adding up: for an enabled action F5 makes 1, the menu entry 2, the push
        // button 3 and the tool button 4. Disabled, Qt ignores the trigger and the clicks, and the
        // count stays 0.
        QTest::keyClick(&window, Qt::Key_F5);
        QCOMPARE(activated.size(), enabled ? 1 : 0);
        entry->trigger();
        if (enabled) QCOMPARE(activated.size(), 2);
        push->click();
        tool->click();
        QCOMPARE(activated.size(), enabled ? 4 : 0);
    }

    // One key on every form of an action in one window (a menu of the menu
    // bar, a tool button of the tool bar, a push button, the accelerator):
    // window showing the action takes the key as well.
    void actionSameKeyOnEveryFormFiresOnce() {
        // Qt treats one key held by two active shortcuts of the same window as ambiguous and then
        // triggers neither as usual. A count of exactly 1 therefore rules out both a clash between
        // the forms and a double signal.
        QMainWindow window;
        auto* action = new QnvAction(&window, "tip", QIcon(), "Dial", nullptr, nullptr, QKeySequence("Ctrl+D"));
        QSignalSpy activated(action, &QnvAction::activated);
        action->addTo(window.menuBar()->addMenu("Calls"));
        action->addToolButton(window.addToolBar("tools"));
        auto* central = new QWidget;
        window.setCentralWidget(central);
        action->addPushButton(central);
        action->addAccel();
        window.show();
        window.activateWindow();
        // Being exposed is not enough here: window shortcuts answer only in the active window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(activated.size(), 1);

        // The dialog is a window of its own, and the main window's shortcuts do not serve it. The
        // button added to it must bring the key along, which raises the total from 1 to 2.
        QDialog dialog;
        action->addPushButton(&dialog);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(&dialog, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(activated.size(), 2);
    }

    // The receiver and slot given to the constructor must be connected to the activation:
    // activate() hides the target. The later changes of text, tool tip and checked state must
    // reach a button that already exists.
    void actionConnectsItsReceiverAndRenames() {
        QWidget window;
        QPushButton target;
        auto* action = new QnvAction(&window, "tip", QIcon(), "Old", &target, SLOT(hide()));
        QPushButton* push = action->addPushButton(&window);
        target.show();
        action->activate();
        QVERIFY(!target.isVisible());
        action->setText("New");
        action->setToolTip("new tip");
        QCOMPARE(push->text(), QString("New"));
        QCOMPARE(push->toolTip(), QString("new tip"));
        // A Qt button accepts a checked state only while it is checkable, so the toggle mode is
        // set before setOn().
        action->setToggleButton(true);
        action->setOn(true);
        QVERIFY(push->isChecked());
    }

    // A menu destroyed before the action is forgotten (AddressSanitizer would
    // catch a later write into it).
    void destroyedMenuIsForgotten() {
        // The two setters after the delete are the calls that would touch the dead menu. The menu
        // that is left must still follow them, so forgetting one menu must not drop the other.
        QWidget window;
        auto* action = new QnvAction(&window, "tip", QIcon(), "Dial");
        auto* menu = new QMenu;
        auto* kept = new QMenu(&window);
        action->addTo(menu);
        action->addTo(kept);
        QCOMPARE(action->menuCount(), 2);
        delete menu;
        QCOMPARE(action->menuCount(), 1);
        action->setEnabled(false);
        action->setText("Other");
        QVERIFY(!kept->actions().value(0)->isEnabled());
    }

    // The argument is the side of a square the picture is fitted into with its proportions kept:
    // 200x100 at 50 becomes 50x25. Equal cache keys show that the same stored pixmap came back,
    // and scalings() counts the real scaling work.
    void scaledPixmap() {
        QPixmap wide(200, 100);
        wide.fill(Qt::red);
        QnvScaledPixmap picture(wide);
        QCOMPARE(picture.pixmap(50).size(), QSize(50, 25));
        const qint64 key = picture.pixmap(50).cacheKey();
        QCOMPARE(picture.pixmap(50).cacheKey(), key);
        QCOMPARE(picture.scalings(), 1);
        QnvScaledPixmap copy = picture;
        // The copy returns the picture scaled before it was made, so only the new size 20 costs a
        // scaling.
        QCOMPARE(copy.pixmap(50).cacheKey(), key);
        QCOMPARE(copy.pixmap(20).size(), QSize(20, 10));
        QCOMPARE(picture.scalings(), 2);  // the copy's scaling is shared
        QPixmap tall(10, 40);
        tall.fill(Qt::blue);
        // A new source picture discards the scaled ones and starts the count again. The 10x40
        // picture is enlarged to fit: the height becomes 50 and the width 12.5, cut to 12. The two
        // requests for 50 cost one scaling.
        picture.setPixmap(tall);
        QCOMPARE(picture.pixmap(50).size(), QSize(12, 50));
        QVERIFY(picture.pixmap(50).cacheKey() != key);
        QCOMPARE(picture.scalings(), 1);
        QCOMPARE(picture.pixmap().size(), QSize(10, 40));

        QnvScaledPixmap empty;
        // Without a picture there is nothing to scale, so repeated requests give null pixmaps and
        // the count stays 0.
        QVERIFY(empty.pixmap(16).isNull());
        QVERIFY(empty.pixmap(16).isNull());
        QCOMPARE(empty.scalings(), 0);
    }

    // Drops: taken from another DDListBox onto an item; the same list, a
    // foreign source or a drop beside the items give nothing.
    void drops() {
        // The events are made by hand and sent to the viewport of b, where an item view receives
        // its drag events. No real drag runs, so the mime data is the test's own to delete.
        DDListBox a, b;
        a.addItems({"a0", "a1", "a2"});
        b.addItems({"b0", "b1", "b2"});
        b.resize(200, 200);
        b.show();
        QVERIFY(QTest::qWaitForWindowExposed(&b));
        QSignalSpy actions(&b, &DDListBox::dragAction);
        auto plainText = [](const QString& text) {
            auto* data = new QMimeData;
            data->setText(text);
            return data;
        };
        // One drop on b: the data it carries, the row it lands on (-1 for none) and whether a
        // dragAction signal is expected.
        struct Row {
            const char* name;
            QMimeData* data;
            int row;
            bool taken;
        };
        const QList<Row> rows = {
            {"from another list", DDListBox::dragData(&a, 1), 2, true},
            {"from the same list", DDListBox::dragData(&b, 0), 1, false},
            {"text from elsewhere", plainText("0"), 1, false},
            {"beside the items", DDListBox::dragData(&a, 0), -1, false},
        };
        for (const Row& r : rows) {
            actions.clear();
            std::unique_ptr<QMimeData> data(r.data);
            // The list is 200x200 and its three rows end well above the bottom, so (190, 190) lies
            // on no item.
            const QPointF pos = r.row >= 0 ? QPointF(b.visualItemRect(b.item(r.row)).center()) : QPointF(190, 190);
            QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(b.viewport(), &enter);
            // Entering is accepted for all four rows, even for those that lead to nothing; whether
            // the data is taken shows only at the drop.
            QVERIFY2(enter.isAccepted(), r.name);
            QDropEvent drop(pos, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(b.viewport(), &drop);
            QVERIFY2(actions.size() == (r.taken ? 1 : 0), r.name);
            if (r.taken) {
                // The signal carries the source list, the index in that list and the row dropped
                // on, here a, 1 and 2. The index and the row differ, so swapped arguments would be
                // noticed.
                QCOMPARE(actions.first().at(0).value<DDListBox*>(), &a);
                QCOMPARE(actions.first().at(1).toInt(), 1);
                QCOMPARE(actions.first().at(2).toInt(), 2);
            }
        }
    }

    // A move past the start-drag distance starts a drag carrying the index.
    void moveStartsDrag() {
        // The press fixes the start point, and the distance is measured from there. The first move
        // of one pixel must not start a drag yet.
        RecordingListBox list;
        list.addItems({"zero", "one", "two"});
        list.resize(200, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QPoint start = list.visualItemRect(list.item(2)).center();
        QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(list.viewport(), start + QPoint(1, 0));
        QCOMPARE(list.dragTexts.size(), 0);
        // Built by hand so that the event itself says the left button is held. With a start
        // distance of 10 it lies 12 pixels from the press. sendEvent() returns after the handling,
        // so the recorded text can be read right away.
        QMouseEvent move(QEvent::MouseMove, start + QPoint(QApplication::startDragDistance() + 2, 0),
                         list.viewport()->mapToGlobal(start), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list.viewport(), &move);
        // The text is the index of the pressed item, not its label "two".
        QCOMPARE(list.dragTexts, QStringList({"2"}));
    }
};

QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
