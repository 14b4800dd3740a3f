// The who-is framework: lookup sources registered once at start-up in one
// ordered list (their factories), requests that ask the sources side by side
// and report their answers to a receiver (a first hit in the sources' order,
// each source's answer as it comes), and the manager that makes requests and
// deletes finished ones.
#pragma once

#include "client/contacts/contact_object.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QnvPrefsPage;
class QnvSettingsManager;

// Search conditions by key ("number", "name", "id", "source" or a source's
// field key such as "contact.name").
class WhoIsSearchCondList : public QMap<QString, QString> {
public:
    using QMap<QString, QString>::QMap;
    // "key=value" pairs in key order joined by "|".
    QString toString() const;
};

// What the sources, their pages and the contact lists need of the client
// around them: session values, the secrets, the error log and the PBX's
// extensions. The link implements it from its services and hands it to the
// factories (which hand it to their sources and pages) and to the lists; this
// base answers as without a client (the defaults, no secret opens, a secret is
// kept as it stands, errors go to the warning log). The settings are handed to
// the factories apart.
class WhoIsEnv {
public:
    virtual ~WhoIsEnv() = default;
    // An environment without a client.
    static const WhoIsEnv& none();

    // A session value of the server (contact:country_code ...), or def.
    virtual QString parameter(const QString& key, const QString& def = QString()) const;
    // The PBX's own area code with its leading zero, or "".
    virtual QString areaCode() const;
    // The text of a sealed secret ("" when it does not open) and the stored
    // form of a secret ("" when it cannot be sealed).
    virtual QString openSecret(const QString& sealed) const;
    virtual QString sealSecret(const QString& plain) const;
    // Adds a text to the error log with its error class.
    virtual void logError(const QString& text, int errorClass) const;
    // The picture of an extension at a size (null when unknown).
    virtual QPixmap extensionPixmap(const QString& number, int size) const;
    // The display name of an extension ("" when unknown).
    virtual QString extensionName(const QString& number) const;

    // A setting, or def while there are no settings.
    static int readInt(const QnvSettingsManager* settings, const QString& group, const QString& key, int def);
    static QString readString(const QnvSettingsManager* settings, const QString& group, const QString& key,
                              const QString& def);
};

class WhoIs : public QObject {
    Q_OBJECT
public:
    explicit WhoIs(QnvSettingsManager* settings = nullptr, const WhoIsEnv* env = nullptr)
        : settings_(settings), env_(env) {}
    // The settings the source reads (null: the defaults).
    QnvSettingsManager* settings() const { return settings_; }
    // What the source needs of the client (none when it was handed none).
    const WhoIsEnv& env() const { return env_ ? *env_ : WhoIsEnv::none(); }
    // Emits result exactly once: the contacts found, or none.
    virtual void query(const WhoIsSearchCondList& conditions) = 0;
    // Why the source could not search ("" when it could): set before its
    // empty result by a source whose server is down or that failed.
    QString failure() const { return failure_; }

signals:
    void result(ContactObjectArray& contacts);

protected:
    void setFailure(const QString& text) { failure_ = text; }

private:
    QnvSettingsManager* settings_;
    const WhoIsEnv* env_;
    QString failure_;
};

class WhoIsFactory {
public:
    enum Capability { FieldSearch = 1, ByName = 2, ByNumber = 4, ExactNumber = 8 };
    struct Field {
        QString key, label, generic;
    };

    explicit WhoIsFactory(const QString& id, QnvSettingsManager* settings = nullptr, const WhoIsEnv* env = nullptr)
        : id_(id), settings_(settings), env_(env) {}
    virtual ~WhoIsFactory() = default;
    QString name() const { return id_; }
    // The settings the source keeps its switch and its options in (null: the
    // defaults, nothing stored); handed to its sources and its page.
    QnvSettingsManager* settings() const { return settings_; }
    // What the factory's sources and page need of the client; handed to them.
    const WhoIsEnv& env() const { return env_ ? *env_ : WhoIsEnv::none(); }

    virtual WhoIs* create() = 0;
    virtual QString displayName() const = 0;
    virtual QPixmap icon() const = 0;
    virtual QList<Field> fields() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual bool isEnabled() const = 0;
    virtual int capabilities() const { return 0; }
    virtual QnvPrefsPage* createPrefPage(QWidget* /*parent*/) { return nullptr; }
    virtual bool isConfigurable() const { return true; }

    // The registry owns its factories; they are asked in registration order.
    static void registerFactory(WhoIsFactory* factory);
    static const QList<WhoIsFactory*>& factories();
    static void clearRegistry();

private:
    QString id_;
    QnvSettingsManager* settings_;
    const WhoIsEnv* env_;
};

class WhoIsRequest : public QObject {
    Q_OBJECT
public:
    enum Mode { FirstHit = 0, Each = 2 };
    // How long the sources may take to answer; after it a silent source counts
    // as an empty answer and a failure, and is deleted.
    static void setSourceTimeout(int ms);
    static int sourceTimeout();

    WhoIsRequest(const WhoIsSearchCondList& conditions, const QStringList& sources, int mode);
    ~WhoIsRequest() override;

    int id() const { return id_; }
    int mode() const { return mode_; }
    const WhoIsSearchCondList& conditions() const { return conditions_; }
    const QStringList& sources() const { return sources_; }
    ContactObjectArray& results() { return results_; }
    int total() const { return total_; }
    bool finished() const { return finished_; }
    bool firstHit() const { return firstHit_; }
    // The sources reported so far that could not search or did not answer in
    // time: "<source's name>: <why>".
    const QStringList& failures() const { return failures_; }

public slots:
    void execute();
    void doLookup();
    void gotResult(ContactObjectArray& answer);

signals:
    void resultsAvailable(WhoIsRequest* request);

private:
    // One source asked; for a first hit its answer waits until those before
    // it have answered.
    struct Asked {
        WhoIsFactory* factory = nullptr;
        std::unique_ptr<WhoIs> source;
        bool answered = false, reported = false;
        ContactObjectArray answer;
        QString failure;
    };
    void deliver();
    // Reports one answer; true when the request ends.
    bool report(Asked& asked, bool last);
    void sourceTimedOut();

    int id_;
    int mode_;
    WhoIsSearchCondList conditions_;
    QStringList sources_;
    std::vector<Asked> asked_;
    size_t reported_ = 0;  // the answers reported
    QStringList failures_;
    ContactObjectArray results_;
    int total_ = 0;
    bool finished_ = false, firstHit_ = false, hadHit_ = false;
    QTimer deadline_;
};

class WhoIsManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kCleanUpMs = 5000;
    WhoIsManager();
    // Deletes the requests and the factory registry.
    ~WhoIsManager() override;

    // The process's manager (start-up makes it); null before.
    static WhoIsManager* instance();

    // Starts a request; the receiver's slot whoIsResult(WhoIsRequest*) gets
    // its reports, the first after this call has returned.
    int query(QObject* receiver, const WhoIsSearchCondList& conditions, const QStringList& sources, int mode);
    bool anySearchableSource() const;
    int requestCount() const { return static_cast<int>(requests_.size()); }

public slots:
    void cleanUp();

private:
    std::vector<std::unique_ptr<WhoIsRequest>> requests_;
    QTimer timer_;
};
