// The ODBC data sources of the machine as the driver manager lists them, and
// the dialog that picks a data source and one of its tables.
#pragma once

#include <QDialog>
#include <QString>

class QListWidget;
class QPushButton;

class ODBCDataSourceList {
public:
    enum Type { System = 1, User = 2, All = 3 };
    ODBCDataSourceList();
    ~ODBCDataSourceList();
    ODBCDataSourceList(const ODBCDataSourceList&) = delete;
    ODBCDataSourceList& operator=(const ODBCDataSourceList&) = delete;

    // The first / next data source's name; "" when there is none or on error.
    QString first(int type);
    QString next();
    const QString& errorText() const { return error_; }
    short lastCode() const { return code_; }

private:
    QString fetch(unsigned short direction);

    void* env_ = nullptr;
    short code_ = 0;
    QString error_;
};

class ODBCDataSource : public QDialog {
    Q_OBJECT
public:
    explicit ODBCDataSource(QWidget* parent = nullptr);
    const QString& dsn() const { return dsn_; }
    const QString& table() const { return table_; }
    QListWidget* sourceList() const { return sources_; }
    QListWidget* tableList() const { return tables_; }
    QPushButton* okButton() const { return ok_; }
    // The tables of a data source; false with the error text when it does
    // not open.
    static bool tablesOf(const QString& dsn, QStringList& tables, QString& error);
    // The columns of a table in table order; false with the error text.
    static bool columnsOf(const QString& dsn, const QString& table, QStringList& columns, QString& error);

public slots:
    void dataSourceSelected(const QString& dsn);
    void enableOk();
    void tableSelected();

private:
    QString dsn_, table_;
    QListWidget* sources_;
    QListWidget* tables_;
    QPushButton* ok_;
};
