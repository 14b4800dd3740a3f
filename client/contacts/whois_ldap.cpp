/*
 * Answers a contact lookup by running ldapsearch as a child process and turning its LDIF output
 * into contacts. A query passes the switch and program checks, writes the password file, builds
 * the argument list and starts the child. Output then flows through the LDIF parser into record(),
 * which fills the result list. Normal exit, failed start and deadline all end in finish(), which
 * emits the one answer. The factory and the settings page work on the same "ldap" settings, while
 * the program path is kept in the "system" group.
 */
#include "client/contacts/whois_ldap.h"

#include "client/baselib/settings.h"
#include "client/baselib/translator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// These defaults are split at the commas by listSetting(). The number list serves both the filter
// and record(), so an attribute that is searched is also read from the entry found.
const char* kNumberFields = "telephoneNumber,homePhone,mobile,facsimileTelephoneNumber,fax,physicalDeliveryOfficeName";
const char* kNameFields = "cn,givenName,sn,o";
const char* kComplexFields = "sn,givenName,o,telephoneNumber,l,zip,street";

QString ldapSetting(const QnvSettingsManager* settings, const QString& key, const QString& def = QString()) {
    return WhoIsEnv::readString(settings, "ldap", key, def);
}

// Empty pieces are dropped, so "cn,,sn" gives two names. Blanks are not trimmed and stay part of a
// name.
QStringList listSetting(const QnvSettingsManager* settings, const QString& key, const char* def) {
    return ldapSetting(settings, key, def).split(',', Qt::SkipEmptyParts);
}

// The program is a setting of this desktop (kept in the local storage),
// never one of the settings kept on the server.
constexpr const char* kProgramGroup = "system";
constexpr const char* kProgramKey = "ldapsearch";

// A path of blanks only counts as not set, and program() then searches the PATH.
QString localProgram(const QnvSettingsManager* settings) {
    return WhoIsEnv::readString(settings, kProgramGroup, kProgramKey, QString()).trimmed();
}

// The options of "ldap:args" the client knows, built again by the client:
// simple bind, StartTLS, the LDIF forms, and a size or time limit as a
// number. Anything else (other programs' files, URIs, SASL modules,
// ldap.conf options) is left out.
QStringList knownOptions(const QString& text) {
    // The result is put together from the literals here and reprinted numbers, not from the words
    // typed. "-x -o foo -l 5" gives -x, -l, 5; "-o" and "foo" are logged and dropped one by one.
    QStringList out;
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < words.size(); ++i) {
        static const QStringList flags{"-x", "-Z", "-ZZ", "-L", "-LL", "-LLL"};
        const qsizetype flag = flags.indexOf(words[i]);
        if (flag >= 0) {
            out << flags[flag];
            continue;
        }
        // The option and its number are taken as a pair, and the extra step of i skips the number.
        // With "-l abc" the number fails to parse, so "-l" is dropped here and "abc" in the next
        // round. "-z 007" comes out as -z 7.
        if ((words[i] == "-z" || words[i] == "-l") && i + 1 < words.size()) {
            bool ok = false;
            const uint n = words[i + 1].toUInt(&ok);
            if (ok) {
                out << (words[i] == "-z" ? "-z" : "-l") << QString::number(n);
                ++i;
                continue;
            }
        }
        qDebug().noquote() << "WhoIsLDAP: option of ldap:args left out:" << words[i];
    }
    return out;
}

}  // namespace

WhoIsLDAP::WhoIsLDAP(QnvSettingsManager* settings, const WhoIsEnv* env) : WhoIs(settings, env) {
    connect(&ldif_, &QnvLDIF::record, this, &WhoIsLDAP::record);
    deadline_.setSingleShot(true);
    // Killing the child makes the process report its end, so processExited() still delivers the
    // entries read up to then. The reason is set first, because processExited() keeps a failure
    // that is already there.
    connect(&deadline_, &QTimer::timeout, this, [this] {
        qDebug().noquote() << "WhoIsLDAP: ldapsearch did not end in time, killed";
        setFailure(tr("no_answer"));
        process_.kill();
    });
}

