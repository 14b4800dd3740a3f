// The HTTP core on a plain io_context: static files, safe paths, limits,
// keep-alive, access mask and the hand-over to an application router.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <random>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/websrv/http_core.h"
#include "platform/websrv/tests/client.h"

using namespace websrv;
using namespace wstest;
namespace net = boost::asio;

namespace {

// Plays the applications: it records the request handed over and answers with a preset reply, or
// not at all for "silent". The server's thread writes the record while the test's thread reads it,
// hence the mutex. error_index and reply_text are outside the mutex, so tests change them only
// between requests.
class FakeRouter : public AppRouter {
public:
    explicit FakeRouter(net::io_context &io) : io_(io) {}
    // The comparison is exact, yet a test below posts to /App/page and expects an answer, so the
    // server has to pass the segment in lower case.
    bool has_app(const std::string &seg, const std::string &) const override { return seg == "app" || seg == "silent"; }
    void dispatch(const std::string &seg, AppRequest req, ReplyFn done) override {
        std::string file_content;
        // Read at once, while req still holds the file: the content can then be checked after the
        // file itself is gone. It is done before taking the lock, so a getter need not wait for
        // the disk.
        if (req.body_file) file_content = read_file(req.body_file->path());
        {
            std::lock_guard<std::mutex> l(m_);
            // Replaces the request kept before and with it this router's share in that request's
            // body file. Tests use this to let go of a file.
            last_ = req;
            last_file_content_ = file_content;
            ++count_;
        }
        cv_.notify_all();
        // done is dropped uncalled, so the server has to end the wait by itself.
        if (seg == "silent") return;
        AppReply r;
        r.error_index = error_index;
        r.text = reply_text;
        // Posted instead of called here, so the server gets its reply after dispatch has returned,
        // as from an application that takes its time. The reply is captured by value because r
        // ends with this call.
        net::post(io_, [done, r] { done(r); });
    }
    AppRequest last() {
        std::lock_guard<std::mutex> l(m_);
        return last_;
    }
    int count() {
        std::lock_guard<std::mutex> l(m_);
        return count_;
    }
    std::string last_file_content() {
        std::lock_guard<std::mutex> l(m_);
        return last_file_content_;
    }
    // -1 sends reply_text as a normal reply; a test sets kReplyNotFound or kReplyOverloaded to get
    // an error status instead.
    int error_index = -1;
    std::string reply_text = "Content-Type: text/plain\nX-App: yes\n\nhello";

private:
    net::io_context &io_;
    std::mutex m_;
    std::condition_variable cv_;
    AppRequest last_;
    std::string last_file_content_;
    int count_ = 0;
};

// Gives the first entry of that name. The marker for a missing one tells a variable that was not
// passed from one passed empty.
std::string cgi(const AppRequest &r, const std::string &name) {
    for (auto &p : r.cgi)
        if (p.first == name) return p.second;
    return "<absent>";
}

// Runs a real server on a loopback port, with its loop on thread th, while the test acts as the
// client. A test adds files and sets opts first, then calls start(). To go on with other options
// it calls TearDown() itself and then start() again.
class HttpCore : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("www/index.htm", "<html>home</html>");
        dir.write("www/sub/a.css", "body{}");
        dir.write("www/sub/index.html", "sub index");
        dir.write("www/img/x.PNG", "png");
        dir.write("www/plain.txt", "plain");
        dir.write("www/noext", "bin");
        dir.write("outside/secret.txt", "secret");
        dir.write("pics/p.gif", "gif");
        // Two links lead out of the webroot and one stays inside it. The static file test wants
        // the first two refused and the last served, so the server must judge a link by where it
        // ends, not by its being a link.
        std::filesystem::create_directory_symlink(dir.path() / "outside", dir.path() / "www/link_out");
        std::filesystem::create_symlink(dir.path() / "outside/secret.txt", dir.path() / "www/evil.txt");
        std::filesystem::create_symlink(dir.path() / "www/plain.txt", dir.path() / "www/good_link.txt");
        std::filesystem::create_directories(dir.path() / "tmp");
        opts.webroot = (dir.path() / "www").string();
        opts.aliases["pics"] = (dir.path() / "pics").string();
        opts.temp_dir = (dir.path() / "tmp").string();
        opts.server_name = "nvsock";
    }
    void start() {
        srv = std::make_unique<HttpServer>(io, opts, &router);
        std::string err;
        // Port 0 lets the kernel choose, so test runs side by side do not collide; port() then
        // tells the real one. A failed assertion returns from start() alone, with th not started.
        ASSERT_TRUE(srv->listen("127.0.0.1", 0, &err)) << err;
        port = srv->port();
        io.restart();  // a test may start a second server after stopping one
        // Keeps run() from returning while the server has nothing pending; TearDown gives it up.
        work.emplace(net::make_work_guard(io));
        th = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        // Nothing runs if start() was not called or failed, or if the test has already called
        // TearDown itself; the fixture's own call then has only srv left to reset, which does no
        // harm when it is empty.
        if (th.joinable()) {
            // One handler stops the server and the loop. A stop posted on its
            // own after the work guard is gone can be left unrun (the loop
            // ends as soon as it has no work) and would end the next start's
            // loop at once: the next server would never accept.
            net::post(io, [this] {
                srv->stop();
                io.stop();
            });
            work.reset();
            th.join();
        }
        // Must follow the join: the handlers run by th use srv.
        srv.reset();
    }
    // Asks for the count on the loop's thread, where the server's own handlers run, and blocks
    // until it is there. A call from that thread itself, or while the loop is not running, would
    // wait for ever.
    std::size_t srv_connections() {
        std::promise<std::size_t> n;
        net::post(io, [this, &n] { n.set_value(srv->connection_count()); });
        return n.get_future().get();
    }
    // Polls every 10 ms. The condition is tested before the clock, so one that already holds
    // passes whatever the time-out; false means it did not come true in time.
    template <class Cond>
    static bool wait_until(Cond cond, int timeout_ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Counts what lies in the server's temp_dir; 0 after a request shows that no spooled body was
    // left behind.
    std::size_t temp_files() {
        std::size_t n = 0;
        for (auto &e : std::filesystem::directory_iterator(dir.path() / "tmp")) {
            (void)e;
            ++n;
        }
        return n;
    }

    // The order of these members matters: they are destroyed from the last to the first, so srv
    // goes before the router and the io it was given, and the directory goes last.
    TempDir dir;
    ServerOptions opts;
    net::io_context io;
    FakeRouter router{io};
    std::unique_ptr<HttpServer> srv;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::thread th;
    uint16_t port = 0;
};

struct StaticCase {
    const char *target;
    int status;
    const char *body;  // nullptr: not checked
    const char *type;  // nullptr: not checked
};

