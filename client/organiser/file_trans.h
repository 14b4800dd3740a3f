// The file transfers' windows: one row for each transfer, with its peer,
// file and progress and a button to cancel it (and to close the row at the
// end, saying how it ended), and the questions and notices of the receiver
// and the sender. Offers are asked one at a time, each after the network
// handler has returned; every offer, asked or still waiting, is refused by
// itself after 30 s, and the receiver told.
#pragma once

#include "client/organiser/chat_manager.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <list>

class FileTransProgress : public QWidget {
    Q_OBJECT
public:
    // One transfer's row.
    struct Row {
        QPointer<FileTransferInfo> transfer;
        QString token;
        QWidget* box = nullptr;
        QLabel* label = nullptr;  // the peer line and the file line
        QLabel* state = nullptr;  // how it ended, empty while it runs
        QProgressBar* bar = nullptr;
        QPushButton* button = nullptr;  // cancels it; closes the row at the end
        bool finished = false;
    };

    // The bars follow the bytes moved at most this often: a bar drawn for
    // each part (a file of 50 MB has 200,000) would cost more than the
    // transfer itself.
    static constexpr int kRefreshMs = 100;

    explicit FileTransProgress(ChatManager* manager);
    ~FileTransProgress() override;

    // A row for the transfer (the window is shown when its parts move).
    void addTransfer(FileTransferInfo* transfer);
    const Row* row(const QString& token) const;
    int rowCount() const { return static_cast<int>(rows_.size()); }

    // What the row and the notices say of an ending.
    static QString endText(const TransferEnd& end);

public slots:
    void moved(FileTransferInfo* transfer);
    void ended(const TransferEnd& end);
    void hideFileTransProgress() { hide(); }

private:
    Row* find(const QString& token);
    void pressed(const QString& token);
    void refresh();

    ChatManager* manager_;
    QVBoxLayout* rowsLayout_;
    std::list<Row> rows_;
    QTimer refresh_;
};

class FileTransferMessageBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefusalMs = 30000;

    explicit FileTransferMessageBox(ChatManager* manager);
    ~FileTransferMessageBox() override;

    // Chooses where an accepted file is saved, from the proposed path; ""
    // when cancelled (a save dialog that asks before overwriting, unless set).
    void setSaveChooser(std::function<QString(const QString& proposed)> chooser) { chooser_ = std::move(chooser); }
    void setRefusalMs(int ms) { refusalMs_ = ms; }

    // A peer offers a file: asked once the handler has returned, after the
    // offers before it.
    void askOffer(FileTransferInfo* transfer);
    // A transfer ended other than complete or by this side's own user:
    // a notice says who ended it and why.
    void showEnded(const TransferEnd& end);

    // The open offer question, if any, and the number of offers not yet answered.
    QMessageBox* question() const { return question_; }
    int pendingOffers() const { return static_cast<int>(offers_.size()); }
    // The open notices (endings).
    QList<QMessageBox*> notices() const;

    // The path proposed for a received file: the home folder and the file's name.
    static QString proposedPath(const FileTransferInfo* transfer);

private:
    struct Offer {
        QPointer<FileTransferInfo> transfer;
        QString user, token, name;
        qint64 size = 0;
        QTimer* timer = nullptr;
    };
    void showNext();
    void answered(QMessageBox::ButtonRole role);
    void refuse(const Offer& offer);
    void timedOut(QTimer* timer);
    QMessageBox* notice(const QString& caption, const QString& text);

    ChatManager* manager_;
    std::function<QString(const QString&)> chooser_;
    int refusalMs_ = kRefusalMs;
    std::list<Offer> offers_;  // the first is the one asked while a question is open
    QPointer<QMessageBox> question_;
    QPushButton* yes_ = nullptr;
};
