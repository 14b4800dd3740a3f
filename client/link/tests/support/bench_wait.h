// The benchmarks' wait: runs the event loop until done() holds or ms have
// passed (false then).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace client_test {

template <class F>
bool benchWaitFor(F done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

}  // namespace client_test
