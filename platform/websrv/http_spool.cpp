// The helpers of the request-body spool (http_spool.h).
#include "platform/websrv/http_spool.h"

#include <cctype>
#include <cerrno>
#include <unistd.h>

namespace websrv {

// Supports the body reader of the spool: one function finds text whatever its letter case, which
// picks out multipart bodies, and the other repeats the system call until a whole buffer is
// written. Neither keeps state between calls.
bool contains_nocase(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && std::tolower(static_cast<unsigned char>(hay[i + j])) ==
                                        std::tolower(static_cast<unsigned char>(needle[j])))
            ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

bool write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked; the next round sends the rest.
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace websrv
