// The client's place for problems the user should see without a dialog: each
// report is passed on at once (the main window's status bar) and kept for at
// least 10 s, until the next minute's expiry check.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

class QnvErrorLog : public QObject {
    Q_OBJECT
public:
    enum ErrorClass { Info = 0, Warning = 1, Error = 2, Fatal = 3 };
    static constexpr int kExpiryTickMs = 60000;
    static constexpr int kKeptSeconds = 10;
    struct Entry {
        QString text;
        int errorClass = 0;
        QDateTime added;
    };

    explicit QnvErrorLog(QObject* parent = nullptr);
    const QList<Entry>& entries() const { return entries_; }
    // The clock the entries are stamped with (the current time unless set, for tests).
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

public slots:
    void add(const QString& text, int errorClass);
    void checkExpiration();

signals:
    void newError(const QString& text, int errorClass);

private:
    QList<Entry> entries_;
    QTimer expiry_;
    std::function<QDateTime()> clock_;
};
