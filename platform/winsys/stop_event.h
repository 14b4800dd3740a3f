// Named manual-reset events that stop a server ("nvsockstopevent",
// "nvsocksastopevent", "nvsockctrlstopevent").
//
// An event is a one-byte file in a runtime folder that belongs to the user
// (XDG_RUNTIME_DIR/norvia, else /tmp/norvia-<uid>; NV_RUNTIME_DIR replaces
// the folder).  The port base is part of the file name, so servers of two
// users, or of one user at two port bases, never stop each other.  Only the
// owner can open the file; with a shared group (a system service) the group
// may set it as well.  Setting and polling never wait, and set() is safe to
// call from a signal handler.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace winsys {

// The events the server, the service control program and the desktop
// client share.
inline constexpr const char* kServerStopEvent = "nvsockstopevent";
// The stop event of a server started with -e (standard / extended edition).
inline constexpr const char* kServerAltStopEvent = "nvsocksastopevent";
inline constexpr const char* kServerAltStopEventExtended = "nvdornsastopevent";
// Ends the background mode of the service control program.
inline constexpr const char* kControlStopEvent = "nvsockctrlstopevent";

struct EventScope {
    int port_base = 0;
    // A group whose members may set the events too (a system service run
    // for them); -1: owner only.  Such events live in the shared folder
    // NV_SYSTEM_RUNTIME_DIR (default /run/norvia).
    gid_t shared_group = static_cast<gid_t>(-1);
    // A folder chosen by the caller instead of the default one (it must be
    // ours and closed to others like the default).
    std::string folder;
};

// The folder the events of that scope live in; created (owner-only) when
// missing.  "" when it cannot be made safe (wrong owner, open to others).
std::string event_folder(const EventScope& scope, std::string* error = nullptr);

class NamedEvent {
public:
    // Creates the event, not set.  An event left over from an ended process
    // is taken over and reset; an event a live process created is refused
    // and left untouched.  The creator removes it when closing.
    static std::optional<NamedEvent> create(std::string_view name, const EventScope& scope = {},
                                            std::string* error = nullptr);
    // Opens an event another process created; nothing when there is none.
    static std::optional<NamedEvent> open(std::string_view name, const EventScope& scope = {},
                                          std::string* error = nullptr);

    NamedEvent(NamedEvent&& other) noexcept;
    NamedEvent& operator=(NamedEvent&& other) noexcept;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    ~NamedEvent();

    bool set();  // stays set until reset (manual reset)
    bool reset();
    bool is_set() const;  // polls without waiting
    void close();
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

private:
    NamedEvent(int fd, std::string path, bool owner) : fd_(fd), path_(std::move(path)), owner_(owner) {}
    int fd_ = -1;
    std::string path_;
    bool owner_ = false;
};

// Opens the named event and sets it; false when no such event exists (an
// event nobody created is ignored, as the caller has nothing to stop).
bool set_named_event(std::string_view name, const EventScope& scope = {});

// Whether a live process holds the named event (created it and runs).
bool named_event_held(std::string_view name, const EventScope& scope = {});

// Names are letters, digits, '-', '_' and '.', not starting with '.'.
bool event_name_valid(std::string_view name);

// Sets the named event at every port base where one exists in the scope's
// folder (the scope's own port base does not matter); how many were set.
int set_named_event_every_base(std::string_view name, const EventScope& scope = {});

}  // namespace winsys
