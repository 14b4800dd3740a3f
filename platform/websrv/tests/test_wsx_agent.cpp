// The kit on the agent kernel: configuration files, the HTTP agent, a test
// web application agent registered through the WSX interface, the FTP
// stand-in and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sfl/sfl_text.h"
#include "platform/smt/smt.h"
#include "platform/smt/smt_internal.h"
#include "platform/websrv/tests/client.h"
#include "platform/websrv/websrv.h"

using namespace wstest;

namespace {

// What the test application saw of its last request.
struct Seen {
    // Guards the fields below: app_request writes them while the kernel runs, and the tests read
    // them from their own thread.
    std::mutex m;
    std::string method, path, query, body, content_type, remote, user_agent, post_file;
    bool in_file = false;
    bool body_ok = false;
    int requests = 0;
};
// Shared by the whole process and not reset between tests, so it holds the last request of an
// earlier test until a new one arrives. A test that waits for a certain path has to reckon with
// that.
Seen g_seen;
// The threads that answer "/test/taken" (under g_seen.m).
std::vector<std::thread> g_answerers;

std::string symbol(const xi_wsx_request *r, const std::string &name) {
    for (auto &s : sfl_multistring_split(r->symbols.data(), r->symbols.size()))
        if (s.rfind(name + "=", 0) == 0) return s.substr(name.size() + 1);
    return "";
}

// Claims the paths the tests request, by messages to the HTTP agent's main queue. The spellings
// differ on purpose: "test" without a slash, "/Other" with a slash and a capital, "vhost" tied to
// one host name, and "deaf" pointing to an agent that cannot take requests.
void app_install(smt_thread *) {
    xi_wsx_post_install(smt_queue_of("smthttp", "main"), nullptr, "test", "wsx_test");
    xi_wsx_post_install(smt_queue_of("smthttp", "main"), nullptr, "/Other", "wsx_test");
    xi_wsx_post_install(smt_queue_of("smthttp", "main"), "Only.Example", "vhost", "wsx_test");
    xi_wsx_post_install(smt_queue_of("smthttp", "main"), nullptr, "deaf", "wsx_deaf");
}

// Handles one request: decodes it, notes in g_seen what arrived, then picks the kind of answer by
// the path. Paths with no branch of their own get a text that echoes the request, so a test can
// check method, path, query and body size from the reply alone.
void app_request(smt_thread *t) {
    // The event's sender is the queue for the answer; each branch that replies uses it.
    smt_qid reply = t->event->sender;
    xi_wsx_request *r = xi_wsx_request_decode(t->event);
    if (!r) {
        xi_wsx_post_error(reply, XI_REPLY_OVERLOADED);
        return;
    }
    std::string body;
    bool ok = xi_wsx_request_body(r, &body);
    {
        // Recorded before any answer is posted, so a test that has read its reply finds this
        // request's data here. The block ends before the branches because "/test/taken" locks the
        // same mutex again, which would deadlock if it were still held.
        std::lock_guard<std::mutex> l(g_seen.m);
        g_seen.method = r->method;
        g_seen.path = r->path;
        g_seen.query = r->query;
        g_seen.body = body;
        g_seen.body_ok = ok;
        g_seen.in_file = r->post_in_file;
        g_seen.post_file = r->post_file;
        g_seen.content_type = symbol(r, "CONTENT_TYPE");
        g_seen.remote = symbol(r, "REMOTE_ADDR");
        g_seen.user_agent = symbol(r, "HTTP_USER_AGENT");
        ++g_seen.requests;
    }
    if (r->path == "/test/missing") {
        xi_wsx_post_error(reply, XI_REPLY_NOT_FOUND);
    } else if (r->path == "/test/overload") {
        xi_wsx_post_error(reply, XI_REPLY_OVERLOADED);
    } else if (r->path == "/test/copy") {
        // Names no Content-Type, unlike the other successful answers; the test expects the kit to
        // fill in text/html.
        xi_wsx_post_bin(reply, "Pragma: no-cache\n\ncopied");
    } else if (r->path == "/test/taken") {
        // Answered from a thread of its own, straight to the connection; the
        // reply can be taken once.
        xi_wsx_reply_fn send = xi_wsx_take_reply(reply);
        // A second take must yield an empty function. "again" is then false and the body reads
        // "taken once"; "taken twice" would show that the reply was handed out two times.
        const bool again = static_cast<bool>(xi_wsx_take_reply(reply));
        std::lock_guard<std::mutex> l(g_seen.m);
        g_answerers.emplace_back([send, again] {
            if (send) send("Content-Type: text/plain\n\ntaken " + std::string(again ? "twice" : "once"));
        });
    } else if (r->path == "/test/silent") {
        // no answer
    } else {
        // Headers, a blank line, then the body. The "?" is written even when the query is empty,
        // so a plain GET of /test/page gives "GET /test/page? [0]", where the number is the body
        // size in bytes.
        std::string text = "Content-Type: text/plain\nX-Seen: " + r->method + "\n\n" + r->method + " " + r->path + "?" +
                           r->query + " [" + std::to_string(body.size()) + "]";
        xi_wsx_post_bin_pointer(reply, std::move(text));
    }
    // Freed only here because the branches above still read its path, method and query. This holds
    // for "/test/silent" too: its request is released although no reply is ever posted.
    xi_wsx_request_free(r);
}

void app_end(smt_thread *t) { smt_thread_end(t); }

// Creates both test agents and one thread for each. It runs at each kernel start, after the HTTP
// agent has been started, since app_install addresses that agent's queue.
void declare_test_app() {
    // Static, so the dialog outlives this call and a later kernel start in the same process uses
    // the same object.
    static const smt_dialog dialog{
        .init = {app_install},
        .states = {{"ready", {{"WSX_REQBIN", {app_request}, ""}}}, {"defaults", {{"SHUTDOWN", {app_end}, ""}}}}};
    smt_agent *a = smt_agent_new("wsx_test");
    smt_agent_dialog(a, dialog);
    smt_method_add(a, "SHUTDOWN", nullptr, 255);
    smt_method_add(a, "WSX_REQBIN", nullptr, 0);
    smt_thread_new("wsx_test", "main");
    // An agent that registers a path but has no "WSX_REQBIN" method.
    static const smt_dialog deaf{.states = {{"ready", {{"SHUTDOWN", {app_end}, ""}}}}};
    // Requests under "/deaf" are routed to this agent, which has no method for them; the tests
    // expect the client to get a 502 and no timer to stay behind.
    smt_agent *d = smt_agent_new("wsx_deaf");
    smt_agent_dialog(d, deaf);
    smt_method_add(d, "SHUTDOWN", nullptr, 255);
    smt_thread_new("wsx_deaf", "main");
}

// Runs the kernel in its own thread; tasks run there between passes.
class KitTest : public ::testing::Test {
protected:
    // Lays out one directory for each way of serving files: www is the document root, pics gets an
    // alias in the configuration, and more has none until a test adds it while the server runs.
    // The tmp directory is the configured temp-dir.
    void SetUp() override {
        dir.write("www/index.htm", "<html>root</html>");
        dir.write("pics/p.gif", "gif");
        dir.write("more/m.txt", "more");
        std::filesystem::create_directories(dir.path() / "tmp");
    }

