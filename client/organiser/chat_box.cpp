/*
 * Shows the chat's users and conversation, sends messages and files to the selected user, and pops
 * up a notice for an incoming message. The current row of the user list is the recipient, and its
 * online mark decides which send buttons work, so each change of row or online state ends in
 * enableSendButtons(). Incoming text runs through displayMessage(), which filters ignored senders,
 * turns the text into HTML with linkedText() and appends it to the view. The same HTML leaves with
 * incomingMessage(), in the form that ChatAnnouncer::announce() expects. Ticks in the list are
 * written to the settings as the ignore list.
 */
#include "client/organiser/chat_box.h"

#include "client/baselib/action.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/baselib/url_opener.h"
#include "client/link/client_link.h"
#include "client/organiser/chat_manager.h"
#include "client/organiser/file_trans.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <QTime>
#include <QVBoxLayout>

MyChatListView::MyChatListView(QWidget* parent) : QListWidget(parent) {
    setObjectName("chat_users");
    setFixedWidth(120);
    setSpacing(2);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setIconSize(QSize(16, 16));
    connect(this, &QListWidget::itemSelectionChanged, this, &MyChatListView::setItemVisible);
}

void MyChatListView::setOnline(QListWidgetItem* item, bool on) {
    item->setData(kOnlineRole, on);
    item->setIcon(QIcon(qnvIcon(on ? "0066" : "0065", 16)));
}

void MyChatListView::setItemVisible() {
    if (currentItem()) scrollToItem(currentItem());
}

// Up and Down stop at the first and last row. Other keys change nothing and are not passed to the
// base class, so the event stays accepted; ChatBox::keyPressEvent() relies on that. isOn goes out
// after every key and brings the send buttons in line with the current row.
void MyChatListView::keyPressEvent(QKeyEvent* event) {
    const int row = currentRow();
    if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_Up && row > 0) setCurrentRow(row - 1);
    else if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_Down && row + 1 < count())
        setCurrentRow(row + 1);
    setItemVisible();
    emit isOn(online(currentItem()));
}

ChatBox::ChatBox(QWidget* parent, ChatManager* manager) : QWidget(parent), manager_(manager) {
    setObjectName("chat_box");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    auto* top = new QHBoxLayout;
    top->setSpacing(5);
    list_ = new MyChatListView(this);
    view_ = new QTextBrowser(this);
    view_->setObjectName("chat_messages");
    // The browser would otherwise load a clicked link itself in place of the conversation.
    // anchorClicked is still emitted, and linkClicked() decides what is opened.
    view_->setOpenLinks(false);
    top->addWidget(list_);
    top->addWidget(view_, 1);
    layout->addLayout(top, 1);

    auto* middle = new QHBoxLayout;
    announce_ = new QCheckBox(tr("show_chat_info"), this);
    announce_->setChecked(true);
    auto* clear = new QPushButton(tr("clear_chat_window"), this);
    clear->setObjectName("clear_chat_window");
    middle->addWidget(announce_);
    middle->addWidget(clear);
    middle->addStretch();
    layout->addLayout(middle);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(tr("Msg:"), this));
    line_ = new QLineEdit(this);
    line_->setObjectName("chat_line");
    bottom->addWidget(line_, 1);
    send_ = new QnvAction(this, tr("tip_send"), qnvActionIcon("0039", 24), tr("send"), this, SLOT(send()),
                          QKeySequence(Qt::ALT | Qt::Key_W));
    bottom->addWidget(send_->addPushButton(this));
    send_->addAccel(QKeySequence(Qt::Key_Return));
    sendFile_ = new QnvAction(this, tr("tip_send_file"), qnvActionIcon("0039", 24), tr("send_file"), this,
                              SLOT(sendFile()), QKeySequence(Qt::ALT | Qt::Key_F));
    bottom->addWidget(sendFile_->addPushButton(this));
    sendFile_->setEnabled(false);
    layout->addLayout(bottom);
    // The tab's keys work while the focus is in the tab: Return in another
    // tab's field is that field's, and Alt+F stays the File menu's.
    for (QnvAction* action : {send_, sendFile_}) {
        QAction* keys = action->shortcutAction();
        // The shortcut moves from the window to this tab. Without a parent, window() is the tab
        // itself and there is nothing to take away.
        if (QWidget* w = window(); w != this) w->removeAction(keys);
        keys->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(keys);
    }
    sendFile_->shortcutAction()->setShortcuts({});

    connect(manager_, &ChatManager::incoming, this, &ChatBox::displayMessage);
    // Queued: a click in the list stores the list, whose reload rebuilds the
    // rows while the click is still being handled.
    connect(manager_, &ChatManager::newIgnoreList, this, &ChatBox::getUsers, Qt::QueuedConnection);
    connect(manager_, &ChatManager::notSent, this, &ChatBox::showNotSent);
    connect(list_, &QListWidget::itemClicked, this, &ChatBox::chatListItemClicked);
    connect(list_, &MyChatListView::isOn, this, &ChatBox::enableSendButtons);
    connect(view_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { linkClicked(url.toString()); });
    connect(announce_, &QCheckBox::toggled, this, &ChatBox::showAnnounceWindow);
    connect(clear, &QPushButton::pressed, this, &ChatBox::clearChatWindow);
    // Has to come last: filling the list also sets the state of both send buttons, so these must
    // exist by now.
    getUsers();
}