TEST_F(HttpCore, StaticFilesAndTraversal) {
    start();
    // Escapes are decoded before the path is judged, so %2e%2e and ..%2f are refused just like
    // plain dots, and so are backslashes. /pics/%2e%2e/www/plain.txt would end inside the webroot
    // but still gets 403, as leaving an alias is refused as such. A NUL byte or a broken escape is
    // a malformed request, 400, while a file name with a slash behind it is simply not found.
    const StaticCase cases[] = {
        {"/index.htm", 200, "<html>home</html>", "text/html"},
        {"/", 200, "<html>home</html>", "text/html"},
        {"/sub/", 200, "sub index", "text/html"},
        {"/sub/a.css", 200, "body{}", "text/css"},
        {"/img/x.PNG", 200, "png", "image/png"},
        {"/noext", 200, "bin", "application/octet-stream"},
        {"/plain.txt?x=1", 200, "plain", "text/plain"},
        {"/pl%61in.txt", 200, "plain", nullptr},
        {"/good_link.txt", 200, "plain", nullptr},
        {"/pics/p.gif", 200, "gif", "image/gif"},
        {"/missing.htm", 404, nullptr, nullptr},
        {"/plain.txt/", 404, nullptr, nullptr},
        {"/sub/missing/", 404, nullptr, nullptr},
        {"/../outside/secret.txt", 403, nullptr, nullptr},
        {"/%2e%2e/outside/secret.txt", 403, nullptr, nullptr},
        {"/sub/%2E%2E/%2e%2e/outside/secret.txt", 403, nullptr, nullptr},
        {"/sub/..%2f..%2foutside/secret.txt", 403, nullptr, nullptr},
        {"/pics/../../outside/secret.txt", 403, nullptr, nullptr},
        {"/pics/%2e%2e/www/plain.txt", 403, nullptr, nullptr},
        {"/link_out/secret.txt", 403, nullptr, nullptr},
        {"/evil.txt", 403, nullptr, nullptr},
        {"/sub\\..\\..\\outside\\secret.txt", 403, nullptr, nullptr},
        {"/a%00b", 400, nullptr, nullptr},
        {"/bad%zz", 400, nullptr, nullptr},
        {"/bad%2", 400, nullptr, nullptr},
    };
    // A new connection for each target keeps the cases apart. The client sends the target as
    // written and does not fold the dots away, so the server sees them.
    for (const auto &c : cases) {
        Reply r = get_once(port, c.target);
        ASSERT_TRUE(r.ok) << c.target << ": " << r.error;
        EXPECT_EQ(r.status, c.status) << c.target;
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.target;
        }
        if (c.type) {
            EXPECT_EQ(r.msg[http::field::content_type], c.type) << c.target;
        }
        EXPECT_EQ(r.msg[http::field::server], "nvsock") << c.target;
        if (c.status != 200) {
            // The word stands in the outside file and also in its name, so an error page may
            // neither leak the text nor repeat the path.
            EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.target;
        }
    }
}

// Without the slash a browser would resolve the relative links of the index page against the
// parent directory. A query must survive the redirect behind the added slash: /sub?a=1 goes to
// /sub/?a=1.
TEST_F(HttpCore, DirectoriesAndAliasesRedirectToSlash) {
    start();
    for (auto [target, location] : {std::pair{"/sub", "/sub/"}, {"/pics", "/pics/"}, {"/sub?a=1", "/sub/?a=1"}}) {
        Reply r = get_once(port, target);
        ASSERT_TRUE(r.ok) << target;
        EXPECT_EQ(r.status, 301) << target;
        EXPECT_EQ(r.msg[http::field::location], location) << target;
    }
}

// Feeds the date and the tag of the first reply back to the server: either one alone must give
// 304, while an older date or a foreign tag gives the whole file. All requests share one
// connection, so a 304 that carried body bytes would spoil the reply read after it.
TEST_F(HttpCore, ConditionalGet) {
    start();
    Client c(port);
    ASSERT_TRUE(c.connect());
    Reply first = c.get("/plain.txt");
    ASSERT_EQ(first.status, 200);
    std::string lm(first.msg[http::field::last_modified]);
    std::string etag(first.msg[http::field::etag]);
    ASSERT_FALSE(lm.empty());
    ASSERT_FALSE(etag.empty());
    Reply by_date = c.get("/plain.txt", "If-Modified-Since", lm);
    EXPECT_EQ(by_date.status, 304);
    EXPECT_TRUE(by_date.body.empty());
    Reply by_tag = c.get("/plain.txt", "If-None-Match", etag);
    EXPECT_EQ(by_tag.status, 304);
    Reply old = c.get("/plain.txt", "If-Modified-Since", "Mon, 26 Jul 1997 05:00:00 GMT");
    EXPECT_EQ(old.status, 200);
    EXPECT_EQ(old.body, "plain");
    Reply other_tag = c.get("/plain.txt", "If-None-Match", "\"nope\"");
    EXPECT_EQ(other_tag.status, 200);
}

// The length is that of the body a GET would bring: <html> has 6 characters, home 4 and </html> 7,
// together 17.
TEST_F(HttpCore, HeadGivesLengthWithoutBody) {
    start();
    Client c(port);
    ASSERT_TRUE(c.connect());
    http::request<http::string_body> req{http::verb::head, "/index.htm", 11};
    req.set(http::field::host, "x");
    Reply r = c.request(req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.msg[http::field::content_length], "17");
    // The connection is still usable: no stray body bytes were sent.
    Reply next = c.get("/plain.txt");
    EXPECT_EQ(next.body, "plain");
}

