// The import tab of the import/export window: a text file (its encoding
// recognised, else chosen) and its columns with the fields the program's
// definition assigns them, its contacts sent to the server in batches of 20
// (contacts that exist already are skipped, lines that make no contact are
// counted with their reason), and the undo of the last import, which deletes
// the contacts it created (those the server noted for a batch whose answer
// was lost included), 50 per call.
#pragma once

#include "client/contacts/field_assign.h"
#include "client/contacts/import_export_definition.h"
#include "client/contacts/whois_norvia.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QComboBox;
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

    // Why a line of the file made no contact.
    enum SkipReason { Blank = 0, Broken = 1, NoName = 2, SkipReasons = 3 };

    // Names the file to import (as the file dialog does), recognises its
    // encoding and reads its columns.
    void setFile(const QString& fileName);
    QString fileName() const;
    // The encoding the file is read in: the recognised one, else the user's
    // choice (the fallback until one is made).
    QString encoding() const;
    void setEncoding(const QString& encoding);
    QComboBox* encodingBox() const { return encodingBox_; }
    QLabel* encodingNote() const { return encodingNote_; }
    // Shown when no column of the file is assigned a field.
    QLabel* columnsNote() const { return columnsNote_; }
    // How long one call may take before the import counts it as unanswered.
    void setCallTimeout(int ms) { callTimeoutMs_ = ms; }
    int runMode() const { return runMode_; }
    const QStringList& undoList() const { return undoList_; }
    // The last import ended on a call without an answer: what it stored is
    // asked for by the undo.
    bool unanswered() const { return unanswered_; }
    int created() const { return created_; }
    int dataLines() const { return dataLines_; }
    int skippedLines() const { return skipped_; }
    // The lines (numbered from 1) skipped for a reason.
    const QList<int>& skippedLines(SkipReason reason) const { return skippedByReason_[reason]; }
    const QList<int>& brokenLines() const { return skippedByReason_[Broken]; }
    // The lines with more values than there are columns (the rest dropped).
    const QList<int>& longLines() const { return longLines_; }
    // The lines whose control characters (other than tab and line breaks)
    // were dropped, the rest of each imported.
    const QList<int>& controlLines() const { return controlLines_; }
    // Whether the last run was cancelled by the user.
    bool cancelled() const { return cancelled_; }
    // Contacts the server found stored already and did not create again.
    int duplicates() const { return duplicates_; }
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
    void encodingChosen(int index);

signals:
    // An import or an undo has ended (also by a cancel or a fault).
    void runEnded();
    // A new file's first line holds none of the separator in force but
    // another one: the definition now has that one.
    void separatorFound();

private:
    bool readText(QString& text);
    void showEncoding(bool valid, const QString& text);
    QString resultText() const;
    void askCreated();
    QnvSoapClient* call(const char* method);
    QProgressDialog* openProgress(const QString& caption);
    void importStep();
    // The next batch of the file from a record on: its contacts in a call
    // written ahead (not sent), the lines it skips and notes.
    struct Batch {
        bool made = false;
        QPointer<QnvSoapClient> client;  // none when no contact remains
        qsizetype next = 0;              // the record after the batch
        int firstLine = 0, size = 0;
        QList<QPair<int, int>> skips;  // reason and line
        QList<int> longLines, controlLines;
    };
    Batch makeBatch(qsizetype from);
    // Makes the next batch while the server stores the one sent.
    void prepareNext();
    void dropPrepared();
    void undoStep();
    void endRun();
    void closeProgress();
    void updateUndoButton();

    WhoIsNorvia::Endpoint endpoint_;
    int runMode_ = Idle;
    QStringList undoList_;
    int undoSent_ = 0;
    // The file's records, read off the window thread when the import
    // starts, and the next one to send.
    struct FileRecords {
        bool opened = false;
        QList<contact_text::Record> records;
    };
    static FileRecords readFileRecords(const QString& fileName, const QString& encoding, const QString& separator,
                                       bool header);
    void fileRead();
    QFutureWatcher<FileRecords> reading_;
    QList<contact_text::Record> records_;
    qsizetype next_ = 0;
    Batch prepared_;
    bool createPublic_ = true;
    int total_ = 0, dataLines_ = 0, created_ = 0;
    // Blank and broken lines skipped, the numbers (from 1) of the broken
    // ones, and how far the line count has got.
    int skipped_ = 0;
    QList<int> skippedByReason_[SkipReasons];
    QList<int> longLines_;
    QList<int> controlLines_;
    bool cancelled_ = false;
    // Whether the separator was looked for in the file's first line.
    bool separatorChecked_ = false;
    int duplicates_ = 0;
    // The first line of the batch in flight and its size.
    int batchLine_ = 0, batchSize_ = 0;
    // The import's id, sent with every batch: the server notes under it
    // what the import created, which the undo asks for first.
    QString importId_;
    bool askingCreated_ = false;
    // The last import ended on a call that went unanswered.
    bool unanswered_ = false;
    int callTimeoutMs_ = 0;
    // The file whose encoding was recognised, and the encoding found.
    QString recognisedFile_;
    QString recognised_;
    int found_ = 0;
    QTimer stepTimer_;
    QPointer<QProgressDialog> progress_;
    QPointer<QnvSoapClient> pending_;
    QLabel* fileLabel_;
    QComboBox* encodingBox_;
    QLabel* encodingNote_;
    QLabel* columnsNote_;
    QGroupBox* assignGroup_;
    FieldAssignWidget* assign_;
    QCheckBox* publicBox_;
    QPushButton* startButton_;
    QPushButton* undoButton_;
};