    // Picks a free port and writes both configuration files. The port is configured as a base 80
    // below it: for port 40080 the file says portbase=40000. The extra text lands after the
    // [alias] section, so it must open a section of its own unless it is meant to add aliases.
    void write_config(const std::string &extra = "") {
        // Kept so that start() can write the same configuration again with another port.
        extra_ = extra;
        port = free_port();
        dir.write("nvsock.cfg", "[server]\nportbase=" + std::to_string(port - 80) + "\ndefaults=" + dir.str() +
                                    "/defaults.cfg\nowner=own\ntemp-dir=" + dir.str() + "/tmp\n[serverlog]\nfilename=" +
                                    dir.str() + "/access.log\n[alias]\npics=" + dir.str() + "/pics\n" + extra);
        dir.write("defaults.cfg", "[server]\nowner=defaults\nrecover=1\n");
    }

    // Starts the kernel with the kit; setup runs in the kernel thread. The
    // free port may have been taken meanwhile: then another one is tried.
    void start(std::function<void()> setup = {}) {
        // Up to three attempts, numbered 0 to 2. A failed one leaves its kernel thread looping, so
        // it is told to stop and joined before the next, and stop is cleared again or the new
        // thread would leave its loop at once. After the third failure the thread is left to
        // TearDown. As a retry changes port, clients must be created after start().
        for (int attempt = 0;; ++attempt) {
            if (try_start(setup) || attempt == 2) break;
            stop = true;
            th.join();
            stop = false;
            write_config(extra_);
        }
        ASSERT_TRUE(started) << read_file(dir.str() + "/oper.log");
    }

