#pragma once

#include <QColor>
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
