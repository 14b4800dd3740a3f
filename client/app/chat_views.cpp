/*
 * Puts the chat page into the main window and connects the session, the chat manager, the
 * announcer and the message box for file transfers. The session feeds the user lists into the box,
 * the box passes incoming messages towards the announcer, and the manager reports transfers to the
 * message box.
 */
#include "client/app/chat_views.h"

#include "client/baselib/translator.h"
#include "client/link/client_link.h"
#include "client/organiser/chat_manager.h"
#include "client/shell/client_widget.h"

#include <QCoreApplication>

ChatViews::ChatViews() = default;

ChatViews::~ChatViews() = default;

void ChatViews::attach(ClientWidget& window, ClientLink& link, ChatManager& manager) {
    nvsock_session* session = &link.session();
    box_ = new ChatBox(&window, &manager);
    connect(session, &nvsock_session::sessionReady, box_, &ChatBox::getUsers);
    connect(session, &nvsock_session::newUserList, box_, &ChatBox::getNewUsers);
    connect(session, &nvsock_session::usersOnline, box_, qOverload<const QStringList&>(&ChatBox::getOnlineUsers));
    // Shown to users with the chat or the admin right.
    window.addTab(box_, {50, QIcon(qnvIcon("0038", 24)), QCoreApplication::translate("ClientWidget", "chat"),
                         QKeySequence(), false, true});
    // box_ is the context object, so the connection ends with the box and the raw pointer b is not
    // used after it.
    connect(session, &nvsock_session::sessionReady, box_, [session, &window, b = box_.data()] {
        window.setTabShown(b, session->chatRight() || session->adminRight());
    });

    announcer_ = std::make_unique<ChatAnnouncer>(&manager);
    connect(announcer_.get(), &ChatAnnouncer::showChatRoom, box_, [&window, b = box_.data()] { window.showTab(b); });
    ChatAnnouncer* a = announcer_.get();
    ChatBox* b = box_;
    QWidget* w = &window;
    // A message is announced only while the chat is out of sight; with the window open and the box
    // showing, announce() is not called.
    connect(box_, &ChatBox::incomingMessage, a, [a, b, w](const QString& from, const QString& text) {
        if (w->isMinimized() || !w->isVisible() || !b->isVisible()) a->announce(from, text);
    });

    messages_ = std::make_unique<FileTransferMessageBox>(&manager);
    FileTransferMessageBox* m = messages_.get();
    connect(&manager, &ChatManager::incomingFileTransferRequest, m, &FileTransferMessageBox::askOffer);
    connect(&manager, &ChatManager::transferEnded, m, &FileTransferMessageBox::showEnded);
}