    // Starts the kernel thread and waits for its report on whether the HTTP agent came up.
    bool try_start(std::function<void()> setup) {
        started = false;
        // Shared with the thread, so the promise still exists when the wait below times out and
        // this function returns first.
        auto ready = std::make_shared<std::promise<bool>>();
        auto f = ready->get_future();
        th = std::thread([this, setup, ready] {
            smt_kernel_start();
            smt_kernel_set_idle_wait(10);
            smt_oper_set_file((dir.str() + "/oper.log").c_str());
            // Loaded before the agents start, since the HTTP port comes from the configuration.
            xi_config_load((dir.str() + "/nvsock.cfg").c_str());
            xi_http_server_name_set("nvsock");
            xi_log_agent_start();
            int rc = xi_http_agent_start((dir.str() + "/www").c_str(), "cgi-bin");
            xi_ftp_agent_start("");
            declare_test_app();
            if (setup) setup();
            // Lets the queued path registrations be handled before the test is told the server is
            // ready; otherwise its first request could arrive ahead of them.
            smt_kernel_run_until_idle();
            // Reported on failure as well. The thread then keeps running in the loop below until
            // stop is set, so the caller still has to stop and join it.
            ready->set_value(rc == 0);
            while (!stop.load()) {
                run_tasks();
                if (!smt_kernel_run_once()) break;
            }
            smt_shutdown_request();
            // The condition is never true, so it cannot cut short the passes in which the agents
            // handle the shutdown.
            smt_kernel_run_until([] { return false; }, 200);
            // A task queued after the loop's last round still runs here, so its in_kernel caller
            // is not left waiting.
            run_tasks();
            smt_kernel_stop();
            xi_config_release();
            // Cleared so that a hook set by one test does not carry over into the next kernel
            // start.
            xi_http_dump_hook_set(nullptr);
        });
        // get() is reached only when the future is ready, so a start that hangs counts as failed
        // after 20 seconds instead of blocking.
        started = f.wait_for(std::chrono::seconds(20)) == std::future_status::ready && f.get();
        return started;
    }

    // Runs fn in the kernel thread and waits for it.
    void in_kernel(std::function<void()> fn) {
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        {
            std::lock_guard<std::mutex> l(m);
            tasks.push_back([fn, done] {
                fn();
                done->set_value();
            });
        }
        ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }

    void TearDown() override {
        stop = true;
        // Tests that stop the server themselves have already joined the thread, hence the check.
        // Otherwise it must be joined here, before the members it uses are destroyed.
        if (th.joinable()) th.join();
    }

