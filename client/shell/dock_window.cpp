/*
 * Gives a floating dock its window flags: the stay-on-top and top-window choices are kept in
 * fields, and doReparent applies them whenever the dock comes loose.
 */
#include "client/shell/dock_window.h"

MyDockWindow::MyDockWindow(const QString& title, QMainWindow* parent) : QDockWidget(title, parent) {
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetClosable);
    connect(this, &QDockWidget::topLevelChanged, this, &MyDockWindow::doReparent);
}

void MyDockWindow::doReparent(bool floating) {
    if (!floating) return;
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop_);
    flags.setFlag(Qt::Tool, !topWindow_);
    // setWindowFlags hides the widget, so show must follow; with unchanged flags both are skipped.
    if (flags != windowFlags()) {
        setWindowFlags(flags);
        show();
    }
}

void MyDockWindow::toggleFixing(bool fixed) {
    QDockWidget::DockWidgetFeatures f = features();
    f.setFlag(QDockWidget::DockWidgetMovable, !fixed);
    f.setFlag(QDockWidget::DockWidgetFloatable, !fixed);
    setFeatures(f);
}

void MyDockWindow::setTopWindow(bool top) { topWindow_ = top; }

void MyDockWindow::makeFloating(bool onTop) {
    onTop_ = onTop;
    // A docked dock gets the flag when it next floats.
    if (isFloating()) doReparent(true);
}
