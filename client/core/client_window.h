// The client's window until the main window exists: its name and version.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// The client's version ("3.3.20", set by the build).
const char* nvClientVersion();

// The client's command service and the handler of its topic "System": until the
// main window can dial, it logs the command and takes it.
inline constexpr const char* kClientDdeService = "nvphone";
int ddeSystemTopic(const QString& text);

class ClientPlaceholderWindow : public QWidget {
    Q_OBJECT
public:
    explicit ClientPlaceholderWindow(QWidget* parent = nullptr);
    QLabel* versionLabel() const { return version_; }

private:
    QLabel* version_;
};
