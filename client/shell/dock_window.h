// The docks of the main window (status monitor, bookmarks and the other views
// that join it with addDock): each can float as a window of its own, stay on
// top of other windows or be fixed in its place.
#pragma once

#include <QDockWidget>
#include <QMainWindow>

// A dock of the main window that floats as a window of its own.
class MyDockWindow : public QDockWidget {
    Q_OBJECT
public:
    MyDockWindow(const QString& title, QMainWindow* parent);
    bool onTop() const { return onTop_; }
    bool topWindow() const { return topWindow_; }

public slots:
    // Follows the dock's place: a floating dock becomes a window of its own.
    void doReparent(bool floating);
    // Fixed docks cannot be moved.
    void toggleFixing(bool fixed);
    void setTopWindow(bool top);
    // A floating dock stays on top of other windows.
    void makeFloating(bool onTop);

private:
    bool onTop_ = false;
    bool topWindow_ = true;
};
