/*
 * Looks for a newer client, downloads it with its detached signature and hands it to an opener
 * only when the signature fits the update key. performCheck() asks the server over SOAP;
 * soapResult() either takes the offered url or lists a folder, where chooseFile() picks the
 * highest version. startUpdate() fetches the url found by that check, so it has to come after it,
 * and downloaded() stores and verifies the file. startInstaller() verifies it once more before
 * opening, and cleanup() deletes it by the path kept in the settings. Each step reports through
 * updateState, which drives the dialog; reply_ holds the latest network request.
 */
#include "client/shell/update_check.h"

#include "client/baselib/settings.h"
#include "client/baselib/soap_client.h"
#include "client/baselib/translator.h"
#include "client/baselib/url_opener.h"
#include "client/link/nvsock_session.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QVBoxLayout>

#include <sodium.h>

#ifndef NV_UPDATE_PUBLIC_KEY
// Used only when the build defines no key; a defined one is written in hex, as updateKey() decodes
// it.
#define NV_UPDATE_PUBLIC_KEY ""
#endif

namespace {

// One key for the whole process, decoded at the first call. The reference lets setPublicKey()
// replace it for every UpdateCheck, including those that already exist.
QByteArray& updateKey() {
    static QByteArray key = QByteArray::fromHex(NV_UPDATE_PUBLIC_KEY);
    return key;
}

// Without settings this gives an empty string, so callers need no null check of their own;
// writeSetting() likewise drops the value.
QString setting(const QnvSettingsManager* settings, const char* key) {
    return settings ? settings->readString("update", key) : QString();
}

void writeSetting(QnvSettingsManager* settings, const char* key, const QString& value) {
    if (settings) settings->writeString("update", key, value);
}

// The file a download is kept in: "update_" and the file's name, in the
// home folder.
QString downloadPath(const QString& name) { return QDir::homePath() + "/update_" + name; }

// Whether a path is one downloadPath gives: "update:delete_file" is kept
// on the server, and only such a file is ever deleted by its name.
bool isDownloadPath(const QString& path) {
    // With the home folder /home/u, "/home/u/update_a.deb" passes, while
    // "/home/u/sub/update_a.deb", "/home/u/a.deb" and a relative path do not. cleanPath resolves
    // ".." first, so "/home/u/../x/update_a.deb" counts as lying in /home/x.
    const QFileInfo info(path);
    return info.isAbsolute() && info.fileName().startsWith("update_") &&
           QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(QDir::homePath());
}

}  // namespace

UpdateCheck::UpdateCheck(const ClientServices& services, QObject* parent)
    : QObject(parent),
      services_(services),
      opener_([](const QString& file) { return UrlOpener::open(QUrl::fromLocalFile(file)); }) {}

// The handlers of a running request use this object's members, so the request is stopped while
// they still exist.
UpdateCheck::~UpdateCheck() {
    if (reply_) reply_->abort();
}

void UpdateCheck::setPublicKey(const QByteArray& key) { updateKey() = key; }
QByteArray UpdateCheck::publicKey() { return updateKey(); }

// Verifies a detached Ed25519 signature over the whole file, which is read into memory. A wrong
// size, an unreadable file and a mismatch all give false, so callers cannot tell them apart.
bool UpdateCheck::signatureValid(const QString& file, const QByteArray& signature) {
    const QByteArray key = updateKey();
    // libsodium reads a fixed 32 bytes of key and 64 of signature through bare pointers, so both
    // sizes must be checked before the call.
    if (key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
    // Repeated calls are harmless: sodium_init() returns 1 when it has already run, and only a
    // negative value is a failure.
    if (sodium_init() < 0) return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray all = f.readAll();
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(all.constData()),
                                       static_cast<unsigned long long>(all.size()),
                                       reinterpret_cast<const unsigned char*>(key.constData())) == 0;
}

