// nvdesk, the desktop client.
//   nvdesk [-m] [-o] [-i] [-s]      the client: -m starts minimised, -o opens no
//                                   preferences on a first start, -i shows how to
//                                   bring the client back, -s runs a private
//                                   server; -S as the first argument keeps the
//                                   debug output
//   nvdesk --dde <topic> <command>  hands a command to the running client:
//                                   exit 0 when it took it, 1 when not, 2 when
//                                   no client runs
//   nvdesk --store-password         reads the server password from the first
//                                   line of the standard input and keeps it,
//                                   sealed, in the local settings
#include "client/baselib/browser/browser.h"
#include "client/baselib/dde_server.h"
#include "client/baselib/settings.h"
#include "client/baselib/translator.h"
#include "client/baselib/tray_icon.h"
#include "client/contacts/contact_infos.h"
#include "client/contacts/lookup_tab.h"
#include "client/app/bookmark_views.h"
#include "client/app/client_app.h"
#include "client/link/client_link.h"
#include "client/shell/client_widget.h"
#include "client/link/error_log.h"
#include "client/link/global_objects.h"
#include "client/app/lookup_views.h"
#include "client/link/nvsock_proc.h"
#include "client/link/secret_store.h"
#include "client/link/settings_server.h"
#include "client/baselib/transparent_window.h"
#include "client/shell/update_check.h"
#include "client/organiser/call_list_tab.h"
#include "client/organiser/call_manager.h"
#include "client/app/chat_views.h"
#include "client/organiser/chat_box.h"
#include "client/organiser/chat_manager.h"
#include "client/app/list_views.h"
#include "client/organiser/note_editor.h"
#include "client/organiser/note_manager.h"
#include "client/app/note_views.h"
#include "client/organiser/reminder_manager.h"
#include "client/app/status_views.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTextStream>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

void discardMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

// Prints nothing on success (the settings manager's notes are not for the user).
int storePassword() {
    qInstallMessageHandler(discardMessages);
    QCoreApplication::setApplicationName("nvdesk");
    QTextStream in(stdin);
    const QString password = in.readLine();
    QnvSettingsManager settings(false);
    ClientLink::addStorages(settings, false);
    settings.load();
    SecretStore secrets;
    const QString sealed = secrets.seal(password);
    if (!password.isEmpty() && sealed.isEmpty()) {
        std::fprintf(stderr, "nvdesk: no key to seal the password with\n");
        return 1;
    }
    settings.beginChange();
    settings.writeString("server", "password", sealed);
    const bool saved = settings.save();
    settings.endChange(true);
    if (!saved) {
        std::fprintf(stderr, "nvdesk: the settings could not be saved\n");
        return 1;
    }
    return 0;
}

