// A connection's reading and parsing: Beast parses the requests fed from
// our own read loop (so the traffic dump sees the raw bytes), with the
// header's checks before any body is read, and the connection's deadline.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "platform/sfl/sfl_sock.h"
#include "platform/websrv/http_connection.h"

namespace websrv {

// Drives each connection as a loop from socket bytes to one request at a time. new_request sets up
// a fresh parser and enters step, which feeds buf_ to it and goes to read_more when bytes run out;
// the read's completion enters step again. Once the header is complete, on_header either refuses
// the request or lets the body in, and on_request hands the finished message to an application or
// the static files. Bytes beyond the current request stay in buf_ for the next one. Handlers stop
// at a null srv_, and the deadline timer runs beside the loop.
void Connection::start() {
    beast::error_code ec;
    auto lep = sock_.local_endpoint(ec);
    if (!ec) local_port_ = lep.port();
    sock_.set_option(tcp::no_delay(true), ec);
    sock_.native_non_blocking(true, ec);  // for sendfile
    // Decided once per connection: new_request may take newer options later, but this verdict
    // stays. A refused peer is still read up to its header, so that on_header can answer it with a
    // reply.
    allowed_ = sfl_ip_matches_mask(peer_ip_, opts().webmask);
    new_request();
}

// Waits until t, then compares the clock with deadline_, which may have moved meanwhile. Only a
// deadline that has really passed closes the connection; Clock::time_point::max() stands for no
// deadline and lets the timer lapse.
void Connection::arm_deadline(Clock::time_point t) {
    timer_at_ = t;
    timer_waiting_ = true;
    // A replaced wait still runs its handler. The older number makes that handler return before it
    // clears timer_waiting_, which by then belongs to the newer wait.
    unsigned gen = ++timer_generation_;
    deadline_timer_.expires_at(t);  // a wait for a later time ends as aborted
    // Held weakly, so a pending timer does not keep a finished connection alive.
    auto weak = weak_from_this();
    deadline_timer_.async_wait([weak, gen](beast::error_code ec) {
        auto self = weak.lock();
        if (!self || self->timer_generation_ != gen) return;
        self->timer_waiting_ = false;
        if (ec || !self->srv_ || self->deadline_ == Clock::time_point::max()) return;
        // Armed for second 10 with deadline_ since moved to 25, the handler finds 10 < 25 and
        // waits again until 25.
        if (Clock::now() < self->deadline_) {
            self->arm_deadline(self->deadline_);
            return;
        }
        self->close_file();
        self->close();
    });
}

void Connection::new_request() {
    // The options are taken again only after they changed: no lock and
    // no shared count that the I/O threads would all write per request.
    uint64_t version = srv_->options_version_.load(std::memory_order_acquire);
    // The version is loaded before the options. A change between the two pairs newer options with
    // the older number, which only costs another fetch at the next request; the other order could
    // miss the change.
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
    // Not eager, the parser stops after the header, so on_header can judge the request before any
    // of its body is parsed.
    parser_->eager(false);
    header_seen_ = false;
    limit_only_ = false;
    scanned_ = 0;
    scan_done_ = false;
    deadline_set_ = false;
    route_ = Route{};
    step();
}

void Connection::step() {
    for (;;) {
        if (!srv_) return;
        // Checked before buf_ is looked at: with the message complete, whatever is left there
        // belongs to the next request and must not reach this parser.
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
        // Only what the parser used is dropped. After need_more the unused tail stays and the next
        // read is appended to it.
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
            // Zero means no longer waiting for a request head, so the server's search for a
            // connection to close passes over this one while it is busy.
            head_since_ = 0;
            // False means a reply or the 100 Continue write is already under way; going on here
            // would run beside it.
            if (!on_header()) return;
            parser_->eager(true);
        }
        if (parser_->is_done()) {
            on_request();
            return;
        }
    }
}

void Connection::read_more() {
    bool idle = !parser_->got_some() && buf_.size() == 0;
    // A connection's first request and any partly received header get header_timeout; waiting
    // between requests gets keepalive_timeout, and reading a body gets read_timeout, renewed at
    // each read.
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
            // Only the new bytes are dumped: with 500 in the buffer and n = 200, p starts at
            // offset 300.
            const char *p = static_cast<const char *>(data.data()) + (data.size() - n);
            self->opts().dump(self->header_seen_ ? "HTTP POST READ" : "HTTP READ", p, static_cast<int>(n));
        }
        self->step();
    });
}