// Walks pattern and name side by side: literal characters must be equal, and a {FIELD} takes the
// text up to the next literal. "a-{VMAJ}.{VMIN}.deb" on "a-3.5.deb" gives VMAJ 3 and VMIN 5.
// Nothing is returned unless both are used up.
std::optional<QMap<QString, QString>> UpdateCheck::patternVersion(const QString& pattern, const QString& name) {
    QMap<QString, QString> out;
    qsizetype p = 0, n = 0;
    while (p < pattern.size()) {
        if (pattern[p] == '{') {
            const qsizetype close = pattern.indexOf('}', p + 1);
            if (close < 0) return std::nullopt;
            const QString field = pattern.mid(p + 1, close - p - 1);
            p = close + 1;
            qsizetype end = name.size();
            if (p < pattern.size()) {
                // Only the one character after the brace ends the field, at its first occurrence
                // and without going back later. A field can be empty, and it cannot contain its
                // own end character.
                end = name.indexOf(pattern[p], n);
                if (end < 0) return std::nullopt;
            }
            out.insert(field, name.mid(n, end - n));
            n = end;
            continue;
        }
        if (n >= name.size() || pattern[p] != name[n]) return std::nullopt;
        ++p;
        ++n;
    }
    // Text left over in the name is a mismatch, so a pattern ending in ".deb" does not take
    // "x.deb.sig".
    if (n != name.size()) return std::nullopt;
    return out;
}

// "3.5.2" becomes 300000 + 5000 + 2 = 305002. The order holds while the minor part is below 100
// and the revision below 1000; 0.100.0 would equal 1.0.0. Text without two dots gives -1, but a
// part that is no number counts as 0.
int UpdateCheck::versionNumber(const QString& text) {
    const auto v = patternVersion("{VMAJ}.{VMIN}.{VREV}", text);
    if (!v) return -1;
    return v->value("VMAJ").toInt() * 100000 + v->value("VMIN").toInt() * 1000 + v->value("VREV").toInt();
}

