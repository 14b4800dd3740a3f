// The file transfers' windows: the progress of the transfer in hand with a
// button to abort it (and to close it at the end), and the questions and
// notices of the receiver and the sender. Offers are asked one at a time,
// each after the network handler has returned; every offer, asked or still
// waiting, is refused by itself after 30 s.
#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <list>

class ChatManager;
class FileTransferInfo;

class FileTransProgress : public QWidget {
    Q_OBJECT
public:
    explicit FileTransProgress(ChatManager* manager);

    void setTransfer(FileTransferInfo* transfer);
    void showLabels();
    // The transfer in hand ended (completed, or aborted by the peer).
    void finished();

    bool isFinished() const { return finished_; }
    FileTransferInfo* transfer() const { return transfer_; }
    QLabel* label() const { return label_; }
    QProgressBar* bar() const { return bar_; }
    QPushButton* button() const { return button_; }

public slots:
    void setProgress(int kib);
    void abortTransfer();
    void transferInterrupted();
    void hideFileTransProgress() { hide(); }

signals:
    void setCurrentStep(int kib);

private:
    ChatManager* manager_;
    QPointer<FileTransferInfo> transfer_;
    bool finished_ = false;
    QString peerLine_, fileLine_;
    QLabel* label_;
    QLabel* second_;
    QProgressBar* bar_;
    QPushButton* button_;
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
    // The peer refused this side's offer.
    void showRejected(FileTransferInfo* transfer);
    // The transfer stopped moving: reported, then aborted.
    void showError(FileTransferInfo* transfer);

    // The open offer question, if any, and the number of offers not yet answered.
    QMessageBox* question() const { return question_; }
    int pendingOffers() const { return static_cast<int>(offers_.size()); }
    // The open notices (refusals, errors).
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
