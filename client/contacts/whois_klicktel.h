// The phone-directory source: one TCP session to the directory server that
// serves the queries one after another (greeting, SELECT with the hit count,
// RESULTS with the rows); a landline number nobody holds is retried with its
// last digits cut off ("$" marks the cut number), never below 7 digits and
// never for a mobile number. Every query gets an answer, also when the
// connection drops or the settings change.
#pragma once

#include "client/baselib/prefs_page.h"

#include "client/contacts/whois.h"

#include <QList>
#include <QPointer>
#include <QTcpSocket>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class WhoIsKlickTel;

class KlickTelSession : public QObject {
    Q_OBJECT
public:
    enum State { Closed = 0, Ready = 1, Greeting = 2, HitCount = 3, Rows = 4, Error = 5 };
    static constexpr int kMaxEnd = 30;
    // The longest line read; a longer one closes the connection.
    static constexpr qsizetype kLineLimit = 64 * 1024;
    // Reads its server and switch from the settings (null: the defaults);
    // the session values and the error log are env's (none when not given).
    explicit KlickTelSession(QnvSettingsManager* settings = nullptr, const WhoIsEnv* env = nullptr);
    ~KlickTelSession() override;
    static KlickTelSession* instance();

    void query(WhoIsKlickTel* requester, const WhoIsSearchCondList& conditions);
    void abort(WhoIsKlickTel* requester);
    int state() const { return state_; }
    int sessionNumber() const { return session_; }
    // Digits, "#" and "*" of a number, a "+" as "00".
    static QString reduced(const QString& number);
    // A condition value without CR and LF (which would start protocol lines).
    static QString lineValue(const QString& value);

public slots:
    void settingsChanged(const QStringList& groups);
    void socketDataAvailable();
    void socketClosed();
    void socketError(QAbstractSocket::SocketError code);
    void connectorConnected();
    void getResult();
    void getRecord(const QString& line);
    void done();
    void write(const QString& line);

private:
    struct Query {
        QPointer<WhoIsKlickTel> requester;
        WhoIsSearchCondList conditions;
        int id = -1;
    };
    void connectToServer();
    void startNext();
    void sendQuery();
    void readLine(const QString& line);
    void errorLine(const QString& text, bool cutHitCount);
    // Answers every waiting and running query empty and closes the session.
    // Answers every waiting search with nothing; failure (when given) tells why.
    void dropAll(const QString& failure = QString());

    QnvSettingsManager* settings_;
    const WhoIsEnv& env_;
    QTcpSocket socket_;
    int state_ = Closed;
    bool ready_ = false, connecting_ = false;
    int session_ = 0;
    QByteArray buffer_;
    QList<Query> queue_;
    Query current_;
    int hits_ = 0;
    int cut_ = 0;
    bool cutMode_ = false;
    ContactObjectArray results_;
};

class WhoIsKlickTel : public WhoIs {
    Q_OBJECT
public:
    using WhoIs::WhoIs;
    ~WhoIsKlickTel() override;
    void query(const WhoIsSearchCondList& conditions) override;
    void answer(ContactObjectArray& contacts);
    // An empty answer of a directory that could not be asked, with the reason.
    void fail(const QString& failure);

private:
    bool answered_ = false;
};

class WhoIsKlickTelFactory : public WhoIsFactory {
public:
    explicit WhoIsKlickTelFactory(QnvSettingsManager* settings = nullptr, const WhoIsEnv* env = nullptr);
    ~WhoIsKlickTelFactory() override;
    WhoIs* create() override { return new WhoIsKlickTel(settings(), &env()); }
    QString displayName() const override { return "klickTel Server"; }
    QPixmap icon() const override;
    QList<Field> fields() const override;
    void setEnabled(bool on) override;
    bool isEnabled() const override;
    int capabilities() const override { return FieldSearch | ByNumber; }
    QnvPrefsPage* createPrefPage(QWidget* parent) override;
};

class WhoIsKlickTelPref : public QnvPrefsPage {
    Q_OBJECT
public:
    explicit WhoIsKlickTelPref(QnvSettingsManager* settings, QWidget* parent = nullptr);
    // The source's name, as its box in the lookup page shows it.
    QString title() const override { return "klickTel Server"; }

public slots:
    void apply() override;

private:
    QnvSettingsManager* settings_;
    QLineEdit *host_, *port_;
    QCheckBox* ddi_;
};