// Collects the relative links of a folder's index page in page order, each once. Only
// double-quoted hrefs match, and the part from "?" or "#" on is cut, so a link made of a query
// alone, as for sorting, does not match at all.
QStringList UpdateCheck::indexLinks(const QByteArray& html) {
    static const QRegularExpression href(R"re(href\s*=\s*"([^"?#]+)[^"]*")re",
                                         QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    for (auto it = href.globalMatch(QString::fromUtf8(html)); it.hasNext();) {
        // Decoded before the checks below, so an encoded slash or dot is judged like a plain one.
        QString link = QUrl::fromPercentEncoding(it.next().captured(1).toUtf8());
        if (link.contains("://") || link.startsWith('/') || link.startsWith("..")) continue;
        if (link.startsWith("./")) link = link.mid(2);
        if (!link.isEmpty() && !out.contains(link)) out << link;
    }
    return out;
}

QNetworkAccessManager* UpdateCheck::network() {
    if (!network_) network_ = new QNetworkAccessManager(this);
    return network_;
}

// The state is stored before the signal, so a slot that asks this object sees the new one. fail()
// sets its code and text first for the same reason: the dialog reads errorText() inside its slot.
void UpdateCheck::report(int state) {
    state_ = state;
    emit updateState(state);
}

void UpdateCheck::fail(int code, const QString& text) {
    errorCode_ = code;
    error_ = text;
    report(Failed);
}

// Sends the request and leaves the answer to soapResult(). A session id stands for the login when
// there is one; otherwise user and password go along.
void UpdateCheck::performCheck() {
    status_.clear();
    emit updateCheck();
    auto* client = new QnvSoapClient(services_.soapUrl(), "norviaUpdateCheck", this);
    const QString sid = services_.sessionId();
    if (!sid.isEmpty()) {
        soapPutString(client->addParam("sid"), sid);
    } else {
        soapPutString(client->addParam("user"), services_.serverUser());
        soapPutString(client->addParam("pwd"), services_.serverPassword());
    }
    soapPutString(client->addParam("oem"), "olvek");
    soapPutString(client->addParam("version"), QString::fromLatin1(NV_CLIENT_VERSION));
    soapPutString(client->addParam("lng"), qnvLanguage());
    soapPutString(client->addParam("os"), "linux");
    client->send();
}

void UpdateCheck::soapFault(QnvSoapClient*) {}

void UpdateCheck::soapResult(QnvSoapClient* client) {
    XMLRPC_VALUE r = client->result();
    QString url;
    int code = 0;
    soapGetString(soapReplyMember(r, "url"), url);
    soapGetInt(soapReplyMember(r, "update_code"), code);
    soapGetString(soapReplyMember(r, "info"), info_);
    soapGetInt(soapReplyMember(r, "mode"), mode_);
    qDebug().noquote() << QString("UpdateCheck: url %1").arg(url);
    int state = NoUpdate;
    // Code 4 brings a finished offer with version and url. Code 100 brings a folder and a file
    // name pattern, and the choice is made here. 3 and 5 mean no update without a message; other
    // codes also end as NoUpdate, but leave a text in status_.
    switch (code) {
    case 3:
    case 5: status_.clear(); break;
    case 4:
        soapGetString(soapReplyMember(r, "version"), version_);
        url_ = QUrl(url);
        state = version_ == setting(services_.settings, "ignore_version") ? NoUpdate : Available;
        break;
    case 100:
        report(Searching);
        soapGetString(soapReplyMember(r, "pattern"), pattern_);
        folder_ = QUrl(url);
        listFolder();
        // Returns past the report below, because listFolder() leads to chooseFile() or fail(),
        // which report the outcome themselves.
        return;
    default: status_ = tr("not_cfg"); break;
    }
    report(state);
}

// A local folder is read and decided within this call; an http one is decided later in the reply's
// handler.
void UpdateCheck::listFolder() {
    qDebug() << "UpdateCheck: Start listing";
    if (folder_.isLocalFile()) {
        QDir dir(folder_.toLocalFile());
        if (!dir.exists()) {
            fail(1, tr("update_folder_missing").arg(folder_.toString()));
            return;
        }
        qDebug() << "UpdateCheck: New children";
        chooseFile(dir.entryList(QDir::Files, QDir::Name));
        return;
    }
    if (folder_.scheme() != "http" && folder_.scheme() != "https") {
        fail(1, tr("update_scheme").arg(folder_.scheme()));
        return;
    }
    QUrl index = folder_;
    if (!index.path().endsWith('/')) index.setPath(index.path() + '/');
    if (reply_) reply_->abort();
    reply_ = network()->get(QNetworkRequest(index));
    // The handler keeps its own pointer, since reply_ may belong to a newer request by the time
    // this one finishes.
    QNetworkReply* reply = reply_;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // deleteLater() waits for the event loop, so the reply can still be read in the rest of
        // the handler.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            fail(reply->error(), reply->errorString());
            return;
        }
        qDebug() << "UpdateCheck: New children";
        QStringList files;
        for (const QString& link : indexLinks(reply->readAll()))
            if (!link.endsWith('/')) files << link;
        chooseFile(files);
    });
}

void UpdateCheck::chooseFile(const QStringList& names) {
    // Starting from the client's own version means only a strictly newer file is chosen. With
    // 3.5.1 (305001) installed, 3.4.9 (304009) is passed over, 3.5.2 (305002) is taken and 3.6.0
    // (306000) then replaces it.
    int best = versionNumber(QString::fromLatin1(NV_CLIENT_VERSION));
    qDebug().noquote() << QString("UpdateCheck: Pattern %1").arg(pattern_);
    QString chosen;
    for (const QString& name : names) {
        qDebug().noquote() << QString("UpdateCheck: file %1").arg(name);
        const auto fields = patternVersion(pattern_, name);
        // At least four different fields are required, so the pattern needs another placeholder
        // besides the three of the version.
        if (!fields || fields->size() <= 3) continue;
        const int number = fields->value("VMAJ").toInt() * 100000 + fields->value("VMIN").toInt() * 1000 +
                           fields->value("VREV").toInt();
        if (number <= best) continue;
        best = number;
        chosen = name;
        version_ = QString("%1.%2.%3").arg(fields->value("VMAJ"), fields->value("VMIN"), fields->value("VREV"));
    }
    if (chosen.isEmpty()) {
        qDebug() << "UpdateCheck: No Update found";
        report(NoUpdate);
        return;
    }
    qDebug().noquote() << QString("UpdateCheck: Found %1").arg(chosen);
    QString base = folder_.toString();
    if (!base.endsWith('/')) base += '/';
    // Encoding keeps a space, "#" or "?" of the name inside the path: "a b.deb" becomes
    // "a%20b.deb".
    url_ = QUrl(base + QString::fromLatin1(QUrl::toPercentEncoding(chosen)));
    // Compared as text with what ignoreVersion() stored; an ignored version is reported as
    // NoUpdate, although url_ is set.
    report(version_ == setting(services_.settings, "ignore_version") ? NoUpdate : Available);
}

