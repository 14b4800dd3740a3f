/*
 * Answers a lookup synchronously: query() reads the settings afresh, opens Qt's default SQL
 * connection, runs the text built by statement() and emits one result on each of its paths, empty
 * when the source is off or something fails. The stored column assignment ties the parts together,
 * because its order fixes both the SELECT list and the index at which a row's value is read back.
 * The dialog edits its own copies of the data source, table and assignment and writes them on OK,
 * so the next query picks them up without further notice. The factory derives the searchable
 * fields from the same stored assignment.
 */
#include "client/contacts/whois_odbc.h"

#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/contacts/odbc_data_source.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

const QString kGroup = "odbc";

// addDatabase() without a name registers the connection under this one, and removeDatabase() has
// to be given it explicitly.
QString connectionName() { return QLatin1String(QSqlDatabase::defaultConnection); }

// What a number is written with besides its digits.
const QChar kNumberSeparators[] = {' ', '-', '/', '(', ')'};

// Keeps the digits and whatever is not in the list, such as a leading plus: "+49 (6221) 12-34"
// becomes "+4962211234".
QString withoutSeparators(const QString& number) {
    QString out;
    for (QChar c : number)
        if (std::find(std::begin(kNumberSeparators), std::end(kNumberSeparators), c) == std::end(kNumberSeparators))
            out += c;
    return out;
}

// The contact fields a search key looks in.
QStringList fieldsOfKey(const QString& key) {
    // One key can stand for several contact fields, whose terms statement() joins with OR; a key
    // not named here is taken as the field name itself.
    if (key == "number") return {"fon", "mobile", "fax"};
    if (key == "name") return {"contact_name", "contact_firstname"};
    return {key};
}

// The assigned column of a contact field ("" when none).
QString columnOf(const ODBCAssignment& assignment, const QString& field) {
    // The first matching column wins. If two columns are assigned to "fon", both are selected and
    // fill the contact, but a condition searches just the first.
    for (const auto& [column, info] : assignment)
        if (WhoIsODBC::assigned(info) && info.name == field) return column;
    return QString();
}

}  // namespace

bool WhoIsODBC::isDataSourceName(const QString& dsn) {
    // Qt's ODBC driver takes a name with "DRIVER=" or "SERVER=" as a whole
    // connection string and one with ".dsn" as a file data source: either
    // would let the settings name a library the driver manager loads. A
    // data source is a section name of odbc.ini, which holds none of the
    // characters the driver manager refuses in one.
    if (dsn.trimmed().isEmpty() || dsn.contains(".dsn", Qt::CaseInsensitive)) return false;
    static const QString refused = "[]{}(),;?*=!@\\";
    // The equals sign in the list is what turns away "DRIVER=..." strings. Blanks inside a name
    // pass, and the name goes on to the driver untrimmed.
    return std::none_of(dsn.begin(), dsn.end(), [](QChar c) { return c.unicode() < 0x20 || refused.contains(c); });
}

QString WhoIsODBC::quoted(const QSqlDriver& driver, const QString& name, bool table) {
    const auto type = table ? QSqlDriver::TableName : QSqlDriver::FieldName;
    // The driver leaves a name that already begins or ends with its quote
    // character as it is: such a name is quoted here with its quotes doubled.
    const QString probe = driver.escapeIdentifier("x", type);
    // A driver that quotes turns x into three characters, for example "x" with its quotes; one
    // that does not quote returns something else, and the name is then left to escapeIdentifier()
    // alone.
    const bool quotes = probe.size() == 3 && probe[1] == 'x';
    if (quotes && (name.startsWith(probe[0]) || name.endsWith(probe[2]))) {
        // With a double quote as the quote character, the name "a (one leading quote) has its
        // quote doubled and is then wrapped, giving """a". Without the doubling the leading quote
        // would close the identifier early.
        QString inner = name;
        inner.replace(probe[2], QString(2, probe[2]));
        return probe[0] + inner + probe[2];
    }
    return driver.escapeIdentifier(name, type);
}

