// A connection's writing: a reply's header block and body (a file's body
// from the file to the socket in the kernel), the access log line, and the
// connection's end: lingering after the last reply, and closing.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/websrv/http_connection.h"

namespace websrv {

namespace {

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

void Connection::close_idle() {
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

void Connection::abort() {
    srv_ = nullptr;
    beast::error_code ec;
    sock_.close(ec);
    app_timer_.cancel();
    deadline_timer_.cancel();
}

void Connection::send_error(int index, bool keep_alive, const Fields &extra) {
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

void Connection::send_response(int code, const char *reason, const Fields &fields, std::string body, bool keep_alive,
                               uint64_t content_length, bool no_body, std::string_view length_name) {
    keep_alive_ = keep_alive;
    last_reply_ = !keep_alive && !(limit_only_ && request_waiting());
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

void Connection::send_file_part(bool first) {
    int s = sock_.native_handle();
    // The end of the last reply may reach the client within the sendfile
    // call, and the client, told of the close, may be back as a new caller
    // before this thread has gone on: the connection counts as lingering
    // from here, so that it makes room for that caller instead of another
    // of the client's connections.
    if (last_reply_) lingering_ = true;
    while (file_left_ > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(file_left_, 1u << 20));
        ssize_t n = ::sendfile(s, file_fd_, &file_off_, want);
        if (n > 0) {
            file_left_ -= static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (last_reply_) lingering_ = false;  // not all out yet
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

void Connection::wait_writable() {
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

template <class Buffers>
void Connection::write_reply(const Buffers &bufs) {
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

void Connection::after_write() {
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
        // A request came after all: the connection goes on (a caller it
        // was chosen for meanwhile was let in beyond the limit).
        lingering_ = false;
        room_asked_ = false;
        out_body_.clear();
        new_request();
        return;
    }
    linger();
    // Chosen to make room while the end of the reply was on its way.
    if (room_asked_.load()) close_idle();
}

bool Connection::request_waiting() {
    if (buf_.size() > 0) return true;
    beast::error_code ec;
    std::size_t n = sock_.available(ec);
    return !ec && n > 0;
}

void Connection::log_request() {
    if (!opts().access_log) return;
    if (request_line_.empty() && parser_) {
        auto &req = parser_->get();
        request_line_ = std::string(req.method_string()) + " " + std::string(req.target()) + " HTTP/" +
                        std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10);
    }
    std::string line = (peer_ip_.empty() ? "-" : peer_ip_) + " - - [" + clf_time() + "] \"" + request_line_ + "\" " +
                       std::to_string(status_) + " " + std::to_string(bytes_);
    opts().access_log(line);
}

void Connection::linger() {
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    linger_left_ = 1024 * 1024;
    drain();
}

void Connection::drain() {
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

void Connection::close_file() {
    if (file_fd_ >= 0) ::close(file_fd_);
    file_fd_ = -1;
    file_left_ = 0;
    send_file_ = false;
}

void Connection::close() {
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

}  // namespace websrv
