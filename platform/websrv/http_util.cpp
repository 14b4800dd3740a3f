// Pure helpers of the HTTP core: response table, URL decoding, safe path
// resolution, MIME types, dates, application reply parsing, temp files.
#include "platform/websrv/http_core.h"

#include "platform/sfl/sfl_file.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace websrv {

namespace {

// Maps URL paths to files inside the web root or an alias folder, and holds the reply table, date,
// MIME type, application reply, temporary file and log helpers around that. A path is decoded,
// split into segments by split_static_path, and then either opened beneath its root by
// open_static_file or resolved step by step by resolve_static_path, which can name the reason for
// a refusal. Temporary files count against a budget shared under its lock, while the root
// descriptors are cached per thread.
const ReplyStatus kTable[kReplyCount] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No content"},
    {301, "Moved permanently"},
    {302, "Moved temporarily"},
    {304, "Not modified"},
    {400, "Bad request"},
    {401, "Unauthorized"},
    {402, "Payment required"},
    {403, "Forbidden"},
    {405, "Method not allowed"},
    {413, "Request entity too large"},
    {404, "Not found"},
    {414, "Request-URI too long"},
    {431, "Request header fields too large"},
    {500, "Internal server error"},
    {501, "Not implemented"},
    {502, "Service temporarily overloaded"},
    {503, "Service unavailable"},
    {505, "HTTP version not supported"},
    {504, "Gateway time-out"},
};

// Gives 0 to 15, or -1 for a character that is no hex digit, which url_path_decode takes as a
// malformed escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Percent-encodes what may not appear literally in a Location path.
std::string url_path_encode(std::string_view in) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned, so that c >> 4 stays within the 16 digits: byte 0xE9 becomes "%E9", a
    // space "%20".
    for (unsigned char c : in) {
        if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Resolves links, "." and ".." through the file system, so the path must exist. On failure out is
// left alone and err holds the errno, by which the caller tells a forbidden path from an absent
// one.
bool canonical(const std::string &path, std::string &out, int &err) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) {
        err = errno;
        return false;
    }
    out = buf;
    return true;
}

// Both paths must be canonical already, as only text is compared.
bool inside(const std::string &root, const std::string &path) {
    if (path == root) return true;
    if (root == "/") return true;
    // The slash after the prefix matters: with root "/srv/www", "/srv/www/a" is inside but
    // "/srv/www2/a" is not, though it begins with the same letters.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

// The index is a position in kTable, not an HTTP status, and the rows are not sorted by status
// (413 stands before 404). A new row must therefore stand where its kReply... constant points. An
// index out of range gives the internal error.
ReplyStatus reply_status(int index) {
    if (index < 0 || index >= kReplyCount) return kTable[kReplyInternalError];
    return kTable[index];
}

// Removes the file from disk and gives its share back to the budget. The lock guard ends before
// budget_ itself is released, so the mutex outlives its use even if this was the last owner.
TempFile::~TempFile() {
    close_fd();
    if (!path_.empty()) ::unlink(path_.c_str());
    if (budget_) {
        std::lock_guard<std::mutex> l(budget_->lock);
        --budget_->files;
        budget_->bytes -= charged_;
    }
}

// Takes one file slot, at most once per TempFile. Without a budget nothing is limited and the call
// succeeds; false means that all slots are in use and nothing was taken.
bool TempFile::join_budget(std::shared_ptr<SpoolBudget> budget) {
    if (!budget || budget_) return true;
    std::lock_guard<std::mutex> l(budget->lock);
    if (budget->files >= budget->max_files) return false;
    ++budget->files;
    budget_ = std::move(budget);
    return true;
}

// Call before writing the bytes. With max_bytes 1000 and 900 in use, 100 more are accepted and 101
// are refused, leaving both counts as they were. Bytes charged before join_budget are not counted.
bool TempFile::charge(uint64_t n) {
    if (!budget_) return true;
    std::lock_guard<std::mutex> l(budget_->lock);
    if (budget_->bytes + n > budget_->max_bytes) return false;
    budget_->bytes += n;
    // The file's own total, which the destructor takes off the shared count again.
    charged_ += n;
    return true;
}

// Closes the descriptor only; the file stays on disk until the TempFile is destroyed. Setting -1
// makes a second call, such as the destructor's, do nothing.
void TempFile::close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// An empty dir_in means TMPDIR, or /tmp when that is unset or empty. Returns null when the name
// cannot be made or opened.
std::unique_ptr<TempFile> temp_file_create(const std::string &dir_in) {
    std::string dir = dir_in;
    if (dir.empty()) {
        const char *t = std::getenv("TMPDIR");
        dir = (t && *t) ? t : "/tmp";
    }
    // The kit creates the name exclusively with random letters; it is then
    // opened without following links, so a planted link is never written.
    std::string name = sfl_temp_name_make(dir, "wsx", "tmp");
    if (name.empty()) return nullptr;
    int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    // The name already stands on disk here, so a failed open has to remove it.
    if (fd < 0) {
        ::unlink(name.c_str());
        return nullptr;
    }
    // From here the TempFile owns both the descriptor and the name.
    return std::make_unique<TempFile>(name, fd);
}

// Decodes once only: "%2541" becomes "%41", not "A". A "+" stays a plus, as this is a path and not
// a form field. On false, out may hold the part decoded so far.
bool url_path_decode(std::string_view in, std::string &out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // Both digits must be there: in "/a%4" the percent sign is at 2 and the size is 4, so
            // 4 >= 4 refuses it.
            if (i + 2 >= in.size()) return false;
            int h = hex_value(in[i + 1]), l = hex_value(in[i + 2]);
            if (h < 0 || l < 0) return false;
            c = static_cast<char>(h * 16 + l);
            // A NUL, encoded or plain, is refused because the path later goes to C functions that
            // would end the name there.
            if (c == '\0') return false;
            i += 2;
        } else if (c == '\0') {
            return false;
        }
        out += c;
    }
    return true;
}

