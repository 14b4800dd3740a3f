// The browser object and its window without a web engine: a view factory that
// returns null stands for a view that cannot be made.
#include "client/baselib/browser/browser.h"
#include "client/baselib/url_opener.h"

#include <QApplication>
#include <QLabel>
#include <QTranslator>
#include <QWebEngineView>
#include <QtTest>

#include <unistd.h>

namespace {

constexpr int kWaitMs = 10000;

QnvBrowserWindow::ViewFactory noView() {
    return [](QWidget*) -> QWebEngineView* { return nullptr; };
}

// The client's translator stands in for this one: the error label's text in
// the window's context.
class ErrorText : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        return QByteArray(context) == "QnvBrowserWindow" && QByteArray(source) == "activex_error"
                   ? QString("No web browser")
                   : QString();
    }
    bool isEmpty() const override { return false; }
};

}  // namespace

class BrowserTest : public QObject {
    Q_OBJECT
private slots:
    void geometryDefaults_data() {
        QTest::addColumn<QRect>("given");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QSize>("size");
        QTest::newRow("zero") << QRect(0, 0, 0, 0) << QPoint(40, 40) << QSize(700, 500);
        QTest::newRow("negative") << QRect(-5, -1, -300, -2) << QPoint(40, 40) << QSize(700, 500);
        QTest::newRow("given") << QRect(10, 20, 300, 200) << QPoint(10, 20) << QSize(300, 200);
    }
    void geometryDefaults() {
        QFETCH(QRect, given);
        QFETCH(QPoint, position);
        QFETCH(QSize, size);
        QnvBrowser browser(nullptr, "Norvia", QPixmap(), given.x(), given.y(), given.width(), given.height(), false);
        QCOMPARE(browser.mode(), 0);
        QCOMPARE(browser.position(), position);
        QCOMPARE(browser.size(), size);
    }

    // A view that cannot be made gives the label "activex_error" in its place;
    // the window is still the one browser window, reused by the next address.
    void noViewShowsTheErrorLabel() {
        ErrorText texts;
        QCoreApplication::installTranslator(&texts);
        QnvBrowser browser(nullptr, "Norvia", QPixmap(), 30, 50, 400, 300, false);
        browser.setViewFactory(noView());
        browser.open(QUrl("http://127.0.0.1:1/one"));
        QnvBrowserWindow* window = browser.window();
        QVERIFY(window);
        QVERIFY(!window->view());
        QVERIFY(!window->findChild<QWebEngineView*>());
        auto* label = window->findChild<QLabel*>("activex_error");
        QVERIFY(label);
        QCOMPARE(label->text(), QString("No web browser"));
        QCoreApplication::removeTranslator(&texts);
        QCOMPARE(window->windowTitle(), QString("Norvia"));
        QCOMPARE(window->objectName(), QString("browser"));
        QCOMPARE(window->size(), QSize(400, 300));
        browser.open(QUrl("http://127.0.0.1:1/two"));
        QCOMPARE(browser.window(), window);
    }