    // Takes the whole queue under the lock but runs the tasks without it, so other threads can
    // queue more meanwhile; those wait for the next round.
    void run_tasks() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> l(m);
            now.swap(tasks);
        }
        for (auto &t : now) t();
    }

    // Whether the access log comes to hold the text (waited for up to 10 s:
    // its writer appends the lines twice a second).
    bool log_shows(const std::string &text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (read_file(dir.str() + "/access.log").find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    TempDir dir;
    uint16_t port = 0;
    // The last extra text given to write_config.
    std::string extra_;
    bool started = false;
    std::thread th;
    // Set by the test thread and polled by the kernel thread between passes. It must be false
    // again before another start.
    std::atomic<bool> stop{false};
    // Guards tasks.
    std::mutex m;
    std::deque<std::function<void()>> tasks;
};

TEST_F(KitTest, ConfigurationFromBothFiles) {
    write_config("[ftp]\nenabled=1\n");
    start();
    in_kernel([&] {
        EXPECT_EQ(std::string(xi_config_value("server:portbase")), std::to_string(port - 80));  // own file only
        EXPECT_STREQ(xi_config_value("server:recover"), "1");  // from the defaults file
        // Loaded second into the same table: the defaults file's value wins.
        EXPECT_STREQ(xi_config_value("server:owner"), "defaults");
        EXPECT_STREQ(xi_config_value("security:webmask"), "*");
        EXPECT_STREQ(xi_config_value("server:webpages"), "");  // absent: empty
        EXPECT_STREQ(xi_config_value("ftp:enabled"), "1");
        xi_config_set("alias:updates", "/x/updates");
        EXPECT_STREQ(xi_config_value("alias:updates"), "/x/updates");
        EXPECT_EQ(xi_http_port(), port);
        // Logged once, whatever the number of starts.
        xi_ftp_agent_start("");
        smt_kernel_run_until_idle();
    });
    std::string oper = read_file(dir.str() + "/oper.log");
    std::size_t first = oper.find("FTP is not available");
    ASSERT_NE(first, std::string::npos) << oper;
    // The search resumes one character after the first hit, so it can only find a second message.
    // try_start has already started the FTP agent once, which makes the call above the second
    // start.
    EXPECT_EQ(oper.find("FTP is not available", first + 1), std::string::npos);
}

TEST(KitConfig, DefaultsWithoutFiles) {
    // Drops whatever configuration is loaded, so that the values below are the built-in ones.
    xi_config_release();
    EXPECT_STREQ(xi_config_value("server:defaults"), "defaults.cfg");
    EXPECT_STREQ(xi_config_value("security:webmask"), "*");
    EXPECT_STREQ(xi_config_value("ftp:enabled"), "0");
    EXPECT_STREQ(xi_config_value("no:such"), "");
    // A file that cannot be read is reported as 0.
    EXPECT_EQ(xi_config_load("/nonexistent/nvsock.cfg"), 0);
    xi_config_release();
}

TEST_F(KitTest, ApplicationAnswersGetAndPost) {
    write_config();
    start();
    Client c(port);
    ASSERT_TRUE(c.connect());
    Reply get = c.get("/test/page?NVSID=1&a=b", "User-Agent", "Mozilla/5.0 (X11)");
    ASSERT_TRUE(get.ok) << get.error;
    EXPECT_EQ(get.status, 200);
    // The path and query come through unchanged, and a GET has an empty body.
    EXPECT_EQ(get.body, "GET /test/page?NVSID=1&a=b [0]");
    EXPECT_EQ(get.msg[http::field::content_type], "text/plain");
    EXPECT_EQ(get.msg["X-Seen"], "GET");
    EXPECT_EQ(get.msg[http::field::server], "nvsock");
    {
        std::lock_guard<std::mutex> l(g_seen.m);
        EXPECT_EQ(g_seen.user_agent, "Mozilla/5.0 (X11)");
        EXPECT_EQ(g_seen.remote, "127.0.0.1");
    }

    struct PostCase {
        const char *type;
        std::string body;
    } posts[] = {
        {"application/x-www-form-urlencoded", "cur_page=top&clicked=ok&name=J%F6rg"},
        {"application/iajax", "ajax_p=1&field=v"},
    };
    // The upper-case path reaches the agent registered as "test", and the echo shows it as sent.
    // The second body has 16 bytes, so its reply is "POST /TEST?NVSID=5 [16]".
    for (auto &p : posts) {
        http::request<http::string_body> req{http::verb::post, "/TEST?NVSID=5", 11};
        req.set(http::field::host, "h");
        req.set(http::field::content_type, p.type);
        req.body() = p.body;
        Reply r = c.request(req);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 200) << p.type;
        EXPECT_EQ(r.body, "POST /TEST?NVSID=5 [" + std::to_string(p.body.size()) + "]");
        // Held only to the end of this round; app_request needs the same mutex for the next
        // request.
        std::lock_guard<std::mutex> l(g_seen.m);
        EXPECT_EQ(g_seen.body, p.body);
        EXPECT_FALSE(g_seen.in_file);
        EXPECT_EQ(g_seen.content_type, p.type);
    }
    // The second registered path, given with a slash and upper case.
    EXPECT_EQ(c.get("/other/x").status, 200);
    // A path of one virtual host only.
    EXPECT_EQ(c.get("/vhost/x").status, 404);
    http::request<http::string_body> vreq{http::verb::get, "/vhost/x", 11};
    // Registered as "Only.Example", so the match has to ignore both letter case and the port.
    vreq.set(http::field::host, "only.example:80");
    EXPECT_EQ(c.request(vreq).status, 200);

    // A large chunked body from curl reaches the application through a file.
    std::string big(400000, 'z');
    // Puts a digit at every 101st byte: '0' at 0, '1' at 101, '2' at 202. In a body of equal
    // letters, a block that was swapped or repeated would go unnoticed.
    for (std::size_t i = 0; i < big.size(); i += 101) big[i] = static_cast<char>('0' + i % 10);
    dir.write("big.txt", big);
    int st = -1;
    std::string out = run_command(
        "curl -s --max-time 10 -H 'Transfer-Encoding: chunked' -H 'Content-Type: text/plain' "
        "--data-binary @" +
            dir.str() + "/big.txt http://127.0.0.1:" + std::to_string(port) + "/test/big",
        &st);
    EXPECT_EQ(st, 0);
    // The size is that of the decoded body, without the chunk framing.
    EXPECT_EQ(out, "POST /test/big? [400000]");
    {
        std::lock_guard<std::mutex> l(g_seen.m);
        EXPECT_TRUE(g_seen.in_file);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 400000-byte strings on a
        // failure.
        EXPECT_TRUE(g_seen.body == big);
    }
    Reply copied = c.get("/test/copy");
    EXPECT_EQ(copied.body, "copied");
    EXPECT_EQ(copied.msg[http::field::content_type], "text/html");
    EXPECT_EQ(copied.msg[http::field::pragma], "no-cache");
}

