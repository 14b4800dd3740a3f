/*
 * Lists the ODBC data sources of the machine and lets the user pick one and a table in it. The
 * names come straight from the ODBC driver manager through an environment handle, while tables and
 * columns are read through Qt's SQL classes. Choosing a source opens it just long enough to read
 * its tables, and OK stays disabled until a table is current. The choice is kept in dsn_ and
 * table_.
 */
#include "client/contacts/odbc_data_source.h"

#include "client/baselib/translator.h"
#include "client/contacts/whois_odbc.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlRecord>
#include <QVBoxLayout>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

namespace {

// Buffers get one element more than this and calls are told this size, so the last element stays
// zero.
constexpr int kNameChars = 127;

QString fromWide(const SQLWCHAR* text, int length) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length);
}

// Opens a data source for one step under the default connection and removes
// it again when done.
class ScopedSource {
public:
    explicit ScopedSource(const QString& dsn) {
        // A rejected text never reaches the driver; open() stays false and error() holds the
        // reason.
        if (!WhoIsODBC::isDataSourceName(dsn)) {
            error_ = QString("%1 is not a data source name").arg(dsn);
            return;
        }
        // The default connection has one name for the whole program, so two of these objects must
        // not exist at the same time.
        QSqlDatabase db = QSqlDatabase::addDatabase(WhoIsODBC::kDriver);
        db.setDatabaseName(dsn);
        open_ = db.open();
        if (!open_) error_ = db.lastError().text();
    }
    ~ScopedSource() {
        {
            // The inner block ends the life of db before removeDatabase, since Qt warns about a
            // connection still in use while a copy of it exists. For the same reason, copies from
            // db() must be gone before this object is.
            QSqlDatabase db = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
            db.close();
        }
        QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    }
    bool open() const { return open_; }
    const QString& error() const { return error_; }
    QSqlDatabase db() const { return QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false); }

private:
    bool open_ = false;
    QString error_;
};

}  // namespace

ODBCDataSourceList::ODBCDataSourceList() {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        error_ = "SQLAllocHandle failed";
        return;
    }
    env_ = env;
    // The version must be set before the environment is used for anything else; ODBC refuses other
    // calls until then.
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
        error_ = "SQLSetEnvAttr failed to set ODBC version";
}

ODBCDataSourceList::~ODBCDataSourceList() {
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(env_));
}

QString ODBCDataSourceList::first(int type) {
    switch (type) {
    case System: return fetch(SQL_FETCH_FIRST_SYSTEM);
    case User: return fetch(SQL_FETCH_FIRST_USER);
    case All: return fetch(SQL_FETCH_FIRST);
    default:
        error_ = "Unknown DSN type";
        code_ = -1;
        return QString();
    }
}

// The driver manager keeps the position in the environment, so first picks the kind of source and
// next goes on from there.
QString ODBCDataSourceList::next() { return fetch(SQL_FETCH_NEXT); }

// Returns an empty string both at the end and on failure; code_ and error_ tell the two apart,
// with SQL_NO_DATA for the end.
QString ODBCDataSourceList::fetch(unsigned short direction) {
    if (!env_) {
        error_ = "Error with ODBC library";
        code_ = -1;
        return QString();
    }
    SQLWCHAR name[kNameChars + 1] = {};
    SQLWCHAR description[kNameChars + 1] = {};
    SQLSMALLINT nameLength = 0, descriptionLength = 0;
    code_ = SQLDataSourcesW(static_cast<SQLHENV>(env_), direction, name, kNameChars, &nameLength, description,
                            kNameChars, &descriptionLength);
    switch (code_) {
    case SQL_SUCCESS:
    case SQL_SUCCESS_WITH_INFO:
        error_.clear();
        // For a name that did not fit, ODBC reports the full length, so a length of 200 is cut to
        // 127 to stay inside the buffer.
        return fromWide(name, qBound(0, static_cast<int>(nameLength), kNameChars));
    case SQL_NO_DATA: error_ = "No more DSNs to enumerate"; break;
    case SQL_INVALID_HANDLE: error_ = "Invalid Handle"; break;
    case SQL_ERROR: {
        SQLWCHAR state[6] = {};
        SQLWCHAR message[128] = {};
        SQLINTEGER nativeError = 0;
        SQLSMALLINT messageLength = 0;
        SQLGetDiagRecW(SQL_HANDLE_ENV, static_cast<SQLHENV>(env_), 1, state, &nativeError, message, 128,
                       &messageLength);
        error_ =
            QString("SQL_ERROR: %1:%2").arg(fromWide(state, 5), fromWide(message, qBound(0, int(messageLength), 127)));
        break;
    }
    default: error_ = "Unknown ERROR";
    }
    return QString();
}

