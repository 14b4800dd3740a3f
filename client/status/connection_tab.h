// The tab of the own extension's calls: the connection viewer, the call
// state line, the call buttons (redial, hang up or reject, pick up,
// conference, park, reminder, note), the numbers of a running staple dial,
// the offer to dial a failed number again automatically and the progress of
// that automatic dial.
#pragma once

#include "client/contacts/contact_object.h"
#include "client/link/client_services.h"

#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class ConnectionManager;
class ConnectionViewer;
class QGroupBox;
class QListWidget;
class QMenu;
class QPushButton;
class QSpinBox;
class QnvAction;
class ReminderManager;

// One line of text on the state of the own extension, worked out from the manager's connection
// lists and kept between updates only as far as the text needs it.
class DialInfoField : public QLabel {
    Q_OBJECT
public:
    DialInfoField(QWidget* parent, ConnectionManager* manager, const QString& own);
    int displayState() const { return state_; }
    // Filled only when setLabelText looks for a conference; each run empties it first.
    const QStringList& parties() const { return parties_; }
    void showBuildingTo(const QString& number);

public slots:
    void setLabelText();
    void tryToDial();
    void setDialUp(const ContactObject& contact, int index);
    void settingsChanged(const QString& group);

private:
    // A reference, so the services must outlive the label.
    const ClientServices& services_;
    ConnectionManager* manager_;
    // peer_ and user_ hold the numbers last found and are not cleared, so they mean something only
    // together with state_.
    QString own_, peer_, user_;
    bool outgoing_ = false;
    QStringList parties_;
    // -2 attempt, -1 not worked out yet, 0 nothing, 1 connected, 2 ringing, 3 ended, 4 not
    // reachable, 5 conference.
    int state_ = -1;
};

// Holds the widgets and the last contacts; whether a call can be parked, transferred or hung up is
// asked of the manager each time.
class ConnectionTab : public QWidget {
    Q_OBJECT
public:
    // Wait between a change and the new reading of the buttons, in milliseconds.
    static constexpr int kButtonDelayMs = 100;
    // How long an offer stays up before it hides itself, in milliseconds.
    static constexpr int kOfferMs = 10000;

    ConnectionTab(QWidget* parent, ConnectionManager* manager);
    ~ConnectionTab() override;

    // Where an automatic dial that gave up leaves its reminder.
    void setReminderManager(ReminderManager* reminders) { reminders_ = reminders; }

    ConnectionViewer* viewer() const { return viewer_; }
    DialInfoField* infoField() const { return info_; }
    QnvAction* action(const QString& name) const;
    QGroupBox* stapleBox() const { return staple_; }
    QListWidget* stapleList() const { return stapleList_; }
    QWidget* offer() const { return offer_; }
    QLabel* offerLabel() const { return offerLabel_; }
    QGroupBox* autoBox() const { return auto_; }
    QLabel* autoProgress() const { return progress_; }
    QLabel* autoNumber() const { return autoNumberLabel_; }
    // The key is the settings name, such as "rings"; an unknown key gives null.
    QSpinBox* spin(const QString& key) const;
    QMenu* hangupMenu() const { return hangupMenu_; }
    bool offerRunning() const { return offerTimer_.isActive(); }

public slots:
    void setContactObject(const ContactObject& contact, int index);
    void setContactObjectForAutoDial(const ContactObject& contact, int index);
    // Hides QWidget::update(): called on a ConnectionTab it refreshes the buttons after a delay
    // and does not ask for a repaint.
    void update();
    void settingsChanged(const QString& group);
    void enableButtons();
    void buildConnection(const ContactObject& contact, int index);
    void repeat(const ContactObject& contact, int index);
    void numberLocked(const QString& number);
    void initCallBack();
    void disconnectSlot();
    void disconnectWithEsc();
    void pickUp();
    void parkCurrentCall();
    void startOrEndConference();
    void transfer();
    void showAutoDialOffer();
    void hideAutoDialOffer();
    void startAutoDial();
    void setAbortedInterval(int v);
    void setUnreachableInterval(int v);
    void setTryCount(int v);
    void setRings(int v);
    void openEdit();
    void openReminderWindow();
    void stapleState(const ContactObject& contact, int index);
    void stapleFinished();
    void autoOffer(const ContactObject& contact, int index, bool aborted);
    void autoState(const ContactObject& contact, int index, int trial, int seconds);
    void autoFinished(bool flag);

signals:
    void reDial(const ContactObject& contact, int index);
    void newNoteEdit(ContactObject& contact, int index);
    // Hides QObject::disconnect() inside this class, so a plain disconnect() here is the signal.
    void disconnect();
    void createReminder(const ContactObject& contact);
    // A message box is about to be shown (tests answer it).
    void boxShown(QWidget* box);

private:
    void trySuffix(int v);

    const ClientServices& services_;
    ConnectionManager* manager_;
    // Null until set; an automatic dial that gives up then leaves no reminder.
    ReminderManager* reminders_ = nullptr;
    QString own_;
    // current_ follows the latest activity for notes and reminders, autoContact_ the last call
    // offered for automatic dialling.
    ContactObject current_, autoContact_;
    int currentIndex_ = 0, autoIndex_ = 0;
    // Reason of the last offer; it selects the interval startAutoDial uses.
    bool aborted_ = false;
    // Without initial values here; the constructor reads them from the settings before the spin
    // boxes need them.
    int tryCount_, rings_, abortedInterval_, unreachableInterval_;
    QTimer offerTimer_;
    // Keyed by the untranslated action name, such as "hangup".
    QMap<QString, QnvAction*> actions_;
    ConnectionViewer* viewer_;
    QGroupBox* staple_;
    QListWidget* stapleList_;
    QWidget* offer_;
    QLabel* offerLabel_;
    QGroupBox* auto_;
    QLabel *progress_, *autoNumberLabel_;
    QMap<QString, QSpinBox*> spins_;
    DialInfoField* info_;
    QMenu* redialMenu_;
    QMenu* hangupMenu_;
};