// A reply taken from the request's queue is sent from another thread
// straight to the connection, which then serves the next request.
TEST_F(KitTest, TakenReplyComesFromAnotherThread) {
    write_config();
    start();
    Client c(port);
    ASSERT_TRUE(c.connect());
    for (int i = 0; i < 2; ++i) {
        Reply r = c.get("/test/taken");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "taken once");
        EXPECT_EQ(r.msg[http::field::content_type], "text/plain");
    }
    EXPECT_EQ(c.get("/test/page").body, "GET /test/page? [0]");
    std::lock_guard<std::mutex> l(g_seen.m);
    // The answering threads do not lock g_seen.m, so joining them while holding it cannot
    // deadlock. They must be joined before the vector is cleared, as destroying a joinable thread
    // ends the program.
    for (auto &t : g_answerers) t.join();
    g_answerers.clear();
}

TEST_F(KitTest, RestartServesAgain) {
    write_config();
    start();
    EXPECT_EQ(get_once(port, "/test/a").status, 200);
    stop = true;
    th.join();
    // Without this the second kernel thread would leave its loop straight after starting. The
    // configuration is not rewritten, so the second start first tries the same port.
    stop = false;
    start();
    EXPECT_EQ(get_once(port, "/test/b").status, 200);
    EXPECT_EQ(get_once(port, "/index.htm").status, 200);
}

