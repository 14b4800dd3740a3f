// The main window's status bar, which shows a message in a colour for a
// while, and the label that wraps a long message at the bar's width instead
// of widening the window.
#pragma once

#include <QColor>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

// The status bar: a message in a colour for a while, then the colour as before.
class MyStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit MyStatusBar(QWidget* parent);
    void message(const QString& text, const QColor& color, int ms);

public slots:
    void restoreColor();

private:
    QColor saved_;
    QTimer restore_;
};

// The status bar's message: it wraps at the width the bar gives it and the
// bar grows to its lines, so that a long message (a refused login with its
// advice) never widens the window.
class StatusMessage : public QLabel {
    Q_OBJECT
public:
    explicit StatusMessage(QWidget* parent);
    void setMessage(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
};
