// HTTP/1.0 and 1.1 server core of the embedded web server: connection
// handling, request parsing with size limits, static files from the web root
// and alias folders, and hand-over of application requests to a router.
// Everything runs on one asio::io_context (the agent kernel's), so no locks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>

namespace websrv {

// Index into the response table shared by the server's own error replies
// and by xi_wsx_post_error.
enum ReplyIndex : int {
    kReplyOk = 0,
    kReplyCreated = 1,
    kReplyAccepted = 2,
    kReplyNoContent = 3,
    kReplyMovedPermanently = 4,
    kReplyMovedTemporarily = 5,
    kReplyNotModified = 6,
    kReplyBadRequest = 7,
    kReplyUnauthorized = 8,
    kReplyPaymentRequired = 9,
    kReplyForbidden = 10,
    kReplyMethodNotAllowed = 11,
    kReplyTooLarge = 12,
    kReplyNotFound = 13,
    kReplyUriTooLong = 14,
    kReplyHeaderTooLarge = 15,
    kReplyInternalError = 16,
    kReplyNotImplemented = 17,
    kReplyOverloaded = 18,
    kReplyUnavailable = 19,
    kReplyVersionNotSupported = 20,
    kReplyGatewayTimeout = 21,
    kReplyCount = 22
};

struct ReplyStatus {
    int code;
    const char *text;
};
// The status of a response table index; out-of-range indexes give 500.
ReplyStatus reply_status(int index);

// Traffic dump hook (labels "HTTP READ", "HTTP POST READ", "HTTP HDR WRITE",
// "HTTP WRITE").
using DumpHook = void (*)(const char *label, const void *bytes, int length);

// What all request bodies in temporary files may take at once: a number of
// files and their total size. Files charge it and give back when removed.
struct SpoolBudget {
    std::mutex lock;  // files are charged on I/O threads, removed anywhere
    std::size_t max_files = 32;
    uint64_t max_bytes = 512ull * 1024 * 1024;
    std::size_t files = 0;
    uint64_t bytes = 0;
};

// A temporary file holding a request body; removed when the object dies.
class TempFile {
public:
    TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }
    int fd() const { return fd_; }
    void close_fd();
    // Counts the file against the budget; false when no file is left in it.
    bool join_budget(std::shared_ptr<SpoolBudget> budget);
    // Counts n more bytes; false when they would pass the total.
    bool charge(uint64_t n);

private:
    std::string path_;
    int fd_;
    std::shared_ptr<SpoolBudget> budget_;
    uint64_t charged_ = 0;
};

// Creates an empty file with an unpredictable name in dir, exclusively
// (O_EXCL, mode 0600). Null when it cannot be created.
std::unique_ptr<TempFile> temp_file_create(const std::string &dir);

// One request for a web application, as the router receives it.
// A request's tie to its waiting connection, touched only on the
// application's thread: the router leaves in stop how to end the request's
// work, and the connection, when its client has gone before the reply,
// marks it gone and calls stop (once).
struct AppPending {
    bool gone = false;
    std::function<void()> stop;
};

struct AppRequest {
    std::string method;  // "GET", "POST", ...
    std::string query;   // text after '?', without it
    std::string host;    // Host header, without port
    std::string path;    // URL path as sent (still encoded), from the '/'
    std::string body;    // the body when it is kept in memory
    uint64_t body_size = 0;
    std::shared_ptr<TempFile> body_file;  // set when the body is in a file
    // CGI variables in order (names upper case).
    std::vector<std::pair<std::string, std::string>> cgi;
    // What the application's early step made of the request on the I/O
    // thread (AppRouter::answer_early), handed over with it; may be null.
    std::shared_ptr<void> prepared;
    // Set by the connection for a request it waits for; may be null.
    std::shared_ptr<AppPending> pending;
};

// The application's answer: either an error index, or the text the
// application wrote (header lines, an empty line, the document).
struct AppReply {
    int error_index = -1;  // >= 0: reply with this response table entry
    std::string text;
    // When set, makes the text on the connection's I/O thread (it touches
    // nothing of the application's thread).
    std::function<std::string()> render;
};

using ReplyFn = std::function<void(AppReply)>;
// Hands fn to the application's thread, to run there soon (from any thread).
using AppPost = std::function<void(std::function<void()>)>;

