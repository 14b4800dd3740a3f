// Joins the chat to the main window at start-up.
#pragma once

#include "client/organiser/chat_box.h"
#include "client/organiser/chat_manager.h"
#include "client/organiser/file_trans.h"

#include <QObject>
#include <QPointer>

#include <memory>

class ChatManager;
class ClientLink;
class ClientWidget;

// Joins the chat to the main window at start-up: the tab, the announcer and
// the transfers' message box, wired to the window, the session and the manager.
class ChatViews : public QObject {
    Q_OBJECT
public:
    ChatViews();
    ~ChatViews() override;
    void attach(ClientWidget& window, ClientLink& link, ChatManager& manager);

    ChatBox* box() const { return box_; }
    ChatAnnouncer* announcer() const { return announcer_.get(); }
    FileTransferMessageBox* messageBox() const { return messages_.get(); }

private:
    QPointer<ChatBox> box_;
    std::unique_ptr<ChatAnnouncer> announcer_;
    std::unique_ptr<FileTransferMessageBox> messages_;
};
