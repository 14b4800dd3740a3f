// The base of the client's pop-up windows: placed in a corner of the screen's
// work area or next to the task bar, faded in and out through the window's
// opacity; and the ready pop-up with a text and a close button.
#pragma once

#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

class QnvTransparentWindow : public QWidget {
    Q_OBJECT
public:
    // 0 top left of the work area, 1 top right, 2 next to the task bar, 3 bottom left.
    enum Placement { TopLeft = 0, TopRight = 1, NextToTaskbar = 2, BottomLeft = 3 };
    static constexpr double kMaxAlpha = 0.96;
    static constexpr double kAlphaStep = 0.192;
    static constexpr int kFadeMs = 50;

    explicit QnvTransparentWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void setPlacement(int placement);
    int placement() const { return placement_; }
    double alpha() const { return alpha_; }
    bool fadingIn() const { return fadingIn_; }
    bool isFading() const { return fade_.isActive(); }
    // The alpha as the window gets it: alpha times 256, cut (245 at the most).
    static int alphaByte(double alpha) { return static_cast<int>(alpha * 256); }
    // The top-left position of a window of this size: by the placement, on a
    // screen of this geometry with this work area (the task bar is what the
    // work area leaves out).
    static QPoint position(int placement, const QSize& size, const QRect& screen, const QRect& work);
    // Closes without fading.
    bool close();

public slots:
    void show();
    void hide();
    void changeAlpha();

protected:
    void place();

private:
    int placement_ = 0;
    bool closing_ = false;
    double alpha_ = 0;
    bool fadingIn_ = false;
    QTimer fade_;
};

class QnvMessageWindow : public QnvTransparentWindow {
    Q_OBJECT
public:
    explicit QnvMessageWindow(int placement = 0);
    QLabel* label() const { return label_; }
    QPushButton* closeButton() const { return close_; }

    void showMessage(const QString& text);

public slots:
    void doShow();
    void pushed_close();

signals:
    void activated();
    void activatedRight();
    void closed();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    int ownPlacement_;
    QLabel* label_;
    QPushButton* close_;
};
