// A connection's routing: the request target to a static file from the
// web root or an alias folder, or to the application that claims its first
// path segment, and the application's reply back to the connection.
#include <cctype>
#include <cerrno>
#include <iterator>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/websrv/http_connection.h"
#include "platform/websrv/http_static.h"

namespace websrv {

bool Connection::route_request() {
    auto &req = parser_->get();
    std::string_view target = sv(req.target());
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() < scheme.size() || !beast::iequals(beast::string_view(target.data(), scheme.size()),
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

std::string Connection::strip_port(std::string host) {
    std::size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) host.resize(colon);
    return host;
}

std::string Connection::request_host() const {
    if (route_.absolute) return route_.host;
    return strip_port(std::string(parser_->get()[http::field::host]));
}

void Connection::dispatch_app(const std::string &seg, std::string raw_path, std::string query) {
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
        if (auto t = home.lock())
            net::post(t->io, [on_reply, reply = std::move(reply)]() mutable { on_reply(std::move(reply)); });
    };
    AppRouter *router = srv_->router();
    if (!ar.body_file && router->take_early(seg, ar, done)) return;
    std::weak_ptr<int> alive = srv_->alive_token();
    srv_->post_app([alive, router, seg, ar = std::move(ar), done = std::move(done)]() mutable {
        if (alive.expired()) return;
        router->dispatch(seg, std::move(ar), std::move(done));
    });
}

void Connection::watch_client(unsigned gen) {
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

void Connection::client_gone() {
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
    std::weak_ptr<int> alive = srv_->alive_token();
    srv_->post_app([alive, stop] {
        if (!alive.expired()) stop();
    });
}

void Connection::on_app_reply(AppReply reply) {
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

void Connection::serve_static(const std::string &decoded, std::string_view query) {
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
    if (static_not_modified(st, etag, sv(req[http::field::if_none_match]), sv(req[http::field::if_modified_since]))) {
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

}  // namespace websrv
