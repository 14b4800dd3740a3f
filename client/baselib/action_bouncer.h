// Keeps the views from firing one action several times while its effect is
// on its way: the first action starts a bounce time during which the views
// ignore further ones, and the mouse cursor plays a short animation (nine
// frames of a growing square) as the sign that the click was taken.
#pragma once

#include <QCursor>
#include <QObject>
#include <QTimer>

class ActionBouncer : public QObject {
    Q_OBJECT
public:
    static constexpr int kFrames = 9;
    static constexpr int kFirstFrameMs = 50;
    static constexpr int kFrameMs = 30;

    explicit ActionBouncer(QObject* parent = nullptr);
    ~ActionBouncer() override;

    // Starts a bounce of ms; 0 and nothing else while one runs, else 1.
    int start(int ms);
    bool isActive() const { return bounce_.isActive(); }
    // The cursors pushed by the running animation.
    int frameCount() const { return frames_; }
    // The cursor of a frame (0 to 8): 32 x 32, hot spot at the centre.
    static QCursor frameCursor(int frame);

public slots:
    void stopTimer();
    void stopImageTimer();

private:
    QTimer bounce_;
    QTimer frame_;
    int frames_ = 0;
};
