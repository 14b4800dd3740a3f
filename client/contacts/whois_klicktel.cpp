/*
 * Looks up contacts on a directory server over one shared TCP connection, with a line protocol in
 * which "." ends a block. A WhoIsKlickTel checks its conditions and hands them to the session,
 * which queues them and runs one query at a time: first the hit count, then the rows. Received
 * lines go through readLine, where state_ says how to read them. done answers a finished query and
 * starts the next; dropAll answers whatever is open when the connection goes. The factory creates
 * and deletes the session, and the preferences page stores its options.
 */
#include "client/contacts/whois_klicktel.h"

#include "client/baselib/settings.h"
#include "client/baselib/translator.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace {
// Set by the session's constructor and cleared by its destructor. Sources test it before use,
// since a source may exist without a session.
KlickTelSession* theSession = nullptr;
int nextQueryId = 0;

QString loopbackHost() { return "localhost"; }

// The canonical form of a number's international form.
QString directoryNumber(const QString& number) {
    return ContactObject::canonicalNumber(ContactObject::internationalNumber(number));
}
}  // namespace

KlickTelSession::KlickTelSession(QnvSettingsManager* settings, const WhoIsEnv* env)
    : settings_(settings), env_(env ? *env : WhoIsEnv::none()) {
    theSession = this;
    connect(&socket_, &QTcpSocket::readyRead, this, &KlickTelSession::socketDataAvailable);
    connect(&socket_, &QTcpSocket::disconnected, this, &KlickTelSession::socketClosed);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &KlickTelSession::socketError);
    connect(&socket_, &QTcpSocket::connected, this, &KlickTelSession::connectorConnected);
    if (settings_)
        connect(settings_, qOverload<const QStringList&>(&QnvSettingsManager::settingsChanged), this,
                &KlickTelSession::settingsChanged);
    if (WhoIsEnv::readInt(settings_, "klicktel", "enable", 0) != 0) connectToServer();
}

KlickTelSession::~KlickTelSession() {
    // Cut off first, so that the closing socket no longer calls into a session being destroyed.
    // dropAll still gives the waiting sources their answer.
    socket_.disconnect(this);
    dropAll();
    if (theSession == this) theSession = nullptr;
}

KlickTelSession* KlickTelSession::instance() { return theSession; }

QString KlickTelSession::reduced(const QString& number) {
    QString out;
    // For example "+49 30 123-45" becomes "00493012345". sendQuery counts these characters when it
    // shortens a number, and getRecord compares numbers in this form.
    for (QChar c : number) {
        if (c.isDigit() || c == '#' || c == '*') out += c;
        else if (c == '+') out += "00";
    }
    return out;
}

// A line break inside a value would end the protocol line early and make the rest a line of its
// own; a "." there would end the query.
QString KlickTelSession::lineValue(const QString& value) {
    QString v = value;
    v.remove('\r');
    v.remove('\n');
    return v;
}

void KlickTelSession::query(WhoIsKlickTel* requester, const WhoIsSearchCondList& conditions) {
    Query q;
    q.requester = requester;
    q.conditions = conditions;
    // Normalised once here, so that the mobile prefix test, the shortening and the resulting
    // contact all work from the same form.
    if (!conditions.value("number").isEmpty()) q.conditions["number"] = directoryNumber(conditions.value("number"));
    q.id = nextQueryId++;
    qDebug().noquote() << QString("KlickTel: query %1 %2").arg(q.id).arg(conditions.toString());
    queue_ << q;
    // A query during the greeting waits for it rather than opening a second connection.
    if (ready_ || connecting_ || state_ == Greeting) startNext();
    else connectToServer();
}

void KlickTelSession::abort(WhoIsKlickTel* requester) {
    qDebug().noquote() << "KlickTel: abort";
    // Runs backwards, so that removeAt does not shift entries still to be visited.
    for (int i = static_cast<int>(queue_.size()) - 1; i >= 0; --i) {
        if (queue_[i].requester != requester) continue;
        qDebug().noquote() << QString("KlickTel: abort %1").arg(queue_[i].id);
        queue_.removeAt(i);
    }
    // The running query's reply is still read to its end (so that it is not
    // taken for the next query's reply), and then dropped.
    if (current_.requester == requester) current_.requester = nullptr;
}

