// The HTTP core's server: its listener and accept loop, its I/O threads,
// and the connections it keeps under its limits (each connection is
// http_connection.h's).
#include <boost/asio.hpp>

#include <cerrno>
#include <csignal>
#include <future>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/websrv/http_connection.h"

namespace websrv {

struct HttpServer::Impl {
    Impl(net::io_context *app_io, std::size_t io_threads, std::chrono::microseconds spin)
        : threads(make_threads(io_threads, spin)), acceptor(acceptor_io(app_io)), retry(acceptor.get_executor()) {}
    // The first I/O thread's, else the application's (when it runs one).
    net::io_context &acceptor_io(net::io_context *app_io) {
        if (!threads.empty()) return threads.front()->io;
        return app_io ? *app_io : unused_io;
    }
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
    // The acceptor's when no I/O thread started and the application's
    // thread is only posted to (nothing runs it: listen refuses).
    net::io_context unused_io;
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


HttpServer::HttpServer(net::io_context &io, ServerOptions options, AppRouter *router)
    : io_(&io), post_app_([&io](std::function<void()> fn) { net::post(io, std::move(fn)); }),
      options_(std::make_shared<const ServerOptions>(std::move(options))), router_(router),
      impl_(std::make_unique<Impl>(io_, options_->io_threads, options_->io_thread_spin)) {}

namespace {

ServerOptions with_an_io_thread(ServerOptions options) {
    options.io_threads = std::max<std::size_t>(options.io_threads, 1);
    return options;
}

}  // namespace

HttpServer::HttpServer(AppPost post, ServerOptions options, AppRouter *router)
    : io_(nullptr), post_app_(std::move(post)),
      options_(std::make_shared<const ServerOptions>(with_an_io_thread(std::move(options)))), router_(router),
      impl_(std::make_unique<Impl>(nullptr, options_->io_threads, options_->io_thread_spin)) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::threaded() const { return !impl_->threads.empty(); }

std::weak_ptr<int> HttpServer::alive_token() const { return impl_->alive; }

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
    if (!threaded() && !io_) {
        if (error) *error = "no I/O thread could be started";
        return false;
    }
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
    net::io_context &target = home ? home->io : *io_;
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
    tcp::socket sock(home ? home->io : *io_);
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
    if (!threaded() && !io_) {
        ::close(fd);
        return;
    }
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
        std::string body = "<html><head><title>" + std::to_string(st.code) + " " + st.text +
                           "</title></head><body><h1>" + std::to_string(st.code) + " " + st.text +
                           "</h1></body></html>\n";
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
    // Connections chosen to make room already are on their way out (their
    // closes may not have run yet): they no longer count.
    std::size_t asked_here = 0, asked = 0;
    for (auto &[p, c] : connections_) {
        if (!c->room_asked()) continue;
        ++asked;
        if (c->peer_ip() == address) ++asked_here;
    }
    address_full = address_full && count->second - asked_here >= options_->max_connections_per_address;
    server_full = server_full && connections_.size() - asked >= options_->max_connections;
    if (!address_full && !server_full) return true;
    // A connection lingering after its last reply goes first (its client
    // has its answer and was told of the close: a client that keeps its
    // connections at the limit reconnects while the old one lingers), then
    // the one idle longest, else the one awaiting its request head longest
    // (slow callers lose their place before new ones are turned away); at
    // the address's own limit only one of that address, so that one client
    // never closes another's there. A lingering one makes room for one
    // caller only.
    std::shared_ptr<Connection> oldest;
    auto rank = [](const Connection &c) {
        return c.lingering() ? std::pair<int, int64_t>{-1, 0}
               : c.idle()    ? std::pair{0, c.idle_since()}
                             : std::pair{1, c.head_since()};
    };
    for (auto &[p, c] : connections_) {
        if ((!c->lingering() && !c->idle() && c->head_since() == 0) || c->room_asked() ||
            (address_full && c->peer_ip() != address))
            continue;
        if (!oldest || rank(*c) < rank(*oldest)) oldest = c;
    }
    if (oldest && oldest->lingering()) oldest->ask_room();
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
    post_app([alive = std::weak_ptr<int>(impl_->alive), fn = options_->notice, text] {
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
