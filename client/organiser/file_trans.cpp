/*
 * Shows running file transfers as rows and asks the user about incoming files, passing the
 * decisions to ChatManager. Rows and offers are found by token or timer and hold the transfer
 * through a QPointer, which turns null if the object is destroyed, so each use tests it first. A
 * row has to be added before moved or ended can affect it, and it stays until the user closes it.
 * Offers wait in a queue whose front is the one being asked; an answer or a timeout removes it and
 * schedules the next question through the event loop.
 */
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
    rowsLayout_ = new QVBoxLayout(this);
    // Keeps the window from being smaller than its rows need as they are added.
    rowsLayout_->setSizeConstraint(QLayout::SetMinimumSize);
    rowsLayout_->setSpacing(14);
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &FileTransProgress::refresh);
}

FileTransProgress::~FileTransProgress() = default;

// The pointer stays valid while other rows come and go, because rows_ is a std::list.
FileTransProgress::Row* FileTransProgress::find(const QString& token) {
    for (Row& r : rows_)
        if (r.token == token) return &r;
    return nullptr;
}

const FileTransProgress::Row* FileTransProgress::row(const QString& token) const {
    for (const Row& r : rows_)
        if (r.token == token) return &r;
    return nullptr;
}

void FileTransProgress::addTransfer(FileTransferInfo* transfer) {
    if (!transfer || find(transfer->token)) return;
    Row r;
    r.transfer = transfer;
    r.token = transfer->token;
    r.box = new QWidget(this);
    r.box->setObjectName("transfer_row");
    auto* layout = new QVBoxLayout(r.box);
    layout->setContentsMargins(0, 0, 0, 0);
    r.label = new QLabel(r.box);
    r.label->setObjectName("description");
    const QString peer = (transfer->direction == "received" ? tr("from") : tr("to")) + ": " + transfer->user;
    r.label->setText(peer + '\n' + tr("file") + ": " + transfer->fileName());
    r.state = new QLabel(r.box);
    r.state->setObjectName("state");
    r.state->hide();
    r.bar = new QProgressBar(r.box);
    r.bar->setMinimumWidth(340);
    // The bar counts in units of 1024 bytes so that large files fit an int: 5,000,000,000 bytes
    // give 4,882,812. The maximum is at least 1, since a range of 0 to 0 would show a busy
    // indicator. A 500-byte file stays at 0 while it runs, and ended() fills the bar on
    // completion.
    r.bar->setRange(0, static_cast<int>(std::max<qint64>(transfer->length / 1024, 1)));
    r.bar->setValue(0);
    r.button = new QPushButton(tr("abort"), r.box);
    r.button->setObjectName("abort");
    layout->addWidget(r.label);
    layout->addWidget(r.state);
    layout->addWidget(r.bar);
    layout->addWidget(r.button, 0, Qt::AlignRight);
    const QString token = r.token;
    // The handler keeps the token rather than a pointer to the row or the transfer, and pressed()
    // looks the row up again at each click.
    connect(r.button, &QPushButton::clicked, this, [this, token] { pressed(token); });
    rowsLayout_->addWidget(r.box);
    rows_.push_back(r);
}

void FileTransProgress::moved(FileTransferInfo* transfer) {
    // A move after a quiet spell shows at once; those that follow within the
    // interval are drawn at its end.
    if (!transfer || refresh_.isActive()) return;
    refresh();
    refresh_.start();
}

void FileTransProgress::refresh() {
    // Every running row is updated, whichever transfer moved, so one timer serves them all and a
    // move skipped for one transfer is caught up by the next refresh.
    for (Row& r : rows_)
        if (!r.finished && r.transfer) r.bar->setValue(static_cast<int>(r.transfer->done / 1024));
}

QString FileTransProgress::endText(const TransferEnd& end) {
    const bool received = end.direction == "received";
    switch (end.reason) {
    case TransferEnd::Complete: return tr("end_transfer");
    case TransferEnd::CancelledHere: return tr("transfer_cancelled_here");
    case TransferEnd::CancelledByPeer:
        // The peer is the sender when the file was being received, and the receiver when it was
        // being sent.
        return (received ? tr("transfer_cancelled_by_sender") : tr("transfer_cancelled_by_receiver")).arg(end.user);
    case TransferEnd::Refused: return tr("transfer_refused").arg(end.user);
    case TransferEnd::OfferTimedOut: return tr("transfer_offer_timed_out").arg(end.user);
    case TransferEnd::Stalled: return tr("transfer_stalled").arg(end.user);
    case TransferEnd::LinkLost: return tr("transfer_link_lost");
    case TransferEnd::FileError: return tr("transfer_file_error").arg(end.error);
    }
    return QString();
}

void FileTransProgress::ended(const TransferEnd& end) {
    Row* r = find(end.token);
    if (!r) return;
    // From here on the button closes the row instead of aborting, and refresh() leaves the bar
    // alone.
    r->finished = true;
    r->transfer = nullptr;
    r->state->setText(endText(end) + (end.direction == "received" && end.reason != TransferEnd::Complete &&
                                              end.reason != TransferEnd::OfferTimedOut
                                          ? '\n' + tr("transfer_part_removed")
                                          : QString()));
    r->state->show();
    // The bar may lag behind the last parts (it is drawn at intervals).
    r->bar->setValue(end.reason == TransferEnd::Complete ? r->bar->maximum() : static_cast<int>(end.done / 1024));
    r->button->setText(tr("ok"));
}