namespace {

// The root folder and the segments below it of a decoded URL path.
struct SplitPath {
    PathVerdict verdict = PathVerdict::Ok;  // Ok, or the answer at once
    std::string location;
    std::string root;
    std::vector<std::string> segs;  // below the root
    bool trailing_slash = false;
};

// Works on the text alone, without touching the disk. "/a//./b/" gives the segments "a" and "b"
// with trailing_slash set; "/" gives no segments.
SplitPath split_static_path(const ServerOptions &options, const std::string &decoded) {
    SplitPath sp;
    if (decoded.empty() || decoded[0] != '/') {
        sp.verdict = PathVerdict::BadRequest;
        return sp;
    }
    std::size_t pos = 1;
    while (pos <= decoded.size()) {
        std::size_t next = decoded.find('/', pos);
        if (next == std::string::npos) next = decoded.size();
        std::string seg = decoded.substr(pos, next - pos);
        pos = next + 1;
        if (seg.empty() || seg == ".") continue;
        // ".." is refused outright instead of being folded, so "/a/../b" is Forbidden even where
        // "/b" exists.
        if (seg == ".." || seg.find('\\') != std::string::npos) {
            sp.verdict = PathVerdict::Forbidden;
            return sp;
        }
        sp.segs.push_back(std::move(seg));
    }
    sp.trailing_slash = decoded.back() == '/';
    sp.root = options.webroot;
    if (!sp.segs.empty()) {
        // Only the first segment can name an alias. It is then dropped, since the alias folder
        // takes its place: with "docs" set to "/srv/d", "/docs/x" becomes root "/srv/d" and
        // segment "x".
        auto it = options.aliases.find(sp.segs[0]);
        if (it != options.aliases.end()) {
            // Without the slash the browser would resolve relative links in the page against the
            // parent folder.
            if (sp.segs.size() == 1 && !sp.trailing_slash) {
                sp.verdict = PathVerdict::Redirect;
                sp.location = url_path_encode(decoded + "/");
                return sp;
            }
            sp.root = it->second;
            sp.segs.erase(sp.segs.begin());
        }
    }
    return sp;
}

// Folder descriptors of the roots, opened again after a second so that a
// replaced folder is noticed. Each I/O thread keeps its own (closed when the
// thread ends), so that no thread closes a descriptor another one uses.
int root_fd(const std::string &root) {
    struct Entry {
        int fd;
        std::time_t opened;
    };
    struct Cache : std::map<std::string, Entry> {
        ~Cache() {
            for (auto &e : *this) ::close(e.second.fd);
        }
    };
    thread_local Cache cache;
    std::time_t now = std::time(nullptr);
    auto it = cache.find(root);
    if (it != cache.end()) {
        // Times are in whole seconds: a descriptor opened at second 10 is reused during second 10
        // and replaced from 11 on.
        if (now - it->second.opened < 1) return it->second.fd;
        ::close(it->second.fd);
        cache.erase(it);
    }
    // Keeps the number of open descriptors bounded by starting afresh.
    if (cache.size() > 64) {
        for (auto &e : cache) ::close(e.second.fd);
        cache.clear();
    }
    // O_PATH is enough, as the descriptor only serves as the starting point for openat2 and is
    // never read.
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    cache[root] = Entry{fd, now};
    return fd;
}

}  // namespace

