// The search field, the sources' preferences page, the result list and the
// lookup tab with sources of the test (each answers from a table of its own):
// what a typed text searches where, complex mode across sources, the number
// rows, first hits and later sources, the actions on a selection.
#include "client/baselib/action.h"
#include "client/baselib/object_cache.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/contacts/contact_drag.h"
#include "client/contacts/lookup_tab.h"
#include "client/contacts/whois_ldap.h"
#include "client/contacts/whois_outlook.h"
#include "support/table_source.h"
#include "support/test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QLabel>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtTest>

namespace {

using contacts_test::TableFactory;
using contacts_test::TableSource;

// The order of the numbers becomes the order of the child rows, so the expected lists below depend
// on it. All numbers given here share one type and the kind "business"; a contact with mixed types
// gets its further entries through addCommunication(), as the fax in tabActions().
ContactObject person(const QString& source, const QString& name, const QStringList& numbers,
                     const QString& type = "fon") {
    ContactObject c(0, source);
    c.name = name;
    // The id depends on the source alone: "17" for each norvia contact, "-1" for one of another
    // source. Two norvia persons made here therefore share an id.
    c.id = source == "norvia" ? "17" : "-1";
    for (const QString& n : numbers) c.addCommunication(n, true, type, "business", QString(), 0, 0);
    return c;
}

// The rows of the list: contact rows by text, their children indented.
QStringList rows(QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = list->topLevelItem(i);
        out << top->text(0);
        // The star shows the selection of a child row; a contact row is listed without its
        // selection state. The star stands before the row's own text, so a selected row "*#5"
        // comes out as "  **#5".
        for (int j = 0; j < top->childCount(); ++j)
            out << QString("  ") + (top->child(j)->isSelected() ? "*" : "") + top->child(j)->text(0);
    }
    return out;
}

}  // namespace

// Qt Test calls init() before and cleanup() after each test function and each data row, so every
// case starts with new settings, a new manager and newly made factories. A test sets the tables of
// norvia_ and ldap_ before it searches, and switches ldap on where it needs that source's answer.
class LookupTest : public QObject {
    Q_OBJECT
private:
    // The factories take this as a raw pointer, so it has to be made before them.
    std::unique_ptr<QnvSettingsManager> settings_;
    contacts_test::TestEnv env_;  // extension 21 is "Reception"
    std::unique_ptr<WhoIsManager> manager_;
    // Plain pointers to two of the registered factories, kept to fill their tables. They are set
    // anew by init(), and a test that empties the registry has to point norvia_ at its own new
    // factory before it fills the table, as failedSourceNamed() does.
    TableFactory *norvia_ = nullptr, *ldap_ = nullptr;

private slots:
    void init() {
        settings_ = std::make_unique<QnvSettingsManager>(false);
        env_.extensionNames = [](const QString& n) { return n == "21" ? QString("Reception") : QString(); };
        manager_ = std::make_unique<WhoIsManager>();
        // The numbers given to the five factories decide which searches they are expected in:
        // klicktel with 5 is left out of the name rows in typing_data(), and norvia with 15 is the
        // one source expected for an exact number.
        norvia_ = new TableFactory(settings_.get(), "norvia", 15, false,
                                   {{"contact.name", "Name", "name"}, {"address.city", "City", "city"}});
        WhoIsFactory::registerFactory(norvia_);
        WhoIsFactory::registerFactory(new TableFactory(settings_.get(), "outlook", 6, true));
        // The third entry ties fields of different sources together. "sn" and "contact.name" both
        // carry "name", so complexMode() expects the text typed in one to appear in the other; "o"
        // carries nothing and stays empty there.
        ldap_ = new TableFactory(settings_.get(), "ldap", 7, true,
                                 {{"sn", "Surname", "name"}, {"l", "Town", "city"}, {"o", "Org", {}}});
        WhoIsFactory::registerFactory(ldap_);
        WhoIsFactory::registerFactory(new TableFactory(settings_.get(), "klicktel", 5, true));
        WhoIsFactory::registerFactory(new TableFactory(settings_.get(), "odbc", 7, true));
    }
    void cleanup() {
        // The reverse of the order in init(): the manager goes first, while the settings still
        // exist.
        manager_.reset();
        settings_.reset();
    }