void UpdateCheck::startUpdate() {
    qDebug() << "UpdateCheck: Starting update...";
    // Only the last part of the path is used, so the download lands directly in the home folder,
    // where isDownloadPath() accepts it.
    const QString name = QFileInfo(url_.path()).fileName();
    local_ = downloadPath(name);
    report(Downloading);
    QUrl sigUrl = url_;
    // Changes the path only, so a query stays behind it: "x.deb?k=1" becomes "x.deb.sig?k=1".
    sigUrl.setPath(url_.path() + ".sig");
    if (url_.isLocalFile()) {
        QFile file(url_.toLocalFile()), sig(sigUrl.toLocalFile());
        if (!file.open(QIODevice::ReadOnly)) {
            fail(file.error(), file.errorString());
            return;
        }
        const QByteArray bytes = file.readAll();
        emit updateProgress(static_cast<int>(bytes.size()), static_cast<int>(bytes.size()));
        // A signature file that cannot be opened is passed on as an empty one, which downloaded()
        // refuses.
        downloaded(bytes, sig.open(QIODevice::ReadOnly) ? sig.readAll() : QByteArray());
        return;
    }
    if (reply_) reply_->abort();
    reply_ = network()->get(QNetworkRequest(url_));
    QNetworkReply* reply = reply_;
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 done, qint64 total) {
        emit updateProgress(static_cast<int>(done), static_cast<int>(total));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, sigUrl] {
        reply->deleteLater();
        qDebug().noquote() << QString("UpdateCheck: copyFinished? %1").arg(reply->errorString());
        if (reply->error() != QNetworkReply::NoError) {
            fail(reply->error(), reply->errorString());
            return;
        }
        // The file stays in memory until the signature's request has ended too; nothing is written
        // to disk before that.
        const QByteArray bytes = reply->readAll();
        QNetworkReply* sig = network()->get(QNetworkRequest(sigUrl));
        // From here on the signature's request is the running one, and the one the destructor
        // aborts.
        reply_ = sig;
        connect(sig, &QNetworkReply::finished, this, [this, sig, bytes] {
            sig->deleteLater();
            downloaded(bytes, sig->error() == QNetworkReply::NoError ? sig->readAll() : QByteArray());
        });
    });
}

void UpdateCheck::downloaded(const QByteArray& bytes, const QByteArray& signature) {
    QFile out(local_);
    // The flush brings out errors of buffered writes, such as a full disk, while they can still be
    // reported.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush()) {
        fail(out.error(), out.errorString());
        return;
    }
    out.close();
    qDebug().noquote() << QString("UpdateCheck: Archive copied? %1").arg(local_);
    // Recorded before the signature is checked, so a later cleanup() finds the file even if the
    // program ends in between.
    writeSetting(services_.settings, "delete_file", local_);
    QFile sig(local_ + ".sig");
    // Kept beside the file because startInstaller() reads it again from there.
    if (!signature.isEmpty() && sig.open(QIODevice::WriteOnly | QIODevice::Truncate)) sig.write(signature);
    sig.close();
    // Reads the file back from disk, so what is verified is what was stored and not the bytes in
    // memory.
    if (!signatureValid(local_, signature)) {
        refuse(signature.isEmpty() ? tr("update_unsigned") : tr("update_bad_signature"));
        return;
    }
    report(Downloaded);
}

// Deletes both files and the record before reporting, so a slot called by the signal no longer
// finds them.
void UpdateCheck::refuse(const QString& text) {
    QFile::remove(local_);
    QFile::remove(local_ + ".sig");
    writeSetting(services_.settings, "delete_file", "");
    fail(-1, text);
}

