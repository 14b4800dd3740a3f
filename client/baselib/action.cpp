#include "client/baselib/action.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QWidget>

QnvAction::QnvAction(QObject* parent, const QString& toolTip, const QIcon& icon, const QString& text,
                     QObject* receiver, const char* member, const QKeySequence& key)
    : QObject(parent), text_(text), toolTip_(toolTip), icon_(icon), key_(key) {
    if (receiver && member) connect(this, SIGNAL(activated()), receiver, member);
}

void QnvAction::addTo(QMenu* menu) {
    QAction* entry = menu->addAction(icon_, text_, this, &QnvAction::activate);
    entry->setShortcut(key_);
    entry->setEnabled(enabled_);
    menus_.append({menu, entry});
    connect(menu, &QObject::destroyed, this, &QnvAction::unlinkMenu);
}

void QnvAction::unlinkMenu(QObject* menu) {
    menus_.removeIf([menu](const auto& pair) { return pair.first == menu; });
}

// Enabled state and, with keep-visible off, visibility.
void QnvAction::applyTo(QWidget* button) {
    button->setEnabled(enabled_);
    if (!keepVisible_) button->setVisible(enabled_);
}

QToolButton* QnvAction::addToolButton(QWidget* parent, bool autoRaise) {
    auto* button = new QToolButton(parent);
    button->setIcon(icon_);
    button->setText(text_);
    button->setToolTip(toolTip_);
    button->setShortcut(key_);
    button->setAutoRaise(autoRaise);
    connect(button, &QToolButton::clicked, this, &QnvAction::activate);
    toolButton_ = button;
    applyTo(button);
    return button;
}

QPushButton* QnvAction::addPushButton(QWidget* parent) {
    auto* button = new QPushButton(icon_, text_, parent);
    button->setToolTip(toolTip_);
    button->setShortcut(key_);
    connect(button, &QPushButton::clicked, this, &QnvAction::activate);
    pushButton_ = button;
    applyTo(button);
    return button;
}

void QnvAction::addAccel(const QKeySequence& key) {
    const QKeySequence sequence = key.isEmpty() ? key_ : key;
    auto* owner = qobject_cast<QWidget*>(parent());
    if (!owner || sequence.isEmpty()) return;
    if (!shortcut_) {
        shortcut_ = new QShortcut(sequence, owner);
        shortcut_->setContext(Qt::WindowShortcut);
        connect(shortcut_, &QShortcut::activated, this, &QnvAction::activate);
    } else {
        QList<QKeySequence> keys = shortcut_->keys();
        keys.append(sequence);
        shortcut_->setKeys(keys);
    }
    shortcut_->setEnabled(enabled_);
}

void QnvAction::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (pushButton_) applyTo(pushButton_);
    if (toolButton_) applyTo(toolButton_);
    for (const auto& [menu, entry] : std::as_const(menus_))
        if (entry) entry->setEnabled(enabled);
    if (shortcut_) shortcut_->setEnabled(enabled);
}

void QnvAction::activate() { emit activated(); }

void QnvAction::setText(const QString& text) {
    text_ = text;
    if (toolButton_) toolButton_->setText(text);
    if (pushButton_) pushButton_->setText(text);
    for (const auto& [menu, entry] : std::as_const(menus_))
        if (entry) entry->setText(text);
}

void QnvAction::setToolTip(const QString& tip) {
    toolTip_ = tip;
    if (toolButton_) toolButton_->setToolTip(tip);
    if (pushButton_) pushButton_->setToolTip(tip);
}

void QnvAction::setIconSet(const QIcon& icon) {
    icon_ = icon;
    if (toolButton_) toolButton_->setIcon(icon);
    if (pushButton_) pushButton_->setIcon(icon);
    for (const auto& [menu, entry] : std::as_const(menus_))
        if (entry) entry->setIcon(icon);
}

void QnvAction::setToggleButton(bool toggle) {
    if (toolButton_) toolButton_->setCheckable(toggle);
    if (pushButton_) pushButton_->setCheckable(toggle);
}

void QnvAction::setOn(bool on) {
    if (pushButton_) pushButton_->setChecked(on);
}
