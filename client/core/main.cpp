// nvdesk, the desktop client.
//   nvdesk                          the client
//   nvdesk --dde <topic> <command>  hands a command to the running client:
//                                   exit 0 when it took it, 1 when not, 2 when
//                                   no client runs
#include "client/baselib/dde_server.h"
#include "client/core/client_window.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--dde") == 0) {
        if (argc != 4) {
            std::fprintf(stderr, "usage: nvdesk --dde <topic> <command>\n");
            return 1;
        }
        return ddeSend(kClientDdeService, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("nvdesk");
    QApplication::setApplicationVersion(nvClientVersion());
    DdeServer dde(kClientDdeService);
    dde.addTopic(ddeSystemTopic, "System");
    ClientPlaceholderWindow window;
    window.show();
    return app.exec();
}
