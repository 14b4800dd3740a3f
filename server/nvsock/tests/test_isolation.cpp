// A real nvsock keeps serving while large SOAP bodies are read and parsed
// and while call charges are printed or exported: the parse, the print and
// the export run on the worker pool, static files on the web server's I/O
// threads, and the control port on the kernel thread in between.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "server/cti/tests/ctrl_fixture.h"
#include "server/webapps/soap.h"
#include "server/webapps/tests/soap_rig.h"
#include "server/webapps/tests/web_kernel.h"

using namespace cti_test;

namespace {

class Isolation : public server_fixture {
 protected:
  std::string post(const std::string& file) {
    return soap_test::run("curl -s -m 60 --data-binary @'" + (dir / file).string() +
                          "' http://127.0.0.1:" + std::to_string(base + 80) + "/soap");
  }
  std::string get(const std::string& path) {
    return soap_test::run("curl -s -m 10 http://127.0.0.1:" + std::to_string(base + 80) + path);
  }
};

std::string sum_request(int a, int b, std::size_t padding) {
  return soap_test::envelope(
      "add", soap_test::num("a", a) + soap_test::num("b", b) + soap_test::str("pad", std::string(padding, 'p')));
}

// Small and large bodies take two paths (the large one through the worker
// pool) and get the same answers, faults included.
TEST_F(Isolation, LargeBodiesGetTheAnswersOfSmallOnes) {
  start(false);
  struct Case {
    const char* name;
    std::string request;
    const char* expected;
  };
  const Case cases[] = {
      {"small", sum_request(2, 3, 10), "<xsd:int>5</xsd:int>"},
      {"large", sum_request(2, 3, 3 * 1024 * 1024), "<xsd:int>5</xsd:int>"},
      {"small broken", sum_request(1, 1, 10).substr(0, 300),
       "<faultstring xsi:type=\"xsd:string\">parse error. not well formed."},
      {"large broken", sum_request(1, 1, 300 * 1024).substr(0, 200 * 1024),
       "<faultstring xsi:type=\"xsd:string\">parse error. not well formed."},
  };
  for (const Case& c : cases) {
    write("request.xml", c.request);
    std::string reply = post("request.xml");
    EXPECT_NE(reply.find(c.expected), std::string::npos) << c.name << "\n" << reply;
  }
}

// While several large SOAP requests are parsed, control-port pings and
// static files are answered; every SOAP request gets its own sum.
TEST_F(Isolation, PingsAndStaticFilesAreAnsweredDuringLargeRequests) {
  start();
  wait_link();
  fs::create_directories(dir / "webpages");
  write("webpages/x.txt", "static");
  for (int i = 0; i < 4; ++i) write("big" + std::to_string(i) + ".xml", sum_request(i, 100, 4 * 1024 * 1024));
  std::string replies[4];
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i)
    posters.emplace_back([&, i] {
      replies[i] = post("big" + std::to_string(i) + ".xml");
      ++done;
    });
  line_client c = client("ctianna:annapw");
  int pings = 0, files = 0;
  do {
    ASSERT_TRUE(c.send("ping\n"));
    EXPECT_EQ(c.line(), "ping_ok cti=\"1\" \n");
    ++pings;
    EXPECT_EQ(get("/x.txt"), "static");
    ++files;
  } while (done < 4 && pings < 1000);
  for (auto& p : posters) p.join();
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(replies[i].find("<xsd:int>" + std::to_string(i + 100) + "</xsd:int>"), std::string::npos) << i;
  EXPECT_GT(pings, 0);
  EXPECT_GT(files, 0);
}

