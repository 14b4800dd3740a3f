// The menu of the contacts dialled last (the connection manager's redial
// list), whose entries dial again.
#pragma once

#include "client/link/connection_manager.h"

#include <QMap>
#include <QMenu>

class RepeatMenu : public QMenu {
    Q_OBJECT
public:
    RepeatMenu(ConnectionManager* connections, QWidget* parent);

    // "first name name company" without the parts in angle brackets.
    static QString displayName(const ContactObject& contact);

public slots:
    void fillRepeatMenu();
    void repeat(int id);

signals:
    void reDial(const ContactObject& contact, int index);

private:
    ConnectionManager* connections_;
    QMap<int, RepeatEntry> entries_;
};
