// The ODBC source: contacts looked up in one table of an ODBC data source
// through Qt's ODBC driver. A lookup is one SELECT over the columns assigned
// to contact fields, its conditions grouped per search key, every value a
// bound parameter and every table and column name quoted by the driver; each
// row becomes a contact. A number search that finds nothing as the number
// stands is asked once more with the numbers compared without blanks and
// separators. Its settings (group "odbc") hold the data source, the
// table, the column assignment and the options.
#pragma once

#include "client/baselib/prefs_page.h"

#include "client/contacts/field_assign.h"
#include "client/contacts/whois.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QWidget>

class QCheckBox;
class QLabel;
class QSqlDriver;

// The table's columns in table order, each with the contact field it fills
// (an unassigned record when none).
using ODBCAssignment = ColumnAssignmentList;

class WhoIsODBC : public WhoIs {
    Q_OBJECT
public:
    // The Qt SQL driver of the data sources.
    static constexpr const char* kDriver = "QODBC";
    using WhoIs::WhoIs;

    void query(const WhoIsSearchCondList& conditions) override;

    // The statement of the conditions over the assignment, names quoted by
    // the driver; values receives the bound values in placeholder order.
    // withoutBlanks compares the number without blanks and separators on
    // both sides (the stored one through REPLACE, which no index answers).
    static QString statement(const WhoIsSearchCondList& conditions, const ODBCAssignment& assignment,
                             const QString& table, bool toUpper, bool canonize, const QSqlDriver& driver,
                             QStringList& values, bool withoutBlanks = false);
    // A table or column name quoted for the driver (also one that begins or
    // ends with the driver's quote character).
    static QString quoted(const QSqlDriver& driver, const QString& name, bool table);

    // The stored form of an assignment (odbc:assignment) and back.
    static QByteArray assignmentBytes(const ODBCAssignment& assignment);
    static ODBCAssignment assignmentFromBytes(const QByteArray& bytes);
    // The assignment stored in the settings (none without settings).
    static ODBCAssignment storedAssignment(const QnvSettingsManager* settings);
    // A new assignment for the columns of a table: an old entry's field kept
    // for a column of the same name, new columns unassigned.
    static ODBCAssignment reassign(const ODBCAssignment& old, const QStringList& columns);
    // A name of a data source of odbc.ini (never a connection string or a
    // file data source, which name the driver library themselves).
    static bool isDataSourceName(const QString& dsn);
    static bool assigned(const ContactFieldInfo& field) { return !field.name.isEmpty(); }
};

class WhoIsODBCFactory : public WhoIsFactory {
public:
    explicit WhoIsODBCFactory(QnvSettingsManager* settings = nullptr, const WhoIsEnv* env = nullptr)
        : WhoIsFactory("odbc", settings, env) {}
    WhoIs* create() override { return new WhoIsODBC(settings(), &env()); }
    QString displayName() const override { return "ODBC"; }
    QPixmap icon() const override;
    QList<Field> fields() const override;
    void setEnabled(bool on) override;
    bool isEnabled() const override;
    int capabilities() const override { return FieldSearch | ByName | ByNumber; }
    QnvPrefsPage* createPrefPage(QWidget* parent) override;
    bool isConfigurable() const override { return true; }
};

// The settings dialog: data source and table, the column assignment and the
// options; OK writes them.
class ODBCSettings : public QDialog {
    Q_OBJECT
public:
    explicit ODBCSettings(QnvSettingsManager* settings, QWidget* parent = nullptr);
    FieldAssignWidget* assignWidget() const { return assign_; }
    const QString& dsn() const { return dsn_; }
    const QString& table() const { return table_; }
    QLabel* sourceLabel() const { return label_; }
    // Takes a data source and table as the data-source dialog gives them:
    // the assignment is rebuilt from the table's columns. False (with a
    // warning box unless quiet) when the data source does not open.
    bool setSource(const QString& dsn, const QString& table, bool quiet = false);

public slots:
    void editDSN();
    void accept() override;

private:
    void updateLabel();

    QnvSettingsManager* settings_;
    QString dsn_, table_;
    QLabel* label_;
    FieldAssignWidget* assign_;
    QCheckBox *upper_, *canonize_;
};

// The source's page in the who-is preferences: one button to the settings.
class WhoIsODBCPref : public QnvPrefsPage {
    Q_OBJECT
public:
    explicit WhoIsODBCPref(QnvSettingsManager* settings, QWidget* parent = nullptr);
    // The source's name, as its box in the lookup page shows it.
    QString title() const override { return "ODBC"; }

public slots:
    // The settings are written by the dialog.
    void apply() override {}
    void settings();

private:
    QnvSettingsManager* settings_;
};
