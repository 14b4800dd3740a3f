// A real nvsock keeps serving while large SOAP bodies are read and parsed:
// the parse runs on the worker pool, static files on the web server's I/O
// threads, and the control port on the kernel thread in between.
#include <atomic>
#include <string>
#include <thread>

#include "server/cti/tests/ctrl_fixture.h"
#include "server/webapps/tests/soap_rig.h"

using namespace cti_test;

namespace {

class Isolation : public server_fixture {
 protected:
  std::string post(const std::string& file) {
    return soap_test::run("curl -s -m 60 --data-binary @'" + (dir / file).string() + "' http://127.0.0.1:" +
                          std::to_string(base + 80) + "/soap");
  }
  std::string get(const std::string& path) {
    return soap_test::run("curl -s -m 10 http://127.0.0.1:" + std::to_string(base + 80) + path);
  }
};

std::string sum_request(int a, int b, std::size_t padding) {
  return soap_test::envelope("add", soap_test::num("a", a) + soap_test::num("b", b) +
                                        soap_test::str("pad", std::string(padding, 'p')));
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
      {"small broken", sum_request(1, 1, 10).substr(0, 300), "<faultstring xsi:type=\"xsd:string\">parse error. not well formed."},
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

}  // namespace
