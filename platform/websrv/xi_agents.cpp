// The kit's agents on the kernel: the HTTP agent "smthttp" (its thread
// "main" keeps the URL paths of the web applications; one further thread
// per application request is the queue the application replies to), the
// access log and the FTP stand-in.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/resource.h>

#include "platform/sfl/sfl_file.h"
#include "platform/sfl/sfl_process.h"
#include "platform/sfl/sfl_sock.h"
#include "platform/smt/smt_internal.h"
#include "platform/websrv/access_log.h"
#include "platform/websrv/http_core.h"
#include "platform/websrv/websrv.h"
#include "platform/websrv/xi_internal.h"

namespace {

const char *const kAgent = "smthttp";

struct Install {
    std::string vhost;
    std::string agent;
    smt_qid sender;
    std::shared_ptr<const xi_wsx_early_fn> early;    // may be null
    std::shared_ptr<const xi_wsx_direct_fn> direct;  // may be null
};

// The steps of an install on their way to the HTTP agent.
struct InstallSteps {
    std::shared_ptr<const xi_wsx_early_fn> early;
    std::shared_ptr<const xi_wsx_direct_fn> direct;
};

// Thread context of "smthttp": request threads hold the connection's reply
// function and the replies handed over by xi_wsx_post_bin_pointer and
// xi_wsx_post_bin_render, and the timer that ends a request thread whose
// reply never comes. The timer goes with the thread: a request answered in
// a millisecond otherwise left its timer (and its share of the kernel's
// timer tables) behind for the whole application time-out, so that the
// memory held grew with the request rate.
struct HttpCtx {
    websrv::ReplyFn done;
    std::deque<websrv::AppReply> handed_over;
    std::uint64_t timer = 0;
    HttpCtx() = default;
    HttpCtx(const HttpCtx &) = delete;
    HttpCtx &operator=(const HttpCtx &) = delete;
    ~HttpCtx() {
        if (timer) smt_internal::timer_cancel(timer);
    }
};

using PathTable = std::map<std::string, std::vector<Install>>;

// Bumped with every change of any router's paths (and for every new
// router): a thread's copy of the paths is current while the number is
// the one it was copied at.
std::atomic<std::uint64_t> g_paths_version{0};

class Router : public websrv::AppRouter {
public:
    Router() { version = g_paths_version.fetch_add(1, std::memory_order_acq_rel) + 1; }
    // Asked on the server's I/O threads for every request; the paths change
    // on the kernel's, seldom. Each thread reads its own copy of them, taken
    // again only after a change: no lock and no count shared by the threads.
    bool has_app(const std::string &segment, const std::string &host) const override {
        return find(thread_paths(), segment, host) != nullptr;
    }
    // The install for the path (a copy), or none.
    std::optional<Install> lookup(const std::string &segment, const std::string &host) const {
        std::lock_guard<std::mutex> l(lock);
        const Install *in = find(paths, segment, host);
        return in ? std::optional<Install>(*in) : std::nullopt;
    }
    // This thread's copy of the paths.
    const PathTable &thread_paths() const {
        struct Copy {
            std::uint64_t version = 0;
            PathTable paths;
        };
        thread_local Copy mine;
        std::uint64_t now = version.load(std::memory_order_acquire);
        if (mine.version != now) {
            std::lock_guard<std::mutex> l(lock);
            mine.paths = paths;
            mine.version = version.load(std::memory_order_relaxed);
        }
        return mine.paths;
    }
    void dispatch(const std::string &segment, websrv::AppRequest req, websrv::ReplyFn done) override;
    bool answer_early(const std::string &segment, websrv::AppRequest &req, websrv::AppReply *reply) override;
    bool take_early(const std::string &segment, websrv::AppRequest &req, const websrv::ReplyFn &done) override;
    // The install for the path: one for this host first, else one for all hosts.
    static const Install *find(const PathTable &paths, const std::string &segment, const std::string &host) {
        auto it = paths.find(segment);
        if (it == paths.end()) return nullptr;
        const Install *any = nullptr;
        for (const Install &in : it->second) {
            if (in.vhost.empty()) {
                any = &in;
            } else if (in.vhost.size() == host.size() &&
                       std::equal(host.begin(), host.end(), in.vhost.begin(), [](char a, char b) {
                           return std::tolower(static_cast<unsigned char>(a)) ==
                                  std::tolower(static_cast<unsigned char>(b));
                       })) {
                return &in;
            }
        }
        return any;
    }
    void install(const std::string &path, Install in) {
        std::lock_guard<std::mutex> l(lock);
        version.store(g_paths_version.fetch_add(1, std::memory_order_acq_rel) + 1, std::memory_order_release);
        auto &list = paths[path];
        for (Install &old : list) {
            if (old.vhost == in.vhost) {
                old = std::move(in);
                return;
            }
        }
        list.push_back(std::move(in));
    }
    mutable std::mutex lock;
    PathTable paths;
    std::atomic<std::uint64_t> version;  // of paths: g_paths_version at its last change
    long app_timeout_ms = 120000;
};

struct HttpKit {
    Router router;
    std::unique_ptr<websrv::HttpServer> server;
};

// Process-wide kit state; what lives on the kernel is dropped when the
// kernel stops.
std::unique_ptr<HttpKit> g_http;
std::FILE *g_access_log = nullptr;
std::string g_server_name = "websrv";
websrv::DumpHook g_dump = nullptr;
bool g_ftp_logged = false;
bool g_stop_hook = false;

void oper(const char *method, const std::string &text) {
    smt_qid q = smt_queue_of("smtoper", "");
    if (q.valid()) smt_post_text(q, method, "%s", text.c_str());
}

void on_kernel_stop() {
    g_http.reset();
    websrv::access_log_close();  // writes the lines still queued
    g_access_log = nullptr;
    g_stop_hook = false;
}

void ensure_stop_hook() {
    if (g_stop_hook) return;
    g_stop_hook = true;
    smt_internal::on_stop(on_kernel_stop);
}

std::string symbols_block(const websrv::AppRequest &req) {
    std::string out;
    for (auto &v : req.cgi) {
        out += v.first;
        out += '=';
        out += v.second;
        out += '\0';
    }
    out += '\0';
    return out;
}

void Router::dispatch(const std::string &segment, websrv::AppRequest req, websrv::ReplyFn done) {
    std::optional<Install> in = lookup(segment, req.host);
    websrv::AppReply overloaded;
    overloaded.error_index = websrv::kReplyOverloaded;
    if (!in) {
        done(overloaded);
        return;
    }
    // A client gone before its request got here is answered by nobody.
    if (req.pending && req.pending->gone) return;
    smt_qid target = smt_queue_of(in->agent.c_str(), "main");
    if (!target.valid()) target = in->sender;
    smt_thread *t = smt_thread_new(kAgent, "");
    if (!t) {
        done(overloaded);
        return;
    }
    std::string symbols = symbols_block(req);
    std::string config = xi_internal::config_block();
    const bool in_file = static_cast<bool>(req.body_file);
    std::string file = in_file ? req.body_file->path() : std::string();
    auto body =
        sfl_exdr_pack_vector("sssssbqhHhHhH", req.method, req.query, req.host, req.path, file, in_file ? 1 : 0,
                             static_cast<std::uint32_t>(req.body_size), static_cast<std::uint32_t>(req.body.size()),
                             req.body.data(), static_cast<std::uint32_t>(symbols.size()), symbols.data(),
                             static_cast<std::uint32_t>(config.size()), config.data());
    if (body.empty() || !smt_internal::event_post_payload(target, t->queue, "WSX_REQBIN", body, "WSX_REFUSED",
                                                          std::move(req.prepared))) {
        smt_thread_end(t);
        done(overloaded);
        return;
    }
    smt_context<HttpCtx>(t).done = std::move(done);
    // A client that goes before the reply ends the request thread: the
    // application's work done for it (jobs waiting on it) is cancelled.
    if (req.pending)
        req.pending->stop = [q = t->queue] {
            if (smt_thread *th = smt_thread_of(q)) smt_thread_end(th);
        };
    // The request thread ends with the reply, or a while after the
    // connection has given up waiting.
    smt_qid q = t->queue;
    smt_context<HttpCtx>(t).timer = smt_internal::timer_add(smt_clock_ms() + app_timeout_ms + 1000, [q] {
        if (smt_thread *th = smt_thread_of(q)) smt_thread_end(th);
    });
}

// Runs on the connection's I/O thread, on its copy of the paths.
bool Router::answer_early(const std::string &segment, websrv::AppRequest &req, websrv::AppReply *reply) {
    const Install *in = find(thread_paths(), segment, req.host);
    if (!in || !in->early) return false;
    std::shared_ptr<const xi_wsx_early_fn> early = in->early;
    xi_wsx_early_request view{req.method, req.body, &req.cgi};
    std::string text;
    if (!(*early)(view, &text, &req.prepared)) return false;
    reply->error_index = -1;
    reply->text = std::move(text);
    return true;
}

// Runs on the connection's I/O thread, on its copy of the paths.
bool Router::take_early(const std::string &segment, websrv::AppRequest &req, const websrv::ReplyFn &done) {
    const Install *in = find(thread_paths(), segment, req.host);
    if (!in || !in->direct) return false;
    std::shared_ptr<const xi_wsx_direct_fn> direct = in->direct;
    xi_wsx_early_request view{req.method, req.body, &req.cgi};
    return (*direct)(view, req.prepared, [done](std::string text) {
        websrv::AppReply r;
        r.text = std::move(text);
        done(std::move(r));
    });
}

void deliver(smt_thread *t, websrv::AppReply reply) {
    auto &ctx = smt_context<HttpCtx>(t);
    if (!ctx.done) return;  // not a request thread, or answered already
    auto done = std::move(ctx.done);
    ctx.done = nullptr;
    done(std::move(reply));
    smt_thread_end(t);
}

void act_install(smt_thread *t) {
    std::string vhost, path, agent;
    if (smt_event_unpack(t->event, "sss", &vhost, &path, &agent) < 0) return;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    for (char &c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (path.empty() || agent.empty() || !g_http) return;
    auto steps = std::static_pointer_cast<InstallSteps>(t->event->payload);
    g_http->router.install(
        path, Install{vhost, agent, t->event->sender, steps ? steps->early : nullptr, steps ? steps->direct : nullptr});
}

void act_bin(smt_thread *t) {
    std::uint32_t size = 0;
    const std::uint8_t *data = nullptr;
    websrv::AppReply r;
    if (smt_event_unpack(t->event, "hH", &size, &data) < 0) {
        r.error_index = websrv::kReplyInternalError;
    } else {
        r.text.assign(reinterpret_cast<const char *>(data), size);
    }
    deliver(t, std::move(r));
}

void act_bin_pointer(smt_thread *t) {
    auto &ctx = smt_context<HttpCtx>(t);
    if (ctx.handed_over.empty()) return;
    websrv::AppReply r = std::move(ctx.handed_over.front());
    ctx.handed_over.pop_front();
    deliver(t, std::move(r));
}

void act_error(smt_thread *t) {
    std::uint16_t index = websrv::kReplyInternalError;
    smt_event_unpack(t->event, "d", &index);
    websrv::AppReply r;
    r.error_index = index;
    deliver(t, std::move(r));
}

void act_refused(smt_thread *t) {
    websrv::AppReply r;
    r.error_index = websrv::kReplyOverloaded;
    deliver(t, std::move(r));
}

// The start-up's applications have posted their paths: callers waiting in
// the backlog are taken now.
void act_open(smt_thread *) {
    if (g_http && g_http->server) g_http->server->start_accepting();
}

void act_shutdown(smt_thread *t) {
    if (t->name == "main" && g_http && g_http->server) g_http->server->stop();
    smt_thread_end(t);
}

const smt_dialog &http_dialog() {
    static const smt_dialog d{.states = {
                                  {"ready",
                                   {
                                       {"WSX_INSTALL", {act_install}, ""},
                                       {"WSX_BIN", {act_bin}, ""},
                                       {"WSX_BIN_POINTER", {act_bin_pointer}, ""},
                                       {"WSX_ERROR", {act_error}, ""},
                                       {"WSX_REFUSED", {act_refused}, ""},
                                       {"WSX_OPEN", {act_open}, ""},
                                   }},
                                  {"defaults",
                                   {
                                       {"SHUTDOWN", {act_shutdown}, ""},
                                   }},
                              }};
    return d;
}

// One I/O thread for every two cores the process may run on (rounded up),
// three at most: static files and parsing never wait for the kernel thread,
// which gets only the application requests, and the other cores are left to
// the workers, the kernel thread and the clients. A thread serving more
// connections finds several of them ready at each wake-up; one per core woke
// and polled for a request or two each time (at 50 connections on 15 cores
// a static file took 1.5-2x the CPU time per request and reached 0.4-0.8x
// the rate of half as many threads). Cores outside the process's affinity
// mask do not count: seven threads on five usable cores took 1.1-1.2x the
// CPU time per 100 KB file of three and reached 0.85-0.9x their rate; two
// threads fell behind three at 1 KB files (0.65x the rate). More than three
// do not pay on any machine: each sleeps between its few requests, and
// waking it is most of what a 100 KB file costs beyond nginx's (on 15 cores
// at 50 connections eight threads took 1.9x the CPU time per request of
// nginx with one worker, three 1.2-1.4x, at the rate of nginx with all its
// workers or above). Each thread takes three descriptors of its own (event
// queue, wake-up, timers): under a low descriptor limit fewer threads are
// started (none below 128 descriptors; the kernel's thread then serves the
// sockets itself).
std::size_t io_thread_count() {
    constexpr std::size_t kMostThreads = 3;
    std::size_t threads = std::min<std::size_t>((sfl_usable_cores() + 1) / 2, kMostThreads);
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return threads;
    std::size_t spare = files.rlim_cur > 64 ? static_cast<std::size_t>(files.rlim_cur - 64) / 64 : 0;
    return std::min(threads, spare);
}

// The server's access log hook: set only while the log file is open, so
// that the server builds no log line for nobody.
std::function<void(const std::string &)> access_log_hook() {
    if (!g_access_log) return {};
    return [](const std::string &line) {
        // Session ids and passwords in a query never reach the file; the
        // I/O thread queues the line, the log's writer appends it.
        websrv::access_log_put(websrv::access_log_masked(line));
    };
}

websrv::ServerOptions server_options(const char *webroot) {
    websrv::ServerOptions o;
    o.webroot = webroot && *webroot ? webroot : "webpages";
    o.aliases = xi_internal::config_aliases();
    o.server_name = g_server_name;
    o.webmask = xi_config_value("security:webmask");
    o.temp_dir = xi_config_value("server:temp-dir");
    o.header_limit = static_cast<std::size_t>(xi_internal::config_number("http:header-max", 16384));
    o.body_limit = static_cast<uint64_t>(xi_internal::config_number("http:body-max", 64l * 1024 * 1024));
    o.inline_body_max = static_cast<std::size_t>(xi_internal::config_number("http:body-inline", 256 * 1024));
    o.keepalive_timeout = std::chrono::seconds(xi_internal::config_number("http:keep-alive", 15));
    o.app_timeout = std::chrono::seconds(xi_internal::config_number("http:app-timeout", 120));
    long max_connections = xi_internal::config_number("server:max_connections", 500);
    o.max_connections = static_cast<std::size_t>(max_connections > 0 ? max_connections : 500);
    o.dump = g_dump;
    o.io_threads = io_thread_count();
    o.notice = [](const std::string &line) { oper("WARNING", "smthttp: " + line); };
    o.access_log = access_log_hook();
    return o;
}

}  // namespace

namespace xi_internal {

void config_changed(const char *name) {
    if (!g_http || !g_http->server) return;
    if (std::strncmp(name, "alias:", 6) == 0)
        g_http->server->update_options([](websrv::ServerOptions &o) { o.aliases = config_aliases(); });
    else if (std::strcmp(name, "security:webmask") == 0)
        g_http->server->update_options([name](websrv::ServerOptions &o) { o.webmask = xi_config_value(name); });
}

}  // namespace xi_internal

void xi_http_server_name_set(const char *name) {
    g_server_name = name ? name : "";
    if (g_http && g_http->server)
        g_http->server->update_options([](websrv::ServerOptions &o) { o.server_name = g_server_name; });
}

void xi_http_dump_hook_set(void (*hook)(const char *, const void *, int)) {
    g_dump = hook;
    if (g_http && g_http->server) g_http->server->update_options([hook](websrv::ServerOptions &o) { o.dump = hook; });
}

int xi_log_agent_start() {
    if (!smt_kernel_running()) return -1;
    ensure_stop_hook();
    smt_oper_agent_start();
    smt_timer_agent_start();
    if (!g_access_log) {
        const char *file = xi_config_value("serverlog:filename");
        if (*file) {
            g_access_log = sfl_file_open_log(file);
            if (!g_access_log) oper("ERROR", std::string("smthttp: cannot open access log ") + file);
            websrv::access_log_open(g_access_log);
            if (g_access_log && g_http && g_http->server)
                g_http->server->update_options([](websrv::ServerOptions &o) { o.access_log = access_log_hook(); });
        }
    }
    return 0;
}

int xi_http_agent_start(const char *webroot, const char *cgi, bool accept_now, std::string *why) {
    (void)cgi;  // CGI programs are not run by this server
    if (!smt_kernel_running()) return -1;
    if (smt_agent_find(kAgent) && g_http) return 0;
    ensure_stop_hook();
    smt_oper_agent_start();
    smt_agent *a = smt_agent_new(kAgent);
    if (!a) return -1;
    smt_agent_context<HttpCtx>(a);
    smt_agent_dialog(a, http_dialog());
    smt_method_add(a, "SHUTDOWN", nullptr, 255);
    for (const char *m : {"WSX_INSTALL", "WSX_BIN", "WSX_BIN_POINTER", "WSX_ERROR", "WSX_REFUSED", "WSX_OPEN"})
        smt_method_add(a, m, nullptr, 0);

    auto kit = std::make_unique<HttpKit>();
    kit->router.app_timeout_ms = xi_internal::config_number("http:app-timeout", 120) * 1000;
    kit->server = std::make_unique<websrv::HttpServer>([](std::function<void()> fn) { smt_kernel_post(std::move(fn)); },
                                                       server_options(webroot), &kit->router);
    int base = sfl_sock_port_base();
    if (base == 0) base = std::atoi(xi_config_value("server:portbase"));
    int port = base + 80;
    std::string error;
    if (port <= 0 || port > 65535) error = "not a port number";
    if (!error.empty() || !kit->server->listen("0.0.0.0", static_cast<uint16_t>(port), &error, accept_now)) {
        oper("ERROR", "smthttp: cannot listen on port " + std::to_string(port) + ": " + error);
        if (why) *why = error;
        return -1;
    }
    g_http = std::move(kit);
    smt_thread_new(kAgent, "main");
    return 0;
}

int xi_http_open() { return smt_event_send(smt_queue_of(kAgent, "main"), SMT_NO_QUEUE, "WSX_OPEN", ""); }

int xi_http_port() { return g_http && g_http->server ? g_http->server->port() : 0; }

int xi_ftp_agent_start(const char *ftp_dir) {
    (void)ftp_dir;
    if (!smt_kernel_running()) return -1;
    smt_oper_agent_start();
    if (std::strcmp(xi_config_value("ftp:enabled"), "1") == 0 && !g_ftp_logged) {
        g_ftp_logged = true;
        oper("WARNING", "smtftp: FTP is not available in this server; \"ftp:enabled\" is ignored");
    }
    return 0;
}

// ---------------------------------------------------------------------------
// WSX replies

int xi_wsx_post_install(smt_qid http_queue, const char *vhost, const char *path, const char *agent) {
    return smt_event_send(http_queue, SMT_NO_QUEUE, "WSX_INSTALL", "sss", vhost ? vhost : "", path ? path : "",
                          agent ? agent : "");
}

int xi_wsx_post_install(smt_qid http_queue, const char *vhost, const char *path, const char *agent,
                        xi_wsx_early_fn early) {
    return xi_wsx_post_install(http_queue, vhost, path, agent, std::move(early), nullptr);
}

int xi_wsx_post_install(smt_qid http_queue, const char *vhost, const char *path, const char *agent,
                        xi_wsx_early_fn early, xi_wsx_direct_fn direct) {
    auto body = sfl_exdr_pack_vector("sss", vhost ? vhost : "", path ? path : "", agent ? agent : "");
    auto steps = std::make_shared<InstallSteps>();
    if (early) steps->early = std::make_shared<xi_wsx_early_fn>(std::move(early));
    if (direct) steps->direct = std::make_shared<xi_wsx_direct_fn>(std::move(direct));
    return smt_internal::event_post_payload(http_queue, SMT_NO_QUEUE, "WSX_INSTALL", body, nullptr, steps);
}

std::string_view xi_wsx_early_request::symbol(std::string_view name) const {
    if (cgi)
        for (const auto &[key, value] : *cgi)
            if (key == name) return value;
    return {};
}

std::shared_ptr<void> xi_wsx_request_prepared(const smt_event *event) {
    return event && event->name == "WSX_REQBIN" ? event->payload : nullptr;
}

int xi_wsx_post_bin(smt_qid reply, const char *text, std::size_t size) {
    if (!text) size = 0;
    auto body = sfl_exdr_pack_vector("hH", static_cast<std::uint32_t>(size), text ? text : "");
    return smt_event_post(reply, SMT_NO_QUEUE, "WSX_BIN", body.data(), body.size());
}

int xi_wsx_post_bin(smt_qid reply, std::string_view text) { return xi_wsx_post_bin(reply, text.data(), text.size()); }

int xi_wsx_post_bin_pointer(smt_qid reply, std::string &&text) {
    smt_thread *t = smt_thread_of(reply);
    if (!t || !t->agent || t->agent->name != kAgent) return 0;
    websrv::AppReply r;
    r.text = std::move(text);
    smt_context<HttpCtx>(t).handed_over.push_back(std::move(r));
    return smt_event_post(reply, SMT_NO_QUEUE, "WSX_BIN_POINTER", nullptr, 0);
}

int xi_wsx_post_bin_render(smt_qid reply, std::function<std::string()> render) {
    smt_thread *t = smt_thread_of(reply);
    if (!t || !t->agent || t->agent->name != kAgent || !render) return 0;
    websrv::AppReply r;
    r.render = std::move(render);
    smt_context<HttpCtx>(t).handed_over.push_back(std::move(r));
    return smt_event_post(reply, SMT_NO_QUEUE, "WSX_BIN_POINTER", nullptr, 0);
}

xi_wsx_reply_fn xi_wsx_take_reply(smt_qid reply) {
    smt_thread *t = smt_thread_of(reply);
    if (!t || !t->agent || t->agent->name != kAgent) return {};
    auto &ctx = smt_context<HttpCtx>(t);
    // A reply handed over already goes first, through the queue.
    if (!ctx.done || !ctx.handed_over.empty()) return {};
    websrv::ReplyFn done = std::move(ctx.done);
    ctx.done = nullptr;
    smt_thread_end(t);
    return [done = std::move(done)](std::string text) {
        websrv::AppReply r;
        r.text = std::move(text);
        done(std::move(r));
    };
}

int xi_wsx_post_error(smt_qid reply, int index) {
    return smt_event_send(reply, SMT_NO_QUEUE, "WSX_ERROR", "d", static_cast<std::uint16_t>(index));
}
