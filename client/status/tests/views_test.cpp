// The call presentation in the main window as start-up joins it: the status
// monitor's dock, the connection tab, the tool bar's extension choice and the
// four preferences pages; a call ringing at the own extension turns its tile
// to the ringing colour and pops the call up, and the tab's pick-up button
// answers it at the PBX; the tiles of the dock and of the call tab show whole.
#include "client/shell/client_widget.h"
#include "client/status/connection_tab.h"
#include "client/status/connection_viewer.h"
#include "client/status/extension_action.h"
#include "client/status/extension_prefs.h"
#include "client/status/notify_window.h"
#include "client/status/status_monitor.h"
#include "client/status/status_prefs.h"
#include "client/app/status_views.h"
#include "client/status/tests/support/status_rig.h"

#include "client/baselib/action.h"

#include <QDialog>
#include <QDockWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QtTest>

using status_test::kWaitMs;

class ViewsTest : public QObject {
    Q_OBJECT
private:
    status_test::StatusRig s_;

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        const QString error = s_.start("statusviews");
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() { s_.stop(); }

    void joinedAndAnswered() {
        // 11 is of a type the tool bar's choice does not offer: its fill
        // falls back to 12, the client's own extension here.
        s_.settings->writeString("preferences", "client", "12");
        s_.settings->writeList("preferences", "statusExts", {"11", "12"});
        StatusViews views;
        ClientWidget window(s_.link.get());
        views.attach(window, *s_.link, nullptr);
        QCOMPARE(window.dock("statusDock")->widget(), views.monitor());
        QCOMPARE(window.tabs()->widget(0), views.tab());
        QVERIFY(views.extensionChoice()->parentWidget());
        QCOMPARE(views.monitor()->tiles().size(), size_t(2));

        // The preferences dialog holds the four pages.
        QStringList pages;
        connect(&window, &ClientWidget::preferencesOpened, this, [&pages](QDialog* dialog) {
            auto* tabs = dialog->findChild<QTabWidget*>();
            for (int i = 0; tabs && i < tabs->count(); ++i) pages << tabs->widget(i)->metaObject()->className();
            QTimer::singleShot(0, dialog, &QDialog::reject);
        });
        window.preferences();
        for (const char* page : {"ExtensionSignaled", "StatusSelect", "ExtensionPrefs", "StatusPrefs"})
            QVERIFY2(pages.contains(page), qPrintable(pages.join(",")));

        QTRY_COMPARE_WITH_TIMEOUT(views.extensionChoice()->currentIndex(), 0, kWaitMs);
        QCOMPARE(views.extensionChoice()->numberAt(0), 12);
        QTRY_COMPARE_WITH_TIMEOUT(s_.manager().ownExtension(), QString("12"), kWaitMs);
        QVERIFY(s_.rig->record("10301234567", "00127", "123"));
        // The tiles are made again on every change of the settings or the
        // cache: asked for by number each time.
        const auto own = [&views] { return views.monitor()->tile("12"); };
        QTRY_VERIFY_WITH_TIMEOUT(own() && own()->isAlerted(), kWaitMs);
        QCOMPARE(own()->boxColor(), QColor("#ffcc00"));
        QTRY_VERIFY_WITH_TIMEOUT(views.notifyWindow()->wanted(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(views.tab()->action("pickup")->isEnabled(), kWaitMs);
        const int before = s_.rig->ctiCommands().size();
        views.tab()->action("pickup")->toolButton()->click();
        QVERIFY(!s_.nextCommand(before).isEmpty());
        QVERIFY(s_.rig->record("21052", "00127"));
        QTRY_VERIFY_WITH_TIMEOUT(!views.notifyWindow()->wanted(), kWaitMs);
    }

    // Tiles are shown whole: a status dock whose layout was saved while it
    // had no tiles (before the server's settings came) opens the next time
    // with a whole row of them, and at the window's first size the call
    // tab holds the own extension's tile and the caller's below it.
    void tilesWhole() {
        s_.settings->writeString("preferences", "client", "11");
        // The first run has no tiles and saves its squeezed dock, the second has two.
        for (const QStringList& shown : {QStringList(), QStringList{"11", "12"}}) {
            s_.settings->writeList("preferences", "statusExts", shown);
            StatusViews views;
            ClientWidget window(s_.link.get());
            views.attach(window, *s_.link, nullptr);
            window.restoreLayout();
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            StatusMonitor* monitor = views.monitor();
            if (shown.isEmpty()) {
                QDockWidget* dock = window.dock("statusDock");
                QTRY_VERIFY_WITH_TIMEOUT(dock->isVisible(), kWaitMs);
                window.resizeDocks({dock}, {1}, Qt::Vertical);
                QTRY_VERIFY_WITH_TIMEOUT(monitor->height() < 40, kWaitMs);
                window.saveSettings();
                continue;
            }
            QCOMPARE(monitor->tiles().size(), size_t(2));
            // A row begins 5 pixels down and the next 5 below it.
            QTRY_VERIFY_WITH_TIMEOUT(
                monitor->isVisible() && monitor->viewport()->height() >= monitor->tileHeight() + 10, kWaitMs);

            window.showTab(views.tab());
            QVERIFY(s_.rig->record("10301234567", "00117", "123"));
            ConnectionViewer* viewer = views.tab()->viewer();
            const auto whole = [viewer] {
                if (viewer->groups().size() < 2) return false;
                for (const auto& g : viewer->groups())
                    if (!g->box() || g->box()->sceneBoundingRect().bottom() > viewer->viewport()->height())
                        return false;
                return true;
            };
            QTRY_VERIFY_WITH_TIMEOUT(whole(), kWaitMs);
            QVERIFY(s_.rig->record("21052", "00117"));
            QTRY_VERIFY_WITH_TIMEOUT(viewer->groups().empty(), kWaitMs);
        }
    }
};

QTEST_MAIN(ViewsTest)
#include "views_test.moc"