// The list as stored in the settings, while getUsers() sets its ticks from the manager's own list.
// Without settings the manager's list serves for both.
QStringList ChatBox::storedIgnoreList() const {
    QnvSettingsManager* s = manager_->settings();
    return s ? s->readList("chat", "ignorelist") : manager_->ignoreList();
}

void ChatBox::getUsers() {
    list_->clear();
    auto* all = new QListWidgetItem("*", list_);
    all->setFlags(all->flags() | Qt::ItemIsUserCheckable);
    all->setCheckState(Qt::Checked);
    const QStringList ignored = manager_->ignoreList();
    const QString own = manager_->ownUser();
    for (const QString& name : manager_->userList()) {
        if (name.startsWith('#') || name == own) continue;
        auto* item = new QListWidgetItem(name, list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(ignored.contains(name) ? Qt::Unchecked : Qt::Checked);
    }
    // The rebuild destroyed the old items, so the selection is found again by name. A user who is
    // no longer listed, or no earlier click, leaves "*" selected.
    QListWidgetItem* current = all;
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->text() == remembered_) current = list_->item(i);
    list_->setCurrentItem(current);
    getOnlineUsers();
}

void ChatBox::getOnlineUsers() { getOnlineUsers(manager_->onlineUsers()); }

// Row 0 is "*", which is no user and counts as online as soon as one listed user is. With two
// users of whom one is online, "*" is online too, and a message to everybody can be sent.
void ChatBox::getOnlineUsers(const QStringList& online) {
    bool any = false;
    for (int i = 1; i < list_->count(); ++i) {
        const bool on = online.contains(list_->item(i)->text());
        MyChatListView::setOnline(list_->item(i), on);
        any = any || on;
    }
    if (list_->count() > 0) MyChatListView::setOnline(list_->item(0), any);
    enableSendButtons(MyChatListView::online(list_->currentItem()));
}

void ChatBox::chatListItemClicked(QListWidgetItem* item) {
    if (!item) return;
    line_->setFocus();
    remembered_ = item->text();
    QStringList ignored = storedIgnoreList();
    QStringList newly;
    const QString name = item->text();
    // A missing tick means ignored. The click has already toggled the box when this runs, so the
    // check state is the new one: unticking adds the name once, ticking removes it. The box of "*"
    // has no effect on the list.
    if (name != "*") {
        if (item->checkState() == Qt::Unchecked && !ignored.contains(name)) {
            ignored << name;
            newly << name;
        } else if (item->checkState() == Qt::Checked) {
            ignored.removeAll(name);
        }
    }
    enableSendButtons(MyChatListView::online(item));
    if (!newly.isEmpty()) manager_->endTemporaryIgnores(newly);
    if (QnvSettingsManager* s = manager_->settings()) {
        s->beginChange();
        s->writeList("chat", "ignorelist", ignored);
        s->endChange();
    }
}

