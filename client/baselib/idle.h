// Signals when the user has not touched mouse or keyboard for a set number of
// seconds: one timeout() per idle period.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

class QnvIdle : public QObject {
    Q_OBJECT
public:
    // Watches every event of the application (never consuming one). Mouse moves
    // reach it only over widgets that track the mouse, so it turns tracking on
    // for the top-level windows; the destructor turns it off again.
    explicit QnvIdle(QObject* parent = nullptr);
    ~QnvIdle() override;

    int idleTimeout() const { return seconds_; }
    bool isSuspended() const { return suspended_; }
    bool isActive() const { return timer_.isActive(); }

public slots:
    void setIdleTimeout(int seconds);
    void restartTimer();
    void suspend(bool on);

signals:
    void timeout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void track(QWidget* window);

    int seconds_ = 0;
    bool suspended_ = false;
    QTimer timer_;
    QList<QPointer<QWidget>> tracked_;
};
