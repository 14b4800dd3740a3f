// An exclusive lock that a process holds for as long as it runs, named like
// the named events and kept beside them ("<name>.<port base>.lock"): the
// background instance of the service control program holds one, and
// others probe it to learn whether that instance runs.  The lock ends with
// the process, however it ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/winsys/stop_event.h"

namespace winsys {

class NamedLock {
public:
    // Takes the lock without waiting.  Nothing when another process holds
    // it (`busy` is then set) or the file cannot be made (`error` says why).
    static std::optional<NamedLock> acquire(std::string_view name, const EventScope& scope = {},
                                            bool* busy = nullptr, std::string* error = nullptr);

    NamedLock(NamedLock&& other) noexcept;
    NamedLock& operator=(NamedLock&& other) noexcept;
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    ~NamedLock();

    void release();
    const std::string& path() const { return path_; }

private:
    NamedLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

// Whether some process holds the lock now.
bool named_lock_held(std::string_view name, const EventScope& scope = {});

}  // namespace winsys
