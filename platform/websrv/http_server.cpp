// Connections of the HTTP core: Beast parses requests fed from our own read
// loop (so the traffic dump sees the raw bytes), bodies go to memory or to a
// temporary file, and responses are written as a header block and a body.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sfl/sfl_sock.h"
#include "platform/websrv/http_core.h"
#include "platform/websrv/http_spool.h"
#include "platform/websrv/http_static.h"

namespace websrv {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

using Parser = http::request_parser<SpoolBody>;

// Date header text, refreshed once a second (per I/O thread).
const std::string &date_now() {
    thread_local std::time_t last = 0;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != last) {
        last = now;
        text = http_date(now);
    }
    return text;
}

// Access log time, refreshed once a second (per I/O thread).
const std::string &clf_time() {
    thread_local std::time_t last = 0;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != last) {
        last = now;
        struct tm tm {};
        gmtime_r(&now, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%d/%b/%Y:%H:%M:%S +0000", &tm);
        text = buf;
    }
    return text;
}

}  // namespace

// One I/O thread: its own io_context, run by its own thread.
struct IoThread {
    net::io_context io{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work{net::make_work_guard(io)};
    std::thread thread;
    std::promise<void> ended;
    std::size_t connections = 0;  // open ones at home here (under the server's lock_)
};

struct HttpServer::Impl {
    Impl(net::io_context &app_io, std::size_t io_threads, std::chrono::microseconds spin)
        : threads(make_threads(io_threads, spin)),
        acceptor(threads.empty() ? app_io : threads.front()->io), retry(acceptor.get_executor()) {}
    static std::vector<std::shared_ptr<IoThread>> make_threads(std::size_t n, std::chrono::microseconds spin) {
        std::vector<std::shared_ptr<IoThread>> v;
        for (std::size_t i = 0; i < n; ++i) {
            // Out of descriptors or threads, the server runs with those it got.
            std::shared_ptr<IoThread> t;
            try {
                t = std::make_shared<IoThread>();
                IoThread *raw = t.get();
                t->thread = std::thread([raw, spin] {
                    run_io(raw->io, spin);
                    raw->ended.set_value();
                });
            } catch (const std::exception &) {
                break;
            }
            v.push_back(std::move(t));
        }
        return v;
    }
    // Runs io until it has no work left or is stopped. After work the
    // thread polls for spin before it sleeps: the next request of a busy
    // connection mostly comes within that time, and a sleeping thread costs
    // the client a wake-up (on a virtual machine, of an idle processor) per
    // request. After kIdleSpins polls in a row that found nothing it sleeps
    // at once: its callers come back later than that (a client still reading
    // a large file), and polling would only take the core from them and from
    // other programs (with a client on the same core, a 100 KB file over one
    // connection fell to 0.6-0.8 of nginx's rate on a busy machine). A sleep
    // shorter than spin shows that polling would have paid: it resumes.
    static constexpr int kIdleSpins = 3;
    static void run_io(net::io_context &io, std::chrono::microseconds spin) {
        using Clock = std::chrono::steady_clock;
        int idle = 0;
        for (;;) {
            if (spin.count() > 0 && idle < kIdleSpins) {
                bool found = false;
                Clock::time_point until = Clock::now() + spin;
                while (!io.stopped()) {
                    Clock::time_point now = Clock::now();
                    if (io.poll() > 0) {
                        until = now + spin;
                        found = true;
                    } else if (now >= until) {
                        break;
                    }
                }
                idle = found ? 0 : idle + 1;
            }
            Clock::time_point slept = Clock::now();
            if (io.stopped() || io.run_one() == 0) return;
            if (Clock::now() - slept < spin) idle = 0;
        }
    }
    // Declared first: the threads' io_contexts outlive the acceptor on them.
    std::vector<std::shared_ptr<IoThread>> threads;
    // The home of the next caller: the thread with the fewest connections,
    // so that a thread busy with a large upload holds up as few other
    // callers as can be (filling each thread with 16 before the next put a
    // static file's p99 beside four 8 MB uploads at 11-25 ms, not 2-4 ms).
    // Callers: under the server's lock_.
    std::shared_ptr<IoThread> pick_thread() const {
        const std::shared_ptr<IoThread> *least = &threads.front();
        for (auto &t : threads)
            if (t->connections < (*least)->connections) least = &t;
        return *least;
    }
    tcp::acceptor acceptor;
    net::steady_timer retry;  // accepting again after running out of descriptors
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::shared_ptr<SpoolBudget> budget = std::make_shared<SpoolBudget>();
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
    // Its last reply is out: it only drains what the client still sends
    // before it closes.
    bool lingering() const { return lingering_.load(); }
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
    void close_idle() {
        if (lingering()) {
            // What the client sent is read first: a close with unread input
            // would reset the connection and drop the reply still on its way.
            char scrap[4096];
            while (srv_) {
                ssize_t n = ::recv(sock_.native_handle(), scrap, sizeof scrap, MSG_DONTWAIT);
                if (n <= 0 || static_cast<std::size_t>(n) >= linger_left_) break;
                linger_left_ -= static_cast<std::size_t>(n);
            }
            close();
            return;
        }
        if (idle() || head_since() != 0) close();
    }

    void start() {
        beast::error_code ec;
        auto lep = sock_.local_endpoint(ec);
        if (!ec) local_port_ = lep.port();
        sock_.set_option(tcp::no_delay(true), ec);
        sock_.native_non_blocking(true, ec);  // for sendfile
        allowed_ = sfl_ip_matches_mask(peer_ip_, opts().webmask);
        new_request();
    }

