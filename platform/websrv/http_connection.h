// A connection of the HTTP core, cut along its seams: reading and parsing a
// request (http_read.cpp), routing it to a static file or an application
// (http_route.cpp), and writing the reply and closing (http_write.cpp).
// Internal to the server: http_server.cpp accepts callers and keeps the
// connections. Each connection's handlers run on its own thread only.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/container/small_vector.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <sys/types.h>

#include "platform/websrv/http_core.h"
#include "platform/websrv/http_spool.h"

namespace websrv {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

using Parser = http::request_parser<SpoolBody>;

// One I/O thread: its own io_context, run by its own thread.
struct IoThread {
    net::io_context io{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work{net::make_work_guard(io)};
    std::thread thread;
    std::promise<void> ended;
    std::size_t connections = 0;  // open ones at home here (under the server's lock_)
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(HttpServer *srv, std::shared_ptr<const ServerOptions> opts, tcp::socket sock, std::string peer_ip,
               uint16_t peer_port, std::weak_ptr<IoThread> home)
        : srv_(srv), sock_(std::move(sock)), app_timer_(sock_.get_executor()), opts_(std::move(opts)),
          peer_ip_(std::move(peer_ip)), peer_port_(peer_port), deadline_timer_(sock_.get_executor()),
          home_(std::move(home)) {}

    const std::string &peer_ip() const { return peer_ip_; }
    std::shared_ptr<IoThread> home() const { return home_.lock(); }
    // Waiting for the next request of a kept-alive connection, with nothing
    // of it received yet: the connection that can go first at the limit.
    // (Read by the accepting thread too.)
    bool idle() const { return idle_.load(); }
    int64_t idle_since() const { return idle_since_.load(); }
    // Waiting for a request's head, which has begun (or, for the first
    // request, since the connect): a slow caller that holds a place the
    // server may need; 0 while none is awaited.
    int64_t head_since() const { return head_since_.load(); }
    // Its last reply is out (or the end of it is being handed to the
    // socket): it only drains what the client still sends before it closes.
    bool lingering() const { return lingering_.load(); }
    // Chosen, lingering, to make room for a caller (under the server's
    // lock): it no longer counts against the limits and closes as soon as
    // its reply is out.
    void ask_room() { room_asked_ = true; }
    bool room_asked() const { return room_asked_.load(); }
    net::any_io_executor executor() { return sock_.get_executor(); }
    // Runs fn on the connection's own thread (at once without I/O threads).
    template <class Fn>
    void run_here(Fn fn) {
        if (home_.expired()) {
            fn();
            return;
        }
        net::post(sock_.get_executor(), std::move(fn));
    }
    // Closes an idle connection (or one still awaiting its head, or one
    // lingering after its last reply) to make room for a new caller.
    void close_idle();
    void start();

    // Ends the connection at once (server stop).
    void abort();

private:
    using Clock = std::chrono::steady_clock;

    const ServerOptions &opts() const { return *opts_; }

    // The connection's one deadline (header, keep-alive, read, write and
    // linger time-outs): when it passes, the connection is closed. A later
    // deadline is only noted; the timer fires at the time it was armed for
    // and then waits on for the deadline as it is by then. So the timer is
    // armed again only when the deadline comes earlier, not per request.
    void set_deadline(Clock::time_point t) {
        deadline_ = t;
        if (timer_waiting_ && timer_at_ <= t) return;
        arm_deadline(t);
    }
    void set_deadline_after(Clock::duration d) { set_deadline(Clock::now() + d); }
    // No deadline (waiting for an application's reply).
    void clear_deadline() { deadline_ = Clock::time_point::max(); }

    void arm_deadline(Clock::time_point t);
    void new_request();
    void step();
    void read_more();
    void parse_failed(beast::error_code ec);

    // True when the buffered request line ends in a well-formed version
    // ("HTTP/2.0"): an unsupported version, not a malformed line.
    bool request_line_names_a_version() const;

    // Checks that can be made before the body is read; false when the
    // request was answered.
    bool on_header();
    void on_request();

    // Splits the request target (origin form "/path?query", or absolute
    // form "http://host/path?query", whose host then counts) and finds the
    // application that claims its first path segment. False for a target
    // that is neither.
    bool route_request();
    static std::string strip_port(std::string host);

    // -1 when the request's transfer codings are fine (none, or "chunked"
    // alone); else the reply: 501 for a coding the server does not know or
    // cannot undo, 400 when the message has no sound end.
    static int transfer_coding_verdict(const http::request_parser<SpoolBody>::value_type &req);

    // Looks at the header bytes as they arrive, before the parser: obsolete
    // line folding and line ends without CR are refused (400). Stops at the
    // empty line that ends the header. False when the header is refused.
    bool header_layout_ok();
    std::string request_host() const;
    void dispatch_app(const std::string &seg, std::string raw_path, std::string query);

    // While a request waits for its application's reply: once the client
    // has closed the connection (or it failed), the application is told to
    // stop the request's work (a print of many records whose reader has
    // gone would run on and hold its memory) and the connection closes. A
    // client that sends its next request meanwhile is not watched further:
    // that request waits in the socket until the reply has gone out.
    void watch_client(unsigned gen);
    void client_gone();
    void on_app_reply(AppReply reply);
    void serve_static(const std::string &decoded, std::string_view query);

    // Extra header fields of a reply; the texts they point to outlive the
    // send_response call that copies them into the header.
    using Fields = boost::container::small_vector<std::pair<std::string_view, std::string_view>, 6>;
    static constexpr uint64_t kInlineFile = 256 * 1024;

    void send_error(int index, bool keep_alive, const Fields &extra = {});

    // Writes status line, fields, Content-Length and the body. With a file
    // open (file_fd_), the body is streamed from it after the header and
    // content_length gives its size.
    void send_response(int code, const char *reason, const Fields &fields, std::string body, bool keep_alive,
                       uint64_t content_length = UINT64_MAX, bool no_body = false,
                       std::string_view length_name = "Content-Length");

    // Sends the rest of the file with sendfile until done or the socket is
    // full; then waits until it takes more (with the write time-out).
    // first: called from the request's own handler.
    void send_file_part(bool first = false);
    void wait_writable();

    // Writes a piece of the reply, then goes on with the next one; a failed
    // write closes the connection (and the file being sent).
    template <class Buffers>
    void write_reply(const Buffers &bufs);
    void after_write();

    // Whether the client has sent bytes of a further request already (read
    // into the buffer or waiting in the socket): at the request limit they
    // are answered, each reply saying "Connection: close", instead of being
    // dropped by the close.
    bool request_waiting();
    void log_request();

    // After the last reply: stop sending, drain what the client still sends
    // for a moment (so that it reads our reply instead of a reset), close.
    void linger();
    void drain();
    void close_file();
    void close();

    // Where a request goes, decided at its header.
    struct Route {
        bool app = false;
        bool absolute = false;  // absolute-form target: host is its authority
        std::string host;
        std::string segment;
        std::string raw_path;
        std::string decoded;
        std::string query;
    };

    HttpServer *srv_;
    tcp::socket sock_;
    net::steady_timer app_timer_;
    std::shared_ptr<const ServerOptions> opts_;  // as they were at this request
    uint64_t opts_version_ = UINT64_MAX;         // the server's options_version_ of opts_
    std::shared_ptr<SpoolBudget> budget_;        // taken with opts_ (limits as they were then)
    beast::flat_buffer buf_;
    std::optional<Parser> parser_;
    bool header_seen_ = false;
    std::size_t scanned_ = 0;  // header bytes already looked at
    bool scan_done_ = false;
    bool deadline_set_ = false;
    std::chrono::steady_clock::time_point header_deadline_;
    Route route_;
    bool allowed_ = true;
    std::atomic<bool> idle_{false};
    std::atomic<int64_t> idle_since_{0};
    std::atomic<int64_t> head_since_{0};
    std::atomic<bool> lingering_{false};
    std::atomic<bool> room_asked_{false};
    bool last_reply_ = false;  // the reply being sent ends the connection
    bool keep_alive_ = false;
    bool limit_only_ = false;  // the reply closes only for the request limit
    bool head_ = false;
    std::size_t served_ = 0;
    std::string peer_ip_;
    uint16_t peer_port_ = 0;
    uint16_t local_port_ = 0;
    std::string request_line_;  // "-" for a request refused unparsed; empty: from parser_
    std::string out_header_;
    std::string out_body_;
    std::string drain_buf_;
    std::size_t linger_left_ = 1024 * 1024;  // what a lingering connection still reads
    int file_fd_ = -1;
    uint64_t file_left_ = 0;
    off_t file_off_ = 0;
    bool send_file_ = false;  // the file body goes by sendfile
    net::steady_timer deadline_timer_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::time_point timer_at_;  // what deadline_timer_ waits for
    bool timer_waiting_ = false;
    unsigned timer_generation_ = 0;
    int status_ = 0;
    uint64_t bytes_ = 0;
    unsigned waiting_ = 0;
    unsigned generation_ = 0;
    std::shared_ptr<TempFile> pending_file_;
    std::shared_ptr<AppPending> pending_app_;  // of the request waiting for its reply
    std::weak_ptr<IoThread> home_;             // the I/O thread; empty without them
};

}  // namespace websrv