ODBCDataSource::ODBCDataSource(QWidget* parent) : QDialog(parent) {
    setModal(true);
    setWindowTitle(tr("caption"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    auto* box = new QGroupBox(tr("datasource"), this);
    auto* row = new QHBoxLayout(box);
    sources_ = new QListWidget(box);
    sources_->setObjectName("dsns");
    tables_ = new QListWidget(box);
    tables_->setObjectName("tables");
    row->addWidget(sources_);
    row->addWidget(tables_);
    layout->addWidget(box, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new QPushButton(tr("ok"), this);
    ok_->setObjectName("ok");
    ok_->setDefault(true);
    ok_->setEnabled(false);
    auto* cancel = new QPushButton(tr("cancel"), this);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    const QPixmap icon = qnvImage("odbc.png");
    {
        // The block frees the ODBC environment once the names are read. The signals are connected
        // afterwards, so filling the list cannot open a source.
        ODBCDataSourceList list;
        for (QString name = list.first(ODBCDataSourceList::All); !name.isEmpty(); name = list.next())
            new QListWidgetItem(QIcon(icon), name, sources_);
    }
    connect(sources_, &QListWidget::currentTextChanged, this, &ODBCDataSource::dataSourceSelected);
    connect(tables_, &QListWidget::currentItemChanged, this, &ODBCDataSource::enableOk);
    connect(tables_, &QListWidget::itemActivated, this, &ODBCDataSource::tableSelected);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool ODBCDataSource::tablesOf(const QString& dsn, QStringList& tables, QString& error) {
    ScopedSource source(dsn);
    if (!source.open()) {
        error = source.error();
        return false;
    }
    // QSql::Tables leaves out views and system tables. The list replaces what tables held, whereas
    // columnsOf adds to its list.
    tables = source.db().tables(QSql::Tables);
    return true;
}

bool ODBCDataSource::columnsOf(const QString& dsn, const QString& table, QStringList& columns, QString& error) {
    ScopedSource source(dsn);
    if (!source.open()) {
        error = source.error();
        return false;
    }
    // A table the driver does not know gives an empty record, so the result is true with no
    // columns added.
    const QSqlRecord record = source.db().record(table);
    for (int i = 0; i < record.count(); ++i) columns << record.fieldName(i);
    return true;
}

// Clears table_ after the list, because enableOk may run while the list empties and keeps the old
// name when no item is current. If the source cannot be opened, dsn_ is set but OK stays disabled.
void ODBCDataSource::dataSourceSelected(const QString& dsn) {
    tables_->clear();
    dsn_ = dsn;
    table_.clear();
    ok_->setEnabled(false);
    if (dsn.isEmpty()) return;
    QStringList tables;
    QString error;
    if (!tablesOf(dsn, tables, error)) {
        QMessageBox::warning(this, "ODBC", error);
        return;
    }
    tables_->addItems(tables);
}

void ODBCDataSource::enableOk() {
    QListWidgetItem* item = tables_->currentItem();
    ok_->setEnabled(item != nullptr);
    if (item) table_ = item->text();
}

void ODBCDataSource::tableSelected() {
    // Takes over the current item first, so table_ is up to date when the dialog closes.
    enableOk();
    if (!table_.isEmpty()) accept();
}