    // Ends the connection at once (server stop).
    void abort() {
        srv_ = nullptr;
        beast::error_code ec;
        sock_.close(ec);
        app_timer_.cancel();
        deadline_timer_.cancel();
    }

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

    void arm_deadline(Clock::time_point t) {
        timer_at_ = t;
        timer_waiting_ = true;
        unsigned gen = ++timer_generation_;
        deadline_timer_.expires_at(t);  // a wait for a later time ends as aborted
        auto weak = weak_from_this();
        deadline_timer_.async_wait([weak, gen](beast::error_code ec) {
            auto self = weak.lock();
            if (!self || self->timer_generation_ != gen) return;
            self->timer_waiting_ = false;
            if (ec || !self->srv_ || self->deadline_ == Clock::time_point::max()) return;
            if (Clock::now() < self->deadline_) {
                self->arm_deadline(self->deadline_);
                return;
            }
            self->close_file();
            self->close();
        });
    }

    void new_request() {
        // The options are taken again only after they changed: no lock and
        // no shared count that the I/O threads would all write per request.
        uint64_t version = srv_->options_version_.load(std::memory_order_acquire);
        if (version != opts_version_) {
            opts_version_ = version;
            opts_ = srv_->options();
            budget_ = srv_->spool_budget();
        }
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(opts().header_limit));
        parser_->body_limit(opts().body_limit);
        parser_->get().body().inline_max = opts().inline_body_max;
        parser_->get().body().temp_dir = &opts().temp_dir;
        parser_->get().body().budget = &budget_;
        parser_->eager(false);
        header_seen_ = false;
        limit_only_ = false;
        scanned_ = 0;
        scan_done_ = false;
        deadline_set_ = false;
        route_ = Route{};
        step();
    }

    void step() {
        for (;;) {
            if (!srv_) return;
            if (header_seen_ && parser_->is_done()) {
                on_request();
                return;
            }
            if (buf_.size() == 0) {
                read_more();
                return;
            }
            if (!header_seen_ && !scan_done_ && !header_layout_ok()) {
                request_line_ = "-";
                head_ = false;
                send_error(kReplyBadRequest, false);
                return;
            }
            beast::error_code ec;
            std::size_t n = parser_->put(buf_.data(), ec);
            buf_.consume(n);
            if (ec == http::error::need_more) {
                read_more();
                return;
            }
            if (ec) {
                parse_failed(ec);
                return;
            }
            if (parser_->is_header_done() && !header_seen_) {
                header_seen_ = true;
                head_since_ = 0;
                if (!on_header()) return;
                parser_->eager(true);
            }
            if (parser_->is_done()) {
                on_request();
                return;
            }
        }
    }

    void read_more() {
        bool idle = !parser_->got_some() && buf_.size() == 0;
        if (!header_seen_ && (!idle || served_ == 0)) {
            // The header has one deadline from its first byte (from the
            // connect for a connection's first request): a slow client
            // cannot keep it open by trickling bytes.
            if (!deadline_set_) {
                deadline_set_ = true;
                header_deadline_ = std::chrono::steady_clock::now() + opts().header_timeout;
                head_since_ = std::chrono::steady_clock::now().time_since_epoch().count();
            }
            set_deadline(header_deadline_);
        } else {
            set_deadline_after(idle ? opts().keepalive_timeout : opts().read_timeout);
        }
        if (idle && served_ > 0) idle_since_ = std::chrono::steady_clock::now().time_since_epoch().count();
        idle_ = idle && served_ > 0;
        auto self = shared_from_this();
        sock_.async_read_some(buf_.prepare(16384), [self](beast::error_code ec, std::size_t n) {
            self->idle_ = false;
            if (!self->srv_) return;
            if (ec) {
                self->close();
                return;
            }
            self->buf_.commit(n);
            if (self->opts().dump) {
                auto data = self->buf_.data();
                const char *p = static_cast<const char *>(data.data()) + (data.size() - n);
                self->opts().dump(self->header_seen_ ? "HTTP POST READ" : "HTTP READ", p, static_cast<int>(n));
            }
            self->step();
        });
    }

    void parse_failed(beast::error_code ec) {
        int index = kReplyBadRequest;
        if (ec == http::error::header_limit)
            index = kReplyHeaderTooLarge;
        else if (ec == http::error::body_limit)
            index = kReplyTooLarge;
        else if (ec == http::error::bad_version && request_line_names_a_version())
            index = kReplyVersionNotSupported;
        else if (parser_->get().body().over_budget)
            index = kReplyUnavailable;
        else if (parser_->get().body().failed)
            index = kReplyInternalError;
        request_line_ = "-";
        head_ = false;
        parser_->get().body().file.reset();  // a refused body gives its file back at once
        send_error(index, false);
    }

    // True when the buffered request line ends in a well-formed version
    // ("HTTP/2.0"): an unsupported version, not a malformed line.
    bool request_line_names_a_version() const {
        auto data = buf_.data();
        std::string_view text(static_cast<const char *>(data.data()), data.size());
        std::size_t eol = text.find("\r\n");
        if (eol == std::string_view::npos || eol < 9) return false;
        std::string_view v = text.substr(eol - 9, 9);
        return v.substr(0, 6) == " HTTP/" && std::isdigit(static_cast<unsigned char>(v[6])) && v[7] == '.' &&
               std::isdigit(static_cast<unsigned char>(v[8]));
    }

