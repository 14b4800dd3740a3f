/*
 * Hands a URL to an external program started detached; the program's name is one process-wide
 * setting.
 */
#include "client/baselib/url_opener.h"

#include <QProcess>

namespace {

QString& programName() {
    static QString name = "xdg-open";
    return name;
}

}  // namespace

void UrlOpener::setProgram(const QString& program) { programName() = program; }

QString UrlOpener::program() { return programName(); }

bool UrlOpener::open(const QUrl& url) {
    return QProcess::startDetached(programName(), {QString::fromLatin1(url.toEncoded())});
}

QUrl UrlOpener::mailUrl(const QString& address) {
    QUrl url;
    url.setScheme("mailto");
    // DecodedMode takes a percent sign in the address literally instead of as the start of an
    // escape.
    url.setPath(address, QUrl::DecodedMode);
    return url;
}
