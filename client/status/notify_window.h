// The call notification window: one entry per call that concerns the user
// (a call of the own extension, or one ringing at a watched extension), with
// the caller's name and picture, the extensions involved and the line, a
// 10 s countdown for watched calls (held while the mouse is over the entry)
// and the buttons hang up, accept and note.
#pragma once

#include "client/contacts/contact_object.h"
#include "client/link/client_services.h"
#include "client/link/connection.h"
#include "client/baselib/transparent_window.h"

#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

class ConnectionManager;
class QVBoxLayout;

// The bar that shows a countdown: a vertical line of the remaining fraction.
class CountdownBar : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return QSize(8, 20); }
    void setFraction(double f) {
        fraction_ = f;
        update();
    }
    double fraction() const { return fraction_; }
    void setColor(const QColor& c) {
        colour_ = c;
        update();
    }
    QColor color() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double fraction_ = 1.0;
    QColor colour_ = Qt::black;
};

class CallViewItem : public QWidget {
    Q_OBJECT
public:
    enum Kind { NotShown = 0, Own = 1, Watched = 2 };
    static constexpr int kCountdownS = 10;

    // tick: the view's one 1 s timer that every entry counts down by.
    CallViewItem(ConnectionManager* manager, QWidget* parent, QTimer* tick);
    ~CallViewItem() override;

    // How a call (all legs of one call id) concerns the user.
    static Kind classify(const ConnectionList& legs, const QString& own, const QnvSettingsManager* settings);

    void setConnections(const ConnectionList& legs) { legs_ = legs; }
    int callId() const { return legs_.isEmpty() ? -1 : legs_.first().callId; }
    void startHideTimer();
    void stopHideTimer();
    void suppress();
    void unsuppress();
    bool isSuppressed() const { return suppressed_; }
    int countdown() const { return countdown_; }
    bool counting() const { return counting_; }
    const ContactObject& contact() const { return contact_; }

    QLabel* pictureLabel() const { return picture_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* stateLabel() const { return state_; }
    QToolButton* hangupButton() const { return hangup_; }
    QToolButton* acceptButton() const { return accept_; }
    QToolButton* noteButton() const { return note_; }
    CountdownBar* bar() const { return bar_; }

    // The name label's rich text for a contact and the peer number.
    static QString nameText(const ContactObject& contact, const QString& peer, bool infoEntries);

public slots:
    void update();
    void hangupCall();
    void acceptCall();
    void openNote();
    void checkHideCounter();
    void tick() {
        if (counting_) checkHideCounter();
    }

signals:
    void noteEdit(ContactObject& contact, int index);
    void suppressed();
    void unsuppressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    const Connection& mainConnection() const;
    QString extensionList(const Connection& main) const;

    const ClientServices& services_;
    ConnectionManager* manager_;
    ConnectionList legs_;
    ContactObject contact_;
    bool suppressed_ = false;
    int countdown_ = 0;
    bool counting_ = false;
    QTimer* tick_;
    QLabel *picture_, *name_, *state_;
    QToolButton *hangup_, *accept_, *note_;
    CountdownBar* bar_;
};

class CallView : public QWidget {
    Q_OBJECT
public:
    CallView(ConnectionManager* manager, QWidget* parent);
    int visibleCount() const;
    void showAllItems();
    const QMap<int, CallViewItem*>& items() const { return items_; }
    // The one timer the countdowns run on (active while an entry counts).
    const QTimer& tickTimer() const { return tick_; }

public slots:
    void update();

signals:
    void noteEdit(ContactObject& contact, int index);
    void contentChanged();

private:
    const ClientServices& services_;
    ConnectionManager* manager_;
    QMap<int, CallViewItem*> items_;
    QVBoxLayout* layout_;
    QTimer tick_;
};

class NotifyWindow : public QnvTransparentWindow {
    Q_OBJECT
public:
    explicit NotifyWindow(ConnectionManager* manager);
    CallView* callView() const { return view_; }
    QToolButton* toggleButton() const { return toggle_; }
    bool collapsed() const { return view_->isHidden(); }
    // Whether the window is meant to be up (it shows while an entry is visible).
    bool wanted() const { return count_ > 0; }

public slots:
    void contentChanged();
    void hideOrShow();
    void showAllItems();

signals:
    void openEdit(ContactObject& contact, int index);
    void showConnectionViewer();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setCollapsed(bool collapsed);

    const ClientServices& services_;
    QToolButton* toggle_;
    CallView* view_;
    int count_ = 0;
};
