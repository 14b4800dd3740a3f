// The test clients of tests/client.h.
#include "platform/websrv/tests/client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace wstest {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// Turns one asynchronous operation at a time into a blocking call: a method starts it, calls run()
// and then looks at what the handler stored. buf stays with the connection because a read may take
// in the start of the next pipelined reply, which the following read needs.
struct Client::Impl {
    Impl(uint16_t port, const std::string &source) : stream(ioc), port(port), source(source) {}
    void run() {
        // A context that ran out of work stays stopped; without the restart the next handler would
        // not run.
        ioc.restart();
        // Longer than the 10 seconds the callers give the stream, so a stalled operation first
        // ends through its handler with a time-out error.
        ioc.run_for(std::chrono::seconds(15));
    }
    // Declared before stream, which is built on it and has to be destroyed first.
    net::io_context ioc;
    beast::tcp_stream stream;
    beast::flat_buffer buf;
    uint16_t port;
    std::string source;
};

Client::Client(uint16_t port, const std::string &source) : impl_(std::make_unique<Impl>(port, source)) {}

Client::~Client() = default;

bool Client::connect() {
    beast::error_code ec;
    tcp::socket &s = impl_->stream.socket();
    s.open(tcp::v4(), ec);
    // Port 0 leaves the local port to the kernel. The bind needs an open socket and must come
    // before the connect, hence the open by hand above.
    if (!impl_->source.empty()) s.bind(tcp::endpoint(net::ip::make_address(impl_->source), 0), ec);
    if (ec) return false;
    bool done = false;
    impl_->stream.expires_after(std::chrono::seconds(10));
    impl_->stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), impl_->port),
                                [&](beast::error_code e) {
                                    ec = e;
                                    done = true;
                                });
    impl_->run();
    return done && !ec;
}

// True means the bytes were handed to the socket, not that the server took them. They go out
// unchanged, so malformed requests can be sent.
bool Client::send(const std::string &raw) {
    beast::error_code ec;
    bool done = false;
    impl_->stream.expires_after(std::chrono::seconds(10));
    net::async_write(impl_->stream, net::buffer(raw), [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    impl_->run();
    return done && !ec;
}

Reply Client::read(bool head) {
    Reply r;
    http::response_parser<http::string_body> p;
    p.body_limit(256ull * 1024 * 1024);
    // A HEAD reply names a length but has no body; without the skip the parser would wait for
    // bytes that do not come.
    p.skip(head);
    beast::error_code ec;
    bool done = false;
    impl_->stream.expires_after(std::chrono::seconds(10));
    http::async_read(impl_->stream, impl_->buf, p, [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    impl_->run();
    if (!done || ec) {
        // A handler that did not run at all is told apart from an error it reported.
        r.error = done ? ec.message() : "time-out";
        return r;
    }
    r.ok = true;
    r.msg = p.release();
    r.status = static_cast<int>(r.msg.result_int());
    r.body = r.msg.body();
    return r;
}

Reply Client::request(http::request<http::string_body> req) {
    req.prepare_payload();
    beast::error_code ec;
    bool done = false;
    impl_->stream.expires_after(std::chrono::seconds(10));
    http::async_write(impl_->stream, req, [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    impl_->run();
    if (!done || ec) {
        Reply r;
        r.error = "write failed";
        return r;
    }
    return read(req.method() == http::verb::head);
}

Reply Client::get(const std::string &target, const std::string &extra_name, const std::string &extra_value) {
    http::request<http::string_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!extra_name.empty()) req.set(extra_name, extra_value);
    return request(std::move(req));
}

// Waits for one more byte: end of stream or a reset gives true, while a byte that arrives or 10
// silent seconds give false.
bool Client::closed_by_peer() {
    char c;
    beast::error_code ec;
    bool done = false;
    impl_->stream.expires_after(std::chrono::seconds(10));
    impl_->stream.async_read_some(net::buffer(&c, 1), [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    impl_->run();
    return done && (ec == net::error::eof || ec == net::error::connection_reset);
}

// The kernel picks the port; the acceptor closes on return and so frees it for the caller.
uint16_t free_port() {
    net::io_context io;
    tcp::acceptor a(io, tcp::endpoint(tcp::v4(), 0));
    return a.local_endpoint().port();
}

Reply get_once(uint16_t port, const std::string &target, const std::string &source) {
    Client c(port, source);
    if (!c.connect()) {
        Reply r;
        r.error = "connect failed";
        return r;
    }
    return c.get(target);
}

std::string run_command(const std::string &cmd, int *status) {
    std::string full = "timeout 20 " + cmd;
    FILE *f = ::popen(full.c_str(), "r");
    std::string out;
    if (!f) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int st = ::pclose(f);
    // -1 stands for a command ended by a signal; if popen fails, status is left as the caller set
    // it.
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("websrv-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::error_code ec;
        // False when the name is taken: the loop then draws another number.
        if (std::filesystem::create_directory(path_, ec)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string &rel, const std::string &content) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace wstest
