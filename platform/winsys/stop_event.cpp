/*
 * Implements named events that processes share through one-byte files: '1' means set, '0' means
 * not set. The creator also holds an exclusive flock on its file, which is how others tell a live
 * event from a leftover one. Paths are built from name and scope in one place, after the name and
 * the folder have been checked, so creator and openers must use the same scope to meet. Closing an
 * owning event removes the name and then lets the lock go.
 */
#include "platform/winsys/stop_event.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace winsys {
namespace {

// Returns false so that a failing check can report and return in one statement; a null error is
// allowed.
bool set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// The group id -1 stands for "no group", the same value chown takes as "leave unchanged".
bool shared(const EventScope& scope) { return scope.shared_group != static_cast<gid_t>(-1); }

// Makes sure the folder exists, is ours, is a real folder and is closed to
// others (group search allowed for a shared scope).
bool safe_folder(const std::string& path, bool group_search, std::string* error) {
    mode_t wanted = group_search ? 0710 : 0700;
    if (::mkdir(path.c_str(), wanted) != 0 && errno != EEXIST)
        return set_error(error, "cannot create " + path + ": " + std::strerror(errno));
    // lstat doesn't follow links, so a symbolic link to a folder fails the next check instead of
    // being accepted.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return set_error(error, "cannot inspect " + path + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return set_error(error, path + " is not a folder");
    if (info.st_uid != ::geteuid()) return set_error(error, path + " belongs to another user");
    // mkdir's mode is cut by the umask and an existing folder may have any mode, so the exact bits
    // are enforced here. A folder of ours at 0755 becomes 0700, or 0710 for a shared scope.
    if ((info.st_mode & 07777) != wanted && ::chmod(path.c_str(), wanted) != 0)
        return set_error(error, "cannot restrict " + path + ": " + std::strerror(errno));
    return true;
}

std::string event_path(std::string_view name, const EventScope& scope, std::string* error) {
    if (!event_name_valid(name)) {
        set_error(error, "invalid event name");
        return "";
    }
    std::string folder = event_folder(scope, error);
    if (folder.empty()) return "";
    // Name "stop" with port base 7000 gives "<folder>/stop.7000.event", so servers on different
    // port bases don't collide.
    return folder + "/" + std::string(name) + "." + std::to_string(scope.port_base) + ".event";
}

}  // namespace

// With no slash allowed and no leading dot, the name stays a single file name inside the event
// folder.
bool event_name_valid(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
              || c == '_' || c == '.'))
            return false;
    return true;
}

// The first match decides: the scope's own folder, then the system folder for a shared scope, then
// NV_RUNTIME_DIR, XDG_RUNTIME_DIR and finally /tmp with the user id. The folder is created if
// missing, so even a mere lookup can make it. An empty result means failure.
std::string event_folder(const EventScope& scope, std::string* error) {
    std::string folder;
    if (!scope.folder.empty()) {
        if (!safe_folder(scope.folder, shared(scope), error)) return "";
        return scope.folder;
    }
    if (shared(scope)) {
        const char* system_dir = std::getenv("NV_SYSTEM_RUNTIME_DIR");
        folder = system_dir && *system_dir ? system_dir : "/run/norvia";
        if (!safe_folder(folder, true, error)) return "";
        // Only the group changes; with mode 0710 its members can reach a file by name but can't
        // list the folder.
        if (::chown(folder.c_str(), static_cast<uid_t>(-1), scope.shared_group) != 0) {
            set_error(error, "cannot give " + folder + " to the group: " + std::strerror(errno));
            return "";
        }
        return folder;
    }
    const char* override_dir = std::getenv("NV_RUNTIME_DIR");
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (override_dir && *override_dir) {
        folder = override_dir;
    } else if (runtime_dir && *runtime_dir) {
        folder = std::string(runtime_dir) + "/norvia";
    } else {
        folder = "/tmp/norvia-" + std::to_string(::geteuid());
    }
    if (!safe_folder(folder, false, error)) return "";
    return folder;
}