// Where application paths are found and requests handed over.
class AppRouter {
public:
    virtual ~AppRouter() = default;
    // True when the first path segment (lower case, decoded) belongs to an
    // application for that virtual host (the Host header without port).
    virtual bool has_app(const std::string &segment, const std::string &host) const = 0;
    // Hands the request over; done is called once with the reply, on any
    // thread (it may be called after the connection has gone; it then does
    // nothing).
    virtual void dispatch(const std::string &segment, AppRequest request, ReplyFn done) = 0;
    // Asked on the connection's I/O thread before a request whose body is
    // in memory is handed over: true when the application answered it there (reply set); it
    // may also leave request.prepared for the hand-over. It touches nothing
    // of the application's own thread.
    virtual bool answer_early(const std::string &segment, AppRequest &request, AppReply *reply) {
        (void)segment;
        (void)request;
        (void)reply;
        return false;
    }
    // Asked on the connection's I/O thread for a request on its way to the
    // application's thread, once the connection waits for its reply: true
    // when the application took it there (it then calls done once, from any
    // thread, and request is left as it was). It touches nothing of the
    // application's own thread unless it has borrowed its state.
    virtual bool take_early(const std::string &segment, AppRequest &request, const ReplyFn &done) {
        (void)segment;
        (void)request;
        (void)done;
        return false;
    }
};

struct ServerOptions {
    std::string webroot = "webpages";
    // Alias name -> folder; "/<name>/..." is served from the folder.
    std::map<std::string, std::string> aliases;
    std::string server_name = "websrv";
    std::string webmask = "*";  // peers allowed (matcher of the utility kit)
    std::string temp_dir;       // for bodies kept in files; "" = TMPDIR or /tmp
    std::size_t header_limit = 16 * 1024;
    std::size_t uri_limit = 4096;
    uint64_t body_limit = 64ull * 1024 * 1024;
    std::size_t inline_body_max = 256 * 1024;  // larger bodies go to a file
    std::chrono::milliseconds keepalive_timeout{15000};
    // A request's header must be complete this long after its first byte
    // (a new connection's first request also counts from the connect).
    std::chrono::milliseconds header_timeout{10000};
    std::chrono::milliseconds read_timeout{30000};
    std::chrono::milliseconds app_timeout{120000};
    std::size_t max_keepalive_requests = 1000;
    // Open connections; at the limit an idle keep-alive connection is closed
    // to make room, else the caller gets a short 503 and is closed.
    std::size_t max_connections = 500;
    // Open connections from one client address, with the same rule: one
    // address cannot take every connection of the server.
    std::size_t max_connections_per_address = 50;
    // Bodies in temporary files at once, and their total size.
    std::size_t spool_max_files = 32;
    uint64_t spool_max_bytes = 512ull * 1024 * 1024;
    // I/O threads of the server's own; 0: all on the given io_context (a
    // server made with an AppPost has at least one).
    std::size_t io_threads = 0;
    // How long an I/O thread polls for more work before it sleeps: about a
    // client's round trip on this host, so that one connection's next
    // request mostly finds its thread awake. Each poll is a system call: at
    // 50 us the polls that found nothing took a quarter of the CPU time of
    // 100 KB files at 50 connections.
    std::chrono::microseconds io_thread_spin{20};
    DumpHook dump = nullptr;
    // Called for every completed request with a common log format line.
    std::function<void(const std::string &)> access_log;
    // Called with a line when a connection limit turns callers away (at most
    // once a second).
    std::function<void(const std::string &)> notice;
};

class Connection;
struct IoThread;

class HttpServer {
public:
    // The application's thread runs io: the router and the hooks are called
    // there, and with no I/O threads the connections run on it too.
    HttpServer(boost::asio::io_context &io, ServerOptions options, AppRouter *router);
    // The application's thread is reached only through post: the
    // connections run on the server's own I/O threads (at least one).
    HttpServer(AppPost post, ServerOptions options, AppRouter *router);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Listens on address:port (port 0: any free port). False with the
    // reason in error when the socket cannot be opened. With accept false
    // callers wait in the backlog until start_accepting().
    bool listen(const std::string &address, uint16_t port, std::string *error = nullptr, bool accept = true);
    // Starts taking the callers of a listen(..., false); once only.
    void start_accepting();
    // Serves a connected stream socket that was not accepted here (one end
    // of a socket pair: the fuzz target's requests, which leave no TCP
    // connection waiting out its time) as a caller from peer, under the same
    // limits as an accepted one; the server owns fd from now on.
    void serve_connected(int fd, const std::string &peer);
    uint16_t port() const;
    // Closes the listener and every connection.
    void stop();

