// One user command shown at once as menu entries, a tool button, a push button
// and a keyboard shortcut, with one enabled state for all of them.
//
// The keys live on one QAction of the action, whatever widgets show it: the
// menu entries are that QAction, and the windows of the buttons and of the
// accelerator carry it too. Buttons get no shortcut of their own, so a window
// never holds two shortcuts of one key for the same command (Qt would call
// them ambiguous and fire neither).
#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

class QnvAction : public QObject {
    Q_OBJECT
public:
    // When receiver and member are given, activated() goes to receiver's member
    // (a SLOT() text).
    QnvAction(QObject* parent, const QString& toolTip, const QIcon& icon, const QString& text,
              QObject* receiver = nullptr, const char* member = nullptr, const QKeySequence& key = QKeySequence());

    void addTo(QMenu* menu);
    // A tool button of parent with icon, text, tool tip and key; it follows the
    // enabled state (and, with keep-visible off, is shown only while enabled).
    QToolButton* addToolButton(QWidget* parent, bool autoRaise = true);
    QPushButton* addPushButton(QWidget* parent);
    // Adds a key to the action's shortcut and makes it work in the window of
    // the action's parent widget (the action's own key when empty).
    void addAccel(const QKeySequence& key = QKeySequence());

    bool isEnabled() const { return enabled_; }
    // Buttons stay visible while the action is disabled (the default).
    void setKeepVisible(bool keep) { keepVisible_ = keep; }
    bool keepVisible() const { return keepVisible_; }
    const QString& text() const { return text_; }
    const QString& toolTip() const { return toolTip_; }
    const QKeySequence& key() const { return key_; }
    int menuCount() const { return static_cast<int>(menus_.size()); }
    QToolButton* toolButton() const { return toolButton_; }
    QPushButton* pushButton() const { return pushButton_; }
    // The QAction that holds the keys and stands in every menu.
    QAction* shortcutAction() const { return action_; }

    void setText(const QString& text);
    void setToolTip(const QString& tip);
    void setIconSet(const QIcon& icon);
    void setToggleButton(bool toggle);
    void setOn(bool on);

public slots:
    void setEnabled(bool enabled);
    void activate();
    void unlinkMenu(QObject* menu);

signals:
    void activated();

private:
    void applyTo(QWidget* button);
    // Lets the keys work in the window that widget belongs to.
    void anchorIn(QWidget* widget);

    QString text_;
    QString toolTip_;
    QIcon icon_;
    QKeySequence key_;
    bool enabled_ = true;
    bool keepVisible_ = true;
    QAction* action_;
    QList<QObject*> menus_;
    QPointer<QToolButton> toolButton_;
    QPointer<QPushButton> pushButton_;
};

class QHBoxLayout;

// A row of a window's table of commands: its name, the translation keys of
// its text, tool tip and key, its icon's name (none: no icon) and the
// window's slot (a SLOT() text).
struct QnvActionDef {
    const char* name;
    const char* text;
    const char* tip;
    const char* key;
    const char* icon;
    const char* slot;
};

// The window's actions of the table, by name, each with its keys working in
// the window: the texts are translated by tr (the window's class's tr, for
// its translation context) and the icons made by icon.
QMap<QString, QnvAction*> qnvActions(QWidget* window, std::initializer_list<QnvActionDef> defs,
                                     QString (*tr)(const char*, const char*, int), QIcon (*icon)(const QString&));
// A row of 54-pixel tool buttons of the actions named, each named as its
// action, ending in a stretch.
QHBoxLayout* qnvToolButtonRow(QWidget* parent, const QMap<QString, QnvAction*>& actions,
                              std::initializer_list<const char*> names);