// The views of the other client folders join the main window here: tabs of
// the call page (addTab), the docks (addDock), the pop-ups (addPopup), the
// tool bar's extension choice (setExtensionChoice) and the preferences pages
// (addPrefsPage), each wired to the window's slots and the link's objects.
void addViews(ClientWidget& window, ClientLink& link, QnvSettingsManager* settings) {
    LookupTab* lookup = addLookupViews(window, link);
    addBookmarkViews(window, link, settings, lookup);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--dde") == 0) {
        if (argc != 4) {
            std::fprintf(stderr, "usage: nvdesk --dde <topic> <command>\n");
            return 1;
        }
        // The reasons in the user's language, as the client's own texts.
        QCoreApplication app(argc, argv);
        qInstallMessageHandler(discardMessages);
        QnvTranslator translator;
        if (translator.load(qnvLocalizedFile(QCoreApplication::applicationDirPath() + "/nvdesk", "lng", "en")))
            QCoreApplication::installTranslator(&translator);
        const auto say = [](const char* key, const QStringList& args = {}) {
            QString text = QCoreApplication::translate("main", key);
            for (const QString& a : args) text = text.arg(a);
            std::fprintf(stderr, "nvdesk: %s\n", text.toLocal8Bit().constData());
        };
        const QString topic = QString::fromLocal8Bit(argv[2]);
        const QString command = QString::fromLocal8Bit(argv[3]);
        // A number to dial is looked at here already, to say what is wrong with it.
        if (topic == "System" && command.startsWith("dial,")) {
            const QString why = ClientServices::none().undialable(command.mid(5).trimmed());
            if (!why.isEmpty()) {
                say("dde_not_dialled", {why});
                return 1;
            }
        }
        QString why;
        const int rc = ddeSend(kClientDdeService, topic, command, 10000, &why);
        if (rc == 1 && !why.isEmpty()) say("dde_refused", {command, why});
        else if (rc == 1) say("dde_not_taken", {command});
        if (rc == 2) say("dde_no_client");
        return rc;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--store-password") == 0) {
        QCoreApplication app(argc, argv);
        return storePassword();
    }
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const StartOptions options = parseStartOptions(arguments);
    if (!options.debug) qInstallMessageHandler(discardMessages);

    QMyApplication app(argc, argv);
    QApplication::setApplicationName("nvdesk");
    QApplication::setApplicationVersion(nvClientVersion());
    Q_INIT_RESOURCE(nvimages);
    QApplication::setWindowIcon(qnvAppIcon());
    auto dde = std::make_unique<DdeServer>(kClientDdeService);
    dde->addTopic(ddeSystemTopic, "System");

    const QString programDir = QCoreApplication::applicationDirPath();
    QTranslator qtTranslator;
    if (qnvLoadQtTranslations(qtTranslator, programDir)) QApplication::installTranslator(&qtTranslator);
    QLocale::setDefault(QLocale(qnvLanguage()));
    QnvTranslator translator;
    if (translator.load(qnvLocalizedFile(programDir + "/nvdesk", "lng", "en")))
        QApplication::installTranslator(&translator);

    // One client per user: a second one finds the command socket taken.
    if (!dde->isListening()) {
        const QString text = QCoreApplication::translate("main", "client_is_running");
        std::fprintf(stderr, "nvdesk: %s\n", qPrintable(text));
        if (QGuiApplication::platformName() != "offscreen") {
            QMessageBox box(QMessageBox::Information, "Norvia Client", text);
            box.addButton(QCoreApplication::translate("main", "ok"), QMessageBox::AcceptRole);
            box.exec();
        }
        return 0;
    }

    const QString serverDir = QDir::cleanPath(programDir + "/../nvserver");
    std::unique_ptr<nvsock_proc> server;
    if (options.localServer) {
        const int base = findFreePortBase({81, 80, 10, 1}, 30000, 50000, 1000);
        if (base < 0) {
            std::fprintf(stderr, "nvdesk: no free port base\n");
            return 1;
        }
        GlobalObjects::localServerMode = true;
        GlobalObjects::portBase = base;
        server = std::make_unique<nvsock_proc>(serverDir, base);
        QObject::connect(&app, &QCoreApplication::aboutToQuit, server.get(), &nvsock_proc::shutdown);
    }

    // The key of the sealed settings (the server password), kept for the
    // whole run; everything that reads a secret is made after it.
    SecretStore secrets;
    auto settings = std::make_unique<QnvSettingsManager>(true);
    if (QFileInfo::exists("cebit.ini")) settings->setSavingOff(true);
    QnvSettingsStorageServer* serverStorage = ClientLink::addStorages(*settings);
    auto link = std::make_unique<ClientLink>(settings.get(), secrets);
    link->manager().setFirstConnectDelay(options.localServer ? 5000 : 0);
    settings->load();
    link->attachServerStorage(serverStorage);
    if (server) {
        // A new server folder gets the account the client logs in with.
        const QString why = server->prepareAccount(*settings, secrets);
        if (!why.isEmpty()) std::fprintf(stderr, "nvdesk: %s\n", qPrintable(why));
        server->startup();
        std::printf("using portbase %i\n", GlobalObjects::portBase);
        std::fflush(stdout);
    }

    const auto window = [&settings](const char* key, int def) { return settings->readInt("window", key, def); };
    auto browser = std::make_unique<QnvBrowser>(nullptr, "Norvia", qnvImage("norvia.png"), window("browser_x", 40),
                                                window("browser_y", 40), window("browser_w", 700),
                                                window("browser_h", 500), window("browser_max", 0) != 0);
    auto chat = std::make_unique<ChatManager>(link->services());
    chat->attach(*link);
    auto notes = std::make_unique<NoteManager>(link->services());
    auto calls = std::make_unique<CallManager>(link->services());
    calls->attach(*link);
    auto reminders = std::make_unique<ReminderManager>(link->services());
    reminders->attach(*link);
    auto update = std::make_unique<UpdateCheck>(link->services());
    if (!options.localServer) {
        QObject::connect(&link->session(), &nvsock_session::sessionReady, update.get(), &UpdateCheck::performCheck);
        QObject::connect(&link->manager(), &ConnectionManager::forceUpdateCheck, update.get(),
                         &UpdateCheck::performCheck);
        update->cleanup();
    }
    auto errors = std::make_unique<QnvErrorLog>();
    link->whoIsEnv().errorLog = [e = QPointer<QnvErrorLog>(errors.get())](const QString& text, int errorClass) {
        if (e) e->add(text, errorClass);
    };

    QnvBrowser* b = browser.get();
    QnvSettingsManager* s = settings.get();
    CallManager* c = calls.get();
    ReminderManager* r = reminders.get();
    auto main = std::make_unique<ClientWidget>(link.get(), serverDir);
    ClientWidget* w = main.get();
    if (server) w->setPrivateServer(server.get());
    QObject::connect(w, &ClientWidget::pageRequested, b, [b, s](const QUrl& url) {
        b->setMode(s->readInt("system", "std_browser", 0));
        b->open(url);
    });
    QObject::connect(w, &ClientWidget::preferencesApplied, w, [s] { applyHotKeySettings(s); });
    addViews(*w, *link, s);
    StatusViews views;
    views.attach(*w, *link, r);
    ChatViews chatViews;
    chatViews.attach(*w, *link, *chat);
    auto* lists = new ListViews(*w, *c, *r, link->services(), &link->session());
    new NoteViews(*w, *notes);
    if (auto* lookup = qobject_cast<LookupTab*>(w->firstTab()))
        QObject::connect(lookup, &LookupTab::createReminder, lists, &ListViews::createReminder);
    if (ConnectionTab* connection = views.tab())
        QObject::connect(connection, &ConnectionTab::createReminder, lists, &ListViews::createReminder);
    if (!options.localServer) w->setUpdateCheck(update.get());
    // The docks are in: they take their places of the saved layout.
    w->restoreLayout();
    setDdeSystemWindow(w, &link->manager());
    QObject::connect(errors.get(), &QnvErrorLog::newError, w, &ClientWidget::errorLogMessage);
    QObject::connect(&app, &QMyApplication::hotkey, w, &ClientWidget::showCallsOrFirstTab);
    if (server) QObject::connect(server.get(), &nvsock_proc::processExitError, w, &ClientWidget::warnNvSock);
    // The browser's place is kept with the window's.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, b, [b, s] {
        s->beginChange();
        s->writeInt("window", "browser_x", b->position().x());
        s->writeInt("window", "browser_y", b->position().y());
        s->writeInt("window", "browser_w", b->size().width());
        s->writeInt("window", "browser_h", b->size().height());
        s->writeInt("window", "browser_max", b->isMaximized() ? 1 : 0);
        s->endChange();
    });

    auto tray = std::make_unique<TrayIcon>(qnvIconSet({"app_menu_tray.png", "app_icon_24.png", "app_client.png"}),
                                           QCoreApplication::translate("main", "open_menu").arg("Norvia"));
    w->setupTrayMenu(tray.get());
    TrayIcon* t = tray.get();
    QObject::connect(t, &TrayIcon::clicked, w, &ClientWidget::showCallsOrFirstTab);
    tray->show();

    if (options.minimized) w->showMinimized();
    else w->show();

    // First start: the defaults of the group server, then the preferences.
    if (settings->readString("server", "host").isEmpty()) {
        settings->beginChange();
        settings->writeString("server", "host", "127.0.0.1");
        settings->writeString("server", "user", "admin");
        settings->writeString("server", "password", "");
        settings->endChange();
        if (!options.noPreferences) QTimer::singleShot(0, w, &ClientWidget::preferences);
    }
    std::unique_ptr<QnvMessageWindow> hint;
    if (options.hint) {
        hint = std::make_unique<QnvMessageWindow>(QnvTransparentWindow::NextToTaskbar);
        hint->setObjectName("howto");
        QnvMessageWindow* h = hint.get();
        QObject::connect(h, &QnvMessageWindow::activated, h, &QnvTransparentWindow::hide);
        QObject::connect(h, &QnvMessageWindow::closed, h, &QnvTransparentWindow::hide);
        QObject::connect(t, &TrayIcon::clicked, h, &QnvTransparentWindow::hide);
        h->showMessage(QCoreApplication::translate("main", "howto_show_client").arg("Norvia"));
    }
    applyHotKeySettings(settings.get());
    link->start();
    const int rc = app.exec();

    setDdeSystemWindow(nullptr);
    main.reset();
    dde.reset();
    if (QMenu* menu = tray->popupMenu()) delete menu;
    tray.reset();
    hint.reset();
    qDebug() << "quitting...";
    if (server) server->shutdown();
    link.reset();
    settings.reset();
    browser.reset();
    notes.reset();
    calls.reset();
    reminders.reset();
    update.reset();
    errors.reset();
    server.reset();
    return rc;
}