void KlickTelSession::connectToServer() {
    if (WhoIsEnv::readInt(settings_, "klicktel", "enable", 0) == 0) return;
    const QString host = WhoIsEnv::readString(settings_, "klicktel", "host", loopbackHost());
    const int port = WhoIsEnv::readInt(settings_, "klicktel", "port", 5000);
    connecting_ = true;
    qDebug().noquote() << QString("KlickTel: Connecting to %1:%2...").arg(host).arg(port);
    socket_.abort();
    // Half a line left from an earlier connection would otherwise become the start of the new
    // greeting.
    buffer_.clear();
    socket_.connectToHost(host, static_cast<quint16>(port));
}

void KlickTelSession::connectorConnected() {
    qDebug().noquote() << "KlickTel: Socket Connected";
    // Connected is not yet ready: queries stay queued until the "." of the greeting has been read.
    ready_ = connecting_ = false;
    state_ = Greeting;
}

void KlickTelSession::socketDataAvailable() {
    const QByteArray bytes = socket_.readAll();
    // One read may bring part of a line or several lines; an unfinished line stays in buffer_ for
    // the next call.
    for (char ch : bytes) {
        if (ch == '\0' || ch == '\r') continue;
        if (ch != '\n') {
            buffer_ += ch;
            if (buffer_.size() > kLineLimit) {
                // No directory line is this long: the peer is broken or hostile.
                qWarning().noquote() << "KlickTel: line over" << kLineLimit << "bytes, connection closed";
                buffer_.clear();
                socket_.abort();
                dropAll();
                return;
            }
            continue;
        }
        const QString line = QString::fromLatin1(buffer_);
        buffer_.clear();
        qDebug().noquote() << QString("KlickTel: Read %1").arg(line);
        readLine(line);
    }
}

void KlickTelSession::readLine(const QString& line) {
    switch (state_) {
    case Greeting:
        if (line == ".") {
            state_ = Ready;
            ready_ = true;
            qDebug().noquote() << QString("KlickTel: Ready. Session %1").arg(session_);
            startNext();
        } else {
            // Each line before the "." replaces the session number, and text that is no number
            // gives 0.
            session_ = line.toInt();
        }
        break;
    case HitCount:
        if (line.startsWith("E:")) {
            errorLine(line.mid(2), cutMode_);
            hits_ = 0;
            // The next line, whatever it holds, ends the query through the Error case. The "."
            // after an error is thus not taken for the reply to the next query.
            state_ = Error;
        } else if (line == ".") {
            const QString number = reduced(current_.conditions.value("number"));
            // Without a hit one more digit is cut off the end and the query is sent again, for at
            // most four digits. For 03012345678 the tries are the whole number, then 0301234567$,
            // 030123456$, 03012345$ and 0301234$.
            if (hits_ == 0 && cutMode_ && cut_ < 4 && cut_ + 1 < number.size()) {
                ++cut_;
                sendQuery();
            } else if (hits_ == 0) {
                done();
            } else {
                getResult();
            }
        } else {
            hits_ = line.toInt();
        }
        break;
    case Rows:
        if (line == ".") done();
        else if (!line.isEmpty()) getRecord(line);
        break;
    case Error: done(); break;
    default: break;
    }
}

void KlickTelSession::startNext() {
    // Called after a greeting, a finished query and a new one alike; it does nothing unless the
    // connection is idle, so replies cannot mix.
    if (queue_.isEmpty() || !ready_ || state_ != Ready) return;
    cut_ = 0;
    current_ = queue_.takeFirst();
    const QString number = current_.conditions.value("number");
    bool mobile = false;
    for (const QString& prefix : env_.parameter("contact:mobile_codes", "016,017").split(',', Qt::SkipEmptyParts))
        if (number.startsWith(prefix.trimmed())) mobile = true;
    // Digits are cut only when the number is the sole condition. One with a mobile prefix, such as
    // 0171 under the default 017, is searched whole.
    cutMode_ = WhoIsEnv::readInt(settings_, "klicktel", "ddi_search", 1) != 0 && !number.isEmpty() &&
               current_.conditions.size() == 1 && !mobile;
    sendQuery();
}