// Returns -1 for whatever it does not settle, including folders, a trailing slash and a kernel
// without openat2; the caller then asks resolve_static_path. On success the caller owns the
// descriptor.
int open_static_file(const ServerOptions &options, const std::string &decoded, struct stat *st_out) {
    SplitPath sp = split_static_path(options, decoded);
    if (sp.verdict != PathVerdict::Ok || sp.segs.empty() || sp.trailing_slash || sp.root.empty()) return -1;
    int dir = root_fd(sp.root);
    if (dir < 0) return -1;
    // Built without a leading slash, because RESOLVE_BENEATH refuses absolute paths.
    std::string rel = sp.segs[0];
    for (std::size_t i = 1; i < sp.segs.size(); ++i) rel += "/" + sp.segs[i];
    // The kernel refuses any step out of the folder, by ".." or by a link.
    struct open_how how {};
    // O_NONBLOCK keeps the open from waiting on a FIFO for a writer; the S_ISREG check then drops
    // it.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
    if (fd < 0) return -1;
    // The status is taken from the open descriptor, so it describes this very file even if the
    // name is replaced meanwhile.
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(static_cast<int>(fd));
        return -1;
    }
    if (st_out) *st_out = st;
    return static_cast<int>(fd);
}

// Each early return carries the verdict for one reason. Only Ok sets file, as a canonical path,
// and only Redirect needs location.
ResolvedPath resolve_static_path(const ServerOptions &options, const std::string &decoded) {
    ResolvedPath r;
    SplitPath sp = split_static_path(options, decoded);
    if (sp.verdict != PathVerdict::Ok) {
        r.verdict = sp.verdict;
        r.location = sp.location;
        return r;
    }
    const std::string &root = sp.root;
    const bool trailing_slash = sp.trailing_slash;
    std::string croot;
    int err = 0;
    // The root is made canonical too; otherwise a root that is itself reached by a link would fail
    // the inside test for its own files.
    if (root.empty() || !canonical(root, croot, err)) {
        r.verdict = PathVerdict::NotFound;
        return r;
    }
    std::string full = croot;
    for (auto &seg : sp.segs) full += "/" + seg;
    std::string cfull;
    if (!canonical(full, cfull, err)) {
        r.verdict = err == EACCES ? PathVerdict::Forbidden : PathVerdict::NotFound;
        return r;
    }
    // Checked after the links are resolved, so a link inside the root that leads elsewhere is
    // Forbidden.
    if (!inside(croot, cfull)) {
        r.verdict = PathVerdict::Forbidden;
        return r;
    }
    struct stat st {};
    if (::stat(cfull.c_str(), &st) != 0) {
        r.verdict = PathVerdict::NotFound;
        return r;
    }
    if (S_ISDIR(st.st_mode)) {
        if (!trailing_slash) {
            r.verdict = PathVerdict::Redirect;
            r.location = url_path_encode(decoded + "/");
            return r;
        }
        // index.htm wins when both exist. Each candidate is resolved and tested again, as the
        // index itself may be a link out of the root.
        for (const char *index : {"index.htm", "index.html"}) {
            std::string cand;
            if (!canonical(cfull + "/" + index, cand, err)) continue;
            struct stat ist {};
            if (inside(croot, cand) && ::stat(cand.c_str(), &ist) == 0 && S_ISREG(ist.st_mode)) {
                r.verdict = PathVerdict::Ok;
                r.file = cand;
                return r;
            }
        }
        // A folder without an index file is not listed.
        r.verdict = PathVerdict::Forbidden;
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.verdict = PathVerdict::Forbidden;
        return r;
    }
    // The segments carry no trailing slash, so the file was found all the same and has to be
    // turned down here.
    if (trailing_slash) {  // "/file.htm/" names no folder
        r.verdict = PathVerdict::NotFound;
        return r;
    }
    r.verdict = PathVerdict::Ok;
    r.file = cfull;
    return r;
}

