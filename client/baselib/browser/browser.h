// The server's web pages in a window of the client's own (modes 0 and 2, one
// QWebEngineView named "WebBrowser") or in the user's default browser (mode 1);
// also mail addresses in the user's mail program.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QWebEngineView;
class QnvBrowser;

class QnvBrowserWindow : public QWidget {
    Q_OBJECT
public:
    // Makes the view; may return null (the view cannot be made).
    using ViewFactory = std::function<QWebEngineView*(QWidget* parent)>;

    QnvBrowserWindow(QnvBrowser* browser, const ViewFactory& factory, const QString& title, const QPixmap& icon);
    ~QnvBrowserWindow() override;

    void navigate(const QUrl& url);
    QWebEngineView* view() const { return view_; }

public slots:
    void setTitle(const QString& title);

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QnvBrowser> browser_;
    QWebEngineView* view_ = nullptr;
    QString defaultTitle_;
};

class QnvBrowser : public QObject {
    Q_OBJECT
public:
    enum Mode { OwnWindow = 0, DefaultBrowser = 1, OwnWindowAlternative = 2 };

    QnvBrowser(QObject* parent, const QString& title, const QPixmap& icon, int x, int y, int width, int height,
               bool maximized);
    // An open window goes first, so that it never writes into a freed browser.
    ~QnvBrowser() override;

    void setMode(int mode) { mode_ = mode; }
    int mode() const { return mode_; }
    QPoint position() const { return position_; }
    QSize size() const { return size_; }
    bool isMaximized() const { return maximized_; }
    QnvBrowserWindow* window() const { return window_; }
    // The view factory of the own window (a QWebEngineView by default).
    void setViewFactory(QnvBrowserWindow::ViewFactory factory) {
        factory_ = std::move(factory);
        ownFactory_ = false;
    }
    // Why the web engine cannot make a view in this process, "" when it can:
    // it refuses to run as root with its sandbox on (and would end the whole
    // program), so the own window says so instead.
    static QString engineRefusal();
    // The reason the own window shows in place of its view ("" for the
    // general text).
    const QString& refusal() const { return refusal_; }

    void open(const QUrl& url);
    void mail(const QString& address);

    // Kept up to date by the window.
    void setPosition(const QPoint& position) { position_ = position; }
    void setSize(const QSize& size) { size_ = size; }
    void setMaximized(bool maximized) { maximized_ = maximized; }

public slots:
    void windowClosed();

private:
    QString title_;
    QPixmap icon_;
    int mode_ = OwnWindow;
    bool ownFactory_ = true;
    QString refusal_;
    QPoint position_;
    QSize size_;
    bool maximized_;
    QPointer<QnvBrowserWindow> window_;
    QnvBrowserWindow::ViewFactory factory_;
};