    // Checks that can be made before the body is read; false when the
    // request was answered.
    bool on_header() {
        auto &req = parser_->get();
        request_line_.clear();  // the log takes it from the parsed header
        head_ = req.method() == http::verb::head;
        if (req.target().size() > opts().uri_limit) {
            send_error(kReplyUriTooLong, false);
            return false;
        }
        if (!allowed_) {
            send_error(kReplyForbidden, false);
            return false;
        }
        if (req.version() < 10 || req.version() > 11) {
            send_error(kReplyVersionNotSupported, false);
            return false;
        }
        if (req.method() == http::verb::unknown) {
            send_error(kReplyNotImplemented, false);
            return false;
        }
        // HTTP/1.1 needs exactly one Host; two could name two servers.
        std::size_t hosts = req.count(http::field::host);
        if (hosts > 1 || (hosts == 0 && req.version() == 11)) {
            send_error(kReplyBadRequest, false);
            return false;
        }
        // A body whose end cannot be found for sure would be read as the
        // next request: only "chunked" alone is taken.
        int coding = transfer_coding_verdict(req);
        if (coding >= 0) {
            send_error(coding, false);
            return false;
        }
        if (!route_request()) {
            send_error(kReplyBadRequest, false);
            return false;
        }
        // The method is decided here, before any body is read; a body for a
        // static file is read and dropped, never spooled.
        if (!route_.app) {
            if (req.method() != http::verb::get && req.method() != http::verb::head) {
                send_error(kReplyMethodNotAllowed, false, {{"Allow", "GET, HEAD"}});
                return false;
            }
            req.body().discard = true;
        }
        auto expect = req[http::field::expect];
        if (!expect.empty() && beast::iequals(expect, "100-continue") && req.version() == 11 && !parser_->is_done()) {
            static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
            if (opts().dump) opts().dump("HTTP HDR WRITE", cont.data(), static_cast<int>(cont.size()));
            auto self = shared_from_this();
            net::async_write(sock_, net::buffer(cont), [self](beast::error_code ec, std::size_t) {
                if (!self->srv_) return;
                if (ec) {
                    self->close();
                    return;
                }
                self->parser_->eager(true);
                self->step();
            });
            return false;
        }
        return true;
    }

    void on_request() {
        auto &req = parser_->get();
        keep_alive_ = req.keep_alive() && ++served_ < opts().max_keepalive_requests;
        // Only the request limit ends the connection: what the client sent
        // behind this request is still answered (after_write).
        limit_only_ = req.keep_alive() && !keep_alive_;
        if (req.count(http::field::transfer_encoding) && req.count(http::field::content_length))
            keep_alive_ = limit_only_ = false;
        if (route_.app) {
            dispatch_app(route_.segment, route_.raw_path, route_.query);
            return;
        }
        serve_static(route_.decoded, route_.query);
    }

    // Splits the request target (origin form "/path?query", or absolute
    // form "http://host/path?query", whose host then counts) and finds the
    // application that claims its first path segment. False for a target
    // that is neither.
    bool route_request() {
        auto &req = parser_->get();
        std::string_view target = sv(req.target());
        for (std::string_view scheme : {"http://", "https://"}) {
            if (target.size() < scheme.size() ||
                !beast::iequals(beast::string_view(target.data(), scheme.size()),
                                beast::string_view(scheme.data(), scheme.size())))
                continue;
            target.remove_prefix(scheme.size());
            std::size_t end = target.find_first_of("/?");
            std::string_view authority = target.substr(0, end);
            if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
            route_.host = strip_port(std::string(authority));
            route_.absolute = true;
            target = end == std::string_view::npos ? std::string_view("/") : target.substr(end);
            break;
        }
        std::string_view raw_path = target;
        std::size_t q = target.find('?');
        if (q != std::string_view::npos) {
            raw_path = target.substr(0, q);
            route_.query = std::string(target.substr(q + 1));
        }
        if (raw_path.empty() && route_.absolute) raw_path = "/";
        if (raw_path.empty() || raw_path[0] != '/' || !url_path_decode(raw_path, route_.decoded)) return false;
        route_.raw_path = std::string(raw_path);
        // First path segment, lower case: the key of application paths.
        std::size_t end = route_.decoded.find('/', 1);
        std::string seg = route_.decoded.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        for (char &c : seg) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        AppRouter *router = srv_->router();
        route_.app = router && !seg.empty() && router->has_app(seg, request_host());
        route_.segment = std::move(seg);
        return true;
    }

    static std::string strip_port(std::string host) {
        std::size_t colon = host.rfind(':');
        if (colon != std::string::npos && host.find(']', colon) == std::string::npos) host.resize(colon);
        return host;
    }

    // -1 when the request's transfer codings are fine (none, or "chunked"
    // alone); else the reply: 501 for a coding the server does not know or
    // cannot undo, 400 when the message has no sound end.
    static int transfer_coding_verdict(const http::request_parser<SpoolBody>::value_type &req) {
        if (req.count(http::field::transfer_encoding) == 0) return -1;
        if (req.version() < 11) return kReplyBadRequest;
        std::vector<std::string> codings;
        auto range = req.equal_range(http::field::transfer_encoding);
        for (auto it = range.first; it != range.second; ++it) {
            std::string_view v = sv(it->value());
            while (!v.empty()) {
                std::size_t comma = v.find(',');
                std::string_view c = v.substr(0, comma);
                v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
                while (!c.empty() && (c.front() == ' ' || c.front() == '\t')) c.remove_prefix(1);
                while (!c.empty() && (c.back() == ' ' || c.back() == '\t')) c.remove_suffix(1);
                if (c.empty()) continue;
                std::string lower(c);
                for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                codings.push_back(std::move(lower));
            }
        }
        if (codings.empty()) return kReplyBadRequest;
        static const char *const known[] = {"chunked", "gzip", "x-gzip", "deflate", "compress", "x-compress", "identity"};
        for (auto &c : codings)
            if (std::find(std::begin(known), std::end(known), c) == std::end(known)) return kReplyNotImplemented;
        if (codings.back() != "chunked" || std::count(codings.begin(), codings.end(), "chunked") > 1)
            return kReplyBadRequest;
        return codings.size() == 1 ? -1 : kReplyNotImplemented;
    }