// A file needs a single recipient, so "*" enables only the message button, even when users are
// online.
void ChatBox::enableSendButtons(bool online) {
    const QListWidgetItem* current = list_->currentItem();
    send_->setEnabled(online);
    sendFile_->setEnabled(online && current && current->text() != "*");
}

void ChatBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        line_->setFocus();
        return;
    }
    // Keys the message line does not use, such as Up and Down, come up to this widget and move the
    // selection in the list while the focus stays in the line. The list must accept each key: an
    // ignored one would travel back to its parent, this widget, and be sent to the list again
    // without end.
    QCoreApplication::sendEvent(list_, event);
}

void ChatBox::send() {
    const QListWidgetItem* current = list_->currentItem();
    if (!current) return;
    // A message the server would refuse stays in the line (the view says why).
    if (manager_->send(current->text(), line_->text()) || line_->text().isEmpty()) line_->clear();
    line_->setFocus();
}

void ChatBox::sendFile() {
    const QListWidgetItem* current = list_->currentItem();
    if (!current) return;
    if (lastFile_.isEmpty()) lastFile_ = QDir::homePath();
    lastFile_ = QDir::toNativeSeparators(lastFile_);
    const QString path =
        chooser_ ? chooser_(lastFile_) : QFileDialog::getOpenFileName(this, tr("choose_file"), lastFile_);
    // A cancelled dialog sends nothing and keeps the last path, from which the next dialog starts.
    if (path.isEmpty()) return;
    qDebug().noquote() << QString("file_path %1").arg(path);
    lastFile_ = path;
    manager_->sendFile(current->text(), path);
}

namespace {

// The start of a web address inside a word, or -1.
qsizetype webStart(const QString& word) {
    static const QRegularExpression start("(https?://|ftp://|www\\.|ftp\\.)");
    const QRegularExpressionMatch m = start.match(word);
    return m.hasMatch() ? m.capturedStart() : -1;
}

}  // namespace

// Splits the text at white space and copies the gaps unchanged apart from escaping, so spacing and
// line breaks survive. Every piece is escaped before tags are put around it: "1 < 2" becomes "1
// &lt; 2". Double quotes are escaped as well, so a word cannot end the href attribute it stands
// in.
QString ChatBox::linkedText(const QString& text) {
    static const QRegularExpression word("\\S+");
    static const QRegularExpression mail("^\\S+@\\S+$");
    QString out;
    qsizetype at = 0;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(at, m.capturedStart() - at).toHtmlEscaped();
        at = m.capturedEnd();
        const QString w = m.captured();
        const qsizetype web = webStart(w);
        // Tested before mail, because a web address may contain "@" too. Characters in front of
        // the address, such as an opening bracket, stay outside the link.
        if (web >= 0) {
            const QString address = w.mid(web);
            out += w.left(web).toHtmlEscaped() + "<a href=\"" + address.toHtmlEscaped() + "\">" +
                   address.toHtmlEscaped() + "</a>";
        } else if (mail.match(w).hasMatch()) {
            out += "<a href=\"mailto:" + w.toHtmlEscaped() + "\">" + w.toHtmlEscaped() + "</a>";
        } else {
            out += w.toHtmlEscaped();
        }
    }
    out += text.mid(at).toHtmlEscaped();
    return out;
}