TEST_F(KitTest, MultipartUploadReachesTheApplicationThroughAFile) {
    write_config();
    start();
    // The explicit length keeps the embedded null byte; without it the string would end after 16
    // bytes. The 24 is made up of 23 characters and the literal's own terminator, so a larger
    // number would read past the literal.
    std::string data("\x89PNG\r\n\x1a\n binary \0 bytes", 24);
    dir.write("upload.png", data);
    int st = -1;
    std::string out = run_command("curl -s --max-time 10 -F 'cur_page=top' -F 'file=@" + dir.str() +
                                      "/upload.png' 'http://127.0.0.1:" + std::to_string(port) + "/test/up?NVSID=9'",
                                  &st);
    EXPECT_EQ(st, 0);
    // Only the beginning is compared, since the size depends on the multipart framing that curl
    // adds around the data.
    EXPECT_EQ(out.rfind("POST /test/up?NVSID=9 [", 0), 0u) << out;
    std::string post_file;
    {
        std::lock_guard<std::mutex> l(g_seen.m);
        EXPECT_TRUE(g_seen.in_file);
        EXPECT_TRUE(g_seen.body_ok);
        EXPECT_NE(g_seen.content_type.find("multipart/form-data; boundary="), std::string::npos);
        EXPECT_NE(g_seen.body.find("filename=\"upload.png\""), std::string::npos);
        EXPECT_NE(g_seen.body.find(data), std::string::npos);
        // Copied out so that the checks below need not hold the lock.
        post_file = g_seen.post_file;
    }
    EXPECT_EQ(post_file.rfind(dir.str() + "/tmp/", 0), 0u) << post_file;
    // Removed after the request (the reply was read, so the kit has let go).
    bool gone = false;
    // The removal may come slightly after the reply, so up to 200 trips through the kernel thread
    // are allowed for it.
    for (int i = 0; i < 200 && !gone; ++i) {
        in_kernel([] {});
        gone = !std::filesystem::exists(post_file);
    }
    EXPECT_TRUE(gone);
}

TEST_F(KitTest, BodyStartingWithAtIsNotAFileName) {
    write_config();
    start();
    dir.write("victim.txt", "precious");
    // The body looks like a reference to an existing file. It must arrive as plain text, and the
    // file must survive: taken for a body file, it would be removed after the request.
    std::string body = "@" + dir.str() + "/victim.txt";
    http::request<http::string_body> req{http::verb::post, "/test/form", 11};
    req.set(http::field::host, "h");
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.body() = body;
    Client c(port);
    ASSERT_TRUE(c.connect());
    Reply r = c.request(req);
    EXPECT_EQ(r.status, 200);
    {
        std::lock_guard<std::mutex> l(g_seen.m);
        EXPECT_FALSE(g_seen.in_file);
        EXPECT_EQ(g_seen.body, body);
        EXPECT_TRUE(g_seen.post_file.empty());
    }
    EXPECT_EQ(read_file(dir.str() + "/victim.txt"), "precious");
}

