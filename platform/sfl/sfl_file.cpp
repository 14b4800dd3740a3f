/*
 * Reads whole files, creates uniquely named ones, replaces files and opens logs, all on plain
 * POSIX descriptors. sfl_file_replace gets its temporary file from sfl_temp_name_make, fills it
 * through write_all and renames it as the last step, so whoever opens the path finds either the
 * old content or the new. The read, write and random loops repeat a call that a signal broke off.
 */
#include "platform/sfl/sfl_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Gives at most 64 characters, and an empty text when the system yields no random bytes, which
// sfl_temp_name_make takes as failure.
std::string random_letters(std::size_t count) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[64];
    if (count > sizeof bytes) count = sizeof bytes;
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = getrandom(bytes + got, count - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return "";
        }
        got += static_cast<std::size_t>(n);
    }
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += alphabet[bytes[i] % 36];
    return text;
}

// The temporary file goes into the target's folder because rename cannot cross file systems. "a/b"
// gives "a", "b" gives "." and "/b" gives "/".
std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool write_all(int fd, std::string_view content) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take only part of the content; the next round goes on behind it.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> sfl_file_read_all(const std::string& path) {
    // Plain reads: a file that goes away while it is read (/proc entries)
    // gives nothing instead of an exception.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ::close(fd);
        if (n < 0) return std::nullopt;
        return content;
    }
}

std::string sfl_temp_name_make(const std::string& folder, std::string_view prefix,
                               std::string_view extension) {
    std::string base = folder.empty() ? std::string(".") : folder;
    if (base.back() != '/') base += '/';
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string letters = random_letters(12);
        if (letters.empty()) return "";
        std::string path = base + std::string(prefix) + letters;
        if (!extension.empty()) {
            path += '.';
            path += extension;
        }
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a name already taken is worth new letters; other errors, such as a missing folder,
        // end the search.
        if (errno != EEXIST) return "";
    }
    return "";
}

bool sfl_file_replace(const std::string& path, std::string_view content, std::string* error,
                      unsigned new_mode) {
    // errno is read when this is called, so the callers restore the saved value after their
    // cleanup.
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        return false;
    };
    mode_t mode = static_cast<mode_t>(new_mode);
    struct stat old_stat {};
    bool had_old = ::stat(path.c_str(), &old_stat) == 0;
    if (had_old) {
        mode = old_stat.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        // fchmod does not apply the umask, so it is done here: 0644 under umask 027 gives 0640.
        mode &= ~mask;
    }
    std::string temp = sfl_temp_name_make(folder_of(path), ".", "new");
    if (temp.empty()) return fail("cannot create a temporary file beside " + path);
    int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail("cannot open " + temp);
    }
    // Content and permissions must be complete and flushed before the rename shows them under
    // `path`.
    bool ok = write_all(fd, content) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    int saved = errno;
    // A write error may surface only at close; an earlier failure keeps its own errno.
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved;
        return fail("cannot write " + temp);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail("cannot rename " + temp + " to " + path);
    }
    return true;
}

bool sfl_file_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::FILE* sfl_file_open_log(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Only a regular file with group or other bits is changed, so a device such as /dev/null keeps
    // its mode.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    std::FILE* f = ::fdopen(fd, "a");
    // fdopen takes over the descriptor only when it succeeds.
    if (!f) ::close(fd);
    return f;
}