    // As root the web engine refuses to start with its sandbox, ending the
    // whole program: the own window shows why instead of a view, and the
    // program runs on. With the sandbox switched off the view is made.
    void refusedAsRoot_data() {
        QTest::addColumn<QByteArray>("disable");
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<bool>("refused");
        QTest::newRow("sandbox on") << QByteArray() << QByteArray() << true;
        QTest::newRow("sandbox off") << QByteArray("1") << QByteArray() << false;
        QTest::newRow("no-sandbox flag") << QByteArray() << QByteArray("--disable-gpu --no-sandbox") << false;
    }
    void refusedAsRoot() {
        if (::geteuid() != 0) QSKIP("only as root");
        QFETCH(QByteArray, disable);
        QFETCH(QByteArray, flags);
        QFETCH(bool, refused);
        const QByteArray oldDisable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX"),
                         oldFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", disable);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
        QCOMPARE(QnvBrowser::engineRefusal().isEmpty(), !refused);
        if (refused) {
            QnvBrowser browser(nullptr, "Norvia", QPixmap(), 30, 50, 400, 300, false);
            browser.open(QUrl("http://127.0.0.1:1/contact"));
            QVERIFY(browser.window() && !browser.window()->view());
            auto* label = browser.window()->findChild<QLabel*>("activex_error");
            QVERIFY(label);
            QCOMPARE(label->text(), QString("browser_refused_as_root"));
        }
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", oldDisable);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", oldFlags);
    }

    void captionFromTheTitle() {
        QnvBrowser browser(nullptr, "Norvia", QPixmap(), 0, 0, 0, 0, false);
        browser.setViewFactory(noView());
        browser.open(QUrl("http://127.0.0.1:1/"));
        browser.window()->setTitle("Page");
        QCOMPARE(browser.window()->windowTitle(), QString("Page"));
        browser.window()->setTitle(QString());
        QCOMPARE(browser.window()->windowTitle(), QString("Norvia"));
    }

    // Modes 0 and 2 open the own window, 1 none; any other mode closes it.
    void modes_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("window");
        QTest::newRow("own window") << 0 << true;
        QTest::newRow("own window, alternative") << 2 << true;
        QTest::newRow("unknown mode") << 3 << false;
        QTest::newRow("negative mode") << -1 << false;
    }
    void modes() {
        QFETCH(int, mode);
        QFETCH(bool, window);
        QnvBrowser browser(nullptr, "Norvia", QPixmap(), 0, 0, 0, 0, false);
        browser.setViewFactory(noView());
        browser.open(QUrl("http://127.0.0.1:1/"));
        QPointer<QnvBrowserWindow> first = browser.window();
        QVERIFY(first);
        browser.setMode(mode);
        browser.open(QUrl("http://127.0.0.1:1/next"));
        QCOMPARE(bool(first), window);
        QCOMPARE(bool(browser.window()), window);
    }

    // Moves and resizes are stored, so that the next window opens where the
    // last one was closed.
    void geometryIsTracked() {
        QnvBrowser browser(nullptr, "Norvia", QPixmap(), 0, 0, 0, 0, false);
        browser.setViewFactory(noView());
        browser.open(QUrl("http://127.0.0.1:1/"));
        QPointer<QnvBrowserWindow> window = browser.window();
        window->move(120, 130);
        window->resize(510, 320);
        QTRY_COMPARE_WITH_TIMEOUT(browser.position(), QPoint(120, 130), kWaitMs);
        QCOMPARE(browser.size(), QSize(510, 320));
        QVERIFY(!browser.isMaximized());
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window, kWaitMs);
        QVERIFY(!browser.window());
        browser.open(QUrl("http://127.0.0.1:1/"));
        QVERIFY(browser.window());
        QCOMPARE(browser.window()->pos(), QPoint(120, 130));
        QCOMPARE(browser.window()->size(), QSize(510, 320));
    }

    // The browser going first (start-up's tear-down) takes its window along,
    // so that it never writes into the freed browser (AddressSanitizer).
    void browserDeletedBeforeItsWindow() {
        auto browser = std::make_unique<QnvBrowser>(nullptr, "Norvia", QPixmap(), 0, 0, 0, 0, false);
        browser->setViewFactory(noView());
        browser->open(QUrl("http://127.0.0.1:1/"));
        QPointer<QnvBrowserWindow> window = browser->window();
        QVERIFY(window);
        browser.reset();
        QVERIFY(!window);
    }

    // The address becomes the path of the mailto URL: nothing in it adds a
    // header field.
    void mailUrl_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("url");
        QTest::newRow("plain") << "eva@example.com" << QByteArray("mailto:eva@example.com");
        QTest::newRow("attachment") << "a@b?attach=/home/u/.ssh/id_rsa"
                                    << QByteArray("mailto:a@b%3Fattach=/home/u/.ssh/id_rsa");
        QTest::newRow("fragment and space") << "a b@c#x" << QByteArray("mailto:a%20b@c%23x");
        QTest::newRow("umlaut") << QString::fromUtf8("m\xc3\xbcller@example.com")
                                << QByteArray("mailto:m%C3%BCller@example.com");
    }
    void mailUrl() {
        QFETCH(QString, address);
        QFETCH(QByteArray, url);
        const QUrl mail = UrlOpener::mailUrl(address);
        QCOMPARE(mail.toEncoded(), url);
        QCOMPARE(mail.path(), address);
        QVERIFY(!mail.hasQuery());
        QVERIFY(!mail.hasFragment());
    }
};

QTEST_MAIN(BrowserTest)
#include "browser_test.moc"
