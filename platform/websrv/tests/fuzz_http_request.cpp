// Fuzz target: a byte stream through the web server's own request handling.
// Each input goes over a socket pair to a server on its own thread
// (static files, an alias folder and one application), the client's end is
// closed for sending, and the reply is read until the server closes; every
// wait has a time-out, so a hang is a failure. The path, date and reply
// helpers also get the input directly.
#include "cmake/fuzz_input.h"
#include "platform/websrv/http_core.h"

#include <boost/asio.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

namespace net = boost::asio;

class EchoRouter : public websrv::AppRouter {
public:
    explicit EchoRouter(net::io_context &io) : io_(io) {}
    bool has_app(const std::string &seg, const std::string &) const override { return seg == "app"; }
    void dispatch(const std::string &, websrv::AppRequest req, websrv::ReplyFn done) override {
        websrv::AppReply r;
        r.text = "Content-Type: text/plain\n\n" + std::to_string(req.body_size);
        net::post(io_, [done, r] { done(r); });
    }

private:
    net::io_context &io_;
};

struct Server {
    net::io_context io;
    EchoRouter router{io};
    std::unique_ptr<websrv::HttpServer> http;
    std::thread thread;
    websrv::ServerOptions options;

    Server() {
        namespace fs = std::filesystem;
        const std::string &top = nvfuzz::scratch();
        fs::create_directories(top + "/www/sub");
        fs::create_directories(top + "/pics");
        fs::create_directories(top + "/tmp");
        std::ofstream(top + "/www/index.htm") << "<html>home</html>";
        std::ofstream(top + "/www/sub/a.css") << "body{}";
        std::ofstream(top + "/pics/p.gif") << "gif";
        options.webroot = top + "/www";
        options.aliases["pics"] = top + "/pics";
        options.temp_dir = top + "/tmp";
        options.inline_body_max = 64;
        options.body_limit = 4096;
        options.header_timeout = std::chrono::milliseconds(500);
        options.keepalive_timeout = std::chrono::milliseconds(500);
        options.read_timeout = std::chrono::milliseconds(500);
        http = std::make_unique<websrv::HttpServer>(io, options, &router);
        // Nobody calls: its waiting accept keeps the io_context running.
        if (!http->listen("127.0.0.1", 0)) std::abort();
        thread = std::thread([this] { io.run(); });
    }
    ~Server() {
        net::post(io, [this] {
            http->stop();
            io.stop();
        });
        thread.join();
    }
};

// Sends the input over a socket pair whose other end the server serves as
// a caller from 127.0.0.1, closes it for sending and reads until the server
// closes; false on a hang. A socket pair instead of a loopback connection:
// tens of thousands of runs left as many connections waiting out their time
// on the loopback addresses, taking ports other programs wanted.
// libFuzzer's time-out alarm interrupts system calls; they are made again.
bool exchange(Server &server, const uint8_t *data, size_t size) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    const int s = pair[0];
    server.http->serve_connected(pair[1], "127.0.0.1");
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(s, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the server may refuse and close early
        sent += static_cast<size_t>(n);
    }
    ::shutdown(s, SHUT_WR);
    char buf[4096];
    bool closed = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!closed && std::chrono::steady_clock::now() < end) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        ssize_t n = ::recv(s, buf, sizeof buf, 0);
        closed = n == 0 || (n < 0 && errno != EINTR);
    }
    ::close(s);
    return closed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Server server;
    std::string text = nvfuzz::text(data, size);
    std::string decoded;
    if (websrv::url_path_decode(text, decoded) && !decoded.empty() && decoded[0] == '/') {
        websrv::ResolvedPath r = websrv::resolve_static_path(server.options, decoded);
        if (r.verdict == websrv::PathVerdict::Ok && r.file.rfind(server.options.webroot, 0) != 0 &&
            r.file.rfind(server.options.aliases["pics"], 0) != 0)
            std::abort();  // a file outside the served folders
    }
    (void)websrv::http_date_parse(text);
    (void)websrv::parse_app_reply(text);
    if (!exchange(server, data, size)) std::abort();
    return 0;
}
