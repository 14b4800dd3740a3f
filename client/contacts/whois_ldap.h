// The LDAP source: ldapsearch run as a child (no shell) with the filter built
// from the conditions (every value escaped for the filter), its LDIF read as
// it arrives and each entry turned into a contact; the bind password handed
// over through a private file, a child past the source's deadline killed.
#pragma once

#include "client/baselib/prefs_page.h"

#include "client/contacts/ldif.h"
#include "client/contacts/whois.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLineEdit;

class WhoIsLDAP : public WhoIs {
    Q_OBJECT
public:
    explicit WhoIsLDAP(QnvSettingsManager* settings = nullptr, const WhoIsEnv* env = nullptr);
    ~WhoIsLDAP() override;
    void query(const WhoIsSearchCondList& conditions) override;

    // The filter of the conditions with the current settings.
    static QString filter(const QnvSettingsManager* settings, const WhoIsSearchCondList& conditions);
    // Value escaped for an LDAP filter ("*", "(", ")", "\" and NUL as \xx).
    static QString escape(const QString& value);
    // The program and its arguments; passwordFile is the file handed to -y
    // (empty: no password).
    static QStringList arguments(const QnvSettingsManager* settings, const WhoIsSearchCondList& conditions,
                                 const QString& passwordFile);
    // The stored password setting in clear (opened through env).
    static QString password(const QnvSettingsManager* settings, const WhoIsEnv& env);
    // Only a program named ldapsearch (bare or an absolute path) may run.
    static bool allowedProgram(const QString& path);
    // The program run: the absolute path set on this desktop ("system:
    // ldapsearch", never a setting kept on the server), else ldapsearch
    // found on the PATH.
    static QString program(const QnvSettingsManager* settings);
    // The child's process id while it runs (0 otherwise).
    qint64 processId() const { return process_.processId(); }

public slots:
    void readFromStdout();
    void readFromStderr();
    void processExited();
    void record(QnvLDIFRecord& entry);

private:
    void finish();

    QProcess process_;
    QnvLDIF ldif_;
    ContactObjectArray results_;
    std::unique_ptr<QTemporaryFile> passwordFile_;
    QTimer deadline_;
    QByteArray errors_;  // what ldapsearch wrote to its error output (its first 4 KB)
    bool answered_ = false;
};

class WhoIsLDAPFactory : public WhoIsFactory {
public:
    explicit WhoIsLDAPFactory(QnvSettingsManager* settings = nullptr, const WhoIsEnv* env = nullptr)
        : WhoIsFactory("ldap", settings, env) {}
    WhoIs* create() override { return new WhoIsLDAP(settings(), &env()); }
    QString displayName() const override { return "LDAP"; }
    QPixmap icon() const override;
    QList<Field> fields() const override;
    void setEnabled(bool on) override;
    bool isEnabled() const override;
    int capabilities() const override { return FieldSearch | ByName | ByNumber; }
    QnvPrefsPage* createPrefPage(QWidget* parent) override;
};

class WhoIsLDAPPref : public QnvPrefsPage {
    Q_OBJECT
public:
    // The password is shown opened and kept sealed through env (when given).
    explicit WhoIsLDAPPref(QnvSettingsManager* settings, QWidget* parent = nullptr, const WhoIsEnv* env = nullptr);
    // The source's name, as its box in the lookup page shows it.
    QString title() const override { return "LDAP"; }
    QLineEdit* editor(const QString& key) const;

public slots:
    void apply() override;
    void browseLDAP();
    void moreLDAP(bool on);

private:
    QnvSettingsManager* settings_;
    const WhoIsEnv& env_;
    QMap<QString, QLineEdit*> edits_;
    QList<QWidget*> more_;
};