// Builds the text and the values in one walk, so that the n-th placeholder belongs to values[n]; a
// term added without its value would shift the later bindings. Searching name with both name
// columns assigned gives one group, (contact_name column LIKE ? OR contact_firstname column LIKE
// ?), with the value listed twice. Groups of different keys are joined with AND.
QString WhoIsODBC::statement(const WhoIsSearchCondList& conditions, const ODBCAssignment& assignment,
                             const QString& table, bool toUpper, bool canonize, const QSqlDriver& driver,
                             QStringList& values, bool withoutBlanks) {
    values.clear();
    QStringList columns;
    // query() collects its field list with the same loop and the same assigned() test. Both have
    // to change together, or row values land in the wrong contact fields.
    for (const auto& [column, info] : assignment)
        if (assigned(info)) columns << quoted(driver, column, false);
    QStringList groups;
    for (auto it = conditions.constBegin(); it != conditions.constEnd(); ++it) {
        QString value = it.value();
        const bool number = it.key() == "number";
        // The conversion comes before the separators are stripped, so separators it leaves in the
        // number are removed as well.
        if (number && canonize) value = ContactObject::internationalNumber(ContactObject::canonicalNumber(value));
        if (number && withoutBlanks) value = withoutSeparators(value);
        // Both sides must be folded: the value here and the column through UPPER() below.
        if (toUpper) value = value.toUpper();
        QStringList terms;
        for (const QString& field : fieldsOfKey(it.key())) {
            const QString column = columnOf(assignment, field);
            if (column.isEmpty()) continue;
            QString name = quoted(driver, column, false);
            // Each round wraps the expression of the round before: fon becomes REPLACE(fon, ' ',
            // ''), then REPLACE(REPLACE(fon, ' ', ''), '-', '') and so on. The separators stand in
            // the text as literals, which works because none of them is a single quote; one added
            // to the list must not be either.
            if (number && withoutBlanks)
                for (QChar separator : kNumberSeparators) name = "REPLACE(" + name + ", '" + separator + "', '')";
            terms << (toUpper ? "UPPER(" + name + ")" : name) + " LIKE ?";
            // The percent sign makes it a prefix search: 0622 is bound as 0622% and finds
            // 06221123456.
            values << value + '%';
        }
        groups << " (" + terms.join(" OR ") + ") ";
    }
    return "SELECT " + columns.join(", ") + " FROM " + quoted(driver, table, true) + " WHERE " + groups.join(" AND ");
}

void WhoIsODBC::query(const WhoIsSearchCondList& conditions) {
    ContactObjectArray results;
    // The switch is off unless stored as non-zero, and a lookup without conditions would otherwise
    // ask for the whole table. The caller still gets its result signal.
    if (conditions.isEmpty() || WhoIsEnv::readInt(settings(), kGroup, "enable", 0) == 0) {
        emit result(results);
        return;
    }
    const QString dsn = WhoIsEnv::readString(settings(), kGroup, "dsn", QString());
    const QString table = WhoIsEnv::readString(settings(), kGroup, "table", QString());
    const bool toUpper = WhoIsEnv::readInt(settings(), kGroup, "to_upper", 0) != 0;
    const bool canonize = WhoIsEnv::readInt(settings(), kGroup, "canonize", 0) != 0;
    // The check stands before addDatabase(), so a refused name does not reach the driver.
    if (!isDataSourceName(dsn)) {
        const QString text = QString("the data source %1 is not a data source name and is not opened").arg(dsn);
        env().logError("ODBC: " + text, 2);
        setFailure(text);
        emit result(results);
        return;
    }
    {
        // The surrounding block ends the life of db and of the queries made on it before
        // removeDatabase() runs below. Qt warns that a connection is still in use when it is
        // removed while such objects exist.
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver);
        db.setDatabaseName(dsn);
        if (!db.open()) {
            env().logError(QString("ODBC: %1").arg(db.lastError().text()), 2);
            setFailure(db.lastError().text());
            // The block has not ended on this early return, so the handle is emptied by hand
            // before the connection is removed.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connectionName());
            emit result(results);
            return;
        }
        const ODBCAssignment assignment = storedAssignment(settings());
        QList<ContactFieldInfo> fields;
        bool numberColumn = false;
        for (const auto& [column, info] : assignment)
            if (assigned(info)) {
                // Position i in this list is column i of the SELECT, unassigned columns being left
                // out of both.
                fields << info;
                numberColumn = numberColumn || fieldsOfKey("number").contains(info.name);
            }
        // The number as it stands first, which the table's index on the
        // number column answers; only when that finds nothing, the numbers
        // without their blanks and separators on both sides ("06221 123456"
        // for 06221123456), which the table is read through for.
        const bool fallback = conditions.contains("number") && numberColumn;
        for (const bool withoutBlanks : {false, true}) {
            if (withoutBlanks && (!fallback || !results.isEmpty())) break;
            QStringList values;
            const QString sql =
                statement(conditions, assignment, table, toUpper, canonize, *db.driver(), values, withoutBlanks);
            qDebug().noquote() << QString("WhoIsODBC: query %1").arg(sql);
            QSqlQuery q(db);
            // Rows are read once from first to last, so the driver need not keep earlier ones for
            // stepping back.
            q.setForwardOnly(true);
            // ok carries the first failure along: if prepare() fails, neither binding nor exec()
            // runs, and lastError() still describes the failed step.
            bool ok = q.prepare(sql);
            for (int i = 0; ok && i < values.size(); ++i) q.bindValue(i, values.at(i));
            ok = ok && q.exec();
            if (!ok) {
                env().logError(QString("ODBC: %1").arg(q.lastError().text()), 2);
                setFailure(q.lastError().text());
                // Leaves the loop over both passes, so a failed first statement is not followed by
                // the slower second one. The second pass runs only while results is empty, so a
                // failure in either ends with an empty list.
                break;
            }
            while (q.next()) {
                ContactObject c(0, "odbc");
                c.image.setPixmap(qnvImage("odbc.png"));
                ContactFieldAssign fill(c);
                for (int i = 0; i < fields.size(); ++i) fill.assign(fields.at(i), q.value(i).toString());
                // Has to follow the last column and precede the append below, so that the contact
                // is finished before it goes into the list.
                fill.flush();
                results << c;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName());
    emit result(results);
}

// Writes the number of entries and then one record per column. Unassigned columns are written too,
// which keeps the table's full column list and order for the dialog.
QByteArray WhoIsODBC::assignmentBytes(const ODBCAssignment& assignment) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The stream version decides how Qt types are encoded, so it must equal the one in
    // assignmentFromBytes(); changing it would make stored assignments unreadable.
    out.setVersion(QDataStream::Qt_3_3);
    out << quint32(assignment.size());
    for (const auto& [column, info] : assignment) writeColumnAssignment(out, column, info);
    return bytes;
}

