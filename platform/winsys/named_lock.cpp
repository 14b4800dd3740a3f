/*
 * Builds a lock between processes from flock on a file in the event folder. acquire opens and
 * checks the file, locks it and hands the open descriptor to a NamedLock, which keeps the lock
 * until it is released or destroyed; named_lock_held tries a lock on a descriptor of its own and
 * drops it again. Both get the path from lock_path, so the same name and scope meet at the same
 * file.
 */
#include "platform/winsys/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace winsys {
namespace {

std::string lock_path(std::string_view name, const EventScope& scope, std::string* error) {
    if (!event_name_valid(name)) {
        if (error) *error = "invalid lock name";
        return "";
    }
    std::string folder = event_folder(scope, error);
    if (folder.empty()) return "";
    return folder + "/" + std::string(name) + "." + std::to_string(scope.port_base) + ".lock";
}

}  // namespace

std::optional<NamedLock> NamedLock::acquire(std::string_view name, const EventScope& scope, bool* busy,
                                            std::string* error) {
    if (busy) *busy = false;
    std::string path = lock_path(name, scope, error);
    if (path.empty()) return std::nullopt;
    // The file stays when the lock ends: removing it would let two
    // processes lock two different files of the same name.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    // Whatever already lies at this path is opened too, so just a regular file owned by the
    // effective user is accepted.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        if (error) *error = path + " is not a lock file of ours";
        ::close(fd);
        return std::nullopt;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // A lock held elsewhere sets busy; other errors leave it false, so callers can tell a
        // running holder from a failure.
        if (errno == EWOULDBLOCK) {
            if (busy) *busy = true;
            if (error) *error = path + " is held by another process";
        } else if (error) {
            *error = "cannot lock " + path + ": " + std::strerror(errno);
        }
        ::close(fd);
        return std::nullopt;
    }
    return NamedLock(fd, std::move(path));
}

NamedLock::NamedLock(NamedLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    // -1 marks the moved-from object as empty, so its destructor does not close the descriptor now
    // owned here.
    other.fd_ = -1;
}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

NamedLock::~NamedLock() { release(); }

void NamedLock::release() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing the last descriptor ends the lock
    fd_ = -1;
}

bool named_lock_held(std::string_view name, const EventScope& scope) {
    std::string path = lock_path(name, scope, nullptr);
    if (path.empty()) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared lock fails against the exclusive holder but not against another probe at the same
    // time.
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace winsys
