// Asks one who-is source and waits (at most ms) for its one answer.
#pragma once

#include "client/contacts/whois.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace contacts_test {

// The answer; answered tells whether it came in time.
inline ContactObjectArray runSource(WhoIs& source, const WhoIsSearchCondList& conditions, int ms,
                                    bool* answered = nullptr) {
    ContactObjectArray found;
    bool done = false;
    QObject context;
    QObject::connect(&source, &WhoIs::result, &context, [&](ContactObjectArray& a) {
        found = a;
        done = true;
    });
    source.query(conditions);
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (answered) *answered = done;
    return found;
}

}  // namespace contacts_test