ODBCAssignment WhoIsODBC::assignmentFromBytes(const QByteArray& bytes) {
    ODBCAssignment out;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_3_3);
    quint32 count = 0;
    in >> count;
    // The stored count is only an upper limit. Empty bytes leave it at 0 and give an empty
    // assignment, and a count larger than the data ends at the end of the stream.
    for (quint32 i = 0; i < count && !in.atEnd(); ++i) {
        QString column;
        ContactFieldInfo info;
        readColumnAssignment(in, column, info);
        // A record cut off in the middle is dropped, while the complete ones before it are kept.
        if (in.status() != QDataStream::Ok) break;
        out.append({column, info});
    }
    return out;
}

ODBCAssignment WhoIsODBC::storedAssignment(const QnvSettingsManager* settings) {
    if (!settings) return {};
    return assignmentFromBytes(settings->readBytes(kGroup, "assignment"));
}

// The result follows the new table's order. From name and phone (assigned to "fon") to a table
// with phone and city, phone keeps "fon", city starts unassigned and name disappears with its
// field. Names are compared with case.
ODBCAssignment WhoIsODBC::reassign(const ODBCAssignment& old, const QStringList& columns) {
    ODBCAssignment out;
    for (const QString& column : columns) {
        ContactFieldInfo info;
        for (const auto& [oldColumn, oldInfo] : old)
            if (oldColumn == column) info = oldInfo;
        out.append({column, info});
    }
    return out;
}

QPixmap WhoIsODBCFactory::icon() const { return qnvImage("odbc.png"); }

QList<WhoIsFactory::Field> WhoIsODBCFactory::fields() const {
    const ODBCAssignment assignment = WhoIsODBC::storedAssignment(settings());
    const auto has = [&](const QString& field) { return !columnOf(assignment, field).isEmpty(); };
    QList<Field> out;
    // Each pair is the contact field looked up in the assignment and the word used both as
    // translation key and as the last member of the offered field. A field without a column is not
    // offered, as a search on it would have no column to look in.
    for (const auto& [key, generic] : {std::pair{"contact_name", "name"},
                                       {"contact_firstname", "firstname"},
                                       {"contact_company", "company"},
                                       {"number", "number"},
                                       {"address_city", "city"},
                                       {"address_zip", "zip"},
                                       {"address_street", "street"}}) {
        const QString k = key;
        // "number" is no contact field of its own, so it is offered when a phone or a mobile
        // column is assigned.
        const bool offered = k == "number" ? has("fon") || has("mobile") : has(k);
        if (offered) out.append({k, QCoreApplication::translate("WhoIsODBC", generic), generic});
    }
    return out;
}

// query() reads the same key on each call, so the switch takes effect with the next lookup.
// Without settings nothing is stored and the source stays off.
void WhoIsODBCFactory::setEnabled(bool on) {
    if (settings()) settings()->writeInt(kGroup, "enable", on ? 1 : 0);
}

bool WhoIsODBCFactory::isEnabled() const { return WhoIsEnv::readInt(settings(), kGroup, "enable", 0) != 0; }

QnvPrefsPage* WhoIsODBCFactory::createPrefPage(QWidget* parent) { return new WhoIsODBCPref(settings(), parent); }

