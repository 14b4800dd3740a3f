// The rules of the file pages: names "save as" writes, proposed names,
// remembered remote numbers, the (type, version) pairs of a new pool.
#include <gtest/gtest.h>

#include <cstdlib>

#include "server/cfgpages/tests/cfg_fixtures.h"
#include "server/cfgpages/tests/page_services_fixture.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/webapps/nvcfg/nvcfg_files.h"

using namespace nv;

namespace {

TEST(NvcfgFiles, SaveAsNames) {
  const struct {
    const char* typed;
    const char* written;  // "" refused
  } cases[] = {
      {"backup", "backup.nvf"}, {"backup.NVF", "backup.NVF"}, {"a.Nvf", "a.Nvf"},    {"../x", ""},
      {"/tmp/x", ""},           {"a/b", ""},                  {"", ""},              {"a\\b", ""},
      {"..", ""},               {"x\ny", ""},                 {"a.nvf.txt", "a.nvf.txt.nvf"},
  };
  for (const auto& c : cases) EXPECT_EQ(nvcfg_save_name(c.typed), c.written) << c.typed;
}

struct ProposedName : with_page_services {};

TEST_F(ProposedName, PatternFields) {
  setenv("TZ", "UTC", 1);
  tzset();
  cfg_pool* pool = cfgp_new("p", "test");
  ASSERT_TRUE(cfgtest::fixture_build(pool, "modular_pbx"));
  const char name[] = "Nord/Sued\\2";
  cfgp_set_data(pool, 19, 6, 0, sizeof name, name);
  cfgp_set_remote_number(pool, "0991");
  const std::time_t march_5_2008 = 1204675200 + 3600;  // 2008-03-05 01:00 UTC
  const struct {
    const char* pattern;
    std::string proposed;
  } cases[] = {
      {"#A_#Y#M#D##", "M950 Net_20080305#"},
      {"#B-#N", "Nord_Sued_2-0991"},
      {"x#", "x"},
      {"#Q#", "Q"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nvcfg_propose_name(c.pattern, pool, march_5_2008), c.proposed) << c.pattern;
  cfgp_free(pool);
}

TEST(NvcfgFiles, RemoteNumbers) {
  EXPECT_EQ(nvcfg_remember_number("", "09912"), "09912");
  EXPECT_EQ(nvcfg_remember_number("1;2;3", "2"), "2;1;3") << "a repeat moves first";
  std::string ten = "1;2;3;4;5;6;7;8;9;10";
  EXPECT_EQ(nvcfg_remember_number(ten, "11"), "11;1;2;3;4;5;6;7;8;9") << "the oldest drops";
  EXPECT_EQ(nvcfg_remember_number(";;5;", "6"), "6;5");
  EXPECT_EQ(nvcfg_forget_number("1;2;3", "2"), "1;3");
  EXPECT_EQ(nvcfg_forget_number("2", "2"), "");
}

TEST(NvcfgFiles, NewPoolPairs) {
  pbx_variant_state saved = pbx_variant();
  pbx_variant_state v = saved;
  v.oem_number = 1;
  v.test_mode = 0;
  pbx_variant_set(v);
  EXPECT_EQ(nvcfg_latest_gv(51), nvcfg_pack_gv(67, 0)) << "the hidden 7.00 does not count";
  EXPECT_EQ(nvcfg_latest_gv(1), nvcfg_pack_gv(67, 1));
  EXPECT_TRUE(nvcfg_gv_offered(1, nvcfg_pack_gv(45, 1)));
  EXPECT_FALSE(nvcfg_gv_offered(51, nvcfg_pack_gv(45, 1))) << "a row of another model";
  EXPECT_FALSE(nvcfg_gv_offered(51, nvcfg_pack_gv(70, 0))) << "hidden";
  EXPECT_TRUE(nvcfg_model_offered(51));
  EXPECT_FALSE(nvcfg_model_offered(201)) << "another brand";
  v.test_mode = 1;
  v.oem_number = 255;
  pbx_variant_set(v);
  EXPECT_TRUE(nvcfg_gv_offered(51, nvcfg_pack_gv(70, 0)));
  EXPECT_TRUE(nvcfg_model_offered(201));
  pbx_variant_set(saved);
}

}  // namespace
