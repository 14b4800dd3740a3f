#include "client/core/client_window.h"

#include <QDebug>
#include <QLabel>
#include <QVBoxLayout>

const char* nvClientVersion() { return NV_CLIENT_VERSION; }

int ddeSystemTopic(const QString& text) {
    qInfo().noquote() << "ddeSystemTopic:" << text;
    return 1;
}

ClientPlaceholderWindow::ClientPlaceholderWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle("Norvia Client");
    setObjectName("ClientWidget");
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel("Norvia Client", this);
    name->setObjectName("name");
    version_ = new QLabel(QString::fromLatin1(nvClientVersion()), this);
    version_->setObjectName("version");
    layout->addWidget(name);
    layout->addWidget(version_);
    resize(320, 120);
}
