// Static-file serving of the HTTP core, apart from the connection: the file
// a request path names (or the error reply it gets instead), its
// Last-Modified text and entity tag, the conditional-request check and the
// reading of a small file whole. The connection sends what these decide.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "platform/websrv/http_core.h"

namespace websrv {

// The file a static request gets, open (fd) with its status and the name
// its MIME type is taken from; or, with error set (a kReply... index), the
// reply instead of it (location: where kReplyMovedPermanently sends the
// caller, with the request's query).
struct StaticFile {
    int error = -1;
    std::string location;
    int fd = -1;
    struct stat st {};
    std::string file_name;
};
StaticFile static_file_open(const ServerOptions &options, const std::string &decoded, std::string_view query);

// Last-Modified text of a file time; the last one is kept (per I/O thread),
// as the same files are asked for again and again.
const std::string &last_modified_text(std::time_t mtime);
// The entity tag of a file: "size-mtime" in hex (mtime in nanoseconds),
// written into buf.
std::string_view entity_tag(const struct stat &st, char (&buf)[40]);
// Whether the request's If-None-Match (first) or If-Modified-Since (empty
// when not sent) says the caller's copy is current.
bool static_not_modified(const struct stat &st, std::string_view etag, std::string_view if_none_match,
                         std::string_view if_modified_since);
// Reads size bytes of fd into body and closes fd; false when fewer came.
bool static_read_whole(int fd, uint64_t size, std::string &body);

}  // namespace websrv