void FileTransProgress::pressed(const QString& token) {
    Row* r = find(token);
    if (!r) return;
    if (!r->finished) {
        // Aborting leaves the row in place; ended() later marks it finished, and a second press
        // then removes it.
        if (r->transfer) manager_->abortFile(r->transfer);
        return;  // the row says so and waits for its ok
    }
    // This runs inside the clicked signal of a button within the box, so deleting the box at once
    // would destroy the sender, along with the captured token still used on the next line.
    r->box->deleteLater();
    rows_.remove_if([&token](const Row& x) { return x.token == token; });
    if (rows_.empty()) hide();
}

FileTransferMessageBox::FileTransferMessageBox(ChatManager* manager) : manager_(manager) {
    setObjectName("file_transfer_message_box");
}

FileTransferMessageBox::~FileTransferMessageBox() {
    // The question is a child widget, destroyed only after this class's own members are gone. Its
    // finished signal must not reach answered() then.
    if (question_) question_->disconnect(this);
}

QString FileTransferMessageBox::proposedPath(const FileTransferInfo* transfer) {
    return QDir::toNativeSeparators(QDir::homePath() + '/' + transfer->fileName());
}

void FileTransferMessageBox::askOffer(FileTransferInfo* transfer) {
    if (!transfer) return;
    // User, token, name and size are copied, so the question can still be worded if the transfer
    // disappears while it waits.
    Offer offer{transfer, transfer->user, transfer->token, transfer->fileName(), transfer->length, nullptr};
    if (transfer->direction == "received") {
        offer.timer = new QTimer(this);
        offer.timer->setSingleShot(true);
        QTimer* timer = offer.timer;
        connect(timer, &QTimer::timeout, this, [this, timer] { timedOut(timer); });
        // The time runs from the arrival of the offer, not from its question, so an offer can
        // expire while still queued. A later setRefusalMs doesn't affect timers already started.
        timer->start(refusalMs_);
    }
    offers_.push_back(offer);
    // Not inside the network handler that brought the offer.
    QTimer::singleShot(0, this, &FileTransferMessageBox::showNext);
}

void FileTransferMessageBox::showNext() {
    // Several calls may be pending at once: after three quick offers the first call opens a
    // question and the other two return here.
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
    // Escape and closing the window count as rejecting the file.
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
    // The box still exists at this point, so the pointer is cleared by hand; otherwise showNext
    // would take the question as still open.
    question_ = nullptr;
    if (offers_.empty()) return;
    Offer offer = offers_.front();
    // The offer leaves the queue before the save dialog opens. That dialog runs its own event
    // loop, in which the timer may still fire; timedOut then finds no matching offer and does
    // nothing.
    offers_.pop_front();
    if (offer.timer) offer.timer->deleteLater();
    if (role == QMessageBox::YesRole) {
        QString path;
        if (offer.transfer) {
            const QString proposed = proposedPath(offer.transfer);
            path = chooser_ ? chooser_(proposed) : QFileDialog::getSaveFileName(nullptr, tr("save_file"), proposed);
        }
        // The transfer is tested again because it may have gone while the dialog was open. An
        // empty path means the user cancelled, which counts as a refusal.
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
    // Worked out before the erase, after which the front would be the following offer.
    const bool asked = it == offers_.begin() && question_;
    offers_.erase(it);
    timer->deleteLater();
    if (asked) {
        // The question counts as answered: nothing further happens for it.
        QMessageBox* box = question_;
        question_ = nullptr;
        // Closing the box would otherwise emit finished and run answered(), which would take the
        // next offer off the queue and refuse it unasked.
        box->disconnect(this);
        box->close();
        QTimer::singleShot(0, this, &FileTransferMessageBox::showNext);
    }
    // Refused, and the receiver told (the manager's ending).
    if (offer.transfer) manager_->offerTimedOut(offer.user, offer.token);
}

QMessageBox* FileTransferMessageBox::notice(const QString& caption, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Information, caption, text, QMessageBox::NoButton, this);
    box->setObjectName("transfer_notice");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::Window);
    box->addButton(tr("ok"), QMessageBox::AcceptRole);
    return box;
}

void FileTransferMessageBox::showEnded(const TransferEnd& end) {
    // The own user's cancel and a complete transfer need no notice: the
    // progress row says so.
    if (end.reason == TransferEnd::Complete || end.reason == TransferEnd::CancelledHere) return;
    QString text = FileTransProgress::endText(end) + '\n' + tr("file") + ": " + end.name;
    if (end.direction == "received" && end.reason != TransferEnd::OfferTimedOut)
        text += '\n' + tr("transfer_part_removed");
    notice(tr("abort_file_transfer"), text)->open();
}

QList<QMessageBox*> FileTransferMessageBox::notices() const {
    QList<QMessageBox*> out;
    for (QMessageBox* b : findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly))
        if (b->objectName() == "transfer_notice" && b->isVisible()) out << b;
    return out;
}
