// Opens addresses with the user's default programs: xdg-open, with the address
// as its one argument (no shell).
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class UrlOpener {
public:
    // The program run (xdg-open unless set otherwise, for example by tests).
    static void setProgram(const QString& program);
    static QString program();
    // Starts the program detached; false when it could not be started.
    static bool open(const QUrl& url);
    // "mailto:" with the address as the URL's path, percent-encoded, so that
    // nothing in the address adds header fields (such as "?attach=").
    static QUrl mailUrl(const QString& address);
};