    // Looks at the header bytes as they arrive, before the parser: obsolete
    // line folding and line ends without CR are refused (400). Stops at the
    // empty line that ends the header. False when the header is refused.
    bool header_layout_ok() {
        auto data = buf_.data();
        const char *p = static_cast<const char *>(data.data());
        std::size_t n = data.size();
        for (std::size_t i = scanned_; i < n; ++i) {
            if (p[i] != '\n') continue;
            if (i == 0 || p[i - 1] != '\r') return false;
            if (i >= 3 && p[i - 2] == '\n' && p[i - 3] == '\r') {
                scan_done_ = true;
                return true;
            }
            if (i + 1 == n) {
                scanned_ = i;  // the next byte decides: look at this line end again
                return true;
            }
            if (p[i + 1] == ' ' || p[i + 1] == '\t') return false;
        }
        scanned_ = n;
        return true;
    }

    std::string request_host() const {
        if (route_.absolute) return route_.host;
        return strip_port(std::string(parser_->get()[http::field::host]));
    }

    void dispatch_app(const std::string &seg, std::string raw_path, std::string query) {
        auto &req = parser_->get();
        auto &body = req.body();
        AppRequest ar;
        ar.method = std::string(req.method_string());
        ar.query = std::move(query);
        ar.host = request_host();
        ar.path = std::move(raw_path);
        ar.body_size = body.size;
        if (body.file)
            ar.body_file = std::move(body.file);
        else
            ar.body = std::move(body.data);
        auto &cgi = ar.cgi;
        cgi.reserve(14 + static_cast<std::size_t>(std::distance(req.begin(), req.end())));
        cgi.emplace_back("REQUEST_METHOD", ar.method);
        cgi.emplace_back("QUERY_STRING", ar.query);
        cgi.emplace_back("SCRIPT_NAME", "/" + seg);
        cgi.emplace_back("PATH_INFO", ar.path);
        cgi.emplace_back("SERVER_PROTOCOL", req.version() == 10 ? "HTTP/1.0" : "HTTP/1.1");
        cgi.emplace_back("SERVER_SOFTWARE", opts().server_name);
        cgi.emplace_back("SERVER_NAME", ar.host);
        cgi.emplace_back("SERVER_PORT", std::to_string(local_port_));
        cgi.emplace_back("REMOTE_ADDR", peer_ip_);
        cgi.emplace_back("REMOTE_PORT", std::to_string(peer_port_));
        cgi.emplace_back("CONTENT_TYPE", std::string(req[http::field::content_type]));
        cgi.emplace_back("CONTENT_LENGTH", std::to_string(ar.body_size));
        for (auto const &f : req) {
            // Field names are tokens (ASCII): upper case without the locale.
            std::string name = "HTTP_";
            name.reserve(5 + f.name_string().size());
            for (char c : f.name_string())
                name += c == '-' ? '_' : c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            cgi.emplace_back(name, std::string(f.value()));
        }
        // The page toolkit also reads the browser and cookie under these names.
        cgi.emplace_back("USER_AGENT", std::string(req[http::field::user_agent]));
        cgi.emplace_back("COOKIE", std::string(req[http::field::cookie]));
        // An application may answer here, on the I/O thread, what needs
        // nothing of its own thread.
        if (!ar.body_file) {
            AppReply early;
            if (srv_->router()->answer_early(seg, ar, &early)) {
                on_app_reply(std::move(early));
                return;
            }
        }
        pending_file_ = ar.body_file;

        waiting_ = ++generation_;
        auto weak = weak_from_this();
        unsigned gen = waiting_;
        app_timer_.expires_after(opts().app_timeout);
        app_timer_.async_wait([weak, gen](beast::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || !self->srv_ || self->waiting_ != gen) return;
            self->waiting_ = 0;
            self->pending_file_.reset();
            self->pending_app_.reset();
            self->send_error(kReplyGatewayTimeout, false);
        });
        // The connection reads nothing until the reply comes, but watches
        // for its client going away meanwhile.
        clear_deadline();
        ar.pending = std::make_shared<AppPending>();
        pending_app_ = ar.pending;
        watch_client(gen);
        auto on_reply = [weak, gen](AppReply reply) {
            auto self = weak.lock();
            if (!self || !self->srv_ || self->waiting_ != gen) return;
            self->waiting_ = 0;
            self->app_timer_.cancel();
            self->pending_file_.reset();
            self->pending_app_.reset();
            beast::error_code ignored;
            self->sock_.cancel(ignored);  // the watch
            self->on_app_reply(std::move(reply));
        };
        if (home_.expired()) {
            // The reply may come from any thread (a worker of the
            // application's): it is handled on the connection's own, at
            // once when it comes from there.
            srv_->router()->dispatch(seg, std::move(ar), [ex = sock_.get_executor(), on_reply](AppReply reply) {
                net::dispatch(ex, [on_reply, reply = std::move(reply)]() mutable { on_reply(std::move(reply)); });
            });
            return;
        }
        // The router lives on the application's thread: the request goes
        // there, and the reply comes back to this connection's thread (when
        // the server and its threads are still there).
        std::weak_ptr<IoThread> home = home_;
        ReplyFn done = [home, on_reply](AppReply reply) {
            if (auto t = home.lock()) net::post(t->io, [on_reply, reply = std::move(reply)]() mutable {
                on_reply(std::move(reply));
            });
        };
        AppRouter *router = srv_->router();
        std::weak_ptr<int> alive = srv_->impl_->alive;
        net::post(srv_->io_, [alive, router, seg, ar = std::move(ar), done = std::move(done)]() mutable {
            if (alive.expired()) return;
            router->dispatch(seg, std::move(ar), std::move(done));
        });
    }

    // While a request waits for its application's reply: once the client
    // has closed the connection (or it failed), the application is told to
    // stop the request's work (a print of many records whose reader has
    // gone would run on and hold its memory) and the connection closes. A
    // client that sends its next request meanwhile is not watched further:
    // that request waits in the socket until the reply has gone out.
    void watch_client(unsigned gen) {
        auto weak = weak_from_this();
        sock_.async_wait(tcp::socket::wait_read, [weak, gen](beast::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || !self->srv_ || self->waiting_ != gen) return;
            char byte;
            ssize_t n = ::recv(self->sock_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) return;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                self->watch_client(gen);
                return;
            }
            self->waiting_ = 0;
            self->client_gone();
            self->close();
        });
    }

    void client_gone() {
        std::shared_ptr<AppPending> pending = std::move(pending_app_);
        if (!pending) return;
        auto stop = [pending] {
            pending->gone = true;
            if (auto fn = std::exchange(pending->stop, nullptr)) fn();
        };
        if (home_.expired()) {
            stop();
            return;
        }
        std::weak_ptr<int> alive = srv_->impl_->alive;
        net::post(srv_->io_, [alive, stop] {
            if (!alive.expired()) stop();
        });
    }

    void on_app_reply(AppReply reply) {
        if (reply.error_index >= 0) {
            send_error(reply.error_index, keep_alive_);
            return;
        }
        if (reply.render) reply.text = std::exchange(reply.render, nullptr)();
        ParsedAppReply parsed = parse_app_reply(reply.text);
        bool has_type = false;
        Fields fields;
        std::string length_name = "Content-Length";
        for (auto &f : parsed.fields) {
            if (beast::iequals(f.first, "Content-Length")) length_name = std::string(f.first);
            if (beast::iequals(f.first, "Content-Length") || beast::iequals(f.first, "Connection") ||
                beast::iequals(f.first, "Transfer-Encoding"))
                continue;
            if (beast::iequals(f.first, "Content-Type")) has_type = true;
            fields.emplace_back(f.first, f.second);
        }
        if (!has_type) fields.emplace_back("Content-Type", "text/html");
        // The document is the text after its header lines: those go, and the
        // text is sent as it is (no copy of the document).
        reply.text.erase(0, static_cast<std::size_t>(parsed.document.data() - reply.text.data()));
        send_response(200, "OK", fields, std::move(reply.text), keep_alive_, UINT64_MAX, false, length_name);
    }

    void serve_static(const std::string &decoded, std::string_view query) {
        StaticFile file = static_file_open(opts(), decoded, query);
        if (file.error >= 0) {
            if (file.location.empty())
                send_error(file.error, keep_alive_);
            else
                send_error(file.error, keep_alive_, {{"Location", file.location}});
            return;
        }
        int fd = file.fd;
        const struct stat &st = file.st;
        auto &req = parser_->get();
        char etag_buf[40];
        std::string_view etag = entity_tag(st, etag_buf);
        Fields fields{{"Last-Modified", last_modified_text(st.st_mtime)}, {"ETag", etag}};
        if (static_not_modified(st, etag, sv(req[http::field::if_none_match]),
                                sv(req[http::field::if_modified_since]))) {
            ::close(fd);
            send_response(304, "Not modified", fields, std::string(), keep_alive_, 0, true);
            return;
        }
        std::string type = mime_type_for(file.file_name);
        fields.emplace_back("Content-Type", type);
        uint64_t size = static_cast<uint64_t>(st.st_size);
        if (head_) {
            ::close(fd);
            send_response(200, "OK", fields, std::string(), keep_alive_, size);
            return;
        }
        if (!opts().dump) {
            // The body goes from the file to the socket in the kernel.
            file_fd_ = fd;
            file_left_ = size;
            file_off_ = 0;
            send_file_ = true;
            send_response(200, "OK", fields, std::string(), keep_alive_, size);
            return;
        }
        // With the traffic dump on, the body passes through here to be seen.
        if (size <= kInlineFile) {
            std::string body;
            if (!static_read_whole(fd, size, body)) {
                send_error(kReplyInternalError, false);
                return;
            }
            send_response(200, "OK", fields, std::move(body), keep_alive_);
            return;
        }
        file_fd_ = fd;
        file_left_ = size;
        send_response(200, "OK", fields, std::string(), keep_alive_, size);
    }

    // Extra header fields of a reply; the texts they point to outlive the
    // send_response call that copies them into the header.
    using Fields = boost::container::small_vector<std::pair<std::string_view, std::string_view>, 6>;
    static constexpr uint64_t kInlineFile = 256 * 1024;

    void send_error(int index, bool keep_alive, const Fields &extra = {}) {
        ReplyStatus st = reply_status(index);
        std::string body;
        if (st.code != 304) {
            body = "<html><head><title>" + std::to_string(st.code) + " " + st.text + "</title></head><body><h1>" +
                   std::to_string(st.code) + " " + st.text + "</h1></body></html>\n";
        }
        Fields fields = extra;
        fields.emplace_back("Content-Type", "text/html");
        // A refused request whose body was not read cannot be followed by
        // another one on the same connection.
        if (!parser_ || !parser_->is_done()) keep_alive = limit_only_ = false;
        send_response(st.code, st.text, fields, std::move(body), keep_alive);
    }

    // Writes status line, fields, Content-Length and the body. With a file
    // open (file_fd_), the body is streamed from it after the header and
    // content_length gives its size.
    void send_response(int code, const char *reason, const Fields &fields, std::string body, bool keep_alive,
                       uint64_t content_length = UINT64_MAX, bool no_body = false,
                       std::string_view length_name = "Content-Length") {
        keep_alive_ = keep_alive;
        if (content_length == UINT64_MAX) content_length = body.size();
        std::string &h = out_header_;
        h.clear();
        bool v10 = parser_ && parser_->get().version() == 10;
        h += v10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        h += std::to_string(code);
        h += ' ';
        h += reason;
        h += "\r\nServer: ";
        h += opts().server_name;
        h += "\r\nDate: ";
        h += date_now();
        h += "\r\n";
        for (auto &f : fields) {
            h += f.first;
            h += ": ";
            h += f.second;
            h += "\r\n";
        }
        if (!no_body) {
            h += length_name;
            h += ": ";
            h += std::to_string(content_length);
            h += "\r\n";
        }
        if (keep_alive) {
            if (v10) h += "Connection: keep-alive\r\n";
        } else {
            h += "Connection: close\r\n";
        }
        h += "\r\n";
        if (head_) body.clear();
        out_body_ = std::move(body);
        status_ = code;
        bytes_ = content_length;
        if (opts().dump) {
            opts().dump("HTTP HDR WRITE", h.data(), static_cast<int>(h.size()));
            if (!out_body_.empty()) opts().dump("HTTP WRITE", out_body_.data(), static_cast<int>(out_body_.size()));
        }
        if (send_file_ && file_fd_ >= 0 && file_left_ > 0) {
            // The header goes out at once and is held back (MSG_MORE) to
            // share its packet with the start of the file.
            ssize_t n = ::send(sock_.native_handle(), h.data(), h.size(), MSG_MORE | MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(h.size())) {
                send_file_part(true);
                return;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                close_file();
                close();
                return;
            }
            std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
            write_reply(net::buffer(out_header_.data() + sent, out_header_.size() - sent));
            return;
        }
        write_reply(std::array<net::const_buffer, 2>{net::buffer(out_header_), net::buffer(out_body_)});
    }

    // Sends the rest of the file with sendfile until done or the socket is
    // full; then waits until it takes more (with the write time-out).
    // first: called from the request's own handler.
    void send_file_part(bool first = false) {
        int s = sock_.native_handle();
        while (file_left_ > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(file_left_, 1u << 20));
            ssize_t n = ::sendfile(s, file_fd_, &file_off_, want);
            if (n > 0) {
                file_left_ -= static_cast<uint64_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                wait_writable();
                return;
            }
            close_file();  // a failed socket, or a file that shrank meanwhile
            close();
            return;
        }
        // The next request starts from here unless one is buffered already:
        // its reply would be written deeper in this handler (and pipelined
        // requests could nest without end), so it starts from a fresh one.
        if (!first || buf_.size() == 0) {
            after_write();
            return;
        }
        auto self = shared_from_this();
        net::post(sock_.get_executor(), [self] {
            if (self->srv_) self->after_write();
        });
    }

    void wait_writable() {
        set_deadline_after(opts().read_timeout);
        auto self = shared_from_this();
        sock_.async_wait(tcp::socket::wait_write, [self](beast::error_code ec) {
            if (!self->srv_) return;
            if (ec) {
                self->close_file();
                self->close();
                return;
            }
            self->send_file_part();
        });
    }

    // Writes a piece of the reply, then goes on with the next one; a failed
    // write closes the connection (and the file being sent).
    template <class Buffers>
    void write_reply(const Buffers& bufs) {
        set_deadline_after(opts().read_timeout);
        auto self = shared_from_this();
        net::async_write(sock_, bufs, [self](beast::error_code ec, std::size_t) {
            if (!self->srv_) return;
            if (ec) {
                self->close_file();
                self->close();
                return;
            }
            self->after_write();
        });
    }

    void after_write() {
        if (send_file_ && file_fd_ >= 0 && file_left_ > 0) {
            send_file_part();
            return;
        }
        if (file_fd_ >= 0 && file_left_ > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(file_left_, 64 * 1024));
            out_body_.resize(want);
            ssize_t n = ::read(file_fd_, out_body_.data(), want);
            if (n <= 0) {
                close_file();
                close();
                return;
            }
            out_body_.resize(static_cast<std::size_t>(n));
            file_left_ -= static_cast<uint64_t>(n);
            if (opts().dump) opts().dump("HTTP WRITE", out_body_.data(), static_cast<int>(n));
            write_reply(net::buffer(out_body_));
            return;
        }
        bool more = keep_alive_ || (limit_only_ && request_waiting());
        // The last reply is out: from here the connection is the first to
        // make room for a caller (its client may be that caller already).
        if (!more) lingering_ = true;
        close_file();
        log_request();
        if (more) {
            out_body_.clear();
            new_request();
            return;
        }
        linger();
    }

    // Whether the client has sent bytes of a further request already (read
    // into the buffer or waiting in the socket): at the request limit they
    // are answered, each reply saying "Connection: close", instead of being
    // dropped by the close.
    bool request_waiting() {
        if (buf_.size() > 0) return true;
        beast::error_code ec;
        std::size_t n = sock_.available(ec);
        return !ec && n > 0;
    }

    void log_request() {
        if (!opts().access_log) return;
        if (request_line_.empty() && parser_) {
            auto &req = parser_->get();
            request_line_ = std::string(req.method_string()) + " " + std::string(req.target()) + " HTTP/" +
                            std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10);
        }
        std::string line = (peer_ip_.empty() ? "-" : peer_ip_) + " - - [" + clf_time() + "] \"" + request_line_ +
                           "\" " + std::to_string(status_) + " " + std::to_string(bytes_);
        opts().access_log(line);
    }

    // After the last reply: stop sending, drain what the client still sends
    // for a moment (so that it reads our reply instead of a reset), close.
    void linger() {
        beast::error_code ec;
        sock_.shutdown(tcp::socket::shutdown_send, ec);
        linger_left_ = 1024 * 1024;
        drain();
    }

    void drain() {
        set_deadline_after(std::chrono::seconds(2));
        auto self = shared_from_this();
        drain_buf_.resize(16384);
        sock_.async_read_some(net::buffer(drain_buf_), [self](beast::error_code ec, std::size_t n) {
            if (!self->srv_) return;
            if (ec || n >= self->linger_left_) {
                self->close();
                return;
            }
            self->linger_left_ -= n;
            self->drain();
        });
    }

    void close_file() {
        if (file_fd_ >= 0) ::close(file_fd_);
        file_fd_ = -1;
        file_left_ = 0;
        send_file_ = false;
    }

    void close() {
        beast::error_code ec;
        sock_.close(ec);
        app_timer_.cancel();
        deadline_timer_.cancel();
        pending_file_.reset();
        close_file();
        if (srv_) {
            HttpServer *s = srv_;
            srv_ = nullptr;
            s->forget(this);
        }
    }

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
    std::size_t scanned_ = 0;   // header bytes already looked at
    bool scan_done_ = false;
    bool deadline_set_ = false;
    std::chrono::steady_clock::time_point header_deadline_;
    Route route_;
    bool allowed_ = true;
    std::atomic<bool> idle_{false};
    std::atomic<int64_t> idle_since_{0};
    std::atomic<int64_t> head_since_{0};
    std::atomic<bool> lingering_{false};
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
    std::weak_ptr<IoThread> home_;  // the I/O thread; empty without them
};

