// The client shell's pieces that need no server: the command-line options,
// the free port base on real listeners, the update file pattern, the
// clipboard rule, the pop-up placement and fading, the error log's expiry,
// the action bouncer's cursors, the miscellaneous preferences and the dial
// pad with the repeat menu.
#include "client/baselib/settings.h"
#include "client/baselib/action_bouncer.h"
#include "client/app/client_app.h"
#include "client/shell/client_widget.h"
#include "client/link/connection_manager.h"
#include "client/link/error_log.h"
#include "client/link/repeat_menu.h"
#include "client/shell/mfv_window.h"
#include "client/shell/misc_prefs.h"
#include "client/link/nvsock_proc.h"
#include "client/organiser/list_popups.h"
#include "client/baselib/transparent_window.h"
#include "client/shell/update_check.h"
#include "tools/testkit/ports.h"

#include <QCheckBox>
#include <QProgressBar>
#include <QMenu>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QtTest>

using Fields = QMap<QString, QString>;
Q_DECLARE_METATYPE(StartOptions)

class ShellTablesTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the arguments and the flags they should set, one place for each flag and a
    // dash where it is off. The places are fixed whatever the order of the arguments: "-s", "-m"
    // gives "m--s-".
    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");  // m o i s S
        QTest::newRow("none") << QStringList{} << "-----";
        QTest::newRow("-s -m") << QStringList{"-s", "-m"} << "m--s-";
        // The letter right after the dash decides; the i further on in "-min" does not set the
        // hint.
        QTest::newRow("-min counts as -m") << QStringList{"-min"} << "m----";
        QTest::newRow("no dash ignored") << QStringList{"s", "m", "o"} << "-----";
        // The debug option counts only as the first argument, and text may follow its letter. In
        // the next row "-S" comes second and is ignored.
        QTest::newRow("-S first") << QStringList{"-Sdebug", "-o"} << "-o--S";
        QTest::newRow("-S later") << QStringList{"-o", "-S"} << "-o---";
        QTest::newRow("-i") << QStringList{"-i"} << "--i--";
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        const StartOptions o = parseStartOptions(args);
        const QString got = QString(o.minimized ? "m" : "-") + (o.noPreferences ? "o" : "-") + (o.hint ? "i" : "-") +
                            (o.localServer ? "s" : "-") + (o.debug ? "S" : "-");
        QCOMPARE(got, expected);
    }

    // The first base whose four ports are all free; -1 when none is.
    void freePortBase() {
        int base = -1;
        for (int tries = 0; tries < 50 && base < 0; ++tries) {
            const int b = nvtest::free_port_base();
            // The test needs two neighbouring bases, so the same four offsets must be free at b +
            // 100 too. b + 281 is the highest port a base of b + 200 could use; it has to stay
            // below 32768, where Linux by default begins to hand out ports for outgoing
            // connections. With b = 32500 it would be 32781, and the base is refused.
            if (b > 0 && b + 2 * 100 + 81 < 32768 && nvtest::port_free(b + 100 + 80) && nvtest::port_free(b + 181) &&
                nvtest::port_free(b + 110) && nvtest::port_free(b + 101))
                base = b;
        }
        QVERIFY(base > 0);
        QTcpServer busy;
        // One taken port of the four is enough to rule out a base, so the search has to move on to
        // base + 100.
        QVERIFY(busy.listen(QHostAddress::LocalHost, static_cast<quint16>(base + 80)));
        QCOMPARE(findFreePortBase({81, 80, 10, 1}, base, base + 200, 100), base + 100);
        QTcpServer second;
        QVERIFY(second.listen(QHostAddress::Any, static_cast<quint16>(base + 100 + 1)));
        // base is blocked by its port 80 above it and base + 100 by its port 1 above it. The upper
        // bound itself is not tried, otherwise base + 200 could be the answer instead of -1.
        QCOMPARE(findFreePortBase({81, 80, 10, 1}, base, base + 200, 100), -1);
        // The probes are closed again: the port can be taken at once.
        QTcpServer after;
        QVERIFY(after.listen(QHostAddress::Any, static_cast<quint16>(base + 81)));
    }

    void patternVersion_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<Fields>("fields");
        // A placeholder takes the text up to the literal that follows it: "{OEM}" ends at the next
        // dash and gives "olvek", "{VMAJ}" ends at the next dot and gives "3".
        const QString p = "nvdesk-{OEM}-{VMAJ}.{VMIN}.{VREV}.deb";
        QTest::newRow("four") << p << "nvdesk-olvek-3.4.1.deb" << true
                              << Fields{{"OEM", "olvek"}, {"VMAJ", "3"}, {"VMIN", "4"}, {"VREV", "1"}};
        QTest::newRow("other suffix") << p << "nvdesk-olvek-3.4.1.exe" << false << Fields{};
        // An unclosed brace makes the whole pattern fail, although the literal text before it
        // agrees with the name.
        QTest::newRow("no closing brace") << "nvdesk-{VMAJ"
                                          << "nvdesk-3" << false << Fields{};
        // With no literal behind it, the last placeholder runs to the end of the name, so VREV is
        // "20".
        QTest::newRow("placeholder at the end")
            << "v{VMAJ}.{VMIN}.{VREV}"
            << "v3.3.20" << true << Fields{{"VMAJ", "3"}, {"VMIN", "3"}, {"VREV", "20"}};
        // The name must be used up completely: X takes "1" and the b agrees, but the c is left
        // over.
        QTest::newRow("name longer") << "a{X}b"
                                     << "a1bc" << false << Fields{};
        QTest::newRow("literal differs") << "a{X}"
                                         << "b1" << false << Fields{};
    }
    void patternVersion() {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(bool, matches);
        QFETCH(Fields, fields);
        const auto got = UpdateCheck::patternVersion(pattern, name);
        // A name that doesn't fit gives an empty optional, so the fields are read only where a
        // match is expected.
        QCOMPARE(got.has_value(), matches);
        if (matches) QCOMPARE(*got, fields);
        // The number is major * 100000 + minor * 1000 + revision: 300000 + 3000 + 20 = 303020.
        // Plain comparison then orders versions, 3.4.1 (304001) after 3.3.20, as long as the
        // revision stays below 1000 and the minor number below 100.
        QCOMPARE(UpdateCheck::versionNumber("3.3.20"), 303020);
        QCOMPARE(UpdateCheck::versionNumber("3.4.1"), 304001);
    }

    // Links are kept in the order they first appear, and the repeated one is listed once. The tag
    // may be in capitals. A link to the parent folder and one to another host are dropped; in
    // "nvdesk%2D1.deb?x=1" the %2D becomes a dash and the query is cut off, which leaves
    // "nvdesk-1.deb".
    void indexLinks() {
        const QByteArray html =
            "<a href=\"nvdesk-olvek-3.4.1.deb\">x</a> <A HREF=\"sub/\">s</a>"
            "<a href=\"../up\">u</a><a href=\"http://elsewhere/x.deb\">e</a>"
            "<a href=\"nvdesk%2D1.deb?x=1\">q</a><a href=\"nvdesk-olvek-3.4.1.deb\">again</a>";
        QCOMPARE(UpdateCheck::indexLinks(html), (QStringList{"nvdesk-olvek-3.4.1.deb", "sub/", "nvdesk-1.deb"}));
    }

    // The rows stand on both sides of each limit: 5 digits are the fewest taken and 31 the most. A
    // blank between the digits does no harm.
    void clipboardNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        QTest::newRow("4 digits") << "1234" << false;
        QTest::newRow("5 digits") << "12345" << true;
        QTest::newRow("9 digits with a blank") << "0521 12345" << true;
        QTest::newRow("31 digits") << QString(31, '1') << true;
        QTest::newRow("32 digits") << QString(32, '1') << false;
        QTest::newRow("words") << "call me later" << false;
    }
    void clipboardNumbers() {
        QFETCH(QString, text);
        QFETCH(bool, taken);
        QCOMPARE(ClientWidget::clipboardNumber(text), taken);
    }

    void placement_data() {
        QTest::addColumn<int>("placement");
        QTest::addColumn<QRect>("work");
        QTest::addColumn<QPoint>("expected");
        const QRect screen(0, 0, 1280, 1024);
        // A window of 300 x 100; the task bar is where the work area stops.
        QTest::newRow("top left") << 0 << QRect(0, 0, 1280, 994) << QPoint(0, 0);
        QTest::newRow("top right") << 1 << QRect(0, 0, 1280, 994) << QPoint(980, 0);
        QTest::newRow("bottom left") << 3 << QRect(0, 0, 1280, 994) << QPoint(0, 894);
        // Placement 2 follows the task bar, found from the side on which the work area is smaller
        // than the screen. The rows from here on go through its four sides and the case without
        // one.
        QTest::newRow("task bar bottom") << 2 << QRect(0, 0, 1280, 994) << QPoint(980, 894);
        // The bar ends at y = 30, and 5 more pixels give 35.
        QTest::newRow("task bar top: 5 below") << 2 << QRect(0, 30, 1280, 994) << QPoint(980, 35);
        // The window sits next to the bar at the bottom: x = 60 where the work area begins, y =
        // 1024 - 100 = 924. With the bar on the right, x is 1220 - 300 = 920.
        QTest::newRow("task bar left") << 2 << QRect(60, 0, 1220, 1024) << QPoint(60, 924);
        QTest::newRow("task bar right") << 2 << QRect(0, 0, 1220, 1024) << QPoint(920, 924);
        // With the work area as large as the screen, the window still keeps 30 pixels from the
        // bottom: 1024 - 100 - 30 = 894.
        QTest::newRow("no task bar") << 2 << screen << QPoint(980, 894);
    }
    void placement() {
        QFETCH(int, placement);
        QFETCH(QRect, work);
        QFETCH(QPoint, expected);
        // The position is calculated from the sizes passed in, so the result doesn't depend on the
        // desktop the test runs on.
        QCOMPARE(QnvTransparentWindow::position(placement, QSize(300, 100), QRect(0, 0, 1280, 1024), work), expected);
    }

    // Fading in steps of 0.192 up to 0.96 (alpha 49 ... 245); a hide right
    // after a show turns back from the alpha reached; after close a hide is at once.
    void fading() {
        QnvTransparentWindow w;
        w.resize(100, 50);
        QList<int> steps;
        w.show();
        QVERIFY(w.isFading());
        // The steps are made by hand and no event loop runs in between, so no timer can add one.
        // The limit of 10 ends the loop if the fading never does.
        while (w.isFading() && steps.size() < 10) {
            w.changeAlpha();
            steps << QnvTransparentWindow::alphaByte(w.alpha());
        }
        // Each value is alpha * 255, rounded: 0.192 gives 48.96 and so 49, 0.96 gives 244.8 and so
        // 245.
        QCOMPARE(steps, (QList<int>{49, 98, 147, 196, 245}));
        w.hide();
        // hide() only begins the fading out; the window stays visible until the last step.
        QVERIFY(w.isVisible());
        w.changeAlpha();
        QCOMPARE(QnvTransparentWindow::alphaByte(w.alpha()), 196);
        // A show during the fading out goes on from 196, not from 0, and reaches 245 in one step.
        w.show();
        w.changeAlpha();
        QCOMPARE(QnvTransparentWindow::alphaByte(w.alpha()), 245);
        w.hide();
        while (w.isFading()) w.changeAlpha();
        QVERIFY(!w.isVisible());
        // No changeAlpha() is called from here on, so the window must be gone as soon as the last
        // hide() returns.
        w.show();
        w.close();
        w.show();
        w.close();
        w.hide();
        QVERIFY(!w.isVisible());
    }

    // The message window's label is never below 250 x 40 and grows with its text.
    void messageWindow() {
        QnvMessageWindow w(3);
        w.showMessage("short");
        QTRY_VERIFY(w.isVisible());
        // One short word needs less room than this, so it is the lower limit that shows here.
        QVERIFY(w.label()->width() >= 250 && w.label()->height() >= 40);
        QSignalSpy closed(&w, &QnvMessageWindow::closed);
        w.closeButton()->click();
        QCOMPARE(closed.count(), 1);
    }

    // Entries stay 10 s at least: one added 5 s before a tick survives it.
    void errorLogExpiry() {
        QnvErrorLog log;
        QDateTime now = QDateTime::currentDateTime();
        // The log asks this function for the time. now is captured by reference, so changing it
        // below moves the log's clock without any waiting.
        log.setClock([&now] { return now; });
        QSignalSpy errors(&log, &QnvErrorLog::newError);
        log.add("client_no_cti", 2);
        log.add("client_no_cti", 2);
        // The same text added twice is reported twice.
        QCOMPARE(errors.count(), 2);
        now = now.addSecs(55);
        log.add("later", 1);
        // At this tick the first two entries are 60 s old and go, while "later" is 5 s old and
        // stays. At the next tick, 60 s on, it is 65 s old and goes too.
        now = now.addSecs(5);
        log.checkExpiration();
        QCOMPARE(log.entries().size(), 1);
        QCOMPARE(log.entries().first().text, QString("later"));
        now = now.addSecs(60);
        log.checkExpiration();
        QVERIFY(log.entries().isEmpty());
    }

    // A second start within the bounce is refused; the animation pushes nine
    // cursors at most and leaves the cursor stack as it was.
    void actionBouncer() {
        // The cursor stack must be empty at the start, or the same check at the end would say
        // nothing about what the animation left behind.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        ActionBouncer bouncer;
        QCOMPARE(bouncer.start(100), 1);
        QVERIFY(bouncer.isActive());
        // start() returns 1 when the action may run and 0 when it is refused because the last one
        // is still bouncing.
        QCOMPARE(bouncer.start(100), 0);
        int most = 0;
        // The comma expression notes the highest frame count at each poll before it tests whether
        // the bounce is over.
        QTRY_VERIFY((most = qMax(most, bouncer.frameCount()), !bouncer.isActive()));
        QCOMPARE(bouncer.start(1), 1);  // the animation may still run: a new bounce
        // Bounce and animation end separately, so both are waited for; only then can the cursor
        // stack be compared.
        QTRY_VERIFY((most = qMax(most, bouncer.frameCount()), bouncer.frameCount() == 0 && !bouncer.isActive()));
        QVERIFY(most <= ActionBouncer::kFrames);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        const QCursor first = ActionBouncer::frameCursor(0), last = ActionBouncer::frameCursor(8);
        QCOMPARE(first.hotSpot(), QPoint(16, 16));
        QCOMPARE(first.bitmap().size(), QSize(32, 32));
        // The last frame must differ from the first in its corner pixel, so the frames are not
        // copies of one picture.
        QVERIFY(last.bitmap().toImage().pixelIndex(0, 0) != first.bitmap().toImage().pixelIndex(0, 0));
    }

    void miscPrefs_data() {
        QTest::addColumn<int>("storedIdle");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("idleWritten");
        QTest::addColumn<int>("keyWritten");
        // The page works in whole minutes: 90 / 60 shows 1, and confirming writes 1 * 60 = 60, so
        // the odd 30 s are lost.
        QTest::newRow("90 s shows 1 minute") << 90 << 3 << 60 << 3;
        QTest::newRow("F12") << 0 << 12 << 0 << 12;
        QTest::newRow("no hot key") << 600 << 0 << 600 << 0;
    }
    void miscPrefs() {
        QFETCH(int, storedIdle);
        QFETCH(int, row);
        QFETCH(int, idleWritten);
        QFETCH(int, keyWritten);
        QnvSettingsManager settings(false);
        const ClientServices services{&settings};
        settings.writeInt("preferences", "idle", storedIdle);
        settings.writeInt("system", "hotkey_ctrl", 1);
        // The page reads the settings while it is constructed, so the stored values have to be
        // written before this line.
        MiscPrefs page(services);
        QCOMPARE(page.idleBox()->value(), storedIdle / 60);
        // Row 0 means no hot key and rows 1 to 12 are F1 to F12, so the row number is also the
        // value written.
        QCOMPARE(page.hotKeyList()->count(), 13);
        QCOMPARE(page.hotKeyList()->item(12)->text(), QString("F12"));
        QVERIFY(page.ctrlBox()->isChecked());
        if (storedIdle == 0) QCOMPARE(page.idleBox()->text(), QString("never"));
        page.hotKeyList()->setCurrentRow(row);
        page.apply();
        QCOMPARE(settings.readInt("preferences", "idle"), idleWritten);
        QCOMPARE(settings.readInt("system", "hotkey"), keyWritten);
        // Ctrl was switched on before the page opened and must come through apply() unchanged,
        // while Alt stays off.
        QCOMPARE(settings.readInt("system", "hotkey_ctrl"), 1);
        QCOMPARE(settings.readInt("system", "hotkey_alt"), 0);
    }

    // The keys work only while the own extension has a connected call; a
    // key press sends that key; the first showing centres the pad.
    void dialPad() {
        QnvSettingsManager settings(false);
        const ClientServices services{&settings};
        ConnectionManager manager(services);
        QWidget parent;
        parent.setGeometry(100, 100, 600, 400);
        MFVWindow pad(&manager, &parent);
        QVERIFY(!pad.keyFrame()->isEnabled());
        ConnectionList list;
        Connection ringing;
        ringing.guid = 1;
        ringing.callId = 5;
        ringing.state = 2;
        ringing.user = manager.ownExtension();
        ringing.peer = "0301234567";
        list << ringing;
        // The list goes straight into the manager, so no server is needed. State 2 is a call still
        // ringing and leaves the keys off; the same call in state 1 is connected and switches them
        // on.
        manager.new_list_received(list);
        QVERIFY(!pad.keyFrame()->isEnabled());
        list[0].state = 1;
        manager.new_list_received(list);
        QVERIFY(pad.keyFrame()->isEnabled());
        QSignalSpy visible(&pad, &MFVWindow::visibilityChanged);
        pad.toggleVisibility(true);
        QCOMPARE(visible.count(), 1);
        // A few pixels are allowed, since halving whole-number sizes can shift the centre.
        QVERIFY((pad.geometry().center() - parent.geometry().center()).manhattanLength() <= 4);
        pad.move(10, 10);
        // Hiding and showing again must keep the place the user moved the pad to; only the first
        // showing centres it.
        pad.toggleVisibility(false);
        pad.toggleVisibility(true);
        QCOMPARE(pad.pos(), QPoint(10, 10));
        QCOMPARE(QString::fromLatin1(MFVWindow::kKeys), QString("123456789*0#"));
        QCOMPARE(pad.keyButton('*')->shortcut(), QKeySequence("*"));
    }

    // A stored position off the desktop restores at 40; the profile menu
    // writes the chosen profile, "auto" an empty one; the pop-up texts by count.
    void windowGeometryProfilesAndTexts() {
        QnvSettingsManager settings(false);
        const ClientServices services{&settings};
        settings.writeInt("window", "win_x", -10);
        settings.writeInt("window", "win_y", 100000);
        settings.writeInt("window", "win_w", 500);
        // "#home/srv2" ties a server to the profile home. srv4 has no profile and so gets no entry
        // in the menu.
        settings.writeString("server", "host", "#home/srv2,#office/srv3,srv4");
        ClientWidget window(services);
        QCOMPARE(window.pos(), QPoint(40, 40));
        QCOMPARE(window.width(), 500);
        // Each call makes a new menu that belongs to the caller, hence the unique_ptr. When no
        // host names a profile the result is null, as checked below with "srv4" alone.
        std::unique_ptr<QMenu> menu(window.profileMenu());
        QVERIFY(menu);
        const QList<QAction*> entries = menu->actions();
        QCOMPARE(entries.size(), 4);  // home, office, separator, auto
        // No profile has been stored yet, so "auto" is the checked entry.
        QVERIFY(entries[3]->isChecked());
        entries[1]->trigger();
        QCOMPARE(settings.readString("server", "profile"), QString("office"));
        entries[3]->trigger();
        QCOMPARE(settings.readString("server", "profile"), QString(""));
        settings.writeString("server", "host", "srv4");
        QVERIFY(!window.profileMenu());
        // The arguments run from seconds to hours: 5, 4, 1 reads "01:04:05". The call with false
        // keeps the last duration on display.
        window.setConnectionDuration(true, 5, 4, 1);
        QCOMPARE(window.durationLabel()->text(), QString("01:04:05"));
        window.setConnectionDuration(false, 0, 0, 0);
        QCOMPARE(window.durationLabel()->text(), QString("01:04:05"));
        QVERIFY(MissedCallsPopup::text(1).contains("single_not_answered_call"));
        QVERIFY(MissedCallsPopup::text(2).contains("more_not_answered_calls"));
        QVERIFY(DueRemindersPopup::text(1).contains("single_old_reminder"));
        window.saveSettings();
        // What is saved is the corrected position; the stored -10 is replaced by 40.
        QCOMPARE(settings.readInt("window", "win_x"), 40);
        QVERIFY(!settings.readString("window", "docks").isEmpty());
    }

    // The update dialog follows the check's states: the download's progress,
    // the install button after it (mode 0), the error text in bold.
    void updateDialogStates() {
        UpdateCheck check(ClientServices::none());
        UpdateDialog dialog(&check, nullptr);
        dialog.show();
        QVERIFY(!dialog.installButton()->isVisible() && !dialog.okButton()->isVisible());
        // The test emits the check's signals itself, so the dialog goes through its states without
        // a download.
        emit check.updateState(UpdateCheck::Downloading);
        emit check.updateProgress(5, 10);
        QVERIFY(dialog.progress()->isVisible());
        QCOMPARE(dialog.progress()->value(), 5);
        QCOMPARE(dialog.label()->text(), QString("update_copy"));
        emit check.updateState(UpdateCheck::Downloaded);
        QVERIFY(!dialog.progress()->isVisible());
        QVERIFY(dialog.installButton()->isVisible());
        emit check.updateState(UpdateCheck::Failed);
        QVERIFY(!dialog.installButton()->isVisible());
        QVERIFY(dialog.okButton()->isVisible());
        QVERIFY(dialog.label()->text().startsWith("<b>"));
        // Opening without a valid signature fails and leaves nothing behind.
        QSignalSpy states(&check, &UpdateCheck::updateState);
        check.startInstaller();
        QCOMPARE(states.last().at(0).toInt(), int(UpdateCheck::Failed));
        QCOMPARE(check.errorText(), QString("update_unsigned"));
    }

    void repeatMenuWithoutEntries() {
        QnvSettingsManager settings(false);
        const ClientServices services{&settings};
        ConnectionManager manager(services);
        RepeatMenu menu(&manager, nullptr);
        // An empty menu still holds one entry. Neither choosing it nor asking for index 0, which
        // has no contact behind it, may send a reDial.
        QCOMPARE(menu.actions().size(), 1);
        QSignalSpy redial(&menu, &RepeatMenu::reDial);
        menu.actions().first()->trigger();
        menu.repeat(0);
        QCOMPARE(redial.count(), 0);
        ContactObject c(0, "norvia");
        c.firstname = "Anna <home>";
        c.name = "Berg";
        c.company = "<x>";
        // Parts in angle brackets are left out of the name: "Anna <home>" becomes "Anna", and the
        // company "<x>" leaves nothing, not even a separator.
        QCOMPARE(RepeatMenu::displayName(c), QString("Anna Berg"));
    }
};

QTEST_MAIN(ShellTablesTest)
#include "shell_tables_test.moc"