// Holds back every reader of a database in write-ahead-log mode (another
// process's): a read takes one of the read locks of the WAL index (bytes
// 123 to 127 of the "-shm" file in SQLite's WAL-index format) and, while
// all are held, retries for about ten seconds before it fails.
class wal_readers_held {
 public:
  explicit wal_readers_held(const fs::path& db) : fd_(::open((db.string() + "-shm").c_str(), O_RDWR)) {
    flock all{};
    all.l_type = F_WRLCK;
    all.l_whence = SEEK_SET;
    all.l_start = 123;
    all.l_len = 5;
    // A reader holds its lock only for one statement: wait for it (30 s at most).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fd_ >= 0 && !held_ && std::chrono::steady_clock::now() < end) {
      held_ = ::fcntl(fd_, F_SETLK, &all) == 0;
      if (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~wal_readers_held() { release(); }
  bool held() const { return held_; }
  // Closing the file gives the locks back.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool held_ = false;
};

// The call-charge print and export read bill.db and name every caller
// from contact.db. While the test holds contact.db's readers back the
// producer cannot end (its first name waits); a ping and a static file are
// answered meanwhile, so the producer does not hold the server's thread. Once
// the readers are let go the document arrives whole.
class ProducerIsolation : public Isolation, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string curl(const std::string& args) { return soap_test::run("curl -s -m 120 " + args + " 2>&1"); }
  std::string url(const std::string& path) const {
    return "'http://127.0.0.1:" + std::to_string(base + 80) + path + "'";
  }
  std::string post_form(const std::string& path, const std::string& body) {
    write("form.txt", body);
    return curl("--data-binary @'" + (dir / "form.txt").string() + "' " + url(path));
  }
  // A session of anna (right "bill") through the login form.
  std::string login_web() {
    const std::string first = curl(url("/login"));
    const std::string done =
        post_form(webtest::action(first),
                  "cur_page=top&post_cookie=" + webtest::field(first, "post_cookie") + "&user=anna&pw=annapw");
    std::smatch m;
    return std::regex_search(done, m, std::regex("NVSID=([0-9]{32})")) ? m[1].str() : std::string();
  }
  bool print_log_has(const std::string& text) { return log().find(text) != std::string::npos; }
  // Starts nvsock with the call-charge application and a session of anna
  // whose print page selects "top" for the PDF, with that many records of
  // extension 21, each with a caller's number; returns the path of the
  // producer the parameter names.
  std::string prepare(int records) {
    ini_extra = "[app]\nbill_n=1\n";
    for (const auto& e : fs::directory_iterator(fs::path(NV_BINARY_DIR) / "server/nvsock"))
      if (e.path().extension() == ".lng") fs::copy_file(e.path(), dir / e.path().filename());
    fs::create_directories(dir / "webpages");
    write("webpages/x.txt", "static");
    start(false);
    const std::string sid = login_web();
    EXPECT_EQ(sid.size(), 32u) << log();
    const std::string bill = (dir / "dbf/bill.db").string();
    EXPECT_EQ(soap_test::run("sqlite3 '" + bill +
                             "' \"WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                             "WHERE i < " +
                             std::to_string(records) +
                             ") INSERT INTO stdbill (id, \\\"time\\\", number, line, "
                             "\\\"user\\\", duration, costs, ucosts, incoming, oldflag, project_id) SELECT i, "
                             "'2006-01-01 10:00:00', '0301' || i, '', 21, 60, 0.5, 0.5, 0, 1, '' FROM c;\" 2>&1"),
              "");
    const std::string page = curl(url("/bill?NVSID=" + sid));
    EXPECT_NE(webtest::action(page), "<none>") << page;
    post_form(webtest::action(page), "cur_page=" + webtest::field(page, "cur_page") +
                                         "&post_cookie=" + webtest::field(page, "post_cookie") + "&menu_print=1");
    return std::string(GetParam()) == "pdf"
               ? "/pdfprint?filename=nvbill.pdf&NVSID=" + sid
               : "/download?NVSID=" + sid + "&page=top&filename=export.csv&mimetype=text/csv";
  }
};

TEST_P(ProducerIsolation, ThePingIsAnsweredWhileTheProducerWaits) {
  const std::string path = prepare(2000);
  if (HasFailure()) return;
  const bool pdf = std::string(GetParam()) == "pdf";
  const std::string started = pdf ? "WSX_PRINT: valid session id" : "WSX_DOWNLOAD: valid session id";
  ASSERT_FALSE(print_log_has(started));

  wal_readers_held lock(dir / "dbf/contact.db");
  ASSERT_TRUE(lock.held());
  auto produced = std::async(std::launch::async, [&] {
    return curl("-o '" + (dir / "out.bin").string() + "' -w '%{http_code}' " + url(path));
  });
  // The server has taken the request once it has said so.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!print_log_has(started) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(print_log_has(started)) << log();
  line_client c = client("ctianna:annapw");
  ASSERT_TRUE(c.send("ping\n"));
  EXPECT_EQ(c.line(), "ping_ok cti=\"0\" \n");
  EXPECT_EQ(get("/x.txt"), "static");
  EXPECT_EQ(produced.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the producer ended while contact.db's readers were held";
  lock.release();
  EXPECT_EQ(produced.get(), "200");
  const std::string out = (dir / "out.bin").string();
  if (pdf) {
    EXPECT_EQ(soap_test::run("qpdf --check '" + out + "' >/dev/null 2>&1; echo $?"), "0\n");
    EXPECT_NE(soap_test::run("pdftotext '" + out + "' - 2>&1").find("03012000"), std::string::npos);
  } else {
    EXPECT_EQ(soap_test::count_of(read("out.bin"), "\r\n"), 2000);
  }
}

// A producer whose client closes the connection before the document is
// ready stops reading records and says so: a print of many records whose
// reader has gone does not run on holding its memory. The producer waits at
// its first name (contact.db's readers held) until the connection is
// closed, so it cannot be done before.
TEST_P(ProducerIsolation, AProducerWhoseClientHasGoneStops) {
  const std::string path = prepare(20000);
  if (HasFailure()) return;
  const bool pdf = std::string(GetParam()) == "pdf";
  const std::string prefix = pdf ? "WSX_PRINT" : "WSX_DOWNLOAD";
  wal_readers_held lock(dir / "dbf/contact.db");
  ASSERT_TRUE(lock.held());
  line_client c;
  ASSERT_TRUE(c.connect(base + 80));
  ASSERT_TRUE(c.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(wait_log(prefix + ": valid session id")) << log();
  // The client ends its side; the server's close of its own side shows it
  // has seen that and posted the producer's stop to the kernel thread, and a
  // ping the kernel thread answers after that comes after the stop. Only
  // then may the producer go on, or it could be done before it is stopped.
  ::shutdown(c.fd(), SHUT_WR);
  ASSERT_TRUE(c.closed(20000)) << log();
  line_client ping = client("ctianna:annapw");
  ASSERT_TRUE(ping.send("ping\n"));
  ASSERT_EQ(ping.line(), "ping_ok cti=\"0\" \n");
  lock.release();
  EXPECT_TRUE(wait_log(prefix + ": stopped, the client has gone")) << log();
  EXPECT_EQ(get("/x.txt"), "static");
}

INSTANTIATE_TEST_SUITE_P(Producers, ProducerIsolation, ::testing::Values("pdf", "csv"));

// The SOAP agent in a kernel that runs on the test's thread, which holds it
// by running no pass: whether a method runs on that thread is what each
// test method answers.
std::thread::id g_kernel_thread;

XMLRPC_VALUE where_handler(XMLRPC_REQUEST request, nv::soap_call_context&) {
  XMLRPC_VALUE reply = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
  XMLRPC_VectorAppendInt(reply, "n", nv::soap_get_int(nv::soap_params(request), "n"));
  XMLRPC_VectorAppendBoolean(reply, "kernel", std::this_thread::get_id() == g_kernel_thread);
  return reply;
}

class HeldKernel : public webtest::WebKernel {
 protected:
  void declare() override {
    g_kernel_thread = std::this_thread::get_id();
    nv::soap_server_create();
    nv::soap_server_register(nv::soap_server_get(), "wherePure", where_handler, nv::soap_needs::parameters_only);
    nv::soap_server_register(nv::soap_server_get(), "whereState", where_handler);
    ASSERT_EQ(nv::wsx_soap(), 0);
  }
  void TearDown() override {
    webtest::WebKernel::TearDown();
    nv::soap_server_destroy();
  }
  // Posts the method's request (from a file of that name, or of its own).
  std::future<std::string> send(const std::string& file, int n, const std::string& method = "") {
    std::ofstream(dir / (file + ".xml"), std::ios::binary)
        << soap_test::envelope(method.empty() ? file : method, soap_test::num("n", n));
    std::string command = "curl -s -m 60 --data-binary @'" + (dir / (file + ".xml")).string() + "' " + url("/soap");
    return std::async(std::launch::async, [command] { return soap_test::run(command); });
  }
  static std::string answer(int n, bool kernel) {
    return "<n xsi:type=\"xsd:int\">" + std::to_string(n) + "</n>\n    <kernel xsi:type=\"xsd:boolean\">" +
           (kernel ? "true" : "false") + "</kernel>";
  }
};

// While the kernel thread is held, a method that needs its parameters only
// is answered (on an I/O thread), one that needs the server's state waits;
// once the kernel runs again, that one is answered on the kernel thread.
TEST_F(HeldKernel, ParameterOnlyMethodsAreAnsweredWhileTheKernelIsHeld) {
  smt_kernel_run_until_idle();
  std::future<std::string> state = send("whereState", 1);
  // Several at once, on several I/O threads.
  std::vector<std::future<std::string>> pure;
  for (int n = 2; n < 6; ++n) pure.push_back(send("wherePure" + std::to_string(n), n, "wherePure"));
  for (int n = 2; n < 6; ++n) {
    ASSERT_EQ(pure[n - 2].wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(pure[n - 2].get().find(answer(n, false)), std::string::npos);
  }
  EXPECT_EQ(state.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  smt_kernel_run_until([&] { return state.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000);
  ASSERT_EQ(state.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_NE(state.get().find(answer(1, true)), std::string::npos);
  // "add" needs its parameters only; a parse fault, a refused depth and
  // an unknown method go on to the kernel with their parse and get their
  // replies (and the refusal its log line) there.
  std::string deep;
  for (int i = 0; i < nv::soap_max_depth; ++i) deep = "<v>" + deep + "</v>";
  struct Case {
    std::string request;
    const char* reply;
  } cases[] = {
      {soap_test::envelope("add", soap_test::num("a", 2) + soap_test::num("b", 3)), "<xsd:int>5</xsd:int>"},
      {soap_test::envelope("add", "<a>2</b>"), "parse error. not well formed."},
      {soap_test::envelope("add", deep), "elements nested too deep</faultstring>"},
      {soap_test::envelope("nosuch", ""), "server error. method not found.\n\nnosuch</faultstring>"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / "req.xml", std::ios::binary) << c.request;
    std::string command = "curl -s -m 60 --data-binary @'" + (dir / "req.xml").string() + "' " + url("/soap");
    auto reply = std::async(std::launch::async, [command] { return soap_test::run(command); });
    smt_kernel_run_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000);
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.reply;
    std::string text = reply.get();
    EXPECT_NE(text.find(c.reply), std::string::npos) << text;
  }
  smt_kernel_run_until_idle();
  EXPECT_NE(webtest::read_file(dir / "oper.log").find("wsx_soap: request refused: elements nested too deep"),
            std::string::npos);
}

}  // namespace
