// Test clients of the web server: an in-process Beast client with time-outs
// on every wait, curl runs, and a temporary folder tree.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace wstest {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

struct Reply {
    bool ok = false;  // a complete response was read
    int status = 0;
    std::string body;
    http::response<http::string_body> msg;
    std::string error;
};

// One client connection (several requests may follow on it).
class Client {
public:
    explicit Client(uint16_t port, const std::string &source = "") : stream_(ioc_), port_(port), source_(source) {}

    bool connect() {
        beast::error_code ec;
        tcp::socket &s = stream_.socket();
        s.open(tcp::v4(), ec);
        if (!source_.empty()) s.bind(tcp::endpoint(net::ip::make_address(source_), 0), ec);
        if (ec) return false;
        bool done = false;
        stream_.expires_after(std::chrono::seconds(10));
        stream_.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        run();
        return done && !ec;
    }

    // Sends raw bytes.
    bool send(const std::string &raw) {
        beast::error_code ec;
        bool done = false;
        stream_.expires_after(std::chrono::seconds(10));
        net::async_write(stream_, net::buffer(raw), [&](beast::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        run();
        return done && !ec;
    }

    // Reads one response (HEAD responses: pass head = true).
    Reply read(bool head = false) {
        Reply r;
        http::response_parser<http::string_body> p;
        p.body_limit(256ull * 1024 * 1024);
        p.skip(head);
        beast::error_code ec;
        bool done = false;
        stream_.expires_after(std::chrono::seconds(10));
        http::async_read(stream_, buf_, p, [&](beast::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        run();
        if (!done || ec) {
            r.error = done ? ec.message() : "time-out";
            return r;
        }
        r.ok = true;
        r.msg = p.release();
        r.status = static_cast<int>(r.msg.result_int());
        r.body = r.msg.body();
        return r;
    }

    Reply request(http::request<http::string_body> req) {
        req.prepare_payload();
        beast::error_code ec;
        bool done = false;
        stream_.expires_after(std::chrono::seconds(10));
        http::async_write(stream_, req, [&](beast::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        run();
        if (!done || ec) {
            Reply r;
            r.error = "write failed";
            return r;
        }
        return read(req.method() == http::verb::head);
    }

    Reply get(const std::string &target, const std::string &extra_name = "", const std::string &extra_value = "") {
        http::request<http::string_body> req{http::verb::get, target, 11};
        req.set(http::field::host, "127.0.0.1");
        if (!extra_name.empty()) req.set(extra_name, extra_value);
        return request(std::move(req));
    }

    // True when the server closed the connection (read gives EOF in time).
    bool closed_by_peer() {
        char c;
        beast::error_code ec;
        bool done = false;
        stream_.expires_after(std::chrono::seconds(10));
        stream_.async_read_some(net::buffer(&c, 1), [&](beast::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        run();
        return done && (ec == net::error::eof || ec == net::error::connection_reset);
    }

private:
    void run() {
        ioc_.restart();
        ioc_.run_for(std::chrono::seconds(15));
    }
    net::io_context ioc_;
    beast::tcp_stream stream_;
    beast::flat_buffer buf_;
    uint16_t port_;
    std::string source_;
};

// A TCP port that was free a moment ago (for servers that add an offset).
inline uint16_t free_port() {
    net::io_context io;
    tcp::acceptor a(io, tcp::endpoint(tcp::v4(), 0));
    return a.local_endpoint().port();
}

// One GET on a new connection.
inline Reply get_once(uint16_t port, const std::string &target, const std::string &source = "") {
    Client c(port, source);
    if (!c.connect()) {
        Reply r;
        r.error = "connect failed";
        return r;
    }
    return c.get(target);
}

// Runs a shell command with a time-out; returns its standard output and
// sets *status to its exit status.
inline std::string run_command(const std::string &cmd, int *status = nullptr) {
    std::string full = "timeout 20 " + cmd;
    FILE *f = ::popen(full.c_str(), "r");
    std::string out;
    if (!f) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int st = ::pclose(f);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// A fresh temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("websrv-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
            std::error_code ec;
            if (std::filesystem::create_directory(path_, ec)) break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path &path() const { return path_; }
    std::string str() const { return path_.string(); }
    void write(const std::string &rel, const std::string &content) const {
        auto p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace wstest
