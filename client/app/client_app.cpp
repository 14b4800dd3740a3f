/*
 * Supplies the application object, the start options, a global hot key and the handler that dials
 * for the command socket. A key press travels from the X server through nativeEventFilter() and
 * activated() to the application's hotkey signal; a termination signal travels from the handler
 * through a socket pair to signalled(), which asks for the quit inside the event loop.
 * ddeSystemTopic() works on the window and connection manager that setDdeSystemWindow() left in
 * two file-level pointers.
 */
#include "client/app/client_app.h"

#include "client/baselib/settings.h"
#include "client/shell/client_widget.h"
#include "client/link/connection_manager.h"
#include "client/link/global_objects.h"

#include <QDebug>
#include <QPointer>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

const char* nvClientVersion() { return NV_CLIENT_VERSION; }

StartOptions parseStartOptions(const QStringList& arguments) {
    StartOptions o;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a.size() < 2 || a[0] != '-') continue;
        switch (a[1].toLatin1()) {
        case 'm': o.minimized = true; break;
        case 'o': o.noPreferences = true; break;
        case 'i': o.hint = true; break;
        case 's': o.localServer = true; break;
        // Index 0 is the first real argument, as main() leaves the program name out. "-m -S" has
        // -S at index 1 and so leaves debug false.
        case 'S': o.debug = o.debug || i == 0; break;
        default: break;
        }
    }
    return o;
}

// ---------------------------------------------------------------- hot key

namespace {

// Null when the application does not run on X11; grab() then fails and release() just clears its
// fields.
xcb_connection_t* x11Connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return screen ? screen->root : 0;
}

uint16_t xModifiers(int modifiers) {
    uint16_t m = 0;
    if (modifiers & GlobalHotKey::Alt) m |= XCB_MOD_MASK_1;
    if (modifiers & GlobalHotKey::Control) m |= XCB_MOD_MASK_CONTROL;
    return m;
}

// The variants with Caps Lock and Num Lock (Mod2) on.
const uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

}  // namespace

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent) {
    if (qApp) qApp->installNativeEventFilter(this);
}

GlobalHotKey::~GlobalHotKey() {
    release();
    if (qApp) qApp->removeNativeEventFilter(this);
}

bool GlobalHotKey::grab(int functionKey, int modifiers) {
    release();
    if (functionKey < 1 || functionKey > 12) return false;
    xcb_connection_t* c = x11Connection();
    if (!c) return false;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    if (!symbols) return false;
    // The function key symbols are consecutive: 1 gives 0xffbe for F1, 12 gives 0xffc9 for F12.
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0xffbe + functionKey - 1);  // XK_F1 ...
    xcb_key_symbols_free(symbols);
    if (!codes || codes[0] == XCB_NO_SYMBOL) {
        free(codes);
        return false;
    }
    keycode_ = codes[0];
    free(codes);
    const xcb_window_t root = rootWindow(c);
    bool ok = true;
    // X matches the modifier state of a grab exactly, so without these variants the key would go
    // dead while Caps Lock or Num Lock is on. With Ctrl the grabs are Control, Control+Lock,
    // Control+Mod2 and Control+Lock+Mod2.
    for (uint16_t lock : kLockVariants) {
        xcb_void_cookie_t cookie =
            xcb_grab_key_checked(c, 1, root, xModifiers(modifiers) | lock, static_cast<xcb_keycode_t>(keycode_),
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
            free(e);
            ok = false;
        }
    }
    // Set even after a failed grab, because release() returns at once for key_ 0 and needs these
    // values to undo the variants that did succeed.
    key_ = functionKey;
    modifiers_ = modifiers;
    if (!ok) release();
    return ok;
}

void GlobalHotKey::release() {
    if (key_ == 0) return;
    if (xcb_connection_t* c = x11Connection()) {
        const xcb_window_t root = rootWindow(c);
        for (uint16_t lock : kLockVariants)
            xcb_ungrab_key(c, static_cast<xcb_keycode_t>(keycode_), root, xModifiers(modifiers_) | lock);
        // The ungrab requests wait for no reply, so without this they could stay in the output
        // buffer.
        xcb_flush(c);
    }
    key_ = 0;
    modifiers_ = 0;
    keycode_ = 0;
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (key_ == 0 || type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS) return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    const uint16_t mask = XCB_MOD_MASK_1 | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    // The lock bits are outside the mask, so Ctrl with Num Lock (Control+Mod2) is reduced to
    // Control and still matches; an added Shift does not.
    if (press->detail != keycode_ || (press->state & mask) != xModifiers(modifiers_)) return false;
    emit activated();
    return true;
}

