// The bookmark list on its own (no PBX configuration, so rows keep their
// stored contact): the stored forms read and written back, a click that
// dials once per bounce time, the hover selection that clears itself,
// moving and deleting rows, drops of numbers and of whole contacts, the
// background colour and the context menu.
#include "client/baselib/settings.h"
#include "client/contacts/contact_drag.h"
#include "client/organiser/bookmarks.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class BookmarksTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QnvSettingsManager> settings_;
    ClientServices services_;
    std::unique_ptr<MyBookmarks> list_;

    void load(const QStringList& entries) { settings_->writeList("bookmarks", "list", entries); }
    QStringList stored() const { return settings_->readList("bookmarks", "list"); }
    QPoint centre(int row) const { return list_->visualItemRect(list_->row(row)).center(); }

private slots:
    void initTestCase() { Q_INIT_RESOURCE(nvimages); }
    void init() {
        settings_ = std::make_unique<QnvSettingsManager>(false);
        services_.settings = settings_.get();
        list_ = std::make_unique<MyBookmarks>(services_);
        connect(settings_.get(), qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged), list_.get(),
                &MyBookmarks::settingsChanged);
        list_->resize(200, 400);
        list_->show();
        QVERIFY(QTest::qWaitForWindowExposed(list_.get()));
    }
    void cleanup() {
        list_.reset();
        settings_.reset();
    }

    void storedForms_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("written");
        QTest::newRow("full") << "17$norvia&123"
                              << "17"
                              << "norvia"
                              << "123"
                              << "17$norvia&123";
        QTest::newRow("no source") << "17&123"
                                   << "17"
                                   << "norvia"
                                   << "123"
                                   << "17$norvia&123";
        QTest::newRow("no key") << "&123"
                                << ""
                                << ""
                                << "123"
                                << "$&123";
        QTest::newRow("odbc") << "b42$odbc&0301234"
                              << "b42"
                              << "odbc"
                              << "0301234"
                              << "b42$odbc&0301234";
        QTest::newRow("b in id and source") << "cn=bob,ou=b$ldapb&#12"
                                            << "cn=bob,ou=b"
                                            << "ldapb"
                                            << "#12"
                                            << "cn=bob,ou=b$ldapb&#12";
    }
    void storedForms() {
        QFETCH(QString, entry);
        QFETCH(QString, id);
        QFETCH(QString, source);
        QFETCH(QString, number);
        QFETCH(QString, written);
        load({"", entry});
        QCOMPARE(list_->rowCount(), 1);
        MyBookmarkItem* r = list_->row(0);
        QCOMPARE(r->contactId(), id);
        QCOMPARE(r->source(), source);
        QCOMPARE(r->originNumber(), number);
        QVERIFY(r->text(1).endsWith('\n' + number));
        QCOMPARE(list_->storedForms(), QStringList{written});
        // Read back, the written form gives the same row.
        load({written});
        QCOMPARE(list_->row(0)->contactId(), id);
        QCOMPARE(list_->row(0)->source(), source);
        QCOMPARE(list_->row(0)->originNumber(), number);
    }

    // Two clicks within the bounce time dial once; after it, again.
    void clickDialsOncePerBounce() {
        load({"17$norvia&0301234567"});
        QSignalSpy dials(list_.get(), &MyBookmarks::dial);
        QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, centre(0));
        QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, centre(0));
        QCOMPARE(dials.count(), 1);
        // The contact is not known here: its number is dialled as stored.
        const auto contact = dials.first().at(0).value<ContactObject>();
        const int index = dials.first().at(1).toInt();
        QCOMPARE(contact.getComm(index).number, QString("0301234567"));
        QTRY_VERIFY_WITH_TIMEOUT(!list_->bouncing(), 20000);
        QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, centre(0));
        QCOMPARE(dials.count(), 2);
    }

    void hoverSelectsForFiveSeconds() {
        load({"&111", "&222"});
        QTest::mouseMove(list_->viewport(), centre(1));
        QTRY_COMPARE_WITH_TIMEOUT(list_->selectedRow(), list_->row(1), 20000);
        QVERIFY(list_->unselectTimer().isActive());
        QCOMPARE(list_->unselectTimer().interval(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(list_->selectedItems().isEmpty(), 20000);
    }

    void moveAndDelete() {
        load({"&111", "&222", "&333"});
        // Pressed on the first row, dropped below the last: it becomes the last.
        QTest::mousePress(list_->viewport(), Qt::LeftButton, {}, centre(0));
        const QRect last = list_->visualItemRect(list_->row(2));
        list_->moveBookmark(QPoint(last.center().x(), last.bottom() + 40));
        QTest::mouseRelease(list_->viewport(), Qt::LeftButton, {}, centre(0));
        QCOMPARE(stored(), (QStringList{"$&222", "$&333", "$&111"}));
        QCOMPARE(list_->row(2)->originNumber(), QString("111"));
        // Pressed on the last, dropped on the first while moving up: it becomes the first.
        QTest::mousePress(list_->viewport(), Qt::LeftButton, {}, centre(2));
        list_->moveBookmark(centre(0));
        QTest::mouseRelease(list_->viewport(), Qt::LeftButton, {}, centre(2));
        QCOMPARE(stored(), (QStringList{"$&111", "$&222", "$&333"}));
        // Deleting the selected row.
        QTest::mousePress(list_->viewport(), Qt::RightButton, {}, centre(1));
        QCOMPARE(list_->selectedRow(), list_->row(1));
        list_->deleteBookmark();
        QCOMPARE(stored(), (QStringList{"$&111", "$&333"}));
        QCOMPARE(list_->rowCount(), 2);
        // A later change of the setting from outside loads the list again.
        load({"&444"});
        QCOMPARE(list_->rowCount(), 1);
        QCOMPARE(list_->row(0)->originNumber(), QString("444"));
    }

    void drops() {
        ContactObject anna(0, "norvia");
        anna.id = "7";
        anna.name = "Berg";
        anna.addCommunication("0301111", false, "fon", "business", QString(), 0, 0);
        anna.addCommunication("0172222", false, "mobile", "private", QString(), 0, 0);
        const auto drop = [this](ContactDrag* data) {
            const bool taken = list_->dropAt(QPoint(20, 20), data, false);
            delete data;
            return taken;
        };
        QVERIFY(drop(new ContactDrag(anna, 1)));
        QCOMPARE(stored(), QStringList{"7$norvia&0172222"});
        QCOMPARE(list_->selectedRow(), list_->row(0));
        // A whole contact (no number) is refused with a hint.
        QVERIFY(!drop(new ContactDrag(anna, -1)));
        QCOMPARE(list_->rowCount(), 1);
        auto* box = list_->findChild<QMessageBox*>("dragNumberInfo");
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QString("Norvia-Client"));
        box->close();
    }

    void backgroundAndMenu() {
        QCOMPARE(list_->viewport()->palette().color(QPalette::Base), QColor("#ffffff"));
        settings_->writeString("bookmarksettings", "backgroundcolor", "#336699");
        list_->settingsChanged({"bookmarksettings"});
        QCOMPARE(list_->viewport()->palette().color(QPalette::Base), QColor("#336699"));

        // The menu of an unknown number: dial it, staple dial (off without
        // positions), delete.
        load({"&0301111"});
        list_->showPopup(list_->row(0), list_->mapToGlobal(centre(0)));
        QMenu* menu = list_->popup();
        QVERIFY(menu);
        QStringList texts;
        for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text().section('\t', 0, 0));
        QCOMPARE(texts, (QStringList{"0301111", "staple_dial", "-", "delete_bookmark"}));
        QVERIFY(!list_->unselectTimer().isActive());
        menu->close();
        QTRY_VERIFY_WITH_TIMEOUT(list_->unselectTimer().isActive(), 20000);
    }
};

QTEST_MAIN(BookmarksTest)
#include "bookmarks_test.moc"