TEST_F(HttpCore, KeepAliveAndPipelining) {
    start();
    Client c(port);
    ASSERT_TRUE(c.connect());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.get("/plain.txt").body, "plain");
    // Both requests leave in one write, so the second is already there while the first is
    // answered. The replies must come one by one and in the order of the requests.
    ASSERT_TRUE(c.send("GET /plain.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /index.htm HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(c.read().body, "plain");
    EXPECT_EQ(c.read().body, "<html>home</html>");
    // Five requests were answered and there is still one connection, so none of them cost a new
    // one.
    EXPECT_EQ(srv->connection_count(), 1u);

    Client c10(port);
    ASSERT_TRUE(c10.connect());
    // HTTP/1.0 closes after a reply unless the client asks to keep the connection, and the server
    // must then confirm it in its reply. The second request does not ask, so it is answered and
    // the connection closed.
    ASSERT_TRUE(c10.send("GET /plain.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    Reply r = c10.read();
    EXPECT_EQ(r.body, "plain");
    EXPECT_EQ(r.msg[http::field::connection], "keep-alive");
    ASSERT_TRUE(c10.send("GET /plain.txt HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(c10.read().body, "plain");
    EXPECT_TRUE(c10.closed_by_peer());
}

// At the request limit the last reply says "Connection: close", and the
// requests the client had already sent behind it are answered too (each
// saying so) before the connection closes.
TEST_F(HttpCore, RequestLimitClosesSayingSoAndDropsNoSentRequest) {
    opts.max_keepalive_requests = 3;
    start();
    Client c(port);
    ASSERT_TRUE(c.connect());
    for (int i = 0; i < 2; ++i) {
        Reply r = c.get("/plain.txt");
        EXPECT_EQ(r.body, "plain");
        EXPECT_EQ(r.msg[http::field::connection], "");
    }
    // These are requests 3, 4 and 5 of the connection. The third reaches the limit of 3, but the
    // two behind it left in the same write, and dropping them would lose requests the client
    // believes sent.
    std::string three;
    for (int i = 0; i < 3; ++i) three += "GET /plain.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(c.send(three));
    for (int i = 0; i < 3; ++i) {
        Reply r = c.read();
        EXPECT_EQ(r.body, "plain") << i;
        EXPECT_EQ(r.msg[http::field::connection], "close") << i;
    }
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(HttpCore, AccessMaskRefusesOtherSources) {
    opts.webmask = "127.0.0.1";
    start();
    EXPECT_EQ(get_once(port, "/plain.txt").status, 200);
    Reply refused = get_once(port, "/plain.txt", "127.0.0.2");
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body.find("plain"), std::string::npos);
}

TEST_F(HttpCore, SizeLimitsGiveClearReplies) {
    // Small limits, spaced so that each case runs into the one it is meant for: a path of 601
    // characters is over the 512 for the URI but keeps the header under 2048, and the 4000 bytes
    // of X-Big pass the header limit behind a short URI.
    opts.body_limit = 1000;
    opts.header_limit = 2048;
    opts.uri_limit = 512;
    start();
    // The first 413 can be given from Content-Length alone. The chunked body names no total, so
    // the server has to count: the chunk size 7d0 is hexadecimal for 2000, twice the limit of
    // 1000. The last four cases are refused whatever their size: a method static files do not
    // take, an unknown method, an unsupported version and no HTTP at all.
    struct Case {
        std::string raw;
        int status;
    } cases[] = {
        {"GET /plain.txt HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4000, 'a') + "\r\n\r\n", 431},
        {"GET /" + std::string(600, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"POST /app/x HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'), 413},
        {"POST /app/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + std::string(2000, 'c') +
             "\r\n0\r\n\r\n",
         413},
        {"POST /plain.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 405},
        {"BREW /plain.txt HTTP/1.1\r\nHost: x\r\n\r\n", 501},
        {"GET /plain.txt HTTP/2.0\r\nHost: x\r\n\r\n", 505},
        {"garbage\r\n\r\n", 400},
    };
    for (auto &c : cases) {
        Client cl(port);
        ASSERT_TRUE(cl.connect());
        ASSERT_TRUE(cl.send(c.raw));
        Reply r = cl.read();
        ASSERT_TRUE(r.ok) << c.raw.substr(0, 40) << ": " << r.error;
        EXPECT_EQ(r.status, c.status) << c.raw.substr(0, 40);
    }
}

// Follows one request through both conversions: from HTTP to the AppRequest and its CGI variables,
// and from the application's text back to an HTTP reply. Later requests on the same connection
// change what the router answers.
TEST_F(HttpCore, AppRequestAndReplyConversion) {
    start();
    Client c(port);
    ASSERT_TRUE(c.connect());
    http::request<http::string_body> req{http::verb::post, "/App/page?NVSID=12&x=%41", 11};
    req.set(http::field::host, "myhost:8080");
    req.set(http::field::user_agent, "Mozilla/5.0 test");
    req.set(http::field::cookie, "UID=abc");
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.body() = "a=1&b=2";
    Reply r = c.request(req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    // The router's text is split at its first blank line: the two lines before it become header
    // fields, and the rest is the body, whose 5 bytes the server counts for Content-Length.
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.msg[http::field::content_type], "text/plain");
    EXPECT_EQ(r.msg["X-App"], "yes");
    EXPECT_EQ(r.msg[http::field::content_length], "5");
    AppRequest got = router.last();
    EXPECT_EQ(got.method, "POST");
    // The path keeps the capital letter, although the application was found by "app".
    EXPECT_EQ(got.path, "/App/page");
    // The query is handed over undecoded: %41 does not become A, so the application can still tell
    // an escaped & from a separator.
    EXPECT_EQ(got.query, "NVSID=12&x=%41");
    // The port is cut off the host name.
    EXPECT_EQ(got.host, "myhost");
    EXPECT_EQ(got.body, "a=1&b=2");
    EXPECT_EQ(got.body_size, 7u);
    EXPECT_FALSE(got.body_file);
    EXPECT_EQ(cgi(got, "REQUEST_METHOD"), "POST");
    EXPECT_EQ(cgi(got, "CONTENT_TYPE"), "application/x-www-form-urlencoded");
    EXPECT_EQ(cgi(got, "REMOTE_ADDR"), "127.0.0.1");
    EXPECT_EQ(cgi(got, "HTTP_USER_AGENT"), "Mozilla/5.0 test");
    EXPECT_EQ(cgi(got, "HTTP_COOKIE"), "UID=abc");
    EXPECT_EQ(cgi(got, "USER_AGENT"), "Mozilla/5.0 test");
    EXPECT_EQ(cgi(got, "QUERY_STRING"), "NVSID=12&x=%41");

    // A reply without content type gets text/html; LF header lines become
    // CR LF lines; the document is left as written.
    router.reply_text = "Pragma: no-cache\n\n<p>\nline</p>";
    Reply page = c.get("/app");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.msg[http::field::content_type], "text/html");
    EXPECT_EQ(page.msg[http::field::pragma], "no-cache");
    EXPECT_EQ(page.body, "<p>\nline</p>");

    // reply_text is still set, but the error index takes precedence over it and decides the
    // status. The overload text checked below comes from the server, as the router's text does not
    // hold it.
    router.error_index = kReplyNotFound;
    Reply nf = c.get("/app/x");
    EXPECT_EQ(nf.status, 404);
    router.error_index = kReplyOverloaded;
    Reply ov = c.get("/app/x");
    EXPECT_EQ(ov.status, 502);
    EXPECT_NE(ov.body.find("Service temporarily overloaded"), std::string::npos);
}

TEST_F(HttpCore, ChunkedAndLargeBodies) {
    // Puts the border between memory and file at 1024 bytes: the chunked body of 5 + 6 = 11 bytes
    // stays in memory, the one of 300000 bytes goes to a file.
    opts.inline_body_max = 1024;
    start();
    Client c(port);
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.send(
        "POST /app HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"));
    EXPECT_EQ(c.read().status, 200);
    EXPECT_EQ(router.last().body, "hello world");
    EXPECT_FALSE(router.last().body_file);

    std::string big(300000, 'x');
    // Changes every 97th byte to a varying letter; in a body of equal bytes a block that was lost
    // and another written twice would go unseen.
    for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
    http::request<http::string_body> req{http::verb::post, "/app/upload", 11};
    req.set(http::field::host, "x");
    req.set(http::field::content_type, "application/octet-stream");
    req.body() = big;
    Reply r = c.request(req);
    EXPECT_EQ(r.status, 200);
    AppRequest got = router.last();
    ASSERT_TRUE(got.body_file);
    // A body is in one place or the other: with a file the string stays empty. body_size tells the
    // true length, without the NUL byte that ends the file.
    EXPECT_TRUE(got.body.empty());
    EXPECT_EQ(got.body_size, big.size());
    // The file holds the body and one NUL byte.
    EXPECT_EQ(router.last_file_content(), big + std::string(1, '\0'));
}

TEST_F(HttpCore, TempFilesAreRemovedAfterTheRequest) {
    // The body of 1000 bytes is far above 16 and has to go to a file; with the closing NUL byte
    // that file holds 1001.
    opts.inline_body_max = 16;
    start();
    {
        Client c(port);
        ASSERT_TRUE(c.connect());
        http::request<http::string_body> req{http::verb::post, "/app", 11};
        req.set(http::field::host, "x");
        req.body() = std::string(1000, 'q');
        EXPECT_EQ(c.request(req).status, 200);
        EXPECT_EQ(router.last_file_content().size(), 1001u);
    }
    // The router's copy of the request is the only owner left.
    std::string path = router.last().body_file->path();
    EXPECT_TRUE(std::filesystem::exists(path));
    // Called by hand from the test's thread: the empty request overwrites the one kept, and with
    // its last owner the file must go. Nothing is sent, as "silent" does not use the callback.
    router.dispatch("silent", AppRequest{}, [](AppReply) {});  // drops the router's copy
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(HttpCore, MultipartFromCurlGoesToAFile) {
    start();
    // The length is given because of the NUL byte in the middle, where a plain C string would end.
    // 15 counts the 6 characters of GIF89a, three control bytes, the 5 of " data" and the
    // literal's own closing NUL.
    dir.write("up.bin", std::string("GIF89a\0\1\2 data", 15));
    int st = -1;
    std::string out =
        run_command("curl -s --max-time 10 -F 'note=hi' -F 'file=@" + dir.str() +
                        "/up.bin;filename=\"up.bin\"' http://127.0.0.1:" + std::to_string(port) + "/app/upload",
                    &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(out, "hello");
    AppRequest got = router.last();
    // The upload is small, and inline_body_max is not lowered here as in the tests before: a file
    // is still expected for a multipart body.
    ASSERT_TRUE(got.body_file);
    std::string content = router.last_file_content();
    EXPECT_NE(content.find("filename=\"up.bin\""), std::string::npos);
    // Found byte for byte, so neither the NUL nor the control bytes may be changed or cut on the
    // way into the file.
    EXPECT_NE(content.find(std::string("GIF89a\0\1\2 data", 15)), std::string::npos);
    EXPECT_NE(cgi(got, "CONTENT_TYPE").find("multipart/form-data; boundary="), std::string::npos);
}

TEST_F(HttpCore, CurlSeesServerHeaderAndKeepAlive) {
    start();
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    int st = -1;
    // curl -v writes its notes to stderr while popen passes on stdout, hence the 2>&1. Two URLs in
    // one call let curl use its connection again, which it reports in the words looked for below.
    std::string out = run_command("curl -sv --max-time 10 " + url + "/plain.txt " + url + "/index.htm 2>&1", &st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(out.find("< Server: nvsock"), std::string::npos);
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
    EXPECT_NE(out.find("plain"), std::string::npos);
    EXPECT_NE(out.find("<html>home</html>"), std::string::npos);
}

TEST_F(HttpCore, TrafficDumpAndAccessLog) {
    // The dump lambda captures nothing, so it can reach only static variables. They are cleared
    // because a repeated run of the test would find the content of the one before.
    static std::vector<std::string> labels;
    static std::string written;
    labels.clear();
    written.clear();
    opts.dump = [](const char *label, const void *bytes, int n) {
        labels.emplace_back(label);
        if (std::string(label) == "HTTP HDR WRITE") written.append(static_cast<const char *>(bytes), n);
    };
    std::vector<std::string> log;
    std::mutex m;
    std::condition_variable cv;
    opts.access_log = [&](const std::string &line) {
        std::lock_guard<std::mutex> l(m);
        log.push_back(line);
        cv.notify_all();
    };
    start();
    Client c(port);
    ASSERT_TRUE(c.connect());
    // Only the head is sent: a client that expects 100 holds its body back until the server
    // agrees. The interim reply is read like any other and has no body, then abc completes the
    // request.
    ASSERT_TRUE(c.send("POST /app HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
    EXPECT_EQ(c.read().status, 100);
    ASSERT_TRUE(c.send("abc"));
    EXPECT_EQ(c.read().status, 200);
    EXPECT_EQ(c.get("/plain.txt").body, "plain");
    // Nothing to continue with when there is no body.
    ASSERT_TRUE(c.send("POST /app HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(c.read().status, 200);
    std::vector<std::string> want = {"HTTP READ", "HTTP POST READ", "HTTP HDR WRITE", "HTTP WRITE"};
    for (auto &w : want) EXPECT_NE(std::find(labels.begin(), labels.end(), w), labels.end()) << w;
    // The header dump must begin with the interim reply, directly followed by the head of the real
    // one: the 100 is sent once and before the 200.
    EXPECT_EQ(written.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u);
    std::unique_lock<std::mutex> l(m);
    // A line may be logged after the client has read the reply, so the test waits for it. Three
    // requests make three lines; the interim 100 gets none of its own. The 5 behind the status is
    // the length of "hello".
    cv.wait_for(l, std::chrono::seconds(10), [&] { return log.size() >= 3; });
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find("\"POST /app HTTP/1.1\" 200 5"), std::string::npos) << log[0];
    EXPECT_EQ(log[1].rfind("127.0.0.1 - - [", 0), 0u) << log[1];
}

TEST_F(HttpCore, SilentApplicationTimesOut) {
    // Far below the client's own 10 seconds, so the 504 arrives before the client gives up.
    opts.app_timeout = std::chrono::milliseconds(200);
    start();
    Reply r = get_once(port, "/silent");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 504);
}

// Requests an attacker or a careless client sends: each is answered as
// shown, and where the connection must close, nothing that followed in the
// same bytes (a smuggled second request) is answered.
TEST_F(HttpCore, HostileRequestsGetClearAnswers) {
    start();
    const std::string smuggled = "GET /plain.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    // The codes follow the last transfer coding. If it is gzip, the end of the body cannot be
    // known: 400. An unknown xchunked, or gzip in front of a closing chunked, is a coding not
    // supported: 501. An HTTP/1.0 request may not use a coding at all. In each of these the start
    // of the next request is in doubt, so the connection has to close. A full URL is taken in the
    // request line, with the scheme in either case, but an empty host or a user name in it is
    // refused.
    struct Case {
        std::string raw;
        int status;
        bool closes;
    } cases[] = {
        {"POST /app/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled, 400, true},
        {"POST /app/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n" + smuggled, 501, true},
        {"POST /app/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + smuggled, 400, true},
        {"POST /app/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + smuggled, 501, true},
        {"POST /app/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled,
         400, true},
        {"POST /app/x HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: gzip\r\n\r\nhello" + smuggled, 400,
         true},
        {"POST /app/x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled, 400, true},
        {"GET /plain.txt HTTP/1.1\r\n\r\n", 400, true},
        {"GET /plain.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, true},
        {"GET /plain.txt HTTP/1.1\r\nHost: x\r\nX-Long: a\r\n b\r\n\r\n", 400, true},
        {"GET /plain.txt HTTP/1.1\r\nHost: x\r\nX-Long: a\r\n\tb\r\n\r\n", 400, true},
        {"GET /plain.txt HTTP/1.1\nHost: x\n\n", 400, true},
        {"GET /plain.txt HTTP/1.1\r\nHost: x\nX: y\r\n\r\n", 400, true},
        {"GET /plain.txt HTTP/1.0\r\n\r\n", 200, true},
        {"GET http://127.0.0.1:8080/plain.txt HTTP/1.1\r\nHost: x\r\n\r\n", 200, false},
        {"GET HTTP://x/plain.txt?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200, false},
        {"GET http://x HTTP/1.1\r\nHost: x\r\n\r\n", 200, false},
        {"GET http:///plain.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
        {"GET http://user@x/plain.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
        {"PUT /plain.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 405, true},
    };
    for (auto &c : cases) {
        Client cl(port);
        ASSERT_TRUE(cl.connect());
        ASSERT_TRUE(cl.send(c.raw));
        Reply r = cl.read();
        ASSERT_TRUE(r.ok) << c.raw.substr(0, 60) << ": " << r.error;
        EXPECT_EQ(r.status, c.status) << c.raw.substr(0, 60);
        // A false in the table leaves the connection unchecked.
        if (c.closes) {
            EXPECT_TRUE(cl.closed_by_peer()) << c.raw.substr(0, 60);
        }
    }
    // The absolute form's host is the one an application sees.
    Client cl(port);
    ASSERT_TRUE(cl.connect());
    // The Host header names another host and has to lose. As with a Host header the port is cut
    // off, and the path reaches the application without scheme and host.
    ASSERT_TRUE(cl.send("GET http://pbx.example:81/app/x?q=1 HTTP/1.1\r\nHost: other\r\n\r\n"));
    EXPECT_EQ(cl.read().status, 200);
    EXPECT_EQ(router.last().host, "pbx.example");
    EXPECT_EQ(router.last().path, "/app/x");
    EXPECT_EQ(router.last().query, "q=1");
}

// A body for a path no application claims is never spooled: the method is
// answered from the header, before the client has sent the body.
TEST_F(HttpCore, StaticPathsAnswerTheMethodBeforeTheBody) {
    // So low that a body meant for an application would be put into a file, which temp_files()
    // would show.
    opts.inline_body_max = 16;
    start();
    Client cl(port);
    ASSERT_TRUE(cl.connect());
    ASSERT_TRUE(
        cl.send("POST /plain.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n" + std::string(4096, 'z')));
    Reply r = cl.read();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.msg[http::field::allow], "GET, HEAD");
    EXPECT_EQ(temp_files(), 0u);
    // a GET with a body on a static path: the body is read and dropped
    Client g(port);
    ASSERT_TRUE(g.connect());
    // Both requests leave in one write. The second is understood only if exactly the 1000 bytes of
    // the body are skipped, no more and no less. At 1000 bytes it is also above the 16 for memory,
    // and still no file may appear.
    ASSERT_TRUE(g.send("GET /plain.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'y') +
                       "GET /noext HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(g.read().body, "plain");
    EXPECT_EQ(g.read().body, "bin");
    EXPECT_EQ(temp_files(), 0u);
}

// Bodies in files at once and their total size are capped: beyond either,
// 503, and nothing is left behind.
TEST_F(HttpCore, SpooledBodiesHaveACountAndASizeCap) {
    // Over 16 bytes a body needs a file; one file may exist at a time, with 4000 bytes in all. A
    // body of 3000 fits, one of 5000 is over the size cap, and one of 100 fails just when the
    // single file is taken.
    opts.inline_body_max = 16;
    opts.spool_max_files = 1;
    opts.spool_max_bytes = 4000;
    start();
    // The result of send is not checked: the server may answer 503 and close before it has taken
    // the whole body.
    auto post = [&](const std::string &path, std::size_t size) {
        Client c(port);
        EXPECT_TRUE(c.connect());
        c.send("POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
               std::string(size, 'b'));
        return c.read().status;
    };
    auto drop_router_copy = [&] { router.dispatch("silent", AppRequest{}, [](AppReply) {}); };
    EXPECT_EQ(post("/app/a", 3000), 200);
    // The router still holds the file of the request before. Unless it lets go, the next 503 would
    // come from the count of files and would prove nothing about the size.
    drop_router_copy();
    EXPECT_EQ(post("/app/a", 5000), 503);
    EXPECT_EQ(temp_files(), 0u);
    // a body the silent application holds takes the only file
    Client held(port);
    ASSERT_TRUE(held.connect());
    ASSERT_TRUE(held.send("POST /silent HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'h')));
    ASSERT_TRUE(wait_until([&] { return temp_files() == 1; }, 5000));
    EXPECT_EQ(post("/app/b", 100), 503);
    EXPECT_EQ(post("/app/b", 10), 200);  // small bodies stay in memory
    drop_router_copy();
    // The router no longer holds the silent request, yet its file must stay: the request is still
    // unanswered, and the server keeps its body until it ends.
    EXPECT_EQ(temp_files(), 1u);
}

// A header trickled in byte by byte is closed at its deadline, not kept
// open by every byte.
TEST_F(HttpCore, SlowHeaderIsClosedAtItsDeadline) {
    // The client sends a line about every 50 ms, well inside the 200 ms for a single read, so a
    // timer that each read starts anew would not fire. The 300 ms cover the header as a whole and
    // must run out.
    opts.header_timeout = std::chrono::milliseconds(300);
    opts.read_timeout = std::chrono::milliseconds(200);
    start();
    Client c(port);
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.send("GET /plain.txt HTTP/1.1\r\nHost: x\r\n"));
    bool closed = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!closed && std::chrono::steady_clock::now() < until) {
        // A write can still succeed on a connection the other side has just closed, so the
        // server's own count is asked as well. The loop ends by the clock if neither sign comes.
        closed = !c.send("X-Slow: 1\r\n") || srv_connections() == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the client's pace
    }
    EXPECT_TRUE(closed);
    // a connection that never sends anything is closed as well
    Client mute(port);
    ASSERT_TRUE(mute.connect());
    EXPECT_TRUE(mute.closed_by_peer());
}

// Each phase of a connection has its own time-out: a kept-alive connection
// lives past its first header's deadline and is closed once it has been
// idle for the keep-alive time; a client that stops reading a file body is
// closed at the read time-out.
TEST_F(HttpCore, IdleAndStalledConnectionsCloseAtTheirTimeouts) {
    // 16 MiB are more than the socket buffers take in, so the server gets stuck in the middle of
    // the body when the client does not read.
    dir.write("www/big.bin", std::string(16 * 1024 * 1024, 'x'));
    // The times are far enough apart to tell which one fired: with the header's 200 ms or the
    // read's 300 ms still in force, the kept connection would close long before its 1500 ms.
    opts.header_timeout = std::chrono::milliseconds(200);
    opts.keepalive_timeout = std::chrono::milliseconds(1500);
    opts.read_timeout = std::chrono::milliseconds(300);
    start();
    Client kept(port);
    ASSERT_TRUE(kept.connect());
    auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kept.get("/plain.txt").body, "plain");
    EXPECT_TRUE(kept.closed_by_peer());
    // 100 ms under the keep-alive time, as slack for the clocks; an upper bound comes from
    // closed_by_peer, which gives up after 10 seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1400));

    Client stalled(port);
    ASSERT_TRUE(stalled.connect());
    ASSERT_TRUE(stalled.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));  // and never reads
    EXPECT_TRUE(wait_until([&] { return srv_connections() == 0; }, 20000));
}

// Callers beyond a limit get a 503 and are closed while every connection
// in the limit's scope is busy (here: a request body on its way); an idle
// kept-alive connection is closed to make room instead. The per-address
// limit only ever closes a connection of that address.
TEST_F(HttpCore, ConnectionLimitsCloseIdleConnectionsFirst) {
    struct LimitCase {
        const char *name;
        std::size_t global, per_address;
        const char *source;  // the address that fills the limit
        const char *caller;  // the address of the new caller
    };
    // Each case sets one limit to 2 and leaves the other out of reach at 50. For the server limit
    // the caller comes from a second address, to show that the limit counts all of them; for the
    // address limit it must share the address that fills it.
    const LimitCase cases[] = {
        {"server limit", 2, 50, "127.0.0.1", "127.0.0.2"},
        {"address limit", 50, 2, "127.0.0.3", "127.0.0.3"},
    };
    for (const LimitCase &lc : cases) {
        SCOPED_TRACE(lc.name);
        opts.max_connections = lc.global;
        opts.max_connections_per_address = lc.per_address;
        std::vector<std::string> notices;
        std::mutex notice_lock;
        opts.notice = [&](const std::string &line) {
            std::lock_guard<std::mutex> l(notice_lock);
            notices.push_back(line);
        };
        start();
        // Opens the two connections that fill the limit. Both first get a reply, so they are
        // kept-alive connections; the busy ones then send 2 of the 100 bytes of a body and so are
        // in the middle of a request.
        auto fill = [&](bool idle) {
            std::vector<std::unique_ptr<Client>> open;
            for (int i = 0; i < 2; ++i) {
                open.push_back(std::make_unique<Client>(port, lc.source));
                EXPECT_TRUE(open.back()->connect());
                EXPECT_TRUE(open.back()->send("GET /plain.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
                EXPECT_EQ(open.back()->read().status, 200);
                if (!idle) {
                    // busy: a request body on its way
                    EXPECT_TRUE(open.back()->send("POST /app HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab"));
                }
            }
            EXPECT_TRUE(wait_until([&] { return srv_connections() == 2; }, 5000));
            return open;
        };
        {
            auto busy = fill(false);
            Client caller(port, lc.caller);
            ASSERT_TRUE(caller.connect());
            // The result is left open, as the server may refuse the caller as soon as it accepts
            // it, before the request is read.
            caller.send("GET /plain.txt HTTP/1.1\r\nHost: x\r\n\r\n");
            Reply r = caller.read();
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.status, 503);
            EXPECT_TRUE(caller.closed_by_peer());
            std::lock_guard<std::mutex> l(notice_lock);
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_NE(notices[0].find(std::string("caller from ") + lc.caller), std::string::npos) << notices[0];
        }
        // The block's end destroyed the busy clients. The next part starts from an empty server,
        // or the leftovers would count towards its limit.
        EXPECT_TRUE(wait_until([&] { return srv_connections() == 0; }, 5000));
        {
            auto idle = fill(true);
            Client caller(port, lc.caller);
            ASSERT_TRUE(caller.connect());
            EXPECT_EQ(caller.get("/plain.txt").status, 200) << "an idle connection made room";
            // Two idle connections and the caller make three for two places. One has to go, and
            // closing both would be too much: the one left must still answer.
            int kept = 0;
            for (auto &c : idle) kept += c->get("/plain.txt").status == 200 ? 1 : 0;
            EXPECT_EQ(kept, 1) << "exactly one idle connection was closed";
        }
        // Stops the server while notices and its lock, which the notice callback refers to, still
        // exist; the next round has its own.
        TearDown();
    }
    // Another address is not held back by one address at its limit.
    opts.max_connections = 50;
    opts.max_connections_per_address = 1;
    start();
    Client first(port, "127.0.0.4");
    ASSERT_TRUE(first.connect());
    // Half a request head keeps the connection open and its address at the limit of 1 while a
    // caller from another address is served.
    ASSERT_TRUE(first.send("GET /plain.txt HTTP/1.1\r\n"));
    EXPECT_TRUE(wait_until([&] { return srv_connections() == 1; }, 5000));
    EXPECT_EQ(get_once(port, "/plain.txt").status, 200);
}

// A client that keeps as many connections as its address may open (as wrk
// does) reconnects when one reaches its request limit, while the server
// still lingers on the old one: that one makes the room, not another of the
// client's kept-alive connections, which would be cut under its next request.
TEST_F(HttpCore, ReconnectAtTheRequestLimitClosesNoKeptConnection) {
    // Two connections for the address and two requests for each. ended uses up its two and is told
    // to close; kept has used one and has one left. again is then the third connection of the
    // address, so one of the others must give way.
    opts.max_connections_per_address = 2;
    opts.max_keepalive_requests = 2;
    start();
    Client kept(port, "127.0.0.7"), ended(port, "127.0.0.7");
    ASSERT_TRUE(kept.connect());
    ASSERT_TRUE(ended.connect());
    EXPECT_EQ(kept.get("/plain.txt").status, 200);
    EXPECT_EQ(ended.get("/plain.txt").status, 200);
    Reply last = ended.get("/plain.txt");
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.msg[http::field::connection], "close");
    // ended keeps its end open: the server lingers on it.
    Client again(port, "127.0.0.7");
    ASSERT_TRUE(again.connect());
    EXPECT_EQ(again.get("/plain.txt").status, 200);
    // This request would fail if kept had been closed to make room.
    Reply r = kept.get("/plain.txt");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(ended.closed_by_peer());
}

// At the limit, with no idle connection, the connection that has awaited
// its request head longest is closed for a new caller (slow callers lose
// their place first); a request in the application keeps its place, and
// so does the slow head begun later.
TEST_F(HttpCore, SlowRequestHeadsLoseTheirPlaceFirst) {
    opts.max_connections = 3;
    start();
    std::vector<std::unique_ptr<Client>> open;
    // Fills the three places: two heads that stop after the request line and one complete request
    // to an application that does not answer.
    for (const char *raw :
         {"GET /plain.txt HTTP/1.1\r\n", "GET /plain.txt HTTP/1.1\r\n", "GET /silent HTTP/1.1\r\nHost: x\r\n\r\n"}) {
        open.push_back(std::make_unique<Client>(port, "127.0.0.5"));
        ASSERT_TRUE(open.back()->connect());
        ASSERT_TRUE(open.back()->send(raw));
        // One after the other: their waits begin in this order.
        ASSERT_TRUE(wait_until([&] { return srv_connections() == open.size(); }, 5000));
    }
    // Once the router has the request, its connection counts as in the application and not as
    // waiting for a head. Going on earlier could have the wrong one closed.
    ASSERT_TRUE(wait_until([&] { return router.count() == 1; }, 5000));
    EXPECT_EQ(get_once(port, "/plain.txt", "127.0.0.6").status, 200);
    EXPECT_TRUE(open[0]->closed_by_peer());
    // Completes the head begun at the start, which shows that the second connection kept its place
    // and its half request.
    ASSERT_TRUE(open[1]->send("Host: x\r\n\r\n"));
    EXPECT_EQ(open[1]->read().status, 200);
    EXPECT_EQ(router.count(), 1);
}

// Out of file descriptors, the accept loop waits instead of spinning, and
// serves the waiting caller once descriptors are free again.
TEST_F(HttpCore, AcceptBacksOffWhenDescriptorsRunOut) {
    start();
    clockid_t io_clock;
    // The clock of the loop's thread alone, so that the work of the test's own thread does not
    // count.
    ASSERT_EQ(pthread_getcpuclockid(th.native_handle(), &io_clock), 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // Fewer descriptors to use up. Only the soft limit is lowered: it can be raised again up to
    // the hard one without privileges.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    ::close(filler.back());  // room for the client's own socket only
    filler.pop_back();
    // Takes the one descriptor just freed. Client and server share the process, so the server has
    // none left for accept.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection in the listen queue without an accept, so both connect
    // and send succeed although the server cannot take the caller yet.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);  // waits in the backlog
    const char req[] = "GET /plain.txt HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(client, req, sizeof req - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof req - 1));
    auto cpu = [&] {
        timespec t{};
        clock_gettime(io_clock, &t);
        return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
    };
    double before = cpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the window the loop is watched in
    double used = cpu() - before;
    // A loop that retried accept without a pause would use nearly all of the 500 ms; half of them
    // leaves room for a slow machine.
    EXPECT_LT(used, 250.0) << "the accept loop spun for " << used << " ms of 500";
    for (int fd : filler) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    pollfd p{client, POLLIN, 0};
    // Nobody tells the server that descriptors are free again, so a reply within 5 seconds shows
    // that it tries again by itself.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char buf[512];
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    ::close(client);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)).rfind("HTTP/1.0 200", 0), 0u);
}

// "security:webmask" against callers from addresses of 127.0.0.0/8.
TEST_F(HttpCore, AccessMaskTableOnLoopbackAddresses) {
    start();
    struct Case {
        const char *mask;
        const char *source;
        int status;
    } cases[] = {
        {"*", "127.0.0.9", 200},
        {"127.0.0.1", "127.0.0.1", 200},
        {"127.0.0.1", "127.0.0.2", 403},
        {"127.*", "127.3.4.5", 200},
        {"127.*.*.5", "127.9.9.5", 200},
        {"127.*.*.5", "127.9.9.9", 403},
        {"127.0.*.5", "127.1.0.5", 403},
        {"127.0.0.1*", "127.0.0.17", 200},
        {"127.0.0.1*", "127.0.0.27", 403},
        {"!127.0.0.2,127.*", "127.0.0.2", 403},
        {"!127.0.0.2,127.*", "127.0.0.3", 200},
        {"10.*,127.0.0.4", "127.0.0.4", 200},
        {"127.0.0.1 127.0.0.6", "127.0.0.6", 200},
        {"", "127.0.0.1", 403},
    };
    for (auto &c : cases) {
        net::post(io, [this, &c] { srv->update_options([&c](ServerOptions &o) { o.webmask = c.mask; }); });
        // Posted behind the change on the same single-threaded loop, so it runs after it: once the
        // wait ends, the new mask is in force for the connection below, and c is no longer needed
        // by the first handler.
        std::promise<void> applied;
        net::post(io, [&applied] { applied.set_value(); });
        applied.get_future().wait();
        Reply r = get_once(port, "/plain.txt", c.source);
        ASSERT_TRUE(r.ok) << c.mask << " " << c.source << ": " << r.error;
        EXPECT_EQ(r.status, c.status) << c.mask << " " << c.source;
    }
}

// File bodies of every size arrive whole, also pipelined on one connection
// and with the traffic dump on (where they pass through user space).
TEST_F(HttpCore, FileBodiesArriveWhole) {
    // A size that is no multiple of a block makes a lost tail show. The fixed seed gives the same
    // bytes on each run, and their variety betrays blocks in the wrong place.
    std::string big(1024 * 1024 + 17, '\0');
    std::mt19937 rng(7);
    for (char &c : big) c = static_cast<char>(rng());
    dir.write("www/big.bin", big);
    dir.write("www/one.txt", "1");
    for (bool dump : {false, true}) {
        // The plus turns the lambda into a function pointer, which gives the two sides of the
        // choice a common type; a bare lambda and nullptr have none.
        opts.dump = dump ? +[](const char *, const void *, int) {} : nullptr;
        start();
        Client c(port);
        ASSERT_TRUE(c.connect());
        // A small file between two large ones: if the first body were a byte too long or too
        // short, the replies behind it could not be read.
        ASSERT_TRUE(
            c.send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\nGET /one.txt HTTP/1.1\r\nHost: x\r\n\r\n"
                   "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
        Reply a = c.read(), b = c.read(), d = c.read();
        ASSERT_TRUE(a.ok && b.ok && d.ok) << a.error << b.error << d.error;
        // Compared outside EXPECT_EQ, so that a failure prints the size and not a megabyte of
        // binary data.
        EXPECT_TRUE(a.body == big) << a.body.size();
        EXPECT_EQ(b.body, "1");
        EXPECT_TRUE(d.body == big) << d.body.size();
        // Ends the server, so the next round starts one with the other dump setting.
        TearDown();
    }
}

// With I/O threads, static files are served while the application's thread
// is busy; application requests wait for it, come back to their connection
// in order with the static replies around them, and a stop with requests
// still out ends every thread.
TEST_F(HttpCore, IoThreadsServeStaticFilesWhileTheApplicationWaits) {
    std::string big(300 * 1024 + 5, 'b');
    dir.write("www/big.bin", big);
    opts.io_threads = 2;
    start();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Blocks the thread that runs io, where the router's work is done, until release is set. The
    // 10 seconds are a bound for a test that fails earlier: without them TearDown would wait for
    // ever at the join.
    net::post(io, [released] { released.wait_for(std::chrono::seconds(10)); });  // the application is busy
    // Clients at once: their connections land on both threads, which serve
    // files at the same time.
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            Client c(port);
            if (!c.connect()) return;
            for (int k = 0; k < 10; ++k) {
                Reply r = c.get(k % 2 ? "/big.bin" : "/plain.txt");
                if (r.ok && r.body == (k % 2 ? big : std::string("plain"))) ++served;
            }
        });
    for (auto &t : clients) t.join();
    // 4 clients with 10 files each. A client that cannot connect or gets a wrong body lowers the
    // sum, so the failure shows here and not inside a thread.
    EXPECT_EQ(served.load(), 40);
    Client app(port);
    ASSERT_TRUE(app.connect());
    // The static file in the middle is ready while the first application request still waits. Its
    // reply must nevertheless be held back, since pipelined replies go out in the order of the
    // requests.
    ASSERT_TRUE(
        app.send("GET /app/one HTTP/1.1\r\nHost: x\r\n\r\nGET /plain.txt HTTP/1.1\r\nHost: x\r\n\r\n"
                 "GET /app/two HTTP/1.1\r\nHost: x\r\n\r\n"));
    Client waiting(port);
    ASSERT_TRUE(waiting.connect());
    ASSERT_TRUE(waiting.send("GET /silent/x HTTP/1.1\r\nHost: x\r\n\r\n"));  // never answered
    // Set only now, after the requests are sent, so that they meet a busy application.
    release.set_value();
    Reply a = app.read(), b = app.read(), c = app.read();
    ASSERT_TRUE(a.ok && b.ok && c.ok) << a.error << b.error << c.error;
    EXPECT_EQ(a.body, "hello");
    EXPECT_EQ(b.body, "plain");
    EXPECT_EQ(c.body, "hello");
    // Three requests reach the router: one, two and the silent one; the static files do not count.
    EXPECT_TRUE(wait_until([&] { return router.count() == 3; }, 5000)) << "the silent request reached the router";
    TearDown();  // joins the I/O threads with a request still out
    EXPECT_TRUE(waiting.closed_by_peer());
}

// Clients that reset the connection while a file body is being sent end
// only their connection, never the server (SIGPIPE from sendfile).
TEST_F(HttpCore, ClientsGoneDuringAFileBodyLeaveTheServerRunning) {
    // Larger than what the socket buffers take in, so the server is still sending when the reset
    // comes.
    dir.write("www/big.bin", std::string(4 * 1024 * 1024, 'x'));
    dir.write("www/one.txt", "1");
    start();
    for (int i = 0; i < 10; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        const std::string req = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
        const timeval wait{5, 0};  // every socket wait has a time-out
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char some[4096];
        (void)!::recv(fd, some, sizeof some, 0);  // the body has begun
        // Lingering switched on with a time of 0 makes close send a reset instead of an orderly
        // end, so the server's next write fails.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }
    // The server lives in the test's own process, so an unhandled SIGPIPE would have ended the
    // whole program before this point. A served file shows that the loop goes on too.
    Client c(port);
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.send("GET /one.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
    const Reply r = c.read();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "1");
}

TEST(HttpUtil, AppReplyParsing) {
    // Header lines may end in LF or CR LF, even mixed, and blanks around a value are cut. The
    // first empty line ends the header, and the document behind it keeps its own line ends.
    auto p = parse_app_reply("A: 1\nB:  two \r\n\nbody\n");
    ASSERT_EQ(p.fields.size(), 2u);
    EXPECT_EQ(p.fields[1].second, "two");
    EXPECT_EQ(p.document, "body\n");
    EXPECT_EQ(parse_app_reply("<html>no headers</html>").document, "<html>no headers</html>");
    // An empty line alone does not make a header: what stands before it is no "name: value" line,
    // so the whole text is the document. A text that starts with the empty line, as below, has an
    // empty header, and the line is dropped.
    EXPECT_EQ(parse_app_reply("<html>\n\nx").document, "<html>\n\nx");
    EXPECT_TRUE(parse_app_reply("\nonly body").fields.empty());
    EXPECT_EQ(parse_app_reply("\nonly body").document, "only body");
}

TEST(HttpUtil, AccessLogMasksSecretQueryValues) {
    // Names are compared as a whole, after decoding and without regard to case: USER and Pw%64 are
    // masked, username is not. Parameters are parted by ; as well as &. In p=sid the word is a
    // value, so it stays, and a name without = has nothing to hide. The status and size behind the
    // request must come through unchanged.
    const std::pair<const char *, const char *> cases[] = {
        {"1.2.3.4 - - [x] \"GET /rpc?USER=bob&PWD=hunter2&action=echo HTTP/1.1\" 200 5",
         "1.2.3.4 - - [x] \"GET /rpc?USER=*&PWD=*&action=echo HTTP/1.1\" 200 5"},
        {"\"GET /menu?NVSID=12345678901234567890123456789012 HTTP/1.1\" 200 1", "\"GET /menu?NVSID=* HTTP/1.1\" 200 1"},
        {"\"GET /a?x=1;sid=2&my_password=3&Pw%64=4&user=5&username=6&p=sid HTTP/1.0\" 404 0",
         "\"GET /a?x=1;sid=*&my_password=*&Pw%64=*&user=*&username=6&p=sid HTTP/1.0\" 404 0"},
        {"\"GET /a?NVSID HTTP/1.1\" 200 0", "\"GET /a?NVSID HTTP/1.1\" 200 0"},
        {"\"GET /plain HTTP/1.1\" 200 0", "\"GET /plain HTTP/1.1\" 200 0"},
        {"\"GET http://h/soap?pwd=%25 HTTP/1.1\" 200 0", "\"GET http://h/soap?pwd=* HTTP/1.1\" 200 0"},
    };
    for (auto [line, masked] : cases) EXPECT_EQ(access_log_masked(line), masked) << line;
}

TEST(HttpUtil, DatesRoundTrip) {
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // The same moment in the three date forms HTTP knows; the two-digit year 94 has to be read as
    // 1994, and the last form pads its day with a blank. Text that is no date gives -1, which the
    // caller must tell apart from a time.
    EXPECT_EQ(http_date_parse("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(http_date_parse("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
    EXPECT_EQ(http_date_parse("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_EQ(http_date_parse("yesterday"), -1);
}

}  // namespace