void KlickTelSession::sendQuery() {
    const WhoIsSearchCondList& c = current_.conditions;
    QString number = reduced(c.value("number"));
    const int length = static_cast<int>(number.size());
    if (cutMode_ && length - cut_ > 6) {
        number = number.left(length - cut_) + (cut_ != 0 ? "$" : "");
        // With seven digits left cut_ becomes 9999, which fails the cut_ < 4 test in readLine and
        // so ends the shortening. For 030123456 the last try is therefore 0301234$, after two
        // cuts.
        if (length - cut_ <= 7) cut_ = 9999;
    }
    write("SELECT Addresses");
    if (!c.value("number").isEmpty()) write("FIELD_Phone_No=" + number);
    if (!c.value("number").isEmpty() && c.size() == 1) write("PARAM_PHONE_NO=EXACT");
    for (const auto& [key, field] : {std::pair{"firstname", "FIELD_First_Name="},
                                     {"name", "FIELD_Last_Name="},
                                     {"zip", "FIELD_ZIP_Code="},
                                     {"city", "FIELD_City="},
                                     {"street", "FIELD_Street="}}) {
        const QString value = lineValue(c.value(key));
        if (!value.isEmpty()) write(field + value);
    }
    write(".");
    results_.clear();
    hits_ = 0;
    state_ = HitCount;
}

void KlickTelSession::getResult() {
    write("RESULTS");
    write(
        "FIELDS=First_Name,Last_Name,Phone_Area_Code,Phone_No,Phone_No_Add,Street,Street_No,ZIP_Code,City,"
        "Denied_Ident");
    write("START=0");
    // END is the zero-based index of the last row wanted: 3 hits ask for 0 to 2, and kMaxEnd caps
    // a long list.
    write(QString("END=%1").arg(qMin(hits_ - 1, kMaxEnd)));
    write(".");
    state_ = Rows;
}

void KlickTelSession::getRecord(const QString& line) {
    // An error among the rows is logged and skipped; rows already read are kept, and reading goes
    // on to the ".".
    if (line.startsWith("E:")) {
        errorLine(line.mid(2), false);
        return;
    }
    // Rows beyond those asked for (START=0 to END=kMaxEnd) are not kept.
    if (results_.size() > kMaxEnd) return;
    // The indexes below follow the FIELDS line of getResult, so both must change together: 0 and 1
    // are the names, 2 and 3 the phone number, 9 is Denied_Ident.
    const QStringList f = line.split('|');
    const QString searched = current_.conditions.value("number");
    if (!searched.isEmpty() && f.size() == 10 && f[9] == "1") return;  // the owner asked not to be named
    // A row with too few fields gives empty strings instead of an index past the end.
    auto field = [&](int i) { return i < f.size() ? f[i] : QString(); };
    ContactObject c(0, "klicktel");
    c.image.setPixmap(qnvImage(cut_ != 0 && cut_ != 9999 ? "klicktel_ip.png" : "klicktel.png"));
    c.firstname = field(0);
    c.name = field(1);
    c.addCommunication(field(2) + field(3), true, "fon", "business", QString(), 0, 0);
    const QString searchedDigits = reduced(searched);
    const bool onlyNumber = !searched.isEmpty() && current_.conditions.size() == 1;
    // The searched number is added as a second entry when the directory's own number differs from
    // it, so the contact also carries the number that was looked up.
    if (cut_ != 0 || (onlyNumber && reduced(field(2) + field(3)) != searchedDigits)) {
        c.addCommunication(searched, true, "fon", "business",
                           QCoreApplication::translate("WhoIsKlickTel", "query_number"), 0, 0);
        // For 03012345678 found after two cuts the name gets " - 78". At 9999 the number of cut
        // digits is no longer known, so all the searched digits are added.
        if (cut_ == 9999) c.name += " - " + searchedDigits;
        else if (cut_ != 0) c.name += " - " + searchedDigits.right(cut_);
    }
    ContactObject::Address a;
    a.street = field(5) + ' ' + field(6);
    a.zip = field(7);
    a.city = field(8);
    c.addresses << a;
    results_ << c;
}

