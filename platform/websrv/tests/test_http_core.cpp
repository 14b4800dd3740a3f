// The HTTP core on a plain io_context: static files, safe paths, limits,
// keep-alive, access mask and the hand-over to an application router.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/websrv/http_core.h"
#include "platform/websrv/tests/client.h"

using namespace websrv;
using namespace wstest;

namespace {

class FakeRouter : public AppRouter {
public:
    explicit FakeRouter(net::io_context &io) : io_(io) {}
    bool has_app(const std::string &seg, const std::string &) const override { return seg == "app" || seg == "silent"; }
    void dispatch(const std::string &seg, AppRequest req, ReplyFn done) override {
        std::string file_content;
        if (req.body_file) file_content = read_file(req.body_file->path());
        {
            std::lock_guard<std::mutex> l(m_);
            last_ = req;
            last_file_content_ = file_content;
            ++count_;
        }
        cv_.notify_all();
        if (seg == "silent") return;
        AppReply r;
        r.error_index = error_index;
        r.text = reply_text;
        net::post(io_, [done, r] { done(r); });
    }
    AppRequest last() {
        std::lock_guard<std::mutex> l(m_);
        return last_;
    }
    std::string last_file_content() {
        std::lock_guard<std::mutex> l(m_);
        return last_file_content_;
    }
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

std::string cgi(const AppRequest &r, const std::string &name) {
    for (auto &p : r.cgi)
        if (p.first == name) return p.second;
    return "<absent>";
}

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
        ASSERT_TRUE(srv->listen("127.0.0.1", 0, &err)) << err;
        port = srv->port();
        work.emplace(net::make_work_guard(io));
        th = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        if (th.joinable()) {
            net::post(io, [this] { srv->stop(); });
            work.reset();
            net::post(io, [this] { io.stop(); });
            th.join();
        }
        srv.reset();
    }
    std::size_t temp_files() {
        std::size_t n = 0;
        for (auto &e : std::filesystem::directory_iterator(dir.path() / "tmp")) {
            (void)e;
            ++n;
        }
        return n;
    }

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
            EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.target;
        }
    }
}

