#include "client/organiser/file_trans.h"

#include "client/organiser/chat_manager.h"

#include <QDir>
#include <QFileDialog>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>

FileTransProgress::FileTransProgress(ChatManager* manager) : manager_(manager) {
    setObjectName("file_trans_progress");
    setWindowTitle(tr("progress"));
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(this);
    label_->setObjectName("description");
    second_ = new QLabel(this);
    bar_ = new QProgressBar(this);
    bar_->setMinimumWidth(260);
    button_ = new QPushButton(tr("abort"), this);
    button_->setObjectName("abort");
    layout->addWidget(label_);
    layout->addWidget(second_);
    layout->addWidget(bar_);
    layout->addWidget(button_);
    connect(this, &FileTransProgress::setCurrentStep, bar_, &QProgressBar::setValue);
    connect(button_, &QPushButton::pressed, this, &FileTransProgress::transferInterrupted);
}

void FileTransProgress::setTransfer(FileTransferInfo* transfer) {
    if (!transfer) return;
    finished_ = false;
    transfer_ = transfer;
    bar_->setRange(0, static_cast<int>(std::max<qint64>(transfer->length / 1024, 1)));
    bar_->setValue(0);
    peerLine_ = (transfer->direction == "received" ? tr("from") : tr("to")) + ": " + transfer->user;
    fileLine_ = tr("file") + ": " + transfer->fileName();
    button_->setText(tr("abort"));
}

void FileTransProgress::showLabels() { label_->setText(peerLine_ + '\n' + fileLine_); }

void FileTransProgress::finished() {
    finished_ = true;
    label_->setText(tr("end_transfer"));
    button_->setText(tr("ok"));
}

void FileTransProgress::setProgress(int kib) { emit setCurrentStep(kib); }

void FileTransProgress::abortTransfer() {
    if (transfer_) manager_->abortFile(transfer_);
}

void FileTransProgress::transferInterrupted() {
    if (finished_) {
        hide();
        return;
    }
    abortTransfer();
    finished();
}

FileTransferMessageBox::FileTransferMessageBox(ChatManager* manager) : manager_(manager) {
    setObjectName("file_transfer_message_box");
}

FileTransferMessageBox::~FileTransferMessageBox() {
    if (question_) question_->disconnect(this);
}

QString FileTransferMessageBox::proposedPath(const FileTransferInfo* transfer) {
    return QDir::toNativeSeparators(QDir::homePath() + '/' + transfer->fileName());
}

void FileTransferMessageBox::askOffer(FileTransferInfo* transfer) {
    if (!transfer) return;
    Offer offer{transfer, transfer->user, transfer->token, transfer->fileName(), transfer->length, nullptr};
    if (transfer->direction == "received") {
        offer.timer = new QTimer(this);
        offer.timer->setSingleShot(true);
        QTimer* timer = offer.timer;
        connect(timer, &QTimer::timeout, this, [this, timer] { timedOut(timer); });
        timer->start(refusalMs_);
    }
    offers_.push_back(offer);
    // Not inside the network handler that brought the offer.
    QTimer::singleShot(0, this, &FileTransferMessageBox::showNext);
}

void FileTransferMessageBox::showNext() {
    if (question_ || offers_.empty()) return;
    const Offer& offer = offers_.front();
    auto* box = new QMessageBox(QMessageBox::Information, tr("save_incoming_file"),
                                tr("sender") + ": " + offer.user + '\n' + tr("file_name") + ": " + offer.name + '\n' +
                                    tr("file_size") + ": " +
                                    QLocale().formattedDataSize(offer.size, 1, QLocale::DataSizeSIFormat),
                                QMessageBox::NoButton, this);
    box->setObjectName("offer_question");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::Window);
    yes_ = box->addButton(tr("save_file"), QMessageBox::YesRole);
    QPushButton* no = box->addButton(tr("reject_file"), QMessageBox::NoRole);
    box->setDefaultButton(yes_);
    box->setEscapeButton(no);
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, this, [this, box] {
        QAbstractButton* clicked = box->clickedButton();
        answered(clicked ? box->buttonRole(clicked) : QMessageBox::InvalidRole);
    });
    question_ = box;
    box->open();
}

void FileTransferMessageBox::answered(QMessageBox::ButtonRole role) {
    question_ = nullptr;
    if (offers_.empty()) return;
    Offer offer = offers_.front();
    offers_.pop_front();
    if (offer.timer) offer.timer->deleteLater();
    if (role == QMessageBox::YesRole) {
        QString path;
        if (offer.transfer) {
            const QString proposed = proposedPath(offer.transfer);
            path = chooser_ ? chooser_(proposed)
                            : QFileDialog::getSaveFileName(nullptr, tr("save_file"), proposed);
        }
        if (!path.isEmpty() && offer.transfer) manager_->acceptFile(offer.token, path);
        else refuse(offer);
    } else {
        refuse(offer);
    }
    QTimer::singleShot(0, this, &FileTransferMessageBox::showNext);
}

void FileTransferMessageBox::refuse(const Offer& offer) {
    if (offer.transfer) manager_->rejectFile(offer.user, offer.token);
}

void FileTransferMessageBox::timedOut(QTimer* timer) {
    const auto it = std::find_if(offers_.begin(), offers_.end(), [timer](const Offer& o) { return o.timer == timer; });
    if (it == offers_.end()) return;
    const Offer offer = *it;
    const bool asked = it == offers_.begin() && question_;
    offers_.erase(it);
    timer->deleteLater();
    refuse(offer);
    if (asked) {
        // The question counts as answered: nothing further happens for it.
        QMessageBox* box = question_;
        question_ = nullptr;
        box->disconnect(this);
        box->close();
        QTimer::singleShot(0, this, &FileTransferMessageBox::showNext);
    }
}

QMessageBox* FileTransferMessageBox::notice(const QString& caption, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Information, caption, text, QMessageBox::NoButton, this);
    box->setObjectName("transfer_notice");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::Window);
    box->addButton(tr("ok"), QMessageBox::AcceptRole);
    return box;
}

void FileTransferMessageBox::showRejected(FileTransferInfo* transfer) {
    if (!transfer) return;
    // The record is dropped as soon as the handler returns: the name is taken now.
    notice(tr("reject_file"), transfer->fileName())->open();
}

void FileTransferMessageBox::showError(FileTransferInfo* transfer) {
    if (!transfer) return;
    QMessageBox* box = notice(tr("abort_file_transfer"), transfer->fileName());
    QPointer<FileTransferInfo> t = transfer;
    connect(box, &QMessageBox::finished, this, [this, t] {
        if (t) manager_->abortFile(t);
    });
    box->open();
}

QList<QMessageBox*> FileTransferMessageBox::notices() const {
    QList<QMessageBox*> out;
    for (QMessageBox* b : findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly))
        if (b->objectName() == "transfer_notice" && b->isVisible()) out << b;
    return out;
}