// A null sender marks a message sent from here; it is shown under the own name, and a whisper then
// names its recipient. An empty but non-null sender is not the same. Empty text is dropped unless
// the sender is null.
void ChatBox::displayMessage(const QString& from, const QString& to, const QString& text) {
    if (!from.isNull() && storedIgnoreList().contains(from)) return;
    const QString own = manager_->ownUser();
    const QString linked = linkedText(text);
    QString suffix;
    if (to != "*") suffix = from.isNull() ? " (" + tr("whisper") + " @" + to + ")" : " (" + tr("whisper") + ")";
    const bool mine = from.isNull() || (from == own && !text.isEmpty());
    if (!mine && text.isEmpty()) return;
    const QString name = from.isNull() ? own : from;
    const QString head = QTime::currentTime().toString("hh:mm:ss") + ' ';
    // All four values go into one arg() call, which fills the places in a single pass. With
    // chained calls, a "%4" typed in a message would be taken for a place to fill.
    const QString paragraph =
        QString("<font color=#0000ee>%1<b>%2</b></font><font color=%3>%4</font>")
            .arg(head, (name + suffix + ": ").toHtmlEscaped(), mine ? "#999999" : "#000000", linked);
    view_->append(paragraph);
    if (announceFlag_ && !from.isNull() && from != own && !text.isEmpty()) emit incomingMessage(from, linked);
}

void ChatBox::showNotSent(const QString& to, const QString&) {
    view_->append("<font color=#cc0000>" + (tr("chat_message_too_long") + " (@" + to + ")").toHtmlEscaped() +
                  "</font>");
}

void ChatBox::linkClicked(const QString& link) {
    if (link.startsWith("mailto:")) {
        UrlOpener::open(UrlOpener::mailUrl(link.mid(7)));
        return;
    }
    QString address = link;
    if (address.startsWith("www.", Qt::CaseInsensitive)) address = "http://" + address;
    else if (address.startsWith("ftp.", Qt::CaseInsensitive)) address = "ftp://" + address;
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    // Only the web's and the file servers' addresses open: never a script.
    if (!url.isValid() || (scheme != "http" && scheme != "https" && scheme != "ftp")) {
        qDebug().noquote() << "chat: link not opened:" << link;
        return;
    }
    UrlOpener::open(url);
}

ChatAnnouncer::ChatAnnouncer(ChatManager* manager)
    : QnvTransparentWindow(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint), manager_(manager) {
    setObjectName("chat_announcer");
    setPlacement(TopRight);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(5);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::RichText);
    ignore_ = new QPushButton(tr("ignore"), this);
    ignore_->setObjectName("ignore");
    ignore_->setFlat(true);
    close_ = new QPushButton(this);
    close_->setObjectName("close");
    close_->setIcon(QIcon(qnvImage("close.png")));
    layout->addWidget(label_);
    layout->addWidget(ignore_);
    layout->addWidget(close_);
    connect(ignore_, &QPushButton::clicked, this, &ChatAnnouncer::ignoreOneHour);
    connect(close_, &QPushButton::clicked, this, &ChatAnnouncer::hideChatAnnouncer);
}

// The text is inserted as HTML and must already be escaped, as linkedText() leaves it; only the
// sender's name is escaped here. The size is adjusted before place(), since the new text can
// change it.
void ChatAnnouncer::announce(const QString& from, const QString& text) {
    from_ = from;
    qDebug("CAW %i", height());
    label_->setText(QString("<table><tr><td rowspan=2 width=200>%1<b><font color=#0000ee size+=2>%2</font></b><br>"
                            "<font color=#0000ee>%3</font></td></tr></table>")
                        .arg((tr("incoming_message_from") + ' ').toHtmlEscaped(), from.toHtmlEscaped(), text));
    adjustSize();
    qDebug("CAW2 %i", height());
    place();
    show();
}

// Applies to the sender announced last: if a second message replaced the first in the window, its
// sender is the one ignored. The manager alone decides how long this lasts.
void ChatAnnouncer::ignoreOneHour() {
    manager_->ignoreTemporarily(from_);
    hide();
}

// The buttons consume their own clicks, so only a press elsewhere in the window gets here and asks
// for the chat to be shown.
void ChatAnnouncer::mousePressEvent(QMouseEvent*) {
    emit showChatRoom();
    hide();
}
