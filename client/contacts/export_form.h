// The export tab of the import/export window: which contact fields occur on
// the server, the user's choice of fields, every contact the user may see
// fetched in sets of 10 into a table, and the table saved as a text file
// laid out by the program's definition.
#pragma once

#include "client/contacts/field_assign.h"
#include "client/contacts/whois_norvia.h"

#include <QAbstractTableModel>
#include <QMap>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QWidget>

class QCheckBox;
class QListWidget;
class QPushButton;
class QTableView;
class QTextStream;
class QnvSoapClient;

// The export's result table: one row of texts per contact, filled in one
// reset when the export ends (a row at a time would have the view lay out
// and paint thousands of times).
class ExportResultModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Stable: rows with equal texts keep their order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    const QString& text(int row, int column) const { return rows_[row][column]; }
    const QStringList& titles() const { return titles_; }
    // New columns and no rows.
    void reset(const QStringList& titles);
    // Adds rows (each with a text per column) in one reset.
    void append(QList<QStringList>&& rows);

private:
    QStringList titles_;
    QList<QStringList> rows_;
};

class ExportForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSetSize = 10;
    // The next set is asked for as soon as the bytes of the last one are
    // here, so that the server prepares it while the client reads and shows
    // the last: one call at the server at a time (the sets come in the
    // server's order), and no more asked than the count the start answered
    // calls for, with the empty set that ends the export.
    enum Request { FieldInfo = 0, Started = 1, SetAsked = 2, Finished = 3 };

    ExportForm(const WhoIsNorvia::Endpoint& endpoint, QWidget* parent = nullptr);
    ~ExportForm() override;

    int request() const { return request_; }
    int total() const { return total_; }
    int received() const { return received_; }
    // The fields offered in the field list, in order.
    const QList<ContactFieldInfo>& offeredFields() const { return offered_; }
    QListWidget* fieldList() const { return fieldList_; }
    QTableView* resultTable() const { return table_; }
    // The rows of the result table (those received, once the export ends).
    const ExportResultModel& result() const { return model_; }
    QProgressDialog* progressDialog() const { return progress_; }
    // Writes the table to a file by the definition; false (after the
    // warning) when the file cannot be written.
    bool saveTo(const QString& fileName);

public slots:
    void getFieldInfo();
    void startExport();
    void saveResult();
    // One line: the values at their positions joined by the separator.
    void writeResultLine(QMap<int, QString> row, int columns, QTextStream& stream);
    void selectAll();
    void fieldNamesForDbState(int state);
    void refresh();
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);

signals:
    // The export has ended (all sets, a cancel or a fault).
    void exportEnded();

private:
    QnvSoapClient* call(const char* method);
    void askSets();
    void takeSets();
    void addRow(const ContactObject& contact);
    void finishExport();
    void closeProgress();

    WhoIsNorvia::Endpoint endpoint_;
    int request_ = FieldInfo;
    struct Info {
        int c = 0;
        QString kind, type, kind_desc, type_desc;
    };
    QList<Info> commInfos_, addrInfos_;
    QList<ContactFieldInfo> offered_;
    QMap<QString, ContactFieldInfo> offeredByDisplay_;
    QMap<QString, int> columnByKey_;
    QList<ContactFieldInfo> columnFields_;
    int columns_ = 0;
    int total_ = 0, received_ = 0;
    bool fieldNamesForDb_ = true;
    // The rows received while the export runs, shown when it ends.
    QList<QStringList> pending_;
    ExportResultModel model_;
    QListWidget* fieldList_;
    QTableView* table_;
    QCheckBox* fieldNamesBox_;
    QPointer<QProgressDialog> progress_;
    QPointer<QnvSoapClient> exportCall_;  // the start
    // The sets asked for and not yet taken, in the order asked.
    struct AskedSet {
        QnvSoapClient* call = nullptr;
        bool received = false, answered = false, failed = false;
        ContactObjectArray contacts;
        QString error;  // of a failed call
    };
    QList<AskedSet> asked_;
    // Sets asked for so far, and how many the export may ask for.
    int setsAsked_ = 0, setsExpected_ = 0;
    bool taking_ = false;
};
