// Builds the PBX procedure commands the client sends as raw_out lines: pairs
// [o1, o2] of the extension acting (padded to four digits when the PBX has
// "fnp") and a five-digit procedure code with its argument digits. A pair
// of which a part is empty, holds anything but 0-9, "*" and "#", or more
// than kDialLimit characters, is not to be sent (`sendable`).
#pragma once

#include "client/link/connection.h"

#include <QObject>
#include <QStringList>

#include <functional>

class QnvSettingsManager;

class Compose : public QObject {
    Q_OBJECT
public:
    static constexpr int kDialLimit = 31;

    // fnp tells whether the PBX has the feature "fnp" (read when composing).
    Compose(QnvSettingsManager* settings, std::function<bool()> fnp);

    QStringList dial(const QString& extension, const QString& number) const;
    QStringList connectCall(const QString& extension) const;
    QStringList pickUp(const QString& extension) const;
    QStringList conference(const QString& extension) const;
    QStringList disconnect(const QString& extension) const;
    QStringList disconnectOther(const QString& extension) const;
    QStringList park(const QString& extension) const;
    QStringList procedure21044(const QString& extension) const;
    QStringList procedure21080(const Connection& c) const;
    QStringList procedure21084(const QString& extension, const QString& other) const;
    QStringList keypad(const QString& extension, const QString& digits) const;
    QStringList switchTo(const Connection& c) const;

    static bool sendable(const QStringList& pair);

public slots:
    void settingsChanged(const QString& group);

private:
    QString extensionPadding(const QString& extension) const;
    QString callIdPadding(int callId) const;
    QStringList pair(const QString& extension, const QString& o2) const;

    QnvSettingsManager* settings_;
    std::function<bool()> fnp_;
    QString answer_ = "01", internalPrefix_ = "0", externalPrefix_ = "1";
};