TEST_F(KitTest, ErrorRepliesAndUnknownPaths) {
    write_config();
    start();
    struct Case {
        const char *target;
        int status;
    } cases[] = {
        {"/test/missing", 404}, {"/test/overload", 502}, {"/deaf/x", 502},     {"/nothing/here", 404},
        {"/index.htm", 200},    {"/pics/p.gif", 200},    {"/more/m.txt", 404},
    };
    // The 404s come from different places: for "/test/missing" the application refuses, while for
    // "/nothing/here" nobody has claimed the path. "/more/m.txt" exists on disk but has no alias
    // yet.
    for (auto &c : cases) {
        Reply r = get_once(port, c.target);
        ASSERT_TRUE(r.ok) << c.target << ": " << r.error;
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.msg[http::field::server], "nvsock") << c.target;
    }
    // An alias set while the server runs is served at once.
    in_kernel([&] { xi_config_set("alias:more", (dir.str() + "/more").c_str()); });
    EXPECT_EQ(get_once(port, "/more/m.txt").body, "more");
    EXPECT_TRUE(log_shows("\"GET /test/missing HTTP/1.1\" 404"));
}

// Each application request has a timer that ends its thread should no reply
// come; the timer goes with the thread, whichever way the request ends
// (answered, refused, its client gone), instead of staying for the whole
// application time-out with every request made meanwhile.
TEST_F(KitTest, RequestsLeaveNoTimersBehind) {
    write_config();
    start();
    auto timers = [&] {
        std::size_t n = 0;
        // The count is read in the kernel thread; in_kernel waits, so n is set before it is
        // returned.
        in_kernel([&] { n = smt_internal::timer_count(); });
        return n;
    };
    // The kernel's own timers settle back to this after each request.
    const std::size_t idle = timers();
    auto settles = [&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls because a timer may go slightly after the client has its reply. Fewer timers than
        // at the start is also accepted.
        while (timers() > idle) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    // One target for each ending: answered through either post function, refused by the
    // application, and refused because the agent cannot take requests.
    for (const char *target : {"/test/answered", "/test/copy", "/test/missing", "/deaf/x"}) {
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(get_once(port, target).ok) << target;
        EXPECT_TRUE(settles()) << target << ": " << timers() - idle << " timers left";
    }
    {
        std::lock_guard<std::mutex> l(g_seen.m);
        // A "/test/silent" left from an earlier test would end the wait below before this request
        // has arrived.
        g_seen.path.clear();
    }
    {
        Client leaving(port);
        ASSERT_TRUE(leaving.connect());
        ASSERT_TRUE(leaving.send("GET /test/silent HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard<std::mutex> l(g_seen.m);
                // The client may leave only after the application has the request; leaving earlier
                // would not test a pending one. Its connection goes when the enclosing block ends.
                if (g_seen.path == "/test/silent") break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the application never saw the request";
            // Called with g_seen.m released: app_request needs that mutex, and a kernel thread
            // blocked on it could not run this task.
            in_kernel([] {});
        }
    }
    EXPECT_TRUE(settles()) << "a client gone before the reply: " << timers() - idle << " timers left";
}

// The access log's lines reach the file while the server runs, in the order
// of the requests; a stop right after the last request loses none.
TEST_F(KitTest, AccessLogKeepsOrderAndLosesNothingAtTheStop) {
    write_config();
    start();
    EXPECT_EQ(get_once(port, "/index.htm").status, 200);
    EXPECT_TRUE(log_shows("\"GET /index.htm HTTP/1.1\" 200"));
    // One connection: each request is read once the one before is logged.
    constexpr int kRequests = 40;
    Client c(port);
    ASSERT_TRUE(c.connect());
    for (int i = 0; i < kRequests; ++i) EXPECT_EQ(c.get("/nothing/" + std::to_string(i)).status, 404);
    stop = true;
    // Once the thread has ended nothing more is logged, so the file is read a single time, without
    // waiting.
    th.join();
    std::string log = read_file(dir.str() + "/access.log");
    std::size_t at = 0;
    for (int i = 0; i < kRequests; ++i) {
        // Each search starts at the previous hit, so a line written too early is not found. The
        // text after the number keeps request 1 from matching the line of request 10.
        std::size_t next = log.find("\"GET /nothing/" + std::to_string(i) + " HTTP/1.1\" 404", at);
        ASSERT_NE(next, std::string::npos) << "line " << i << " missing or out of order:\n" << log;
        at = next;
    }
}

TEST_F(KitTest, WebmaskRefusesOtherAddresses) {
    write_config("[security]\nwebmask=127.0.0.1\n");
    start();
    EXPECT_EQ(get_once(port, "/test/x").status, 200);
    // The same path as above, requested from another loopback address, so the mask alone makes the
    // difference.
    Reply refused = get_once(port, "/test/x", "127.0.0.2");
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.status, 403);
}

std::mutex g_dump_m;
std::string g_dump_labels;
// Collects the labels, each closed by ";". The separator lets the test look for whole label
// endings, and "HTTP HDR WRITE;" does not count as "HTTP WRITE;".
void dump_hook(const char *label, const void *, int) {
    std::lock_guard<std::mutex> l(g_dump_m);
    g_dump_labels += label;
    g_dump_labels += ";";
}

TEST_F(KitTest, TrafficDumpHook) {
    write_config();
    // Set through the setup function, so the hook is in place before the first request.
    start([] { xi_http_dump_hook_set(dump_hook); });
    EXPECT_EQ(get_once(port, "/index.htm").status, 200);
    // Lets the kernel thread finish its current pass before the labels are read.
    in_kernel([] {});
    std::lock_guard<std::mutex> l(g_dump_m);
    EXPECT_NE(g_dump_labels.find("HTTP READ;"), std::string::npos);
    EXPECT_NE(g_dump_labels.find("HTTP HDR WRITE;"), std::string::npos);
    EXPECT_NE(g_dump_labels.find("HTTP WRITE;"), std::string::npos);
}

TEST_F(KitTest, ShutdownClosesThePortAndPendingRequests) {
    write_config();
    start();
    Client waiting(port);
    ASSERT_TRUE(waiting.connect());
    ASSERT_TRUE(waiting.send("GET /test/silent HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Wait until the application has the request.
    for (int i = 0; i < 500; ++i) {
        // Runs before the lock is taken, since app_request needs the mutex to record the request.
        in_kernel([] {});
        std::lock_guard<std::mutex> l(g_seen.m);
        if (g_seen.path == "/test/silent") break;
    }
    stop = true;
    th.join();
    // The silent request never got an answer, so the end of the connection comes from the shutdown
    // itself.
    EXPECT_TRUE(waiting.closed_by_peer());
    Client late(port);
    EXPECT_FALSE(late.connect());
}

TEST(KitWsx, DecodeRejectsMalformedBodies) {
    EXPECT_EQ(xi_wsx_request_decode(nullptr, 0), nullptr);
    const std::uint8_t junk[] = {'G', 'E', 'T'};
    EXPECT_EQ(xi_wsx_request_decode(junk, sizeof junk), nullptr);
    // A body claimed to be in a file but without a file name.
    auto bad = sfl_exdr_pack_vector("sssssbqhHhHhH", "POST", "", "", "/x", "", 1, 5u, 0u, "", 1u, "", 1u, "");
    EXPECT_EQ(xi_wsx_request_decode(bad.data(), bad.size()), nullptr);
    // The same layout with the file flag at 0: the "@" is then ordinary data, and
    // xi_wsx_request_body returns it unchanged.
    auto good = sfl_exdr_pack_vector("sssssbqhHhHhH", "POST", "q=1", "h", "/x", "", 0, 3u, 3u, "@ab", 1u, "", 1u, "");
    xi_wsx_request *r = xi_wsx_request_decode(good.data(), good.size());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->post_data, "@ab");
    EXPECT_FALSE(r->post_in_file);
    std::string body;
    EXPECT_TRUE(xi_wsx_request_body(r, &body));
    EXPECT_EQ(body, "@ab");
    // A decoded request belongs to the caller, here as in app_request.
    xi_wsx_request_free(r);
}

}  // namespace
