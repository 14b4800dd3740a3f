// nvdesk, the desktop client.
#include "client/core/client_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("nvdesk");
    QApplication::setApplicationVersion(nvClientVersion());
    ClientPlaceholderWindow window;
    window.show();
    return app.exec();
}