    // An empty filter leaves the choice of sources to the kind of search; a filter narrows it
    // further.
    void typing_data() {
        QTest::addColumn<QStringList>("filter");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("conditions");
        QTest::addColumn<QStringList>("sources");
        // This is the registration order of init(). The lists are compared whole, so the dialog
        // has to name the sources in this order too.
        const QStringList all{"norvia", "outlook", "ldap", "klicktel", "odbc"};
        QTest::newRow("name") << QStringList() << "Mill"
                              << "name=Mill" << QStringList{"norvia", "outlook", "ldap", "odbc"};
        // The blanks as typed stay in the condition; the dialog does not tidy the number.
        QTest::newRow("number with blank") << QStringList() << "05 21 7"
                                           << "number=05 21 7" << all;
        // The exclamation mark is passed on as part of the condition, and it narrows the five
        // sources to norvia.
        QTest::newRow("exact number") << QStringList() << "!0521"
                                      << "number=!0521" << QStringList{"norvia"};
        QTest::newRow("plus") << QStringList() << "+49 521"
                              << "number=+49 521" << all;
        // A digit at the start is not enough for a number search. "5 Mill" becomes a name
        // condition, and so klicktel drops out of the sources as it does for "Mill".
        QTest::newRow("one digit is a name") << QStringList() << "5 Mill"
                                             << "name=5 Mill" << QStringList{"norvia", "outlook", "ldap", "odbc"};
        QTest::newRow("internal") << QStringList() << "#21"
                                  << "number=#21" << all;
        QTest::newRow("server only") << QStringList{"norvia"} << "Mill"
                                     << "name=Mill" << QStringList{"norvia"};
    }
    void typing() {
        QFETCH(QStringList, filter);
        QFETCH(QString, typed);
        QFETCH(QString, conditions);
        QFETCH(QStringList, sources);
        WhoIsSearchDialog dialog(settings_.get());
        dialog.setSources(filter);
        QSignalSpy spy(&dialog, &WhoIsSearchDialog::search);
        QTest::keyClicks(dialog.simpleField(), typed);  // far quicker than 500 ms apart
        // The keys alone must not send a search: the dialog waits until the typing has paused.
        QVERIFY(spy.isEmpty());
        QVERIFY(spy.wait(5000));
        // One more full delay after the first signal. A dialog that searched once per key would
        // send its further signals in this time, and the count below would be more than one.
        QTest::qWait(WhoIsSearchDialog::kDelayMs + 100);
        QCOMPARE(spy.size(), 1);
        // The signal carries the source names first and the conditions second.
        QCOMPARE(spy[0][0].toStringList(), sources);
        QCOMPARE(spy[0][1].value<WhoIsSearchCondList>().toString(), conditions);
    }