// Picks the reply for a parser error. The parser's own limits are tested first, then the body's
// flags, with over_budget ahead of failed; anything else stays a bad request.
void Connection::parse_failed(beast::error_code ec) {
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

// Tells a well-formed but unsupported version from a garbled request line. For "GET / HTTP/2.0"
// eol is 14, so the nine characters from 5 are " HTTP/2.0" and the answer is true; "HTTP/x" gives
// false and stays a bad request.
bool Connection::request_line_names_a_version() const {
    auto data = buf_.data();
    std::string_view text(static_cast<const char *>(data.data()), data.size());
    std::size_t eol = text.find("\r\n");
    if (eol == std::string_view::npos || eol < 9) return false;
    std::string_view v = text.substr(eol - 9, 9);
    return v.substr(0, 6) == " HTTP/" && std::isdigit(static_cast<unsigned char>(v[6])) && v[7] == '.' &&
           std::isdigit(static_cast<unsigned char>(v[8]));
}

// Runs once per request, between header and body. The first failed check sends its reply and
// returns false; true lets step go on to the body. It also fills route_, which on_request relies
// on.
bool Connection::on_header() {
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
    // The interim reply is skipped when the message is already complete, as with a zero
    // Content-Length, since no body is left to invite.
    if (!expect.empty() && beast::iequals(expect, "100-continue") && req.version() == 11 && !parser_->is_done()) {
        // Static because the asynchronous write uses these bytes after this method has returned.
        static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
        if (opts().dump) opts().dump("HTTP HDR WRITE", cont.data(), static_cast<int>(cont.size()));
        auto self = shared_from_this();
        net::async_write(sock_, net::buffer(cont), [self](beast::error_code ec, std::size_t) {
            if (!self->srv_) return;
            if (ec) {
                self->close();
                return;
            }
            // Does what step would have done had on_header returned true, then resumes the loop.
            self->parser_->eager(true);
            self->step();
        });
        return false;
    }
    return true;
}

void Connection::on_request() {
    auto &req = parser_->get();
    // Requests are counted only while the client wants to keep the connection. With a limit of 3,
    // the third makes served_ 3, 3 < 3 fails, and limit_only_ becomes true.
    keep_alive_ = req.keep_alive() && ++served_ < opts().max_keepalive_requests;
    // Only the request limit ends the connection: what the client sent
    // behind this request is still answered (after_write).
    limit_only_ = req.keep_alive() && !keep_alive_;
    // Two framings can disagree on where the request ends, so nothing behind it is to be answered
    // either: limit_only_ is cleared too.
    if (req.count(http::field::transfer_encoding) && req.count(http::field::content_length))
        keep_alive_ = limit_only_ = false;
    if (route_.app) {
        dispatch_app(route_.segment, route_.raw_path, route_.query);
        return;
    }
    serve_static(route_.decoded, route_.query);
}

// Returns -1 when the body can be read, else the index of the error reply. All Transfer-Encoding
// fields count as one list in order: "chunked" gives -1, "gzip, chunked" not implemented,
// "chunked, gzip" or a doubled "chunked" bad request.
int Connection::transfer_coding_verdict(const http::request_parser<SpoolBody>::value_type &req) {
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
            // Empty list elements are skipped, so a value of just "," leaves no coding and is
            // refused below.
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

// Checks raw line ends ahead of the parser: a line feed without its carriage return, or a header
// line that begins with a space or tab, fails the request.
bool Connection::header_layout_ok() {
    auto data = buf_.data();
    const char *p = static_cast<const char *>(data.data());
    std::size_t n = data.size();
    for (std::size_t i = scanned_; i < n; ++i) {
        if (p[i] != '\n') continue;
        if (i == 0 || p[i - 1] != '\r') return false;
        // An empty line ends the header. What follows is body, where a lone line feed is allowed,
        // so scan_done_ stops further scans for this request.
        if (i >= 3 && p[i - 2] == '\n' && p[i - 3] == '\r') {
            scan_done_ = true;
            return true;
        }
        if (i + 1 == n) {
            scanned_ = i;  // the next byte decides: look at this line end again
            return true;
        }
        // Such a line would continue the one before it: "Host: a", a line end, then " b" is
        // refused rather than joined.
        if (p[i + 1] == ' ' || p[i + 1] == '\t') return false;
    }
    scanned_ = n;
    return true;
}

}  // namespace websrv