HttpServer::HttpServer(net::io_context &io, ServerOptions options, AppRouter *router)
    : io_(io), options_(std::make_shared<const ServerOptions>(std::move(options))), router_(router),
      impl_(std::make_unique<Impl>(io, options_->io_threads, options_->io_thread_spin)) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::threaded() const { return !impl_->threads.empty(); }

std::shared_ptr<const ServerOptions> HttpServer::options() const {
    std::lock_guard<std::mutex> l(lock_);
    return options_;
}

void HttpServer::update_options(const std::function<void(ServerOptions &)> &change) {
    std::lock_guard<std::mutex> l(lock_);
    auto next = std::make_shared<ServerOptions>(*options_);
    change(*next);
    options_ = std::move(next);
    options_version_.fetch_add(1, std::memory_order_release);
}

std::size_t HttpServer::connection_count() const {
    std::lock_guard<std::mutex> l(lock_);
    return connections_.size();
}

bool HttpServer::listen(const std::string &address, uint16_t port, std::string *error, bool accept) {
    // sendfile has no MSG_NOSIGNAL: a client that goes away while a file
    // body is sent would raise SIGPIPE and end the whole process. The
    // failed write is reported as EPIPE instead and ends that connection.
    ::signal(SIGPIPE, SIG_IGN);
    beast::error_code ec;
    auto addr = net::ip::make_address(address.empty() ? "0.0.0.0" : address, ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    tcp::endpoint ep(addr, port);
    auto &a = impl_->acceptor;
    a.open(ep.protocol(), ec);
    if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        if (error) *error = ec.message();
        beast::error_code ignore;
        a.close(ignore);
        return false;
    }
    auto local = a.local_endpoint(ec);
    port_ = ec ? 0 : local.port();
    if (accept) start_accepting();
    return true;
}