    // The options as they are now (connections take them at each request).
    std::shared_ptr<const ServerOptions> options() const;
    // Changes the options; later requests see the change.
    void update_options(const std::function<void(ServerOptions &)> &change);
    AppRouter *router() const { return router_; }
    std::size_t connection_count() const;
    // The budget that request bodies in temporary files share.
    std::shared_ptr<SpoolBudget> spool_budget();

private:
    friend class Connection;
    void accept_next();
    // Serves a caller's socket (fd, owned from now on) as a connection on
    // the I/O thread home (null: the server's io_context), or refuses it
    // when the server is stopped or full.
    void take(int fd, const std::string &peer, uint16_t peer_port, const std::shared_ptr<IoThread> &home);
    void refuse_busy(int fd);
    void forget(Connection *c);
    // Makes room for a caller from address: true when it is under both
    // limits, or an idle keep-alive connection (of that address when its
    // own limit is reached) is to be closed for it.
    // Callers: under lock_. victim: an idle connection to close for the room.
    bool make_room_locked(const std::string &address, std::shared_ptr<Connection> *victim);
    void limit_notice(const std::string &text);
    bool threaded() const;
    // Outlives the server only as an expired token: work posted to the
    // application's thread checks it before it touches the server.
    std::weak_ptr<int> alive_token() const;

    // Runs fn on the application's thread (the router's and the hooks').
    void post_app(std::function<void()> fn) const { post_app_(std::move(fn)); }

    boost::asio::io_context *io_;  // null: no connection runs on the application's thread
    AppPost post_app_;
    mutable std::mutex lock_;  // connections_, per_address_, options_, last_notice_
    std::shared_ptr<const ServerOptions> options_;
    std::atomic<uint64_t> options_version_{0};  // counts the changes of options_
    AppRouter *router_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::map<Connection *, std::shared_ptr<Connection>> connections_;
    std::map<std::string, std::size_t> per_address_;
    std::chrono::steady_clock::time_point last_notice_{};
    uint16_t port_ = 0;
    bool accepting_ = false;
    bool stopped_ = false;
};

// ---- helpers shared with the application interface and the tests ----

// Percent-decodes a URL path; false for a bad escape or an encoded NUL.
bool url_path_decode(std::string_view in, std::string &out);

enum class PathVerdict { Ok, BadRequest, Forbidden, NotFound, Redirect };

struct ResolvedPath {
    PathVerdict verdict = PathVerdict::NotFound;
    std::string file;      // canonical file to serve (Ok)
    std::string location;  // redirect target (Redirect)
};

// Maps a decoded URL path onto a file below the web root or an alias
// folder. ".." segments, and names that resolve (through symbolic links)
// outside their root, are refused; directories are served by their
// index.htm/index.html, or redirected to the same path with a '/'.
ResolvedPath resolve_static_path(const ServerOptions &options, const std::string &decoded_path);

// Fast path for a plain file: opens it below its root in one step when no
// link and no folder is involved; -1 when the full resolution must decide.
// With st, the file's status comes back there.
int open_static_file(const ServerOptions &options, const std::string &decoded_path, struct stat *st = nullptr);

// MIME type by file extension (case-insensitive), "application/octet-stream"
// when unknown.
std::string mime_type_for(std::string_view file_name);

// Converts an application reply (LF-ended header lines, empty line,
// document) into the header fields and the document. Header lines may also
// end in CR LF. Without an empty line the whole text is the document.
struct ParsedAppReply {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string_view document;
};
ParsedAppReply parse_app_reply(std::string_view text);

// RFC 1123 date.
std::string http_date(std::time_t t);
// Parses an HTTP date (RFC 1123, RFC 850 or asctime); -1 when malformed.
std::time_t http_date_parse(std::string_view text);

// An access log line with the values of secret query fields replaced by
// "*": NVSID, USER, PWD and every field whose name holds "sid", "pwd" or
// "password" (letter case and percent escapes ignored).
std::string access_log_masked(std::string_view line);

}  // namespace websrv