void KlickTelSession::done() {
    ContactObjectArray results = results_;
    QPointer<WhoIsKlickTel> requester = current_.requester;
    // The session is made idle before the answer goes out, because its receiver may queue a new
    // query at once. That query then starts directly, and the startNext below finds state_ no
    // longer Ready and returns.
    current_ = Query();
    state_ = Ready;
    results_.clear();
    if (requester) requester->answer(results);
    startNext();
}

void KlickTelSession::errorLine(const QString& text, bool cutHitCount) {
    qDebug().noquote() << QString("KlickTel: Error Message: %1").arg(text);
    // While a lookup that allows shortening counts its hits, an error goes only to the debug
    // output, unless its text names the licence. Other errors also reach the error log.
    if (!cutHitCount || text.contains("License") || text.contains("Lizenz")) env_.logError("KlickTel: " + text, 1);
}

void KlickTelSession::write(const QString& line) {
    qDebug().noquote() << QString("KlickTel: Write %1").arg(line);
    socket_.write(line.toLatin1() + '\n');
}

void KlickTelSession::dropAll(const QString& failure) {
    // Works on a copy, with the session already marked closed, because fail() may lead to a new
    // query that fills queue_ again. The running query is answered before the queued ones.
    QList<Query> dropped = queue_;
    queue_.clear();
    if (current_.id >= 0) dropped.prepend(current_);
    current_ = Query();
    results_.clear();
    ready_ = connecting_ = false;
    state_ = Closed;
    for (const Query& q : dropped) {
        if (!q.requester) continue;
        q.requester->fail(failure);
    }
}

void KlickTelSession::settingsChanged(const QStringList& groups) {
    if (!groups.contains("klicktel")) return;
    // abort() on an open connection emits disconnected, which would run socketClosed; the signals
    // are therefore cut first and dropAll is called directly. This removes all four connections,
    // so the list below must match the constructor's.
    socket_.disconnect(this);
    socket_.abort();
    connect(&socket_, &QTcpSocket::readyRead, this, &KlickTelSession::socketDataAvailable);
    connect(&socket_, &QTcpSocket::disconnected, this, &KlickTelSession::socketClosed);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &KlickTelSession::socketError);
    connect(&socket_, &QTcpSocket::connected, this, &KlickTelSession::connectorConnected);
    dropAll();
    if (WhoIsEnv::readInt(settings_, "klicktel", "enable", 0) == 1) connectToServer();
}

void KlickTelSession::socketClosed() {
    qDebug().noquote() << "KlickTel: Socket Closed";
    dropAll();
}

void KlickTelSession::socketError(QAbstractSocket::SocketError code) {
    // Once the session is marked closed, the server's hanging up is no error worth logging.
    if (code == QAbstractSocket::RemoteHostClosedError && state_ == Closed) return;
    qDebug().noquote() << QString("KlickTel: Socket Error %1").arg(int(code));
    const QString text =
        QCoreApplication::translate("KlickTelSession", "connect_error").replace("%1", QString::number(int(code)));
    env_.logError(text, 2);
    // The text becomes the failure of every open query, which tells an unreachable server from a
    // search without hits.
    dropAll(text);
}

WhoIsKlickTel::~WhoIsKlickTel() {
    // A queued query is removed and a running one loses its requester, so the session does not
    // call a deleted source.
    if (KlickTelSession* s = KlickTelSession::instance()) s->abort(this);
}

void WhoIsKlickTel::fail(const QString& failure) {
    // Must come before the answer, because the request reads failure() while it receives the
    // result.
    setFailure(failure);
    ContactObjectArray none;
    answer(none);
}

void WhoIsKlickTel::answer(ContactObjectArray& contacts) {
    // Keeps a source to one result, whichever of done, fail or an early exit in query comes first.
    if (answered_) return;
    answered_ = true;
    emit result(contacts);
}