void HttpServer::start_accepting() {
    if (accepting_ || !impl_->acceptor.is_open()) return;
    accepting_ = true;
    if (!threaded()) {
        accept_next();
        return;
    }
    // The accept loop runs on the acceptor's own thread.
    net::post(impl_->acceptor.get_executor(), [this, alive = std::weak_ptr<int>(impl_->alive)] {
        if (!alive.expired()) accept_next();
    });
}

uint16_t HttpServer::port() const { return port_; }

void HttpServer::accept_next() {
    std::weak_ptr<int> alive = impl_->alive;
    // A new connection goes to the I/O thread with the fewest.
    std::shared_ptr<IoThread> home;
    if (threaded()) {
        std::lock_guard<std::mutex> l(lock_);
        home = impl_->pick_thread();
    }
    net::io_context &target = home ? home->io : io_;
    impl_->acceptor.async_accept(target, [this, alive, home](beast::error_code ec, tcp::socket sock) {
        if (alive.expired()) return;
        if (ec) {
            if (ec == net::error::operation_aborted || !impl_->acceptor.is_open()) return;
            // Out of descriptors or memory: the caller stays in the backlog;
            // try again a little later instead of spinning on the error.
            int e = ec.value();
            if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
                impl_->retry.expires_after(std::chrono::milliseconds(100));
                impl_->retry.async_wait([this, alive](beast::error_code wait_ec) {
                    if (!wait_ec && !alive.expired() && impl_->acceptor.is_open()) accept_next();
                });
                return;
            }
            accept_next();
            return;
        }
        beast::error_code ep_ec;
        auto ep = sock.remote_endpoint(ep_ec);
        std::string peer = ep_ec ? std::string() : ep.address().to_string();
        take(sock.release(), peer, ep_ec ? 0 : ep.port(), home);
        accept_next();
    });
}

