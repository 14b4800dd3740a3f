// The chat tab of the main window: the server's users (everybody "*" first,
// online marks, a tick for each user whose messages are shown), the
// conversation with links and colours by sender, and the message line; the
// pop-up that announces a message while the tab is not in view (both join
// the main window through ChatViews, client/app/chat_views.h).
#pragma once

#include "client/baselib/transparent_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTextBrowser>
#include <QWidget>

#include <functional>
#include <memory>

class ChatManager;
class ClientLink;
class ClientWidget;
class FileTransferMessageBox;
class QnvAction;

class MyChatListView : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kOnlineRole = Qt::UserRole + 1;
    explicit MyChatListView(QWidget* parent);
    static bool online(const QListWidgetItem* item) { return item && item->data(kOnlineRole).toBool(); }
    static void setOnline(QListWidgetItem* item, bool on);

public slots:
    void setItemVisible();

signals:
    void isOn(bool online);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class ChatBox : public QWidget {
    Q_OBJECT
public:
    ChatBox(QWidget* parent, ChatManager* manager);

    // The text of a message as HTML: escaped, with links for web addresses
    // (http://, https://, ftp://, www., ftp.) and mail addresses (a word with
    // "@" that is not part of a web address).
    static QString linkedText(const QString& text);
    // Picks the file sent by sendFile() (an open-file dialog unless set, for tests).
    void setFileChooser(std::function<QString(const QString& start)> chooser) { chooser_ = std::move(chooser); }

    MyChatListView* userList() const { return list_; }
    QTextBrowser* messageView() const { return view_; }
    QLineEdit* messageLine() const { return line_; }
    QCheckBox* announceBox() const { return announce_; }
    QnvAction* sendAction() const { return send_; }
    QnvAction* sendFileAction() const { return sendFile_; }

public slots:
    void getUsers();
    void getNewUsers(const QStringList&) { getUsers(); }
    void getOnlineUsers();
    void getOnlineUsers(const QStringList& online);
    void chatListItemClicked(QListWidgetItem* item);
    void enableSendButtons(bool online);
    void showAnnounceWindow(bool on) { announceFlag_ = on; }
    void send();
    void sendFile();
    void displayMessage(const QString& from, const QString& to, const QString& text);
    void clearChatWindow() { view_->clear(); }
    void linkClicked(const QString& link);
    // A message that the server would not have relayed.
    void showNotSent(const QString& to, const QString& text);

signals:
    void incomingMessage(const QString& from, const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QStringList storedIgnoreList() const;

    ChatManager* manager_;
    MyChatListView* list_;
    QTextBrowser* view_;
    QCheckBox* announce_;
    QLineEdit* line_;
    QnvAction* send_;
    QnvAction* sendFile_;
    bool announceFlag_ = true;
    QString remembered_;
    QString lastFile_;
    std::function<QString(const QString&)> chooser_;
};

class ChatAnnouncer : public QnvTransparentWindow {
    Q_OBJECT
public:
    explicit ChatAnnouncer(ChatManager* manager);
    void announce(const QString& from, const QString& text);
    QLabel* label() const { return label_; }
    QPushButton* ignoreButton() const { return ignore_; }
    const QString& sender() const { return from_; }

public slots:
    void hideChatAnnouncer() { hide(); }
    void ignoreOneHour();

signals:
    void showChatRoom();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    ChatManager* manager_;
    QString from_;
    QLabel* label_;
    QPushButton* ignore_;
    QPushButton* close_;
};