// Verifies again because any time may pass between download and installation, and the file in the
// home folder may have changed since.
void UpdateCheck::startInstaller() {
    QFile sig(local_ + ".sig");
    const QByteArray signature = sig.open(QIODevice::ReadOnly) ? sig.readAll() : QByteArray();
    if (!signatureValid(local_, signature)) {
        refuse(signature.isEmpty() ? tr("update_unsigned") : tr("update_bad_signature"));
        return;
    }
    QSettings("Olvek", "norvia").setValue("setup_client_update", "1");
    // When the opener returns false, the verified file stays where it is, unlike after refuse().
    if (!opener_(QFileInfo(local_).absoluteFilePath())) fail(-1, tr("update_not_opened"));
}

// Goes by the setting and not by local_, so a new object in a later run can remove the file too.
// An entry that is no download path is cleared but its file kept, so the warning is not repeated.
void UpdateCheck::cleanup() {
    const QString file = setting(services_.settings, "delete_file");
    if (file.isEmpty()) return;
    if (!isDownloadPath(file)) {
        qWarning().noquote() << "UpdateCheck: update:delete_file" << file << "is no downloaded update and is kept";
        writeSetting(services_.settings, "delete_file", "");
        return;
    }
    QFile::remove(file);
    QFile::remove(file + ".sig");
    writeSetting(services_.settings, "delete_file", "");
}

void UpdateCheck::ignoreVersion() { writeSetting(services_.settings, "ignore_version", version_); }
void UpdateCheck::clearIgnoreVersion() { writeSetting(services_.settings, "ignore_version", ""); }

UpdateDialog::UpdateDialog(UpdateCheck* check, QWidget* parent) : QDialog(parent), check_(check) {
    setObjectName("updateDialog");
    setWindowTitle(tr("update"));
    resize(300, 150);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    label_ = new QLabel(this);
    label_->setWordWrap(true);
    layout->addWidget(label_);
    progress_ = new QProgressBar(this);
    layout->addWidget(progress_);
    install_ = new QPushButton(tr("install"), this);
    install_->setObjectName("install");
    ok_ = new QPushButton(tr("ok"), this);
    ok_->setObjectName("ok");
    layout->addWidget(install_);
    layout->addWidget(ok_);
    install_->hide();
    ok_->hide();
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(install_, &QPushButton::clicked, this, [this] {
        check_->startInstaller();
        accept();
    });
    connect(check, &UpdateCheck::updateState, this, &UpdateDialog::updateState);
    connect(check, &UpdateCheck::updateProgress, this, &UpdateDialog::updateProgress);
}

void UpdateDialog::updateProgress(int done, int total) {
    // Qt passes -1 when the size is unknown. It becomes 0 here, and a bar from 0 to 0 shows a busy
    // indicator.
    progress_->setMaximum(qMax(total, 0));
    progress_->setValue(done);
}

void UpdateDialog::updateState(int state) {
    // Both buttons are hidden first, so a state shows only the one it turns on below.
    install_->hide();
    ok_->hide();
    switch (state) {
    case UpdateCheck::Downloading:
        progress_->show();
        label_->setText(tr("update_copy"));
        break;
    case UpdateCheck::Downloaded:
        progress_->hide();
        // Mode 0 waits for the user's click, mode 1 opens the file at once and leaves the text
        // with an OK button, and other modes open it and close the dialog.
        if (check_->mode() == 0) {
            install_->show();
            label_->setText(check_->infoText());
        } else if (check_->mode() == 1) {
            ok_->show();
            label_->setText(check_->infoText());
            // Comes after the text is set: if it fails, updateState() runs again inside this call,
            // and the error must replace the info text.
            check_->startInstaller();
        } else {
            check_->startInstaller();
            accept();
        }
        break;
    case UpdateCheck::Failed:
        progress_->hide();
        ok_->show();
        // The text is shown as HTML for the bold type, so a "<" in an error message has to be
        // escaped.
        label_->setText("<b>" + check_->errorText().toHtmlEscaped() + "</b>");
        break;
    default: break;
    }
}
