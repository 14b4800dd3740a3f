// The import tab of the import/export window: a text file's columns with the
// fields the program's definition assigns them, its contacts sent to the
// server in batches of 20 (contacts that exist already are skipped), and the
// undo of the last import, which deletes the contacts it created, 50 per call.
#pragma once

#include "client/contacts/field_assign.h"
#include "client/contacts/whois_norvia.h"

#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QnvSoapClient;

class ImportForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBatchSize = 20;
    static constexpr int kUndoBatchSize = 50;
    enum RunMode { Importing = 0, Undoing = 1, Idle = 2 };

    ImportForm(const WhoIsNorvia::Endpoint& endpoint, QWidget* parent = nullptr);
    ~ImportForm() override;

    // Names the file to import (as the file dialog does) and reads its columns.
    void setFile(const QString& fileName);
    QString fileName() const;
    int runMode() const { return runMode_; }
    const QStringList& undoList() const { return undoList_; }
    int created() const { return created_; }
    int dataLines() const { return dataLines_; }
    int skippedLines() const { return skipped_; }
    const QList<int>& brokenLines() const { return brokenLines_; }
    FieldAssignWidget* fieldAssignWidget() const { return assign_; }
    QProgressDialog* progressDialog() const { return progress_; }
    QPushButton* startButton() const { return startButton_; }
    QPushButton* undoButton() const { return undoButton_; }

public slots:
    void browseFile();
    void importAsPublicState(int state);
    void import();
    void undo();
    void reload();
    void soapResult(QnvSoapClient* client);
    void soapFault(QnvSoapClient* client);
    void nextStep();

signals:
    // An import or an undo has ended (also by a cancel or a fault).
    void runEnded();

private:
    QnvSoapClient* call(const char* method);
    QProgressDialog* openProgress(const QString& caption);
    void importStep();
    void undoStep();
    void endRun();
    void closeProgress();
    void updateUndoButton();

    WhoIsNorvia::Endpoint endpoint_;
    int runMode_ = Idle;
    QStringList undoList_;
    int undoSent_ = 0;
    // The file being imported: its text and the reading position.
    QString text_;
    qsizetype position_ = 0;
    bool createPublic_ = true;
    int total_ = 0, dataLines_ = 0, created_ = 0;
    // Blank and broken lines skipped, the numbers (from 1) of the broken
    // ones, and how far the line count has got.
    int skipped_ = 0;
    QList<int> brokenLines_;
    qsizetype countedTo_ = 0;
    int countedLines_ = 0;
    QTimer stepTimer_;
    QPointer<QProgressDialog> progress_;
    QPointer<QnvSoapClient> pending_;
    QLabel* fileLabel_;
    QGroupBox* assignGroup_;
    FieldAssignWidget* assign_;
    QCheckBox* publicBox_;
    QPushButton* startButton_;
    QPushButton* undoButton_;
};