TEST_F(HttpCore, DirectoriesAndAliasesRedirectToSlash) {
    start();
    for (auto [target, location] : {std::pair{"/sub", "/sub/"}, {"/pics", "/pics/"}, {"/sub?a=1", "/sub/?a=1"}}) {
        Reply r = get_once(port, target);
        ASSERT_TRUE(r.ok) << target;
        EXPECT_EQ(r.status, 301) << target;
        EXPECT_EQ(r.msg[http::field::location], location) << target;
    }
}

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
    ASSERT_TRUE(c.send("GET /plain.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /index.htm HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(c.read().body, "plain");
    EXPECT_EQ(c.read().body, "<html>home</html>");
    EXPECT_EQ(srv->connection_count(), 1u);

    Client c10(port);
    ASSERT_TRUE(c10.connect());
    ASSERT_TRUE(c10.send("GET /plain.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    Reply r = c10.read();
    EXPECT_EQ(r.body, "plain");
    EXPECT_EQ(r.msg[http::field::connection], "keep-alive");
    ASSERT_TRUE(c10.send("GET /plain.txt HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(c10.read().body, "plain");
    EXPECT_TRUE(c10.closed_by_peer());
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
    opts.body_limit = 1000;
    opts.header_limit = 2048;
    opts.uri_limit = 512;
    start();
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
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.msg[http::field::content_type], "text/plain");
    EXPECT_EQ(r.msg["X-App"], "yes");
    EXPECT_EQ(r.msg[http::field::content_length], "5");
    AppRequest got = router.last();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/App/page");
    EXPECT_EQ(got.query, "NVSID=12&x=%41");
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

    router.error_index = kReplyNotFound;
    Reply nf = c.get("/app/x");
    EXPECT_EQ(nf.status, 404);
    router.error_index = kReplyOverloaded;
    Reply ov = c.get("/app/x");
    EXPECT_EQ(ov.status, 502);
    EXPECT_NE(ov.body.find("Service temporarily overloaded"), std::string::npos);
}

TEST_F(HttpCore, ChunkedAndLargeBodies) {
    opts.inline_body_max = 1024;
    start();
    Client c(port);
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.send("POST /app HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"));
    EXPECT_EQ(c.read().status, 200);
    EXPECT_EQ(router.last().body, "hello world");
    EXPECT_FALSE(router.last().body_file);

    std::string big(300000, 'x');
    for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
    http::request<http::string_body> req{http::verb::post, "/app/upload", 11};
    req.set(http::field::host, "x");
    req.set(http::field::content_type, "application/octet-stream");
    req.body() = big;
    Reply r = c.request(req);
    EXPECT_EQ(r.status, 200);
    AppRequest got = router.last();
    ASSERT_TRUE(got.body_file);
    EXPECT_TRUE(got.body.empty());
    EXPECT_EQ(got.body_size, big.size());
    // The file holds the body and one NUL byte.
    EXPECT_EQ(router.last_file_content(), big + std::string(1, '\0'));
}

TEST_F(HttpCore, TempFilesAreRemovedAfterTheRequest) {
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
    router.dispatch("silent", AppRequest{}, [](AppReply) {});  // drops the router's copy
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(temp_files(), 0u);
}

TEST_F(HttpCore, MultipartFromCurlGoesToAFile) {
    start();
    dir.write("up.bin", std::string("GIF89a\0\1\2 data", 15));
    int st = -1;
    std::string out = run_command("curl -s --max-time 10 -F 'note=hi' -F 'file=@" + dir.str() +
                                      "/up.bin;filename=\"up.bin\"' http://127.0.0.1:" + std::to_string(port) +
                                      "/app/upload",
                                  &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(out, "hello");
    AppRequest got = router.last();
    ASSERT_TRUE(got.body_file);
    std::string content = router.last_file_content();
    EXPECT_NE(content.find("filename=\"up.bin\""), std::string::npos);
    EXPECT_NE(content.find(std::string("GIF89a\0\1\2 data", 15)), std::string::npos);
    EXPECT_NE(cgi(got, "CONTENT_TYPE").find("multipart/form-data; boundary="), std::string::npos);
}

TEST_F(HttpCore, CurlSeesServerHeaderAndKeepAlive) {
    start();
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    int st = -1;
    std::string out =
        run_command("curl -sv --max-time 10 " + url + "/plain.txt " + url + "/index.htm 2>&1", &st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(out.find("< Server: nvsock"), std::string::npos);
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
    EXPECT_NE(out.find("plain"), std::string::npos);
    EXPECT_NE(out.find("<html>home</html>"), std::string::npos);
}

TEST_F(HttpCore, TrafficDumpAndAccessLog) {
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
    EXPECT_EQ(written.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u);
    std::unique_lock<std::mutex> l(m);
    cv.wait_for(l, std::chrono::seconds(10), [&] { return log.size() >= 3; });
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find("\"POST /app HTTP/1.1\" 200 5"), std::string::npos) << log[0];
    EXPECT_EQ(log[1].rfind("127.0.0.1 - - [", 0), 0u) << log[1];
}

TEST_F(HttpCore, SilentApplicationTimesOut) {
    opts.app_timeout = std::chrono::milliseconds(200);
    start();
    Reply r = get_once(port, "/silent");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 504);
}

TEST(HttpUtil, AppReplyParsing) {
    auto p = parse_app_reply("A: 1\nB:  two \r\n\nbody\n");
    ASSERT_EQ(p.fields.size(), 2u);
    EXPECT_EQ(p.fields[1].second, "two");
    EXPECT_EQ(p.document, "body\n");
    EXPECT_EQ(parse_app_reply("<html>no headers</html>").document, "<html>no headers</html>");
    EXPECT_EQ(parse_app_reply("<html>\n\nx").document, "<html>\n\nx");
    EXPECT_TRUE(parse_app_reply("\nonly body").fields.empty());
    EXPECT_EQ(parse_app_reply("\nonly body").document, "only body");
}

TEST(HttpUtil, DatesRoundTrip) {
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http_date_parse("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(http_date_parse("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
    EXPECT_EQ(http_date_parse("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_EQ(http_date_parse("yesterday"), -1);
}

}  // namespace
