// nvdesk, the desktop client.
//   nvdesk                          the client
//   nvdesk --dde <topic> <command>  hands a command to the running client:
//                                   exit 0 when it took it, 1 when not, 2 when
//                                   no client runs
//   nvdesk --store-password         reads the server password from the first
//                                   line of the standard input and keeps it,
//                                   sealed, in the local settings (until the
//                                   preferences dialog exists)
#include "client/baselib/dde_server.h"
#include "client/baselib/settings.h"
#include "client/core/client_link.h"
#include "client/core/client_window.h"
#include "client/organiser/call_manager.h"
#include "client/organiser/reminder_manager.h"
#include "client/core/secret_store.h"
#include "client/core/settings_server.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>
#include <cstring>

namespace {

// Registers only the local storage, so the password is written without a server session or a
// window. The result is the process exit code: 0 once saved, 1 when the password could not be
// sealed or the settings not saved.
int storePassword() {
    QCoreApplication::setApplicationName("nvdesk");
    QTextStream in(stdin);
    const QString password = in.readLine();
    QnvSettingsManager settings(false);
    ClientLink::addStorages(settings, false);
    settings.load();
    const QString sealed = SecretStore::instance().seal(password);
    // Only a non-empty password that seals to nothing is a failure. An empty first line, or no
    // input at all, goes on and replaces the stored value.
    if (!password.isEmpty() && sealed.isEmpty()) {
        std::fprintf(stderr, "nvdesk: no key to seal the password with\n");
        return 1;
    }
    settings.beginChange();
    settings.writeString("server", "password", sealed);
    // The result is kept rather than returned at once, so that endChange() closes the change after
    // a failed save too.
    const bool saved = settings.save();
    settings.endChange(true);
    if (!saved) {
        std::fprintf(stderr, "nvdesk: the settings could not be saved\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Both options return before the QApplication and the window are made.
    if (argc >= 2 && std::strcmp(argv[1], "--dde") == 0) {
        // Four arguments are the program, the option, the topic and the command, so a command with
        // spaces must be quoted to arrive as one. Wrong usage gives 1, the same code as a refused
        // command.
        if (argc != 4) {
            std::fprintf(stderr, "usage: nvdesk --dde <topic> <command>\n");
            return 1;
        }
        return ddeSend(kClientDdeService, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc >= 2 && std::strcmp(argv[1], "--store-password") == 0) {
        QCoreApplication app(argc, argv);
        return storePassword();
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("nvdesk");
    QApplication::setApplicationVersion(nvClientVersion());
    Q_INIT_RESOURCE(nvimages);
    QnvSettingsManager settings(true);
    QnvSettingsStorageServer* serverStorage = ClientLink::addStorages(settings);
    // The link connects to the settings in its constructor below, so what load() announces before
    // that does not reach it; link.start() hands the groups over itself.
    settings.load();
    ClientLink link(&settings);
    link.attachServerStorage(serverStorage);
    DdeServer dde(kClientDdeService);
    dde.addTopic(ddeSystemTopic, "System");
    ClientPlaceholderWindow window;
    window.attach(link);
    CallManager calls(&settings);
    calls.attach(link);
    QObject::connect(&calls, &CallManager::missedCalls, &window, &ClientPlaceholderWindow::showMissed);
    QObject::connect(&calls, &CallManager::noMissedCalls, &window, [&window] { window.showMissed(0); });
    ReminderManager reminders;
    reminders.attach(link);
    // The lambda refers to objects on main's stack. reminders is declared after window and so is
    // destroyed first, which means it cannot signal a window that is gone.
    QObject::connect(&reminders, &ReminderManager::remindersDue, &window, [&window, &reminders](int n) {
        window.showDueReminders(n, reminders.dueNumbers());
    });
    setDdeSystemLink(&link);
    window.show();
    // Started last, when the window, the calls and the reminders are already attached and miss no
    // early signal.
    link.start();
    const int rc = app.exec();
    // Cleared while the link still exists: it is a local of main, and the pointer would otherwise
    // dangle once main returns.
    setDdeSystemLink(nullptr);
    return rc;
}