// ---------------------------------------------------------------- application

namespace {
int signalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions, which write() is and Qt's are not.
// The writing end does not block, so a full buffer drops the byte instead of hanging the handler.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}
}  // namespace

QMyApplication::QMyApplication(int& argc, char** argv) : QApplication(argc, argv) {
    hotKey_ = std::make_unique<GlobalHotKey>();
    connect(hotKey_.get(), &GlobalHotKey::activated, this, &QMyApplication::hotkey);
    // SIGTERM and SIGHUP quit through the event loop, so that aboutToQuit runs.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
        signals_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(signals_, &QSocketNotifier::activated, this, &QMyApplication::signalled);
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGHUP, &action, nullptr);
    }
}

QMyApplication::~QMyApplication() {
    // Done here, while qApp still stands: the hot key needs it to reach the X connection and to
    // remove its event filter.
    hotKey_.reset();
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    // The signals are back at their defaults by now, so onSignal() no longer writes to the
    // descriptors being closed.
    if (signalPipe[0] >= 0) {
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
}

void QMyApplication::signalled() {
    char buffer[16];
    [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], buffer, sizeof buffer);
    qDebug() << "QMyApplication: quitting on a signal";
    GlobalObjects::requestQuit();
}

bool QMyApplication::registerHotKey(int virtualKey, int modifiers) {
    return hotKey_->grab(virtualKey - 111, modifiers);
}

bool QMyApplication::unregisterHotKey() {
    hotKey_->release();
    return true;
}

void applyHotKeySettings(const QnvSettingsManager* s) {
    auto* app = qobject_cast<QMyApplication*>(qApp);
    if (!app || !s) return;
    int modifiers = 0;
    if (s->readInt("system", "hotkey_alt", 0) != 0) modifiers |= GlobalHotKey::Alt;
    if (s->readInt("system", "hotkey_ctrl", 0) != 0) modifiers |= GlobalHotKey::Control;
    // The setting holds the plain number of the function key: 5 goes out as 116, and
    // registerHotKey() turns it back into 5.
    const int key = s->readInt("system", "hotkey", 0);
    if (key == 0) app->unregisterHotKey();
    else if (!app->registerHotKey(key + 111, modifiers))
        qWarning() << "QMyApplication: the hot key F" << key << "cannot be registered";
}

// ---------------------------------------------------------------- topic "System"

namespace {
// These turn null by themselves when the window or the manager is deleted, so a late command finds
// no window.
QPointer<ClientWidget> ddeWindow;
QPointer<ConnectionManager> ddeManager;
}  // namespace

void setDdeSystemWindow(ClientWidget* window, ConnectionManager* manager) {
    ddeWindow = window;
    ddeManager = manager;
}

int ddeSystemTopic(const QString& text, QString& why) {
    qInfo().noquote() << "ddeSystemTopic:" << text;
    const qsizetype comma = text.indexOf(',');
    const QString number = (comma < 0 ? text : text.mid(comma + 1)).trimmed();
    // An empty number is refused with why left alone; without a window the command counts as taken
    // and nothing is dialled.
    if (!ddeWindow || number.isEmpty()) return ddeWindow ? 0 : 1;
    why = ddeWindow->services().undialable(number);
    if (!why.isEmpty()) {
        qWarning().noquote() << "ddeSystemTopic: not dialled:" << why;
        return 0;
    }
    // The connection manager would drop the dial without a word.
    if (ddeManager && ddeManager->dialLocked()) {
        why = QCoreApplication::translate("main", "dial_locked");
        qWarning().noquote() << "ddeSystemTopic: not dialled:" << why;
        return 0;
    }
    ContactObject contact(0, "norvia");
    contact.addCommunication(number, false, "fon", "business", "", 0, 0);
    ddeWindow->dial(contact, 0);
    ddeWindow->activateWindow();
    ddeWindow->showCallView();
    return 1;
}
