// The client's update check: asks the server (norviaUpdateCheck) for a newer
// client, picks the newest file of an update folder by its name pattern when
// the server names a folder, downloads the file with its detached signature
// ("<file>.sig", Ed25519), and opens it only when the signature is the update
// key's; a file that fails is deleted. The dialog shows the download.
#pragma once

#include "client/link/client_services.h"
#include <QByteArray>
#include <QDialog>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <optional>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QnvSoapClient;

class UpdateCheck : public QObject {
    Q_OBJECT
public:
    enum UpdateState { NoUpdate = 0, Searching = 1, Available = 2, Downloading = 3, Downloaded = 4, Failed = 6 };

    // Asks the services' server and keeps its state in their settings.
    explicit UpdateCheck(const ClientServices& services, QObject* parent = nullptr);
    ~UpdateCheck() override;

    int mode() const { return mode_; }
    const QString& infoText() const { return info_; }
    const QString& version() const { return version_; }
    const QString& statusText() const { return status_; }
    const QString& errorText() const { return error_; }
    int errorCode() const { return errorCode_; }
    const QUrl& updateUrl() const { return url_; }
    const QString& localFile() const { return local_; }
    int lastState() const { return state_; }

    // The filled placeholders of a name matched against a pattern such as
    // "nvdesk-{VMAJ}.{VMIN}.{VREV}.deb"; none when the name does not match.
    static std::optional<QMap<QString, QString>> patternVersion(const QString& pattern, const QString& name);
    // major * 100000 + minor * 1000 + revision of a "{VMAJ}.{VMIN}.{VREV}" text, or -1.
    static int versionNumber(const QString& text);
    // The names a folder's index page links to (files and folders, the latter with "/").
    static QStringList indexLinks(const QByteArray& html);
    // The Ed25519 public key updates are signed by (32 bytes; the build's
    // unless set, for tests). Without one no file passes.
    static void setPublicKey(const QByteArray& key);
    static QByteArray publicKey();
    // Whether the signature (64 bytes) is the update key's over the file's bytes.
    static bool signatureValid(const QString& file, const QByteArray& signature);
    // Opens a verified installer (the user's programs unless set, for tests).
    void setOpener(std::function<bool(const QString&)> opener) { opener_ = std::move(opener); }

public slots:
    void performCheck();
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);
    void startUpdate();
    void startInstaller();
    void cleanup();
    void ignoreVersion();
    void clearIgnoreVersion();

signals:
    void updateCheck();
    void updateState(int state);
    void updateProgress(int done, int total);

private:
    void report(int state);
    void fail(int code, const QString& text);
    void listFolder();
    void chooseFile(const QStringList& names);
    void downloaded(const QByteArray& file, const QByteArray& signature);
    // Deletes a file that failed its check and reports it.
    void refuse(const QString& text);
    QNetworkAccessManager* network();

    const ClientServices& services_;
    int mode_ = 0;
    QString info_, pattern_, version_, status_, error_, local_;
    QUrl url_, folder_;
    int errorCode_ = 0;
    int state_ = 0;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    std::function<bool(const QString&)> opener_;
};

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(UpdateCheck* check, QWidget* parent);
    QLabel* label() const { return label_; }
    QProgressBar* progress() const { return progress_; }
    QPushButton* installButton() const { return install_; }
    QPushButton* okButton() const { return ok_; }

public slots:
    void updateState(int state);
    void updateProgress(int done, int total);

private:
    UpdateCheck* check_;
    QLabel* label_;
    QProgressBar* progress_;
    QPushButton* install_;
    QPushButton* ok_;
};
