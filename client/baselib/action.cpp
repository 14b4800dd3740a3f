/*
 * Clicks, menu choices and shortcuts all run through activate(), which emits activated() to
 * whoever is connected. Menus and shortcuts get there through the shared QAction, buttons through
 * their own clicked signal. The setters therefore store a value for buttons made later and push it
 * to the QAction and the current buttons. The two functions at the end build a window's actions
 * from a table, then a button row from the resulting map.
 */
#include "client/baselib/action.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

QnvAction::QnvAction(QObject* parent, const QString& toolTip, const QIcon& icon, const QString& text, QObject* receiver,
                     const char* member, const QKeySequence& key)
    : QObject(parent), text_(text), toolTip_(toolTip), icon_(icon), key_(key), action_(new QAction(icon, text, this)) {
    action_->setToolTip(toolTip);
    action_->setShortcut(key);
    // With this context the keys fire only in a window that carries the QAction, which is why
    // buttons and accelerators go through anchorIn().
    action_->setShortcutContext(Qt::WindowShortcut);
    connect(action_, &QAction::triggered, this, &QnvAction::activate);
    if (receiver && member) connect(this, SIGNAL(activated()), receiver, member);
}

void QnvAction::addTo(QMenu* menu) {
    menu->addAction(action_);
    menus_.append(menu);
    connect(menu, &QObject::destroyed, this, &QnvAction::unlinkMenu);
}

// QObject's destructor sends destroyed, so the menu part is already gone; the pointer is only
// compared here.
void QnvAction::unlinkMenu(QObject* menu) { menus_.removeAll(menu); }

// The window is looked up once, at the call, so the widget should already sit in its final window.
void QnvAction::anchorIn(QWidget* widget) {
    QWidget* window = widget->window();
    // A pop-up menu is a window of its own; its keys belong to the window it opens from.
    while (qobject_cast<QMenu*>(window) && window->parentWidget()) window = window->parentWidget()->window();
    // These show their actions as entries or buttons of their own.
    if (qobject_cast<QMenu*>(window) || qobject_cast<QMenuBar*>(window) || qobject_cast<QToolBar*>(window)) return;
    if (!window->actions().contains(action_)) window->addAction(action_);
}

// Enabled state and, with keep-visible off, visibility.
void QnvAction::applyTo(QWidget* button) {
    button->setEnabled(enabled_);
    // A change of keepVisible_ takes effect at the next call, from setEnabled() or a new button.
    if (!keepVisible_) button->setVisible(enabled_);
}

QToolButton* QnvAction::addToolButton(QWidget* parent, bool autoRaise) {
    auto* button = new QToolButton(parent);
    button->setIcon(icon_);
    button->setText(text_);
    button->setToolTip(toolTip_);
    button->setAutoRaise(autoRaise);
    connect(button, &QToolButton::clicked, this, &QnvAction::activate);
    // The setters reach only the tool button made last; the QPointer turns null when that button
    // is deleted, hence their tests.
    toolButton_ = button;
    applyTo(button);
    anchorIn(button);
    return button;
}

QPushButton* QnvAction::addPushButton(QWidget* parent) {
    auto* button = new QPushButton(icon_, text_, parent);
    button->setToolTip(toolTip_);
    connect(button, &QPushButton::clicked, this, &QnvAction::activate);
    pushButton_ = button;
    applyTo(button);
    anchorIn(button);
    return button;
}

void QnvAction::addAccel(const QKeySequence& key) {
    // With key_ Ctrl+E, addAccel() finds the key already set by the constructor and only anchors
    // it, while addAccel(F5) leaves both keys working.
    const QKeySequence sequence = key.isEmpty() ? key_ : key;
    auto* owner = qobject_cast<QWidget*>(parent());
    if (!owner || sequence.isEmpty()) return;
    QList<QKeySequence> keys = action_->shortcuts();
    if (!keys.contains(sequence)) {
        keys.append(sequence);
        action_->setShortcuts(keys);
    }
    anchorIn(owner);
}

// Buttons bypass the QAction when clicked, so they must be disabled separately from it.
void QnvAction::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (pushButton_) applyTo(pushButton_);
    if (toolButton_) applyTo(toolButton_);
    action_->setEnabled(enabled);
}

// enabled_ is not consulted: a direct call emits even while the action is disabled.
void QnvAction::activate() { emit activated(); }

void QnvAction::setText(const QString& text) {
    text_ = text;
    if (toolButton_) toolButton_->setText(text);
    if (pushButton_) pushButton_->setText(text);
    action_->setText(text);
}

void QnvAction::setToolTip(const QString& tip) {
    toolTip_ = tip;
    if (toolButton_) toolButton_->setToolTip(tip);
    if (pushButton_) pushButton_->setToolTip(tip);
    action_->setToolTip(tip);
}

void QnvAction::setIconSet(const QIcon& icon) {
    icon_ = icon;
    if (toolButton_) toolButton_->setIcon(icon);
    if (pushButton_) pushButton_->setIcon(icon);
    action_->setIcon(icon);
}

void QnvAction::setToggleButton(bool toggle) {
    if (toolButton_) toolButton_->setCheckable(toggle);
    if (pushButton_) pushButton_->setCheckable(toggle);
}

void QnvAction::setOn(bool on) {
    if (pushButton_) pushButton_->setChecked(on);
}

QMap<QString, QnvAction*> qnvActions(QWidget* window, std::initializer_list<QnvActionDef> defs,
                                     QString (*tr)(const char*, const char*, int), QIcon (*icon)(const QString&)) {
    QMap<QString, QnvAction*> actions;
    for (const QnvActionDef& d : defs) {
        // The window is both parent and receiver, so the actions are deleted with it. The key text
        // is translated too and may differ by language.
        auto* a = new QnvAction(window, tr(d.tip, nullptr, -1), d.icon ? icon(d.icon) : QIcon(),
                                tr(d.text, nullptr, -1), window, d.slot, QKeySequence(tr(d.key, nullptr, -1)));
        a->addAccel();
        actions[d.name] = a;
    }
    return actions;
}

QHBoxLayout* qnvToolButtonRow(QWidget* parent, const QMap<QString, QnvAction*>& actions,
                              std::initializer_list<const char*> names) {
    // The layout has no parent yet; the caller has to install it.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(5);
    for (const char* name : names) {
        // Every name must be a key of the map, since value() returns null for others.
        QToolButton* b = actions.value(name)->addToolButton(parent);
        b->setObjectName(name);
        b->setIconSize(QSize(54, 54));
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    return buttons;
}
