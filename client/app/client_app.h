// The client's application object and what start-up needs around it: the
// command-line options, the global hot key (a function key with Alt and
// Ctrl, grabbed on the X root window), SIGTERM and SIGHUP quitting through
// the event loop, and the handler of the command socket's topic "System".
#pragma once

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QStringList>

#include <memory>

class ClientWidget;
class ConnectionManager;
class QnvSettingsManager;
class QSocketNotifier;

// The client's version ("3.3.20", set by the build).
const char* nvClientVersion();

// The command service of the client and its topic "System".
inline constexpr const char* kClientDdeService = "nvphone";

struct StartOptions {
    bool minimized = false;      // -m
    bool noPreferences = false;  // -o
    bool hint = false;           // -i
    bool localServer = false;    // -s
    bool debug = false;          // -S as the first argument
};
// Each argument that begins with "-" counts by its second character ("-min" is -m).
StartOptions parseStartOptions(const QStringList& arguments);

// A function key with modifiers grabbed on the X root window (with the Lock
// and NumLock variants); a press emits activated(). Nothing without X.
class GlobalHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    enum Modifier { Alt = 1, Control = 2 };
    explicit GlobalHotKey(QObject* parent = nullptr);
    ~GlobalHotKey() override;
    // F<n> (1 to 12) with the modifiers; false when it cannot be grabbed.
    bool grab(int functionKey, int modifiers);
    void release();
    int functionKey() const { return key_; }
    int modifiers() const { return modifiers_; }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

signals:
    void activated();

private:
    int key_ = 0;
    int modifiers_ = 0;
    unsigned keycode_ = 0;
};

class QMyApplication : public QApplication {
    Q_OBJECT
public:
    QMyApplication(int& argc, char** argv);
    ~QMyApplication() override;

    // The virtual key (112 to 123 for F1 to F12) with the modifiers (1 Alt, 2 Ctrl).
    bool registerHotKey(int virtualKey, int modifiers);
    bool unregisterHotKey();
    GlobalHotKey& hotKey() { return *hotKey_; }

signals:
    void hotkey();

private:
    void signalled();
    std::unique_ptr<GlobalHotKey> hotKey_;
    QSocketNotifier* signals_ = nullptr;
};

// Reads system/hotkey, hotkey_alt and hotkey_ctrl and registers the hot key
// (or removes it for 0).
void applyHotKeySettings(const QnvSettingsManager* settings);

// The handler of the topic "System": "<word>,<number>" or "<number>" dials
// the number through the main window (once it is set); a number it cannot
// dial, or a dial while the previous one holds the dial lock, is refused
// with the reason in why.
int ddeSystemTopic(const QString& text, QString& why);
void setDdeSystemWindow(ClientWidget* window, ConnectionManager* manager = nullptr);
