// Static-file serving of the HTTP core (http_static.h).
#include "platform/websrv/http_static.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace websrv {

// Turns a decoded request path into an open regular file or an error reply, and works out what a
// conditional request needs. The quick way through open_static_file comes first; only when it
// fails does resolve_static_path find the reason, or a file the quick way does not give. The
// status filled in beside the descriptor is what entity_tag and static_not_modified work from.
StaticFile static_file_open(const ServerOptions &options, const std::string &decoded, std::string_view query) {
    StaticFile out;
    out.file_name = decoded;
    out.fd = open_static_file(options, decoded, &out.st);
    if (out.fd >= 0) return out;
    ResolvedPath r = resolve_static_path(options, decoded);
    switch (r.verdict) {
    case PathVerdict::BadRequest:
        out.error = kReplyBadRequest;
        return out;
    case PathVerdict::Forbidden:
        out.error = kReplyForbidden;
        return out;
    case PathVerdict::NotFound:
        out.error = kReplyNotFound;
        return out;
    case PathVerdict::Redirect: {
        std::string loc = r.location;
        // The redirect keeps the query: "/docs?x=1" goes to "/docs/?x=1".
        if (!query.empty()) loc += "?" + std::string(query);
        out.error = kReplyMovedPermanently;
        out.location = std::move(loc);
        return out;
    }
    case PathVerdict::Ok:
        break;
    }
    // For a folder this is its index file, so the MIME type comes from that name and not from
    // "/docs/".
    out.file_name = r.file;
    out.fd = ::open(r.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (out.fd < 0 || ::fstat(out.fd, &out.st) != 0 || !S_ISREG(out.st.st_mode)) {
        // Saved first, as close may change errno.
        int err = errno;
        if (out.fd >= 0) ::close(out.fd);
        out.fd = -1;
        out.error = err == EACCES ? kReplyForbidden : kReplyNotFound;
    }
    return out;
}

// The reference is to this thread's one buffer: a call with another time overwrites the text, so
// copy it to keep it.
const std::string &last_modified_text(std::time_t mtime) {
    thread_local std::time_t last = -1;
    thread_local std::string text;
    if (mtime != last) {
        last = mtime;
        text = http_date(mtime);
    }
    return text;
}

// Needs at most 35 of the 40 bytes: two numbers of up to 16 hex digits, two quotes and the dash.
// No NUL is added; the view carries the length and lives as long as buf.
std::string_view entity_tag(const struct stat &st, char (&buf)[40]) {
    char *p = buf;
    char *end = buf + sizeof buf;
    *p++ = '"';
    p = std::to_chars(p, end, static_cast<unsigned long long>(st.st_size), 16).ptr;
    *p++ = '-';
    p = std::to_chars(p, end,
                      static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                          static_cast<unsigned long long>(st.st_mtim.tv_nsec),
                      16)
            .ptr;
    *p++ = '"';
    return std::string_view(buf, static_cast<std::size_t>(p - buf));
}

bool static_not_modified(const struct stat &st, std::string_view etag, std::string_view if_none_match,
                         std::string_view if_modified_since) {
    // A sent If-None-Match decides alone, even when the date would match. The tag is searched with
    // its quotes, so it is also found in a list or behind W/.
    if (!if_none_match.empty()) return if_none_match == "*" || if_none_match.find(etag) != std::string_view::npos;
    if (!if_modified_since.empty()) {
        std::time_t t = http_date_parse(if_modified_since);
        return t >= 0 && st.st_mtime <= t;
    }
    return false;
}

bool static_read_whole(int fd, uint64_t size, std::string &body) {
    body.assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, body.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The descriptor is closed on either result. After a short read body still has the full size,
    // with zero bytes at its end.
    return got == size;
}

}  // namespace websrv
