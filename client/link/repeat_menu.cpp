/*
 * Builds the menu from the redial list, once at construction and again on each repeatListUpdate.
 * Every action carries only a number; repeat() uses it to find the stored copy of the entry and
 * emits reDial() with it.
 */
#include "client/link/repeat_menu.h"

#include <QRegularExpression>

RepeatMenu::RepeatMenu(ConnectionManager* connections, QWidget* parent) : QMenu(parent), connections_(connections) {
    if (connections_) connect(connections_, &ConnectionManager::repeatListUpdate, this, &RepeatMenu::fillRepeatMenu);
    fillRepeatMenu();
}

QString RepeatMenu::displayName(const ContactObject& contact) {
    static const QRegularExpression brackets("<[^>]*>");
    QStringList parts;
    for (const QString& part : {contact.firstname, contact.name, contact.company}) {
        // A part that is blank after the cleaning is left out, so the join makes no double spaces.
        const QString clean = QString(part).remove(brackets).trimmed();
        if (!clean.isEmpty()) parts << clean;
    }
    return parts.join(' ');
}

void RepeatMenu::fillRepeatMenu() {
    // Actions and entries are emptied together, since an action's number means something only for
    // the list it was made from.
    clear();
    entries_.clear();
    const QList<RepeatEntry> list = connections_ ? connections_->redialList() : QList<RepeatEntry>();
    if (list.isEmpty()) {
        addAction(tr("no_entry"));
        return;
    }
    int n = 1;
    for (const RepeatEntry& e : list) {
        const QString number = e.index >= 0 && e.index < e.contact.communications.size()
                                   ? e.contact.getComm(e.index).number
                                   : e.contact.firstNumber();
        QAction* a = addAction(QString("%1").arg(n) + " - " + displayName(e.contact) + ' ' + number);
        // Labels count from 1 and ids from 0: the action "3 - ..." repeats the entry stored under
        // 2.
        const int id = n - 1;
        entries_.insert(id, e);
        connect(a, &QAction::triggered, this, [this, id] { repeat(id); });
        ++n;
    }
}

void RepeatMenu::repeat(int id) {
    if (entries_.isEmpty() || !entries_.contains(id)) return;
    // A copy, so the entry stays valid if a receiver of reDial() causes the menu to be refilled.
    const RepeatEntry e = entries_.value(id);
    emit reDial(e.contact, e.index);
}
