/*
 * Stamps and stores each reported problem and announces it by signal, while a repeating timer
 * drops old entries.
 */
#include "client/link/error_log.h"

QnvErrorLog::QnvErrorLog(QObject* parent) : QObject(parent), clock_([] { return QDateTime::currentDateTime(); }) {
    expiry_.setInterval(kExpiryTickMs);
    connect(&expiry_, &QTimer::timeout, this, &QnvErrorLog::checkExpiration);
    expiry_.start();
}

void QnvErrorLog::add(const QString& text, int errorClass) {
    entries_.append({text, errorClass, clock_()});
    emit newError(text, errorClass);
}

void QnvErrorLog::checkExpiration() {
    const QDateTime now = clock_();
    // secsTo drops fractions, so an entry 10.9 s old still stays.
    entries_.removeIf([&now](const Entry& e) { return e.added.secsTo(now) > kKeptSeconds; });
}
