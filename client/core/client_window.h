// The client's window until the main window exists: its name and version.
#pragma once

#include <QWidget>

class QLabel;

// The client's version ("3.3.20", set by the build).
const char* nvClientVersion();

class ClientPlaceholderWindow : public QWidget {
    Q_OBJECT
public:
    explicit ClientPlaceholderWindow(QWidget* parent = nullptr);
    QLabel* versionLabel() const { return version_; }

private:
    QLabel* version_;
};
