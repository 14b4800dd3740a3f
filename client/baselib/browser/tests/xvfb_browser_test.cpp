// The browser window on a real X server: QtWebEngine showing pages that a real
// nvsock serves from a temporary web root; the default browser and the mail
// program reached through the real xdg-open, with BROWSER naming a script that
// records its arguments.
#include "client/baselib/browser/browser.h"
#include "client/baselib/url_opener.h"
#include "tools/testkit/ports.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

namespace {

// A failed QTRY waits three times this; Qt Test's watchdog (90 s) ends a
// function whose thread the engine blocks.
constexpr int kWaitMs = 20000;

bool writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The browser windows among the top-level widgets.
int browserWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QnvBrowserWindow*>(w)) ++n;
    return n;
}

}  // namespace

class BrowserWindowTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    QProcess server_;
    int port_ = 0;
    QString record_;

    QUrl page(const QString& name) const { return QUrl(QString("http://127.0.0.1:%1/%2").arg(port_).arg(name)); }

    // The calls of the BROWSER script, each its argument count and then one
    // argument a line, sorted (the calls run side by side).
    QStringList recorded() const {
        QStringList calls;
        const QDir folder(record_);
        for (const QString& name : folder.entryList({"call.*"}, QDir::Files, QDir::Name))
            calls << QString::fromUtf8(readFile(folder.filePath(name)));
        calls.sort();
        return calls;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        const QString root = dir_.path();
        const int base = nvtest::free_port_base();
        QVERIFY(base > 0);
        port_ = base + 80;
        QVERIFY(QDir(root).mkpath("webpages") && QDir(root).mkpath("run"));
        QVERIFY(writeFile(root + "/nvsock.cfg", QString("[server]\nportbase=%1\n").arg(base).toUtf8()));
        QVERIFY(writeFile(root + "/webpages/first.html",
                          "<html><head><title>First page</title></head><body>one</body></html>"));
        QVERIFY(writeFile(root + "/webpages/second.html",
                          "<html><head><title>Second page</title></head><body>two</body></html>"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NV_RUNTIME_DIR", root + "/run");
        server_.setProcessEnvironment(env);
        server_.setWorkingDirectory(root);
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.setStandardOutputFile(root + "/nvsock.out");
        server_.start(NV_BINARY_DIR "/server/nvsock/nvsock", {"-d", "-m"});
        QVERIFY(server_.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(
            [this] {
                QTcpSocket probe;
                probe.connectToHost("127.0.0.1", static_cast<quint16>(port_));
                return probe.waitForConnected(1000);
            }(),
            kWaitMs);

        // xdg-open without a desktop finds no handler in these empty folders and
        // runs $BROWSER with the address.
        // Each call is written to a file of its own, complete once renamed.
        record_ = root + "/calls";
        QVERIFY(QDir(root).mkpath("calls"));
        const QString script = root + "/record-browser";
        QVERIFY(writeFile(
            script, QString("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"%1/.$$\" && mv \"%1/.$$\" \"%1/call.$$\"\n")
                        .arg(record_)
                        .toUtf8()));
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QDir(root).mkpath("xdg"));
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            qputenv(name, (root + "/xdg").toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");
        qputenv("BROWSER", script.toUtf8());
        QCOMPARE(UrlOpener::program(), QString("xdg-open"));
    }

    void cleanupTestCase() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(kWaitMs)) {
            server_.kill();
            server_.waitForFinished(kWaitMs);
        }
    }

    // Mode 0: one QWebEngineView named "WebBrowser" in a window at the stored
    // place; the caption follows the page's title; a second address goes to the
    // same window.
    void ownWindowShowsServedPages() {
        QnvBrowser browser(nullptr, "Norvia", QPixmap(), 100, 120, 640, 480, false);
        browser.open(page("first.html"));
        QPointer<QnvBrowserWindow> window = browser.window();
        QVERIFY(window);
        auto* view = window->findChild<QWebEngineView*>("WebBrowser");
        QVERIFY(view);
        QVERIFY(window->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), QString("First page"), kWaitMs);
        QCOMPARE(window->pos(), QPoint(100, 120));
        QCOMPARE(window->size(), QSize(640, 480));

        browser.open(page("second.html"));
        QCOMPARE(browser.window(), window.data());
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), QString("Second page"), kWaitMs);
        QCOMPARE(view->url(), page("second.html"));
        QCOMPARE(browserWindows(), 1);

        // A move and a resize by the user are stored for the next window.
        window->move(150, 160);
        window->resize(500, 400);
        QTRY_COMPARE_WITH_TIMEOUT(browser.position(), QPoint(150, 160), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(browser.size(), QSize(500, 400), kWaitMs);
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window, kWaitMs);
        QVERIFY(!browser.window());
    }

    // Mode 1 and mail(): the real xdg-open hands the address, as one argument,
    // to the default browser; no window opens and the stored geometry stays.
    void defaultBrowserAndMailThroughXdgOpen() {
        QnvBrowser browser(nullptr, "Norvia", QPixmap(), 100, 120, 640, 480, false);
        browser.setMode(QnvBrowser::DefaultBrowser);
        const QUrl url = page("first.html?a=1&b=two words");
        browser.open(url);
        // Whatever the address holds stays in the mail address: no "?attach=".
        browser.mail("a@b?attach=/home/u/.ssh/id_rsa");
        QTRY_COMPARE_WITH_TIMEOUT(recorded().size(), 2, kWaitMs);
        QCOMPARE(recorded(), QStringList({"1\n" + QString::fromLatin1(url.toEncoded()) + "\n",
                                          "1\nmailto:a@b%3Fattach=/home/u/.ssh/id_rsa\n"}));
        QVERIFY(!browser.window());
        QCOMPARE(browserWindows(), 0);
        QCOMPARE(browser.position(), QPoint(100, 120));
        QCOMPARE(browser.size(), QSize(640, 480));
    }
};

QTEST_MAIN(BrowserWindowTest)
#include "xvfb_browser_test.moc"
