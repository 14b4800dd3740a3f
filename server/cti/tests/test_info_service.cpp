// The info service behind the control port's sto, ses, cfg and bil lines.
#include <string>
#include <vector>

#include "server/cti/nvinf.h"
#include "server/cti/tests/ctrl_fixture.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"

using namespace cti_test;

namespace {

using InfoService = server_fixture;

struct exchange {
  const char* line;
  const char* answer;
};

void run_table(line_client& c, std::initializer_list<exchange> table) {
  for (const exchange& e : table) {
    ASSERT_TRUE(c.send(std::string(e.line) + "\n"));
    EXPECT_EQ(c.line().value_or("<none>"), e.answer) << e.line;
  }
}

TEST_F(InfoService, KeyStore) {
  start(false);
  line_client c = client("stoanna:annapw");
  run_table(c, {
                   {"set key=\"a\" subkey=\"b\" value=\"c \\\"q\\\"\"", "ok\n"},
                   {"get key=\"a\" subkey=\"b\"", "inf value=\"c \\\"q\\\"\" \n"},
                   {"get key=\"a\" subkey=\"x\"", "err code=\"13\" info=\"invalid subkey\"\n"},
                   {"get key=\"z\" subkey=\"b\"", "err code=\"13\" info=\"invalid key\"\n"},
                   {"set key=\"a\" subkey=\"b\"", "err code=\"13\" info=\"no value\"\n"},
                   {"get subkey=\"b\"", "err code=\"13\" info=\"no key\"\n"},
                   {"del key=\"a\" subkey=\"b\"", "ok\n"},
                   {"get key=\"a\" subkey=\"b\"", "err code=\"13\" info=\"invalid subkey\"\n"},
                   {"create key=\"s\" persistent=\"0\"", "ok\n"},
                   // Stores end with the server: one that was to outlive it is refused.
                   {"create key=\"p\" persistent=\"1\"", "err code=\"13\" info=\"persistent stores not supported\"\n"},
                   {"get key=\"p\" subkey=\"b\"", "err code=\"13\" info=\"invalid key\"\n"},
                   {"frob key=\"s\"", "err code=\"13\" info=\"Invalid command\"\n"},
                   {"get key=\"a", "err code=\"13\" info=\"Invalid command string\"\n"},
               });
  // destroy answers nothing; the next line's answer comes first.
  run_table(c, {{"destroy key=\"a\"\nget key=\"a\" subkey=\"b\"", "err code=\"13\" info=\"invalid key\"\n"}});
}

TEST_F(InfoService, Sessions) {
  start(false);
  line_client c = client("ses");
  ASSERT_TRUE(c.send("create\n"));
  std::string created = c.line().value_or("");
  ASSERT_EQ(created.rfind("ok sid=\"", 0), 0u) << created;
  const std::string sid = created.substr(8, 32);
  const std::string s = " sid=\"" + sid + "\"";
  run_table(c, {
                   {("check" + s).c_str(), "ok state=\"nouser\" \n"},
                   {("get_var key=\"x\"" + s).c_str(), "err code=\"13\" info=\"invalid session\"\n"},
                   {("set_var key=\"user\" value=\"anna\"" + s).c_str(), "ok\n"},
                   {("set_var key=\"password\" value=\"annapw\"" + s).c_str(), "ok\n"},
                   {("check" + s).c_str(), "ok state=\"valid\" \n"},
                   {("get_var key=\"password\"" + s).c_str(), "err code=\"13\" info=\"writeonly values\"\n"},
                   {("get_right right=\"phone\"" + s).c_str(), "ok value=\"#21#\" \n"},
                   {("set_task_data task=\"t\" data=\"d1\"" + s).c_str(), "ok\n"},
                   {("get_task_data task=\"t\"" + s).c_str(), "bin\n"},
                   {"", "2\n"},
                   // The two bytes of the value, then the next answer.
                   {"check", "d1err code=\"13\" info=\"no sid\"\n"},
                   {"get_profile key=\"admin:pbx_code\" def=\"-\"", "ok value=\"-\" \n"},
                   {"get_profile key=\"device:interface\"", "ok value=\"serial,a,COM1\" \n"},
                   // The connection logged a session in: it reads the user names.
                   {"get_users", "ok users=\"nopw,bob,anna,admin\"\n"},
               });
  // A binary value (its bytes include LF, NUL and the escape byte) comes
  // back framed by its length.
  ASSERT_TRUE(c.send("set_task_data task=\"b\" data|5|a\x03\x01\x03\x04\x03\x03z|" + s + "\n"));
  EXPECT_EQ(c.line(), "ok\n");
  ASSERT_TRUE(c.send("get_task_data task=\"b\"" + s + "\ncheck\n"));
  EXPECT_EQ(c.line(), "bin\n");
  EXPECT_EQ(c.line(), "5\n");
  EXPECT_EQ(c.line(), "a\n");
  EXPECT_EQ(c.line(), std::string("\0\x03z", 3) + "err code=\"13\" info=\"no sid\"\n");
  // Another connection ends the logged-in session only with its current
  // password; destroy removes it and answers. An anonymous connection does
  // not read the user list.
  line_client d = client("ses");
  run_table(d, {{"get_users", "err code=\"13\" info=\"access denied\"\n"},
                {("destroy" + s).c_str(), "err code=\"13\" info=\"access denied\"\n"},
                {("destroy password=\"annapw\"" + s).c_str(), "ok\n"},
                {("check" + s).c_str(), "ok state=\"invalid\" \n"}});
  line_client admin = client("sesadmin:adminpw");
  run_table(admin, {{"get_users right=\"dial_for\"", "ok users=\"bob,admin\"\n"}});
  // Any login with valid credentials reads the user names, in both forms.
  line_client anna = client("sesanna:annapw");
  run_table(anna, {{"get_users", "ok users=\"nopw,bob,anna,admin\"\n"},
                   {"get_users online=\"1\" right=\"chat\"", "ok users=\"\"\n"}});
}

TEST_F(InfoService, ConfigurationAndBillChecks) {
  start(false);
  line_client cfg = client("cfganna:annapw");
  run_table(cfg,
            {
                {"get ogrp=\"0\" ugrp=\"0\" index=\"0\"", "err code=\"13\" info=\"no pool\"\n"},
                {"get pool=\"nope\" ogrp=\"0\" ugrp=\"0\" index=\"0\"", "err code=\"13\" info=\"pool not found\"\n"},
                // The local pool was never loaded: it has no element check, so no access.
                {"set pool=\"local\" ogrp=\"10\" ugrp=\"1\" index=\"0\" value=\"x\"",
                 "err code=\"13\" info=\"access denied\"\n"},
                {"get_meta pool=\"local\" func=\"pbx_id\"", "err code=\"13\" info=\"pool not in valid state\"\n"},
            });
  line_client bil = client("bilanna:annapw");
  run_table(bil, {
                     {"info pool=\"local\"", "ok num=\"0\" fill_level=\"-1\" fill_max=\"-1\" \n"},
                     {"next pool=\"local\"", "err code=\"13\" info=\"end of list\"\n"},
                     {"rewind pool=\"local\"", "ok\n"},
                     {"next pool=\"local\"", "err code=\"13\" info=\"end of list\"\n"},
                     {"next", "err code=\"13\" info=\"no pool\"\n"},
                 });
}

TEST(InfoServiceValues, HexValuesAreRefusedWhenMalformed) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"0a 0B ff", true, {0x0A, 0x0B, 0xFF}},
      {"0a0b", true, {0x0A, 0x0B}},
      {"", true, {}},
      {"0a 0", false, {}},
      {"0g", false, {}},
      {"0a,0b", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(nv::nvinf_parse_hex(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
}

TEST(InfoServiceValues, CostsKeepTheCurrencyDecimals) {
  EXPECT_EQ(nv::nvinf_costs_text(1234, nullptr), "1234");  // units without a pool
  cfg_pool* pool = cfgp_new("bills", "admin");
  EXPECT_EQ(nv::nvinf_costs_text(1234, pool), "12.34");
  pool->features.set("floatcost", "1");
  EXPECT_EQ(nv::nvinf_costs_text(1234, pool), "1.234");  // three digits by default
  cfgp_set_byte(pool, 3, 11, 0, 4, 0);
  EXPECT_EQ(nv::nvinf_costs_text(12345, pool), "1.2345");
  cfgp_set_byte(pool, 3, 11, 0, 0, 0);
  EXPECT_EQ(nv::nvinf_costs_text(7, pool), "7.00");
  cfgp_free(pool);
}

}  // namespace

namespace {

// Call-charge records read from the simulated PBX into the bill pool
// "local", then read back record by record.
TEST_F(InfoService, BillRecordsEndAndStartOverAfterRewind) {
  pbx_script = "bill 1 0301234 60 25 in 21; bill 2 0891112 30 5 out 22";
  start();
  wait_link();
  line_client admin = client("jobadmin:adminpw");
  ASSERT_TRUE(admin.send("create num=\"1\" job1=\"job_bill 0 local 0\"\n"));
  const std::string created = admin.line(30000).value_or("<none>");
  ASSERT_EQ(created.rfind("ok", 0), 0u) << created;
  line_client bil = client("bilanna:annapw");
  auto deadline = clock_type::now() + std::chrono::seconds(30);
  std::string info;
  while (clock_type::now() < deadline) {
    ASSERT_TRUE(bil.send("info pool=\"local\"\n"));
    info = bil.line().value_or("");
    if (info.starts_with("ok num=\"2\"")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(info.starts_with("ok num=\"2\"")) << info;
  auto next = [&] {
    bil.send("next pool=\"local\"\n");
    return bil.line().value_or("<none>");
  };
  const std::string first = next();
  EXPECT_NE(first.find("id=\"1\" number=\"0301234\""), std::string::npos) << first;
  EXPECT_NE(first.find("costs=\"25\""), std::string::npos) << first;  // units: no configuration pool named
  EXPECT_NE(next().find("id=\"2\""), std::string::npos);
  EXPECT_EQ(next(), "err code=\"13\" info=\"end of list\"\n");
  ASSERT_TRUE(bil.send("rewind pool=\"local\"\n"));
  EXPECT_EQ(bil.line(), "ok\n");
  EXPECT_EQ(next(), first);
}

}  // namespace

// get_str answers an element's text up to its end, without the zero bytes
// that pad the element ("Norvia demo PBX" in a 20-byte element).
TEST_F(InfoService, StringReadsStopAtTheTextsEnd) {
  start();
  wait_link();
  load_demo_pool();
  if (HasFatalFailure()) return;
  line_client cfg = client("cfgadmin:adminpw");
  run_table(cfg, {
                     {"get_str pool=\"local\" ogrp=\"0\" ugrp=\"1\" index=\"0\"", "ok value=\"Norvia demo PBX\" \n"},
                 });
}