    void complexMode() {
        settings_->writeInt("ldap", "enable", 1);
        WhoIsSearchDialog dialog(settings_.get());
        dialog.setComplexAllowed(true);
        QVERIFY(!dialog.complexButton()->isHidden());
        // norvia and ldap are the two factories of init() that were given fields; the other three
        // have none and so cannot appear here.
        QCOMPARE(dialog.sourceList()->topLevelItemCount(), 2);  // the field sources switched on
        QCOMPARE(dialog.currentSource(), QString("norvia"));
        dialog.complexButton()->setChecked(true);
        QVERIFY(!dialog.simpleField()->isEnabled());
        dialog.field("contact.name")->setText("Mil");
        dialog.field("address.city")->setText("Berlin");
        dialog.sourceList()->setCurrentItem(dialog.sourceList()->topLevelItem(1));
        QCOMPARE(dialog.currentSource(), QString("ldap"));
        // The change of source carries texts over by their shared third entry, not by key or
        // position: "Mil" goes from contact.name to sn, "Berlin" from address.city to l.
        QCOMPARE(dialog.field("sn")->text(), QString("Mil"));
        QCOMPARE(dialog.field("l")->text(), QString("Berlin"));
        QVERIFY(dialog.field("o")->text().isEmpty());
        QSignalSpy spy(&dialog, &WhoIsSearchDialog::search);
        dialog.startSearch();
        QCOMPARE(spy[0][0].toStringList(), QStringList{"ldap"});
        // The conditions stand in key order, so l comes before sn although the name was typed
        // first. The empty field o adds no condition.
        QCOMPARE(spy[0][1].value<WhoIsSearchCondList>().toString(), QString("l=Berlin|sn=Mil"));
        dialog.clearSearch();
        QVERIFY(dialog.field("sn")->text().isEmpty());
        dialog.clear();  // switches complex mode off, no search
        QVERIFY(!dialog.complexButton()->isChecked());
        QVERIFY(dialog.simpleField()->isEnabled());
        // The one signal is still that of startSearch(): neither clearSearch() nor the clear()
        // that leaves complex mode has sent another.
        QCOMPARE(spy.size(), 1);
        dialog.clear();  // in simple mode: a search with nothing
        QCOMPARE(spy.size(), 2);
        QVERIFY(spy[1][1].value<WhoIsSearchCondList>().isEmpty());

        // With no switched-on source that offers fields, the button goes.
        WhoIsFactory::clearRegistry();
        // This ldap is registered without fields, and the line below also switches it off. The
        // dialog stays open throughout, so the checks are on how it follows such a change, not on
        // how it is built.
        WhoIsFactory::registerFactory(new TableFactory(settings_.get(), "ldap", 7, true));
        settings_->writeInt("ldap", "enable", 0);
        QVERIFY(dialog.complexButton()->isHidden());
        QVERIFY(!dialog.complexButton()->isChecked());
    }

