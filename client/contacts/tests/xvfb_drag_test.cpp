// A contact handed to another process over X11 (the selection transfer that
// drag and drop uses too), read by xclip: the own format's bytes decode to
// the same contact there, and "text/uri-list" names the vCard file written
// for it.
#include "client/contacts/contact_drag.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

class XvfbDragTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir runtime_;

    // What another X client reads for a target of the clipboard.
    QByteArray readAs(const QString& target) {
        QProcess xclip;
        xclip.start("xclip", {"-selection", "clipboard", "-o", "-t", target});
        if (!xclip.waitForStarted(10000)) return "<no xclip>";
        // The clipboard is served from this process's event loop while xclip waits.
        if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 20000)) return "<timeout>";
        return xclip.readAllStandardOutput();
    }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(nvimages);
        QVERIFY(runtime_.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        if (QStandardPaths::findExecutable("xclip").isEmpty()) QSKIP("xclip is not installed");
        ContactDrag::setDeleteDelay(200);
    }

    void anotherProcessReadsTheContact() {
        ContactObject c(0, "norvia");
        c.id = "42";
        c.name = "Doe";
        c.firstname = "Jane";
        c.addCommunication("0301234567", false, "fon", "business", "", 0, 0);
        c.addCommunication("jane@example.org", false, "email", "private", "", 0, 0);
        QApplication::clipboard()->setMimeData(new ContactDrag(c, 1));

        const QByteArray bytes = readAs(ContactDrag::kFormat);
        ContactObject got;
        int index = -1;
        QVERIFY2(ContactDrag::deserialise(bytes, got, index), bytes.left(80).toHex().constData());
        QCOMPARE(got.id, QString("42"));
        QCOMPARE(got.firstname, QString("Jane"));
        QCOMPARE(got.communications.size(), 2);
        QCOMPARE(got.communications[1].number, QString("jane@example.org"));
        QCOMPARE(index, 1);

        const QList<QUrl> urls = QUrl::fromStringList(
            QString::fromUtf8(readAs("text/uri-list")).split(QRegularExpression("[\r\n]+"), Qt::SkipEmptyParts));
        QCOMPARE(urls.size(), 1);
        const QString path = urls[0].toLocalFile();
        QCOMPARE(QFileInfo(path).fileName(), QString("Norvia Doe Jane.vcf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("N:Doe;Jane\r\n"));
        file.close();
        QApplication::clipboard()->clear();
        // Every request wrote the file and started its removal; the last takes the folder.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QFileInfo(path).absolutePath()), 10000);
    }
};

QTEST_MAIN(XvfbDragTest)
#include "xvfb_drag_test.moc"