void HttpServer::take(int fd, const std::string &peer, uint16_t peer_port, const std::shared_ptr<IoThread> &home) {
    tcp::socket sock(home ? home->io : io_);
    beast::error_code ec;
    sock.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    std::shared_ptr<Connection> victim, c;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (!stopped_ && make_room_locked(peer, &victim)) {
            c = std::make_shared<Connection>(this, options_, std::move(sock), peer, peer_port, home);
            connections_[c.get()] = c;
            ++per_address_[peer];
            if (home) ++home->connections;
        }
    }
    if (victim) victim->run_here([victim] { victim->close_idle(); });
    if (c) {
        c->run_here([c] { c->start(); });
    } else {
        refuse_busy(sock.release());
    }
}

void HttpServer::serve_connected(int fd, const std::string &peer) {
    std::shared_ptr<IoThread> home;
    if (threaded()) {
        std::lock_guard<std::mutex> l(lock_);
        home = impl_->pick_thread();
    }
    take(fd, peer, 0, home);
}

// A caller beyond the connection limit: a short 503 and the connection is
// closed; the reply fits any socket buffer, so nothing waits for it.
void HttpServer::refuse_busy(int fd) {
    static const std::string reply = [] {
        ReplyStatus st = reply_status(kReplyUnavailable);
        std::string body = "<html><head><title>" + std::to_string(st.code) + " " + st.text + "</title></head><body><h1>" +
                           std::to_string(st.code) + " " + st.text + "</h1></body></html>\n";
        return "HTTP/1.1 " + std::to_string(st.code) + " " + st.text +
               "\r\nContent-Type: text/html\r\nRetry-After: 1\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    (void)!::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

std::shared_ptr<SpoolBudget> HttpServer::spool_budget() {
    auto o = options();
    std::lock_guard<std::mutex> l(impl_->budget->lock);
    impl_->budget->max_files = o->spool_max_files;
    impl_->budget->max_bytes = o->spool_max_bytes;
    return impl_->budget;
}

bool HttpServer::make_room_locked(const std::string &address, std::shared_ptr<Connection> *victim) {
    auto count = per_address_.find(address);
    bool address_full = count != per_address_.end() && count->second >= options_->max_connections_per_address;
    bool server_full = connections_.size() >= options_->max_connections;
    if (!address_full && !server_full) return true;
    // A connection lingering after its last reply goes first (its client
    // has its answer and was told of the close: a client that keeps its
    // connections at the limit reconnects while the old one lingers), then
    // the one idle longest, else the one awaiting its request head longest
    // (slow callers lose their place before new ones are turned away); at
    // the address's own limit only one of that address, so that one client
    // never closes another's there.
    std::shared_ptr<Connection> oldest;
    auto rank = [](const Connection &c) {
        return c.lingering() ? std::pair<int, int64_t>{-1, 0}
               : c.idle()    ? std::pair{0, c.idle_since()}
                             : std::pair{1, c.head_since()};
    };
    for (auto &[p, c] : connections_) {
        if ((!c->lingering() && !c->idle() && c->head_since() == 0) || (address_full && c->peer_ip() != address))
            continue;
        if (!oldest || rank(*c) < rank(*oldest)) oldest = c;
    }
    if (oldest) {
        *victim = std::move(oldest);
        return true;
    }
    limit_notice(address_full ? "connection limit of " + std::to_string(options_->max_connections_per_address) +
                                    " per address reached: a caller from " + address + " was turned away (503)"
                              : "connection limit of " + std::to_string(options_->max_connections) +
                                    " reached: a caller from " + address + " was turned away (503)");
    return false;
}

void HttpServer::limit_notice(const std::string &text) {
    auto now = std::chrono::steady_clock::now();
    if (!options_->notice || now - last_notice_ < std::chrono::seconds(1)) return;
    last_notice_ = now;
    if (!threaded()) {
        options_->notice(text);
        return;
    }
    // The hook belongs to the application's thread.
    net::post(io_, [alive = std::weak_ptr<int>(impl_->alive), fn = options_->notice, text] {
        if (!alive.expired()) fn(text);
    });
}

void HttpServer::forget(Connection *c) {
    std::shared_ptr<Connection> keep;
    {
        std::lock_guard<std::mutex> l(lock_);
        auto it = connections_.find(c);
        if (it == connections_.end()) return;
        keep = it->second;
        connections_.erase(it);
        auto count = per_address_.find(c->peer_ip());
        if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
        if (auto home = c->home()) --home->connections;
    }
    // Keep the object alive until the current handler has returned.
    net::post(keep->executor(), [keep] {});
}

void HttpServer::stop() {
    std::map<Connection *, std::shared_ptr<Connection>> conns;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (stopped_) return;
        stopped_ = true;
        conns = std::move(connections_);
        connections_.clear();
        per_address_.clear();
    }
    if (!threaded()) {
        beast::error_code ec;
        impl_->acceptor.close(ec);
        impl_->retry.cancel();
        for (auto &c : conns) c.second->abort();
        return;
    }
    // Each object is closed on its own thread; the threads then run out of
    // work and end (a thread still busy after two seconds is stopped).
    Impl *impl = impl_.get();
    net::post(impl->acceptor.get_executor(), [impl] {
        beast::error_code ec;
        impl->acceptor.close(ec);
        impl->retry.cancel();
    });
    for (auto &c : conns) c.second->run_here([c = c.second] { c->abort(); });
    conns.clear();
    for (auto &t : impl->threads) t->work.reset();
    for (auto &t : impl->threads) {
        if (t->ended.get_future().wait_for(std::chrono::seconds(2)) != std::future_status::ready) t->io.stop();
        t->thread.join();
    }
}

}  // namespace websrv