    void preferences() {
        // The sources' own factories replace the tables for LDAP and Outlook, because the switch
        // texts and the LDAP pane come from them.
        WhoIsFactory::clearRegistry();
        WhoIsFactory::registerFactory(new TableFactory(settings_.get(), "norvia", 15, false));
        WhoIsFactory::registerFactory(new WhoIsLDAPFactory(settings_.get()));
        WhoIsFactory::registerFactory(new WhoIsOutlookFactory(settings_.get()));
        QnvTranslator texts;
        QVERIFY(texts.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&texts);
        // A failing QVERIFY or QCOMPARE returns from the function at once. The guard takes the
        // translator off on that way out as well, so that later tests still see the bare keys they
        // compare with, such as "noresults".
        const auto removeTexts = qScopeGuard([&texts] { QCoreApplication::removeTranslator(&texts); });
        WhoIsPrefs prefs(settings_.get());
        prefs.show();
        QVERIFY(!prefs.enableBox("norvia"));
        // Each source's switch says what it does.
        QCOMPARE(prefs.enableBox("outlook")->text(), QString("Search Outlook"));
        QCheckBox* box = prefs.enableBox("ldap");
        QVERIFY(box && !box->isChecked());
        QCOMPARE(box->text(), QString("Search LDAP"));
        QWidget* pane = prefs.pane("ldap");
        QVERIFY(pane && !pane->isVisible());
        box->setChecked(true);
        QVERIFY(pane->isVisible());
        QCOMPARE(settings_->readInt("ldap", "enable", 0), 0);  // only apply writes
        pane->findChild<QLineEdit*>("host")->setText("dir.example");
        QSignalSpy changed(settings_.get(), qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged));
        prefs.apply();
        // Switch, host and args are all stored by this apply(), yet listeners get a single signal
        // and so reload once instead of once per value.
        QCOMPARE(changed.size(), 1);  // one batch
        QCOMPARE(settings_->readInt("ldap", "enable", 0), 1);
        QCOMPARE(settings_->readString("ldap", "host"), QString("dir.example"));
        QCOMPARE(settings_->readString("ldap", "args"), QString("-x"));  // the pane's default
        box->setChecked(false);
        QVERIFY(!pane->isVisible());
    }

    void resultList_data() {
        QTest::addColumn<QString>("number");
        // at_once holds the rows as soon as query() returns, after holds them once the sources
        // have answered, and asks tells whether the query starts a request at all.
        QTest::addColumn<QStringList>("at_once");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("asks");
        // The name comes from env_.extensionNames, which knows 21 alone. The row is complete at
        // once and no source is asked.
        QTest::newRow("extension") << "#21" << QStringList{"Reception", "  *#21"} << QStringList{"Reception", "  *#21"}
                                   << false;
        // The number is "*#5" itself; the first of the two stars is the selection mark added by
        // rows().
        QTest::newRow("internal code") << "*#5" << QStringList{"number_internal *#5", "  **#5"}
                                       << QStringList{"number_internal *#5", "  **#5"} << false;
        // Both contacts have the searched number, but it is selected just once, in the first
        // contact that holds it. "0521 1" is listed without being selected, although it is Firm's
        // first number.
        QTest::newRow("unknown, found") << "0521 4711" << QStringList{"number_unknown", "  *0521 4711"}
                                        << QStringList{"Firm", "  0521 1", "  *0521 4711", "Other", "  0521 4711"}
                                        << true;
        QTest::newRow("unknown, nobody") << "0521 999" << QStringList{"number_unknown", "  *0521 999"}
                                         << QStringList{"number_unknown", "  *0521 999"} << true;
    }
    void resultList() {
        QFETCH(QString, number);
        QFETCH(QStringList, at_once);
        QFETCH(QStringList, after);
        QFETCH(bool, asks);
        norvia_->table = {person("norvia", "Firm", {"0521 1", "0521 4711"})};
        ldap_->table = {person("ldap", "Other", {"0521 4711"})};
        settings_->writeInt("ldap", "enable", 1);
        QnvContactQueryList list(nullptr, &env_);
        QSignalSpy none(&list, &QnvContactQueryList::no_entry_found);
        list.query({}, {{"number", number}});
        QCOMPARE(rows(&list), at_once);
        // A negative request id means that the query was settled without the sources.
        QCOMPARE(list.requestId() >= 0, asks);
        // Lets pending events run first, so that a late change to the rows would be seen even
        // where at_once and after are equal.
        QTest::qWait(0);
        QTRY_COMPARE_WITH_TIMEOUT(rows(&list), after, 5000);
        if (asks) {
            manager_->cleanUp();
            // For "unknown, nobody" the rows never change, so the wait above may end before the
            // sources have answered. Here the test waits until no request is left and compares
            // again. The comma expression runs cleanUp() at each poll, before the count is read.
            QTRY_COMPARE_WITH_TIMEOUT((manager_->cleanUp(), manager_->requestCount()), 0, 5000);
            QCOMPARE(rows(&list), after);
        }
        // A number search always has the number itself as a row, so the signal stays away even
        // when nobody is found.
        QCOMPARE(none.size(), 0);
    }

    void nameSearch() {
        norvia_->table = {person("norvia", "Miller", {"0521 1"})};
        QnvContactQueryList list(nullptr, &env_);
        QSignalSpy none(&list, &QnvContactQueryList::no_entry_found);
        list.query({}, {{"name", "Mil"}});
        // The placeholder row stands in the list until the first answer arrives.
        QCOMPARE(rows(&list), QStringList{"lookup"});
        QTRY_COMPARE_WITH_TIMEOUT(rows(&list), (QStringList{"Miller", "  *0521 1"}), 5000);
        list.query({}, {{"name", "Nobody"}});
        QTRY_COMPARE_WITH_TIMEOUT(rows(&list), QStringList{"noresults"}, 5000);
        QCOMPARE(none.size(), 1);
        // Without conditions there is nothing to wait for: the row is there as soon as query()
        // returns, and the signal is sent a second time.
        list.query({}, {});
        QCOMPARE(rows(&list), QStringList{"noresults"});
        QCOMPARE(none.size(), 2);
    }

    // A later source's answer is shown while an earlier source is still
    // silent; the earlier one's rows then go before it.
    void answersAsTheyCome() {
        norvia_->table = {person("norvia", "Miller", {"0521 1"})};
        // A held source keeps its answer back until answerHeld() is called, which fixes the order
        // of the two answers.
        norvia_->held = true;
        ldap_->table = {person("ldap", "Mills", {"0521 2"})};
        settings_->writeInt("ldap", "enable", 1);
        QnvContactQueryList list(nullptr, &env_);
        list.query({}, {{"name", "Mil"}});
        QTRY_COMPARE_WITH_TIMEOUT(rows(&list), (QStringList{"Mills", "  *0521 2"}), 5000);
        // Shows that norvia was really asked and is being held, so the missing Miller row is not
        // just a request that never started.
        QCOMPARE(TableSource::heldSources().size(), 1);
        TableSource::answerHeld();
        // Miller goes in front, in source order, but the selection stays on the number of Mills
        // where the user already has it.
        QTRY_COMPARE_WITH_TIMEOUT(rows(&list), (QStringList{"Miller", "  0521 1", "Mills", "  *0521 2"}), 5000);
    }

    void tabActions() {
        ContactObject firm = person("norvia", "Firm", {"0521 1"});
        firm.addCommunication("0521 9", true, "fax", "business", QString(), 0, 0);
        firm.communications[0].powerdial = 1;
        firm.communications[1].powerdial = 2;
        norvia_->table = {firm};
        LookupTab tab(nullptr, settings_.get(), nullptr, &env_);
        QSignalSpy dials(&tab, &LookupTab::dial);
        QSignalSpy ignore(&tab, &LookupTab::ignoreClipboardOnce);
        QSignalSpy edits(&tab, qOverload<const ContactObject&>(&LookupTab::editContact));
        QSignalSpy bookmarks(&tab, &LookupTab::addBookmark);
        tab.resultList()->query({"norvia"}, {{"name", "Fi"}});
        // Of a contact found by name the first number is selected, and the actions of the tab
        // refer to this row.
        QTRY_COMPARE_WITH_TIMEOUT(rows(tab.resultList()), (QStringList{"Firm", "  *0521 1", "  0521 9"}), 5000);
        QVERIFY(tab.action("dial")->isEnabled());
        QCOMPARE(tab.action("dial")->text(), QString("0521 1"));
        QVERIFY(tab.action("staple")->isEnabled());
        QVERIFY(tab.action("picture")->isEnabled());
        QTreeWidgetItem* top = tab.resultList()->topLevelItem(0);
        tab.resultList()->left_button_double_click(top->child(0));
        QCOMPARE(dials.size(), 1);
        // The second argument tells the ways of dialling apart: 0 for the double click, -2 for
        // stapleDial() further down.
        QCOMPARE(dials[0][1].toInt(), 0);
        tab.resultList()->left_button_double_click(top->child(1));  // the fax: copied
        QCOMPARE(dials.size(), 1);
        QCOMPARE(ignore.size(), 1);
        QCOMPARE(QApplication::clipboard()->text(), QString("0521 9"));
        // With the fax as the current row, dialling and bookmarking are switched off. The tab
        // follows the current row and not just a new search.
        tab.resultList()->setCurrentItem(top->child(1));
        QVERIFY(!tab.action("dial")->isEnabled());
        QVERIFY(!tab.action("bookmark")->isEnabled());
        // The slot is called directly while the fax is still current and the dial action is off.
        // The dial before it carried 0, so a last value of -2 proves that a new signal was sent.
        tab.stapleDial();
        QCOMPARE(dials.last()[1].toInt(), -2);
        tab.resultList()->setCurrentItem(top->child(0));
        tab.addBookmarkSlot();
        QCOMPARE(bookmarks.size(), 1);
        // The bookmark gets the realnumber of the entry and not the text shown in its row.
        QCOMPARE(bookmarks[0][1].toString(), firm.communications[0].realnumber);
        tab.resultList()->left_button_double_click(top);  // a contact row: edit
        QCOMPARE(edits.size(), 1);
        tab.resultList()->right_button_click(top->child(0));
        QVERIFY(tab.lastPopup());
        QStringList entries;
        // An entry with a submenu counts as one, whatever the submenu holds, and separators are
        // skipped.
        for (QAction* a : tab.lastPopup()->actions())
            if (!a->isSeparator()) entries << (a->menu() ? "menu" : a->text());
        QCOMPARE(entries.size(),
                 10);  // dial, staple, addresses, reminder, note, edit, bookmark, edit and copy number, picture
        tab.lastPopup()->close();

        // A cache update (a contact saved) runs the last search again: the
        // rows show the contact as it now is.
        norvia_->table[0].addCommunication("0521 7", true, "mobile", "business", QString(), 0, 0);
        // The table is changed first, because update() asks the source again. The new number is
        // added as the last row and "0521 1" is selected once more.
        tab.update();
        QTRY_COMPARE_WITH_TIMEOUT(rows(tab.resultList()), (QStringList{"Firm", "  *0521 1", "  0521 9", "  0521 7"}),
                                  5000);

        // Escape empties the search: the noresults row.
        tab.searchDialog()->setText("Fi");
        // The key goes to the tab and not to the search field. The rows are compared without
        // waiting, so Escape has to empty the list at once and not after the typing delay.
        QTest::keyClick(&tab, Qt::Key_Escape);
        QCOMPARE(rows(tab.resultList()), QStringList{"noresults"});
        QVERIFY(!tab.action("dial")->isEnabled());
    }

    // A directory that cannot be reached (ldapsearch against a closed port)
    // is named below the list, while the other source's answer is shown.
    void failedSourceNamed() {
        // Port 0 lets the system choose a free port. Once the probe is closed nobody listens
        // there, so a connection is refused quickly instead of running into a timeout.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        // Read before close(), since a server that no longer listens reports port 0.
        const QString closedPort = QString::number(probe.serverPort());
        probe.close();
        WhoIsFactory::clearRegistry();
        // norvia_ is pointed at the new factory so that the table set below belongs to the one
        // that is registered.
        norvia_ = new TableFactory(settings_.get(), "norvia", 15, false, {{"contact.name", "Name", "name"}});
        WhoIsFactory::registerFactory(norvia_);
        WhoIsFactory::registerFactory(new WhoIsLDAPFactory(settings_.get()));
        settings_->writeInt("ldap", "enable", 1);
        settings_->writeString("ldap", "host", "127.0.0.1");
        settings_->writeString("ldap", "port", closedPort);
        settings_->writeString("ldap", "args", "-x");
        norvia_->table = {person("norvia", "Miller", {"0521 1"})};
        QnvTranslator texts;
        QVERIFY(texts.load(NV_BINARY_DIR "/server/nvsock/nvdesk_en.lng"));
        QCoreApplication::installTranslator(&texts);
        const auto removeTexts = qScopeGuard([&texts] { QCoreApplication::removeTranslator(&texts); });
        LookupTab tab(nullptr, settings_.get(), nullptr, &env_);
        QVERIFY(tab.failedSources()->isHidden());
        tab.resultList()->query({}, {{"name", "Mil"}});
        // The failure arrives only when the ldapsearch process has ended, hence the longer limit.
        QTRY_VERIFY_WITH_TIMEOUT(!tab.failedSources()->isHidden(), 10000);
        const QString text = tab.failedSources()->text();
        // The prefix and the source's name come from the translated texts, the reason from
        // ldapsearch. Just a part of the reason is compared, so that the rest of its wording does
        // not matter.
        QVERIFY2(text.startsWith("Not searched: LDAP: ") && text.contains("contact LDAP server"), qPrintable(text));
        QTRY_COMPARE_WITH_TIMEOUT(rows(tab.resultList()), (QStringList{"Miller", "  *0521 1"}), 5000);
        settings_->writeInt("ldap", "enable", 0);
        tab.resultList()->query({}, {{"name", "Mil"}});
        // Checked without waiting: a new query takes the old failure away at once, and with ldap
        // switched off none can follow.
        QVERIFY(tab.failedSources()->isHidden());
    }

    // A dropped number becomes the only result, selected.
    void drop() {
        DropContactQueryList list(settings_.get(), nullptr, &env_);
        QMimeData data;
        data.setText("0521 4711");
        QVERIFY(ContactDrag::canDecode(&data));
        list.showDropped(&data);
        // No contact belongs to a dropped number, so the contact row above it has an empty text.
        QCOMPARE(rows(&list), (QStringList{"", "  *0521 4711"}));
    }
};

QTEST_MAIN(LookupTest)
#include "lookup_test.moc"