// The signals are cut before the kill, otherwise the end of the child would call slots of an
// object being destroyed. The wait for the child is limited to two seconds.
WhoIsLDAP::~WhoIsLDAP() {
    process_.disconnect(this);
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

// Works in a single pass over the input, so the backslashes it adds are not escaped again: "a*(b"
// becomes "a\2a\28b".
QString WhoIsLDAP::escape(const QString& value) {
    QString out;
    for (QChar c : value) {
        switch (c.unicode()) {
        case '*': out += "\\2a"; break;
        case '(': out += "\\28"; break;
        case ')': out += "\\29"; break;
        case '\\': out += "\\5c"; break;
        case 0: out += "\\00"; break;
        default: out += c;
        }
    }
    return out;
}

// The "filter" setting is pasted in unescaped and must bring its own parentheses. With
// (objectclass=person) there, and name "Smith" over the attributes cn and sn, the result is
// (&(objectclass=person)(|(cn=*Smith*)(sn=*Smith*))).
QString WhoIsLDAP::filter(const QnvSettingsManager* settings, const WhoIsSearchCondList& conditions) {
    const QString global = ldapSetting(settings, "filter");
    QString f;
    if (!global.isEmpty()) f += "(&" + global;
    if (conditions.size() > 1) f += "(&";
    for (auto it = conditions.constBegin(); it != conditions.constEnd(); ++it) {
        qDebug().noquote() << QString("WhoIsLDAP: %1=%2").arg(it.key(), it.value());
        // A lone "number" or "name" is a generic search spread over the configured attributes. In
        // every other case the key itself is used as the attribute name with a prefix match, such
        // as (sn=Mei*), and several conditions must all hold.
        if (conditions.size() == 1 && (it.key() == "number" || it.key() == "name")) {
            const bool isName = it.key() == "name";
            const QStringList parts = it.value().split(',', Qt::SkipEmptyParts);
            const QStringList attributes = isName ? listSetting(settings, "fields_name", kNameFields)
                                                  : listSetting(settings, "fields_number", kNumberFields);
            // Parts separated by commas must all match, but each may match in a different
            // attribute: "Smith,John" finds an entry with sn Smith and givenName John.
            if (parts.size() > 1) f += "(&";
            for (const QString& part : parts) {
                // Name parts of more than three characters also match inside a value; "Lee" stays
                // a prefix search, (cn=Lee*). A trailing blank drops the final star, so "Smith "
                // gives (cn=*Smith). Both tests need the untrimmed part, which is why trimming
                // comes after them.
                const QString lead = isName && part.size() > 3 ? "*" : "";
                const QString trail = part.endsWith(' ') ? "" : "*";
                const QString value = escape(part.trimmed());
                if (attributes.size() > 1) f += "(|";
                for (const QString& a : attributes) f += QString("(%1=%2%3%4)").arg(a, lead, value, trail);
                if (attributes.size() > 1) f += ")";
            }
            if (parts.size() > 1) f += ")";
        } else {
            f += QString("(%1=%2*)").arg(it.key(), escape(it.value().trimmed()));
        }
    }
    if (conditions.size() > 1) f += ")";
    if (!global.isEmpty()) f += ")";
    return f;
}

QString WhoIsLDAP::password(const QnvSettingsManager* settings, const WhoIsEnv& env) {
    const QString stored = ldapSetting(settings, "pwd");
    if (stored.isEmpty()) return QString();
    const QString plain = env.openSecret(stored);
    return plain.isEmpty() ? stored : plain;  // a value stored before sealing stands as it is
}

// Judges only the text of the path, not whether the file exists. "/usr/bin/ldapsearch" passes;
// "bin/ldapsearch" is relative and "/usr/bin/ldapsearch2" has another name, so both are refused.
bool WhoIsLDAP::allowedProgram(const QString& path) {
    if (path == "ldapsearch") return true;
    return QDir::isAbsolutePath(path) && QFileInfo(path).fileName() == "ldapsearch";
}

// Returns the local path unchecked; query() tests it with allowedProgram() before it comes here.
QString WhoIsLDAP::program(const QnvSettingsManager* settings) {
    const QString local = localProgram(settings);
    if (!local.isEmpty() && local != "ldapsearch") return local;
    // The bare name only from the PATH (never the working folder).
    const QString found = QStandardPaths::findExecutable("ldapsearch");
    return found.isEmpty() ? QString("ldapsearch") : found;
}

// The first element is the program itself, which query() takes off again before the start. The
// options must come before the filter, since ldapsearch reads the first word that is not an option
// as the filter.
QStringList WhoIsLDAP::arguments(const QnvSettingsManager* settings, const WhoIsSearchCondList& conditions,
                                 const QString& passwordFile) {
    QStringList args{program(settings), "-L", "-z", "30"};
    const QString host = ldapSetting(settings, "host"), port = ldapSetting(settings, "port");
    if (!host.isEmpty()) {
        const QString h = host.contains(':') && !host.startsWith('[') ? '[' + host + ']' : host;
        args << "-H"
             << "ldap://" + h + (port.isEmpty() ? QString() : ':' + port);
    }
    const QString bind = ldapSetting(settings, "bind_dn"), base = ldapSetting(settings, "base_dn");
    if (!bind.isEmpty()) args << "-D" << bind;
    // Only the file's name goes on the command line, so the password shows up neither in the
    // process list nor in the logged arguments.
    if (!passwordFile.isEmpty()) args << "-y" << passwordFile;
    if (!base.isEmpty()) args << "-b" << base;
    args << knownOptions(ldapSetting(settings, "args"));
    args << filter(settings, conditions);
    return args;
}

// One object serves one query: answered_ is not reset, and a second call would connect the process
// signals twice. The early exits emit the empty answer before this call returns.
void WhoIsLDAP::query(const WhoIsSearchCondList& conditions) {
    if (conditions.isEmpty() || WhoIsEnv::readInt(settings(), "ldap", "enable", 0) == 0) {
        finish();
        return;
    }
    const QString local = localProgram(settings());
    if (!local.isEmpty() && !allowedProgram(local)) {
        env().logError(QString("LDAP: the program %1 is not ldapsearch and is not run").arg(local), 2);
        finish();
        return;
    }
    QString pwFile;
    const QString pw = password(settings(), env());
    if (!pw.isEmpty()) {
        // ldapsearch reads the whole file as the password: no line feed.
        passwordFile_ = std::make_unique<QTemporaryFile>(QDir::tempPath() + "/nvdesk-ldap-XXXXXX");
        if (passwordFile_->open()) {
            passwordFile_->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            passwordFile_->write(pw.toUtf8());
            // The child opens the file by name, so the bytes must have left the buffer before it
            // starts. The file object is a member because its destruction deletes the file;
            // finish() does that once the child is done.
            passwordFile_->flush();
            pwFile = passwordFile_->fileName();
        }
    }
    QStringList args = arguments(settings(), conditions, pwFile);
    connect(&process_, &QProcess::readyReadStandardOutput, this, &WhoIsLDAP::readFromStdout);
    connect(&process_, &QProcess::readyReadStandardError, this, &WhoIsLDAP::readFromStderr);
    connect(&process_, &QProcess::finished, this, &WhoIsLDAP::processExited);
    // The arguments are captured by copy before the program is taken off the list, so the message
    // shows the whole command line.
    connect(&process_, &QProcess::errorOccurred, this, [this, args](QProcess::ProcessError e) {
        // A child that never started sends no finished signal, so the answer must come from here.
        // Other errors, such as the crash reported after a kill, are left to processExited().
        if (e != QProcess::FailedToStart) return;
        ContactObject failed(2, "ldap");
        failed.image.setPixmap(qnvImage("ldap.png"));
        failed.name = tr("exec_failed").replace("%1", args.join(' '));
        results_ << failed;
        qDebug().noquote() << "WhoIsLDAP: ldapsearch not found";
        finish();
    });
    process_.setProgram(args.takeFirst());
    process_.setArguments(args);
    process_.start(QIODevice::ReadOnly);
    qDebug().noquote() << QString("WhoIsLDAP: ldapsearch... %1").arg(process_.arguments().join('|'));
    const int limit = WhoIsRequest::sourceTimeout();
    // Keeps a tenth of the limit, at most 500 ms, in reserve, with a floor of 50 ms. A limit of
    // 10000 gives 9500, and one of 3000 gives 2700.
    deadline_.start(qMax(50, limit - qMin(limit / 10, 500)));
}

void WhoIsLDAP::readFromStdout() {
    QByteArray bytes = process_.readAllStandardOutput();
    QTextStream stream(&bytes);
    ldif_.append(stream);
}

// With 4000 bytes held and 200 arriving, 96 are kept. Once the buffer is full the pipe is still
// emptied, so the child does not block on its error output.
void WhoIsLDAP::readFromStderr() { errors_ += process_.readAllStandardError().left(4096 - errors_.size()); }

// The rest of the output is read and the parser told that the input has ended before results_ is
// tested, because both steps can still add entries through record().
void WhoIsLDAP::processExited() {
    readFromStdout();
    ldif_.done();
    // A server that cannot be reached: ldapsearch's first line of complaint.
    if (failure().isEmpty() && results_.isEmpty() && process_.exitCode() != 0) {
        readFromStderr();
        const QString text = QString::fromLocal8Bit(errors_).trimmed().section('\n', 0, 0);
        // When the child wrote no complaint, the exit code stands in for it, as in "ldapsearch 1".
        setFailure(text.isEmpty() ? QString("ldapsearch %1").arg(process_.exitCode()) : text);
    }
    finish();
}

// May be reached more than once, but only the first call emits. The flag is set before the signal,
// so a slot that leads back here cannot cause a second answer.
void WhoIsLDAP::finish() {
    deadline_.stop();
    passwordFile_.reset();
    if (answered_) return;
    answered_ = true;
    emit result(results_);
}

// Attribute names are looked up in upper case, so the configured names are raised to match. Each
// entry yields one contact, even when none of the attributes read here has a value.
void WhoIsLDAP::record(QnvLDIFRecord& entry) {
    ContactObject c(0, "ldap");
    c.image.setPixmap(qnvImage("ldap.png"));
    c.name = entry.value("SN");
    c.firstname = entry.value("GIVENNAME");
    c.company = entry.value("COMPANYNAME").isEmpty() ? entry.value("O") : entry.value("COMPANYNAME");
    auto add = [&](const QString& value, bool canonical, const QString& type, const QString& kind) {
        if (!value.isEmpty()) c.addCommunication(value, canonical, type, kind, QString(), 0, 0);
    };
    add(entry.value("HOMEPAGE"), false, "web", "business");
    add(entry.value("MAIL"), false, "email", "business");
    for (const QString& field : listSetting(settings(), "fields_number", kNumberFields)) {
        const QString a = field.toUpper();
        QString type = "fon";
        // The mobile test comes last and wins over fax. "homePhone" becomes a private "fon",
        // "facsimileTelephoneNumber" a business "fax".
        if (a.contains("FACSIMILE") || a.contains("FAX")) type = "fax";
        if (a.contains("MOBILE") || a.contains("CELL")) type = "mobile";
        add(entry.value(a), true, type, a.contains("HOME") ? "private" : "business");
    }
    results_ << c;
}

QPixmap WhoIsLDAPFactory::icon() const { return qnvImage("ldap.png"); }

QList<WhoIsFactory::Field> WhoIsLDAPFactory::fields() const {
    // The lookup is case-sensitive. An attribute not listed here, such as "zip", gets an empty
    // generic name.
    static const QMap<QString, QString> generic{
        {"sn", "name"}, {"givenName", "firstname"}, {"o", "company"}, {"telephoneNumber", "number"}, {"l", "city"}};
    QList<Field> out;
    for (const QString& a : listSetting(settings(), "fields_complex", kComplexFields)) {
        const QByteArray key = QString("ldap_field_%1").arg(a).toUtf8();
        QString label = QCoreApplication::translate("WhoIsLDAP", key.constData());
        // The translation hands back the key itself when it has no text for it; the plain
        // attribute name is shown then.
        if (label == QString::fromUtf8(key)) label = QString("LDAP: %1").arg(a);
        out.append({a, label, generic.value(a)});
    }
    return out;
}

void WhoIsLDAPFactory::setEnabled(bool on) {
    if (settings()) settings()->writeInt("ldap", "enable", on ? 1 : 0);
}

bool WhoIsLDAPFactory::isEnabled() const { return WhoIsEnv::readInt(settings(), "ldap", "enable", 0) != 0; }

QnvPrefsPage* WhoIsLDAPFactory::createPrefPage(QWidget* parent) {
    return new WhoIsLDAPPref(settings(), parent, &env());
}

WhoIsLDAPPref::WhoIsLDAPPref(QnvSettingsManager* settings, QWidget* parent, const WhoIsEnv* env)
    : QnvPrefsPage(parent), settings_(settings), env_(env ? *env : WhoIsEnv::none()) {
    setObjectName("ldapgrid");
    auto* grid = new QGridLayout(this);
    grid->setSpacing(4);
    int row = 0;
    // Leaves row unchanged so that the caller can put something beside the box, as the browse
    // button does. The setting name is the key under which apply() stores the text again.
    auto addRow = [&](const char* key, const QString& setting, const QString& def, bool more) {
        auto* label = new QLabel(tr(key), this);
        const QString value = setting == "pwd"    ? WhoIsLDAP::password(settings_, env_)
                              : setting == "path" ? WhoIsEnv::readString(settings_, kProgramGroup, kProgramKey, def)
                                                  : ldapSetting(settings_, setting, def);
        auto* edit = new QLineEdit(value, this);
        edit->setObjectName(setting);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        edits_[setting] = edit;
        if (more) more_ << label << edit;
        return edit;
    };
    addRow("ldap_path", "path", "ldapsearch", false);
    auto* browse = new QPushButton("...", this);
    grid->addWidget(browse, row++, 2);
    connect(browse, &QPushButton::clicked, this, &WhoIsLDAPPref::browseLDAP);
    addRow("ldap_host", "host", "", false);
    ++row;
    addRow("ldap_port", "port", "389", false);
    ++row;
    addRow("ldap_bind_dn", "bind_dn", "", false);
    ++row;
    addRow("ldap_pwd", "pwd", "", false)->setEchoMode(QLineEdit::Password);
    ++row;
    auto* moreButton = new QPushButton(tr("ldap_more"), this);
    moreButton->setObjectName("more");
    moreButton->setCheckable(true);
    grid->addWidget(moreButton, row++, 0, 1, 2);
    connect(moreButton, &QPushButton::toggled, this, &WhoIsLDAPPref::moreLDAP);
    addRow("ldap_base_dn", "base_dn", "", true);
    ++row;
    addRow("ldap_filter", "filter", "(objectclass=person)", true);
    ++row;
    addRow("ldap_fields_number", "fields_number", kNumberFields, true);
    ++row;
    addRow("ldap_fields_name", "fields_name", kNameFields, true);
    ++row;
    addRow("ldap_fields_complex", "fields_complex", kComplexFields, true);
    ++row;
    addRow("ldap_args", "args", "-x", true);
    // The button starts unchecked and signals only changes, so the extra rows have to be hidden
    // once by hand.
    moreLDAP(false);
}

QLineEdit* WhoIsLDAPPref::editor(const QString& key) const { return edits_.value(key); }

void WhoIsLDAPPref::apply() {
    if (!settings_) return;
    for (auto it = edits_.constBegin(); it != edits_.constEnd(); ++it) {
        QString value = it.value()->text();
        if (it.key() == "pwd" && !value.isEmpty()) {
            const QString sealed = env_.sealSecret(value);
            // If sealing fails, the write is skipped and the password stored before stays in
            // place. An emptied box does not come here and is written as an empty value.
            if (sealed.isEmpty()) {
                env_.logError("LDAP: no key to seal the password with; it is not stored", 2);
                continue;
            }
            value = sealed;
        }
        if (it.key() == "path") settings_->writeString(kProgramGroup, kProgramKey, value);
        else settings_->writeString("ldap", it.key(), value);
    }
}

// Only fills the box; nothing is stored until apply(). The pattern merely narrows the dialog, and
// query() checks the name before a run. Cancelling leaves the box as it was.
void WhoIsLDAPPref::browseLDAP() {
    const QString file = QFileDialog::getOpenFileName(this, QString(), QDir::currentPath(), "ldapsearch*");
    if (!file.isEmpty()) edits_["path"]->setText(file);
}

void WhoIsLDAPPref::moreLDAP(bool on) {
    for (QWidget* w : more_) w->setVisible(on);
}