// Loads the stored values into members and widgets, which hold the pending state until accept();
// Cancel goes to reject() and drops it.
ODBCSettings::ODBCSettings(QnvSettingsManager* settings, QWidget* parent) : QDialog(parent), settings_(settings) {
    setModal(true);
    setWindowTitle(tr("caption"));
    dsn_ = WhoIsEnv::readString(settings_, kGroup, "dsn", QString());
    table_ = WhoIsEnv::readString(settings_, kGroup, "table", QString());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto* source = new QGroupBox(tr("datasource"), this);
    auto* sourceRow = new QHBoxLayout(source);
    label_ = new QLabel(source);
    label_->setObjectName("source");
    sourceRow->addWidget(label_, 1);
    auto* edit = new QPushButton(tr("edit_dsn"), source);
    edit->setObjectName("edit_dsn");
    sourceRow->addWidget(edit);
    layout->addWidget(source);

    auto* assignBox = new QGroupBox(tr("assignment"), this);
    auto* assignLayout = new QVBoxLayout(assignBox);
    assign_ = new FieldAssignWidget(assignBox);
    assign_->setColumns(WhoIsODBC::storedAssignment(settings_));
    assignLayout->addWidget(assign_);
    layout->addWidget(assignBox, 1);

    auto* options = new QGroupBox(tr("options"), this);
    auto* optionsLayout = new QVBoxLayout(options);
    upper_ = new QCheckBox(tr("option_upper"), options);
    upper_->setObjectName("to_upper");
    upper_->setChecked(WhoIsEnv::readInt(settings_, kGroup, "to_upper", 0) != 0);
    canonize_ = new QCheckBox(tr("option_canonize"), options);
    canonize_->setObjectName("canonize");
    canonize_->setChecked(WhoIsEnv::readInt(settings_, kGroup, "canonize", 0) != 0);
    optionsLayout->addWidget(upper_);
    optionsLayout->addWidget(canonize_);
    layout->addWidget(options);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(tr("ok"), this);
    ok->setObjectName("ok");
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("cancel"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(edit, &QPushButton::clicked, this, &ODBCSettings::editDSN);
    connect(ok, &QPushButton::clicked, this, &ODBCSettings::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    updateLabel();
}

// Shows for example "crm.people" for data source crm and table people.
void ODBCSettings::updateLabel() {
    label_->setText(dsn_.isEmpty() ? tr("no_dsn") : QString("%1.%2").arg(dsn_, table_));
}

void ODBCSettings::editDSN() {
    ODBCDataSource dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    setSource(dialog.dsn(), dialog.table());
}

// The columns are read before anything changes, so on failure the old data source, table and
// assignment stay together. The rebuild starts from the widget's present columns, not the stored
// ones, so choices made in the open dialog survive a change of table.
bool ODBCSettings::setSource(const QString& dsn, const QString& table, bool quiet) {
    QStringList columns;
    QString error;
    const bool ok = ODBCDataSource::columnsOf(dsn, table, columns, error);
    if (ok) {
        dsn_ = dsn;
        table_ = table;
        assign_->setColumns(WhoIsODBC::reassign(assign_->columns(), columns));
    } else if (!quiet) {
        QMessageBox::warning(this, "ODBC", error);
    }
    updateLabel();
    return ok;
}

// Takes the assignment from the widget, including changes not stored before. Without settings the
// dialog closes as accepted and writes nothing.
void ODBCSettings::accept() {
    if (QnvSettingsManager* s = settings_) {
        s->writeBytes(kGroup, "assignment", WhoIsODBC::assignmentBytes(assign_->columns()));
        s->writeString(kGroup, "dsn", dsn_);
        s->writeString(kGroup, "table", table_);
        s->writeInt(kGroup, "to_upper", upper_->isChecked() ? 1 : 0);
        s->writeInt(kGroup, "canonize", canonize_->isChecked() ? 1 : 0);
    }
    QDialog::accept();
}

WhoIsODBCPref::WhoIsODBCPref(QnvSettingsManager* settings, QWidget* parent)
    : QnvPrefsPage(parent), settings_(settings) {
    setObjectName("odbcgrid");
    auto* grid = new QGridLayout(this);
    auto* button = new QPushButton(tr("settings"), this);
    button->setObjectName("settings");
    grid->addWidget(button, 0, 0);
    connect(button, &QPushButton::clicked, this, &WhoIsODBCPref::settings);
}

// Runs modally and returns once the dialog is closed; the dialog reads the settings anew at each
// opening.
void WhoIsODBCPref::settings() {
    ODBCSettings dialog(settings_, this);
    dialog.exec();
}