std::optional<NamedEvent> NamedEvent::create(std::string_view name, const EventScope& scope,
                                             std::string* error) {
    std::string path = event_path(name, scope, error);
    if (path.empty()) return std::nullopt;
    mode_t mode = shared(scope) ? 0660 : 0600;
    // The creator holds an exclusive lock on the file for as long as it
    // lives. A file nobody holds is left over from an ended process and is
    // taken over; a file a live process holds is its event and stays as it is.
    int fd = -1;
    // Goes round again only when the locked file turns out not to be the one under the name;
    // failing to open or lock ends at once. Eight rounds keep constant replacement from looping
    // forever.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            set_error(error, "cannot create " + path + ": " + std::strerror(errno));
            return std::nullopt;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int lock_error = errno;
            ::close(fd);
            set_error(error,
                      lock_error == EWOULDBLOCK ? path + " belongs to a running process"
                                                : "cannot lock " + path + ": " + std::strerror(lock_error));
            return std::nullopt;
        }
        // The former holder may have removed the name just before it let go:
        // then the lock is on a file nobody can find, and the name is made anew.
        struct stat mine {
        }, named{};
        // Device and inode together identify a file, so equal pairs prove that the lock is on the
        // file others will find by name.
        if (::fstat(fd, &mine) != 0 || ::stat(path.c_str(), &named) != 0 || mine.st_dev != named.st_dev
            || mine.st_ino != named.st_ino) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        set_error(error, "cannot create " + path + ": the file keeps changing");
        return std::nullopt;
    }
    struct stat info {};
    // Checked only once the lock is held and before anything is written, so a file of another kind
    // or owner is not altered.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    if (ok && shared(scope)) ok = ::fchown(fd, static_cast<uid_t>(-1), scope.shared_group) == 0;
    // fchmod sets the mode regardless of the umask or of what a leftover file had. Writing "0"
    // makes the event start unset even if its former holder left it set.
    if (ok) ok = ::fchmod(fd, mode) == 0 && ::ftruncate(fd, 1) == 0 && ::pwrite(fd, "0", 1, 0) == 1;
    if (!ok) {
        set_error(error, "cannot prepare " + path);
        ::close(fd);
        return std::nullopt;
    }
    return NamedEvent(fd, std::move(path), true);
}

// Takes no lock and doesn't create the file, so success doesn't prove that the creator is alive;
// named_event_held answers that. The handle is not an owner and leaves the name in place when
// closed.
std::optional<NamedEvent> NamedEvent::open(std::string_view name, const EventScope& scope,
                                           std::string* error) {
    std::string path = event_path(name, scope, error);
    if (path.empty()) return std::nullopt;
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, "cannot open " + path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        set_error(error, path + " is not an event");
        ::close(fd);
        return std::nullopt;
    }
    return NamedEvent(fd, std::move(path), false);
}

NamedEvent::NamedEvent(NamedEvent&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), owner_(other.owner_) {
    // The source gives up the descriptor and ownership, so its destructor neither closes the file
    // nor removes the name.
    other.fd_ = -1;
    other.owner_ = false;
}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
    if (this != &other) {
        // Whatever this object held is let go first, including its lock and name if it was the
        // owner.
        close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        owner_ = other.owner_;
        other.fd_ = -1;
        other.owner_ = false;
    }
    return *this;
}

NamedEvent::~NamedEvent() { close(); }

bool NamedEvent::set() { return fd_ >= 0 && ::pwrite(fd_, "1", 1, 0) == 1; }

bool NamedEvent::reset() { return fd_ >= 0 && ::pwrite(fd_, "0", 1, 0) == 1; }

// A closed event, a failed read or an empty file all count as not set.
bool NamedEvent::is_set() const {
    char state = 0;
    return fd_ >= 0 && ::pread(fd_, &state, 1, 0) == 1 && state == '1';
}

// May be called repeatedly, since the descriptor is -1 after the first time. The unlink has to
// come before the descriptor is closed: once the lock is gone, another process could take over the
// same file and would lose its name.
void NamedEvent::close() {
    if (fd_ < 0) return;
    if (owner_) {
        // Remove the name only while it still names our file: a newer
        // server may have taken the name over.
        struct stat mine {
        }, named{};
        if (::fstat(fd_, &mine) == 0 && ::stat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev
            && mine.st_ino == named.st_ino)
            ::unlink(path_.c_str());
    }
    ::close(fd_);
    fd_ = -1;
    owner_ = false;
}

// The temporary handle closes on return, but the byte stays in the file, where the creator's
// is_set sees it.
bool set_named_event(std::string_view name, const EventScope& scope) {
    auto event = NamedEvent::open(name, scope);
    return event && event->set();
}

// Probes with a shared lock, which conflicts with the creator's exclusive one. flock belongs to
// the open file, so an event held by this same process is detected too.
bool named_event_held(std::string_view name, const EventScope& scope) {
    std::string path = event_path(name, scope, nullptr);
    if (path.empty()) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // The creator holds its exclusive lock for as long as it lives.
    int result;
    do result = ::flock(fd, LOCK_SH | LOCK_NB);
    while (result != 0 && errno == EINTR);
    // Only EWOULDBLOCK means held; other lock errors count as not held. A lock won by the probe
    // ends with the close below.
    bool held = result != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace winsys
