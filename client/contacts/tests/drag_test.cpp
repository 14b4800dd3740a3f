// Contacts in drags: the own format read back in this process and from the
// bytes another process receives, the vCard file for other programs (its
// folder, name, text and timed removal), plain-text numbers and dropped
// .vcf files; and the address submenu.
#include "client/contacts/contact_drag.h"
#include "client/contacts/contact_popup.h"
#include "client/contacts/vcard.h"

#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidgetAction>
#include <QtTest>

namespace {

// The contact the round trips use, with umlauts, a semicolon in the company and one colour over
// the whole picture, so that comparing a single pixel is enough.
ContactObject sample() {
    ContactObject c(0, "norvia");
    c.id = "17";
    c.name = "Müller";
    c.firstname = "Jürgen";
    c.middlename = "K";
    c.company = "A; B";
    c.position = "Chef";
    c.birthday = "1970-01-02";
    c.internal = 0;
    c.addCommunication("0891234", false, "fon", "business", "desk", 2, 3);
    c.addCommunication("j@example.org", false, "email", "private", "", 0, 0);
    ContactObject::Address a;
    a.street = "Weg 1";
    a.city = "Berlin";
    a.kind = "private";
    c.addresses << a;
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    c.image.setPixmap(QPixmap::fromImage(red));
    return c;
}

void compareContacts(const ContactObject& got, const ContactObject& want) {
    QCOMPARE(got.id, want.id);
    QCOMPARE(got.name, want.name);
    QCOMPARE(got.firstname, want.firstname);
    QCOMPARE(got.middlename, want.middlename);
    QCOMPARE(got.company, want.company);
    QCOMPARE(got.birthday, want.birthday);
    QCOMPARE(got.source, want.source);
    QCOMPARE(got.notStored, want.notStored);
    // Must come before the loop: a difference in length returns here, so the indexes below stay
    // inside both lists.
    QCOMPARE(got.communications.size(), want.communications.size());
    for (int i = 0; i < want.communications.size(); ++i) {
        QCOMPARE(got.communications[i].number, want.communications[i].number);
        QCOMPARE(got.communications[i].type, want.communications[i].type);
        QCOMPARE(got.communications[i].kind, want.communications[i].kind);
        QCOMPARE(got.communications[i].description, want.communications[i].description);
        QCOMPARE(got.communications[i].powerdial, want.communications[i].powerdial);
        QCOMPARE(got.communications[i].rings, want.communications[i].rings);
    }
    // value(0) gives a default address when the list is empty, where an index would run past its
    // end.
    QCOMPARE(got.addresses.value(0).street, want.addresses.value(0).street);
    QCOMPARE(got.addresses.value(0).kind, want.addresses.value(0).kind);
    QCOMPARE(got.image.pixmap().toImage().pixelColor(2, 2), want.image.pixmap().toImage().pixelColor(2, 2));
}

}  // namespace

class DragTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir runtime_;

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        QVERIFY(runtime_.isValid());
        // Set before the first drag is made, because the folder for the vCard file is created
        // under this directory; vcardFileForOtherPrograms compares the two paths.
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    }

    void ownFormatInThisAndAnotherProcess() {
        const ContactObject c = sample();
        ContactDrag drag(c, 1);
        QCOMPARE(drag.formats(), (QStringList{"application/x-contact-object", "text/uri-list"}));
        // An index past the two formats yields an empty string.
        QCOMPARE(ContactDrag::format(2), QString());
        QVERIFY(ContactDrag::canDecode(&drag));
        ContactObject got;
        int index = -1;
        ContactDrag::decode(&drag, got, index);
        compareContacts(got, c);
        QCOMPARE(index, 1);

        // Another process receives only the bytes of the format.
        QMimeData foreign;
        // A plain QMimeData carries the bytes but not the ContactDrag object, so decode has to
        // rebuild the contact from them alone.
        foreign.setData(ContactDrag::kFormat, drag.data(ContactDrag::kFormat));
        ContactObject other;
        index = -1;
        ContactDrag::decode(&foreign, other, index);
        compareContacts(other, c);
        QCOMPARE(index, 1);
    }

    void damagedBytesLeaveTheContact() {
        QByteArray bytes = ContactDrag::serialise(sample(), 0);
        ContactObject kept(1, "norvia");
        kept.name = "kept";
        int index = 5;
        // No bytes, half of a valid block and two other damaged ones. decode must leave the
        // contact as it was and report the damage by index -1; the name must survive even where
        // the cut block begins correctly.
        for (const QByteArray& bad : {QByteArray(), bytes.left(bytes.size() / 2), QByteArray("NVCT garbage"),
                                      QByteArray::fromHex("4e564354000100000000ffffffff")}) {
            QMimeData foreign;
            foreign.setData(ContactDrag::kFormat, bad);
            ContactDrag::decode(&foreign, kept, index);
            QCOMPARE(kept.name, QString("kept"));
            QCOMPARE(index, -1);
        }
    }

    void vcardFileForOtherPrograms() {
        // The removal delay is shared by all drags; it is shortened for this test and put back at
        // its end.
        ContactDrag::setDeleteDelay(200);
        ContactObject c(0, "norvia");
        c.name = "Doe";
        c.addCommunication("+49 30 1234", false, "fon", "business", "", 0, 0);
        ContactDrag drag(c, 0);
        // Asking for the URLs is what writes the file and starts its timed removal.
        const QList<QUrl> urls = drag.urls();
        QCOMPARE(urls.size(), 1);
        const QString path = urls[0].toLocalFile();
        QCOMPARE(QFileInfo(path).fileName(), QString("Norvia Doe.vcf"));
        const QFileInfo folder(QFileInfo(path).absolutePath());
        QCOMPARE(folder.absolutePath(), QFileInfo(runtime_.path()).absoluteFilePath());
        // Access for the owner alone. Qt reports the rights of the current user separately, so
        // both the Owner and the User flags are listed.
        QCOMPARE(folder.permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                           QFile::WriteUser | QFile::ExeUser);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        file.close();
        QVERIFY(text.contains("N:Doe;\r\n"));
        // The first name is empty, so the full name begins with the blank that would separate the
        // two.
        QVERIFY(text.contains("FN: Doe\r\n"));
        QCOMPARE(text, vCardBytes({c}));

        // A second request writes the file again and starts its own removal;
        // the first removal takes the file, the second finds nothing.
        QFile::remove(path);
        QCOMPARE(drag.urls().value(0).toLocalFile(), path);
        QVERIFY(QFile::exists(path));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), 10000);
        // Asked through the parent directory because folder is a QFileInfo and may answer from its
        // cache.
        QTRY_VERIFY_WITH_TIMEOUT(!folder.dir().exists(folder.fileName()), 10000);
        // The next drag makes a new folder.
        ContactObject named(0, "norvia");
        named.name = "Doe";
        named.firstname = "Jo Ann";
        ContactDrag next(named, 0);
        const QString nextPath = next.urls().value(0).toLocalFile();
        // Blanks join the parts of the file name, while a blank inside a part is written as %20:
        // "Jo Ann" gives "Jo%20Ann". toLocalFile has already decoded the URL, so the %20 is really
        // in the file's name.
        QCOMPARE(QFileInfo(nextPath).fileName(), QString("Norvia Doe Jo%20Ann.vcf"));
        QVERIFY(QFile::exists(nextPath));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(nextPath), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QFileInfo(nextPath).absolutePath()), 10000);
        ContactDrag::setDeleteDelay(ContactDrag::kDeleteDelayMs);
    }

    void plainTextNumbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("isInternal");
        // A leading # marks an internal number and stays in the number; the line break of the
        // second row is trimmed.
        QTest::newRow("internal") << "#21" << 1;
        QTest::newRow("external") << "0521 12345\n" << 0;
    }
    void plainTextNumbers() {
        QFETCH(QString, text);
        QMimeData data;
        data.setText(text);
        QVERIFY(ContactDrag::canDecode(&data));
        ContactObject c(1, "norvia");
        int index = -1;
        ContactDrag::decode(&data, c, index);
        QCOMPARE(index, 0);
        QCOMPARE(c.communications.size(), 1);
        QCOMPARE(c.communications[0].number, text.trimmed());
        QCOMPARE(c.communications[0].type, QString("fon"));
        QCOMPARE(c.communications[0].kind, QString("business"));
        QFETCH(int, isInternal);
        QCOMPARE(c.internal, isInternal);
    }

    void aDroppedVcfFileWinsOverText() {
        QTemporaryDir dir;
        const QString path = dir.filePath("card.vcf");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John;;;\r\nTEL;WORK:0301234\r\nEND:VCARD\r\n");
        file.close();
        QMimeData data;
        data.setText("#21");
        // Three candidates at once: the text, a file with another ending and, last, the card. The
        // result must come from the card, so the first URL is passed over.
        data.setUrls({QUrl::fromLocalFile(dir.filePath("other.txt")), QUrl::fromLocalFile(path)});
        ContactObject c(1, "norvia");
        int index = -1;
        ContactDrag::decode(&data, c, index);
        QCOMPARE(c.name, QString("Doe"));
        QCOMPARE(c.firstname, QString("John"));
        QCOMPARE(c.source, QString("vcard"));
        QCOMPARE(index, 0);
        QMimeData fileOnly;
        fileOnly.setUrls({QUrl::fromLocalFile(path)});
        QVERIFY(ContactDrag::canDecode(&fileOnly));
        QMimeData nothing;
        // A URL list alone is not enough: without a .vcf file in it the data is refused.
        nothing.setUrls({QUrl::fromLocalFile(dir.filePath("other.txt"))});
        QVERIFY(!ContactDrag::canDecode(&nothing));
    }

    void addressSubmenu() {
        QMenu parent;
        ContactObject none(0, "norvia");
        // Without addresses the submenu is greyed out and has no entry, not even the heading.
        auto* empty = new ContactObjectAddressPopup(none, "Copy", {}, &parent);
        QVERIFY(!empty->menuAction()->isEnabled());
        QVERIFY(empty->actions().isEmpty());

        ContactObject c = sample();
        ContactObject::Address second;
        second.street = "Gasse 2";
        second.zip = "12345";
        second.city = "Köln";
        c.addresses << second;
        int chosen = -1;
        auto* popup = new ContactObjectAddressPopup(
            c, "Copy <it>", [&](int i) { chosen = i; }, &parent);
        QVERIFY(popup->menuAction()->isEnabled());
        const QList<QAction*> actions = popup->actions();
        QCOMPARE(actions.size(), 3);
        auto* heading = qobject_cast<QLabel*>(qobject_cast<QWidgetAction*>(actions[0])->defaultWidget());
        // The heading is shown as rich text, so the angle brackets of the caption are escaped to
        // appear as typed.
        QCOMPARE(heading->text(), QString("<b>Copy &lt;it&gt;</b>"));
        QCOMPARE(actions[2]->text(), QString("Gasse 2\n12345 Köln\n"));
        // The heading takes action 0, so address i is action i + 1: triggering action 2 reports
        // address 1, which addressLabel then accepts as its index.
        actions[2]->trigger();
        QCOMPARE(chosen, 1);
        QCOMPARE(c.addressLabel(chosen), QString("A; B\nJürgen Müller\nGasse 2\n12345 Köln\n\n"));
        // No heading without one.
        auto* plain = new ContactObjectAddressPopup(c, QString(), {}, &parent);
        // With no heading the two addresses are the only entries and start at action 0.
        QCOMPARE(plain->actions().size(), 2);
    }
};

QTEST_MAIN(DragTest)
#include "drag_test.moc"
