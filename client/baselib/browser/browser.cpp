/*
 * Routes an address by mode to the default browser or to one reusable window, which is created on
 * demand. The window reports its geometry back to the QnvBrowser as it moves and resizes, so a
 * later window starts from the last values. Each side holds the other through a QPointer that
 * clears itself when its target dies. When no view can be made, a label takes its place and
 * navigate() does nothing.
 */
#include "client/baselib/browser/browser.h"

#include "client/baselib/url_opener.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <unistd.h>

QnvBrowserWindow::QnvBrowserWindow(QnvBrowser* browser, const ViewFactory& factory, const QString& title,
                                   const QPixmap& icon)
    : QWidget(nullptr), browser_(browser), defaultTitle_(title) {
    setObjectName("browser");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = factory ? factory(this) : nullptr;
    if (view_) {
        view_->setObjectName("WebBrowser");
        layout->addWidget(view_);
        connect(view_, &QWebEngineView::titleChanged, this, &QnvBrowserWindow::setTitle);
    } else {
        // The constructor reads the reason here, so open() has to set refusal_ before it creates
        // the window.
        const QString reason = browser ? browser->refusal() : QString();
        auto* label = new QLabel(
            reason.isEmpty() ? QCoreApplication::translate("QnvBrowserWindow", "activex_error") : reason, this);
        label->setObjectName("activex_error");
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setMargin(20);
        layout->addWidget(label);
    }
    setWindowIcon(QIcon(icon));
    setWindowTitle(title);
}

QnvBrowserWindow::~QnvBrowserWindow() {
    if (browser_) browser_->setMaximized(isMaximized());
}

void QnvBrowserWindow::navigate(const QUrl& url) {
    if (view_) view_->setUrl(url);
}

void QnvBrowserWindow::setTitle(const QString& title) { setWindowTitle(title.isEmpty() ? defaultTitle_ : title); }

void QnvBrowserWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (browser_) {
        browser_->setPosition(pos());
        browser_->setMaximized(isMaximized());
    }
}

void QnvBrowserWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (browser_) browser_->setSize(event->size());
}

// Zero or negative values fall back one by one: x = 0 and y = 20 give the position (40, 20).
QnvBrowser::QnvBrowser(QObject* parent, const QString& title, const QPixmap& icon, int x, int y, int width, int height,
                       bool maximized)
    : QObject(parent),
      title_(title),
      icon_(icon),
      position_(x > 0 ? x : 40, y > 0 ? y : 40),
      size_(width > 0 ? width : 700, height > 0 ? height : 500),
      maximized_(maximized),
      factory_([](QWidget* parent) { return engineRefusal().isEmpty() ? new QWebEngineView(parent) : nullptr; }) {}

// Only an effective root user can be refused, and any one of the three sandbox switches lifts
// that. A value of the first variable that is not a number counts as 0.
QString QnvBrowser::engineRefusal() {
    if (::geteuid() != 0) return QString();
    if (qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") != 0) return QString();
    if (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox")) return QString();
    if (QCoreApplication::arguments().contains("--no-sandbox")) return QString();
    return QCoreApplication::translate("QnvBrowserWindow", "browser_refused_as_root");
}

QnvBrowser::~QnvBrowser() { delete window_.data(); }

void QnvBrowser::open(const QUrl& url) {
    if (mode_ == DefaultBrowser) {
        UrlOpener::open(url);
        return;
    }
    if (mode_ != OwnWindow && mode_ != OwnWindowAlternative) {
        delete window_.data();
        return;
    }
    if (!window_) {
        // A factory set from outside skips the root check, since it need not start the engine.
        refusal_ = ownFactory_ ? engineRefusal() : QString();
        if (!refusal_.isEmpty()) qWarning().noquote() << "nvdesk: no web view:" << refusal_;
        // Copied first because the new window's move and resize events write into position_ and
        // size_ while it is being set up.
        const QPoint position = position_;
        const QSize size = size_;
        window_ = new QnvBrowserWindow(this, factory_, title_, icon_);
        window_->resize(size);
        window_->move(position);
        connect(window_, &QObject::destroyed, this, &QnvBrowser::windowClosed);
    }
    window_->navigate(url);
    // Runs for a reused window too, so one that was minimized comes back into view.
    if (maximized_) window_->showMaximized();
    else window_->showNormal();
    window_->raise();
}

void QnvBrowser::mail(const QString& address) { UrlOpener::open(UrlOpener::mailUrl(address)); }

void QnvBrowser::windowClosed() { window_ = nullptr; }