std::string mime_type_for(std::string_view name) {
    // The keys must be in lower case, as the extension is lowered before the lookup.
    static const std::map<std::string, std::string, std::less<>> types = {
        {"htm", "text/html"},
        {"html", "text/html"},
        {"shtml", "text/html"},
        {"css", "text/css"},
        {"js", "application/javascript"},
        {"json", "application/json"},
        {"txt", "text/plain"},
        {"text", "text/plain"},
        {"log", "text/plain"},
        {"csv", "text/csv"},
        {"xml", "text/xml"},
        {"xsl", "text/xml"},
        {"ics", "text/calendar"},
        {"vcf", "text/x-vcard"},
        {"ldif", "text/plain"},
        {"gif", "image/gif"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"jpe", "image/jpeg"},
        {"png", "image/png"},
        {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},
        {"svg", "image/svg+xml"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"webp", "image/webp"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"gz", "application/gzip"},
        {"tgz", "application/gzip"},
        {"tar", "application/x-tar"},
        {"exe", "application/octet-stream"},
        {"bin", "application/octet-stream"},
        {"jar", "application/java-archive"},
        {"class", "application/java-vm"},
        {"swf", "application/x-shockwave-flash"},
        {"wav", "audio/wav"},
        {"mp3", "audio/mpeg"},
        {"ogg", "audio/ogg"},
        {"mp4", "video/mp4"},
        {"avi", "video/x-msvideo"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"rtf", "application/rtf"},
    };
    // The folders are cut off first, so the dot in "/v1.2/readme" is not taken for an extension.
    // Of "a.tar.gz" only "gz" counts.
    std::size_t slash = name.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    std::size_t dot = base.find_last_of('.');
    // No dot, or a dot at the very end, gives the general binary type.
    if (dot == std::string_view::npos || dot + 1 >= base.size()) return "application/octet-stream";
    auto it = types.find(lower(base.substr(dot + 1)));
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Splits a reply into header fields and document. "A: b\r\n\r\nhi" gives the field A with "b" and
// the document "hi". Unless an empty line ends a block of proper header lines, the whole text is
// the document.
ParsedAppReply parse_app_reply(std::string_view text) {
    ParsedAppReply r;
    std::size_t pos = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) break;  // no empty line: no headers
        std::string_view line = text.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = eol + 1;
        if (line.empty()) {
            // The fields are handed over only here, so those gathered before a line that is no
            // header are dropped and stay part of the document.
            r.fields = std::move(fields);
            r.document = text.substr(pos);
            return r;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) break;  // not a header
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    r.document = text;
    return r;
}

// Gives the time in GMT: 0 becomes "Thu, 01 Jan 1970 00:00:00 GMT".
std::string http_date(std::time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// Tries the three date forms of HTTP in turn and returns -1 when none fits, which
// static_not_modified takes as no usable date.
std::time_t http_date_parse(std::string_view text) {
    std::string s(text);
    for (const char *fmt : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
        // Fresh for each form, as a failed attempt may have filled some fields.
        struct tm tm {};
        const char *end = strptime(s.c_str(), fmt, &tm);
        // The form must use up the whole text; anything left over counts as no match. timegm reads
        // the fields as UTC, whatever the server's time zone.
        if (end && *end == '\0') return timegm(&tm);
    }
    return -1;
}

namespace {

// Decodes and lowers the name before comparing, so "%53ID" is recognised as "sid". Unlike
// url_path_decode, it keeps a malformed escape as it stands, since a log line has to be written
// anyway.
bool secret_field(std::string_view raw_name) {
    std::string name;
    for (std::size_t i = 0; i < raw_name.size(); ++i) {
        char c = raw_name[i];
        if (c == '%' && i + 2 < raw_name.size() && std::isxdigit(static_cast<unsigned char>(raw_name[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw_name[i + 2]))) {
            // Both digits were checked above, so stoi cannot throw.
            c = static_cast<char>(std::stoi(std::string(raw_name.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else if (c == '+') {
            c = ' ';
        }
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // "user" must be the whole name; the others count anywhere in it, as in "sessid".
    return name == "user" || name.find("sid") != std::string::npos || name.find("pwd") != std::string::npos ||
           name.find("password") != std::string::npos;
}

}  // namespace

// "GET /a?x=1&sid=7 HTTP/1.1" becomes "GET /a?x=1&sid=* HTTP/1.1". The query runs from the first
// "?" to the next space or the end of the line.
std::string access_log_masked(std::string_view line) {
    std::size_t query = line.find('?');
    if (query == std::string_view::npos) return std::string(line);
    std::size_t end = line.find(' ', query);
    if (end == std::string_view::npos) end = line.size();
    std::string out(line.substr(0, query + 1));
    std::size_t start = query + 1;
    while (start <= end) {
        std::size_t stop = line.find_first_of("&;", start);
        // A separator beyond the query belongs to the rest of the line, so the field stops at end.
        if (stop == std::string_view::npos || stop > end) stop = end;
        std::string_view field = line.substr(start, stop - start);
        // The first "=" ends the name, so a value with further equals signs is masked whole.
        std::size_t equals = field.find('=');
        if (equals != std::string_view::npos && secret_field(field.substr(0, equals)))
            out.append(field.substr(0, equals + 1)).append("*");
        else
            out.append(field);
        // Copies the separator as it was, "&" or ";".
        if (stop < end) out += line[stop];
        start = stop + 1;
    }
    out.append(line.substr(end));
    return out;
}

}  // namespace websrv