void WhoIsKlickTel::query(const WhoIsSearchCondList& conditions) {
    WhoIsSearchCondList c = conditions;
    for (auto it = c.begin(); it != c.end(); ++it) it.value() = KlickTelSession::lineValue(it.value());
    const QString number = c.value("number");
    ContactObjectArray none;
    if (WhoIsEnv::readInt(settings(), "klicktel", "enable", 0) == 0 || c.isEmpty() || !KlickTelSession::instance()) {
        answer(none);
        return;
    }
    if (!number.isEmpty() && (number.contains('*') || number.contains('#'))) {  // a code, not a number
        answer(none);
        return;
    }
    // A number whose directory form has fewer than seven characters is not searched. Other
    // conditions still count: with a city given, the search goes by city alone.
    if (!number.isEmpty() && directoryNumber(number).size() < 7) c["number"] = QString();
    bool any = false;
    for (auto it = c.constBegin(); it != c.constEnd(); ++it)
        if (!it.value().isEmpty()) any = true;
    if (!any) {
        answer(none);
        return;
    }
    if (c.value("number").isEmpty()) c.remove("number");
    KlickTelSession::instance()->query(this, c);
}

WhoIsKlickTelFactory::WhoIsKlickTelFactory(QnvSettingsManager* settings, const WhoIsEnv* env)
    : WhoIsFactory("klicktel", settings, env) {
    // One session serves the sources of this factory, and the destructor below deletes it. The
    // manager deletes its requests before the factories, so their sources can still call abort on
    // it.
    if (!KlickTelSession::instance()) new KlickTelSession(settings, &this->env());
}

WhoIsKlickTelFactory::~WhoIsKlickTelFactory() { delete KlickTelSession::instance(); }

QPixmap WhoIsKlickTelFactory::icon() const { return qnvImage("klicktel.png"); }

QList<WhoIsFactory::Field> WhoIsKlickTelFactory::fields() const {
    QList<Field> out;
    // The keys must be those sendQuery reads from the conditions; another key would be offered to
    // the user but not sent.
    for (const auto& [key, label] : {std::pair{"name", "name"},
                                     {"firstname", "firstname"},
                                     {"number", "number"},
                                     {"city", "address_city"},
                                     {"zip", "address_zip"},
                                     {"street", "address_street"}})
        out.append({key, QCoreApplication::translate("WhoIsKlickTel", label), QString()});
    return out;
}

void WhoIsKlickTelFactory::setEnabled(bool on) {
    if (settings()) settings()->writeInt("klicktel", "enable", on ? 1 : 0);
}

bool WhoIsKlickTelFactory::isEnabled() const { return WhoIsEnv::readInt(settings(), "klicktel", "enable", 0) != 0; }

QnvPrefsPage* WhoIsKlickTelFactory::createPrefPage(QWidget* parent) {
    return new WhoIsKlickTelPref(settings(), parent);
}

WhoIsKlickTelPref::WhoIsKlickTelPref(QnvSettingsManager* settings, QWidget* parent)
    : QnvPrefsPage(parent), settings_(settings) {
    setObjectName("ldapgrid");
    auto* grid = new QGridLayout(this);
    grid->setSpacing(4);
    grid->addWidget(new QLabel(tr("klicktel_host"), this), 0, 0);
    host_ = new QLineEdit(WhoIsEnv::readString(settings_, "klicktel", "host", loopbackHost()), this);
    host_->setObjectName("host");
    grid->addWidget(host_, 0, 1);
    grid->addWidget(new QLabel(tr("klicktel_port"), this), 1, 0);
    // The port is edited and stored as text, while connectToServer reads the same setting as a
    // number.
    port_ = new QLineEdit(WhoIsEnv::readString(settings_, "klicktel", "port", "5000"), this);
    port_->setObjectName("port");
    grid->addWidget(port_, 1, 1);
    grid->addWidget(new QLabel(tr("klicktel_ddi"), this), 2, 0);
    ddi_ = new QCheckBox(this);
    ddi_->setObjectName("ddi_search");
    ddi_->setChecked(WhoIsEnv::readInt(settings_, "klicktel", "ddi_search", 1) != 0);
    grid->addWidget(ddi_, 2, 1);
}

void WhoIsKlickTelPref::apply() {
    if (!settings_) return;
    settings_->writeString("klicktel", "host", host_->text());
    settings_->writeString("klicktel", "port", port_->text());
    settings_->writeInt("klicktel", "ddi_search", ddi_->isChecked() ? 1 : 0);
}
