// The rules of the file pages: names "save as" writes, proposed names,
// remembered remote numbers, the (type, version) pairs of a new pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "server/cfgpages/tests/cfg_fixtures.h"
#include "server/cfgpages/tests/page_services_fixture.h"
#include "server/pbxlink/cfg_pool_file.h"
#include "server/pbxmodel/pbx_defaults.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/webapps/nvcfg/nvcfg_files.h"

using namespace nv;

namespace {

TEST(NvcfgFiles, SaveAsNames) {
  const struct {
    const char* typed;
    const char* written;  // "" refused
  } cases[] = {
      {"backup", "backup.nvf"},
      {"backup.NVF", "backup.NVF"},
      {"a.Nvf", "a.Nvf"},
      {"../x", ""},
      {"/tmp/x", ""},
      {"a/b", ""},
      {"", ""},
      {"a\\b", ""},
      {"..", ""},
      {"x\ny", ""},
      {"a.nvf.txt", "a.nvf.txt.nvf"},
      // Two dots inside a name name no folder.
      {".", ""},
      {"v1..2", "v1..2.nvf"},
      {"..x", "..x.nvf"},
  };
  for (const auto& c : cases) EXPECT_EQ(nvcfg_save_name(c.typed), c.written) << c.typed;
}

// A name with an umlaut is written in UTF-8 and shown in Latin-9 again; a
// file an older server named in Latin-1 keeps its name.
TEST(NvcfgFiles, NamesOnDiskAreUtf8) {
  const std::string dir = ::testing::TempDir() + "/nvcfg_names";
  std::filesystem::create_directories(dir);
  EXPECT_EQ(nvcfg_disk_name(dir, "a b \xfc.nvf"), "a b \xc3\xbc.nvf");
  EXPECT_EQ(nvcfg_disk_name(dir, "plain.nvf"), "plain.nvf");
  EXPECT_EQ(nvcfg_shown_name("a b \xc3\xbc.nvf"), "a b \xfc.nvf");
  // Letters Latin-9 lacks are shown as references, and those stand for the
  // file's own name again.
  const std::string polish =
      "Z\xc3\xbcrich \xc5\x81\xc3\xb3"
      "d\xc5\xba.nvf";
  EXPECT_EQ(nvcfg_shown_name(polish),
            "Z\xfcrich &#321;\xf3"
            "d&#378;.nvf");
  EXPECT_EQ(nvcfg_disk_name(dir, nvcfg_shown_name(polish)), polish);
  EXPECT_EQ(nvcfg_shown_name("\xc5\x93 \xe2\x82\xac.nvf"), "\xbd \xa4.nvf");
  std::ofstream(dir + "/old \xe4.nvf") << "x";
  EXPECT_EQ(nvcfg_shown_name("old \xe4.nvf"), "old \xe4.nvf");
  EXPECT_EQ(nvcfg_disk_name(dir, "old \xe4.nvf"), "old \xe4.nvf");
  std::filesystem::remove_all(dir);
}

// The upload limit stays far above the largest configuration: a new one
// with every default of each model and pool format (the form the load page
// would refuse otherwise).
struct UploadLimit : with_page_services {};

TEST_F(UploadLimit, FarAboveEveryModelsFullConfiguration) {
  const std::string file = ::testing::TempDir() + "/nvcfg_full.nvf";
  std::uintmax_t largest = 0;
  for (const pbx_firmware_entry* f = pbx_info_firmware_table(); f->model_id != PBX_MODEL_END; ++f) {
    const char* code = pbx_info_model_code(static_cast<int>(f->model_id));
    if (!code) continue;
    cfg_pool* pool = cfgp_new("full", "test");
    pool->loaded = 1;
    cfgp_set_model_code(pool, code);
    pool->version = static_cast<uint8_t>(f->version);
    pool->sub_revision = static_cast<uint8_t>(f->sub_revision);
    cfgp_apply_features(pool);
    pbx_set_defaults(pool, 0, 0, 0);
    ASSERT_EQ(cfgp_save_file(pool, file.c_str()), 1) << code;
    largest = std::max(largest, std::filesystem::file_size(file));
    cfgp_free(pool);
  }
  std::filesystem::remove(file);
  EXPECT_GT(largest, 0u);
  EXPECT_LT(largest * 8, nvcfg_upload_max) << largest;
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
      {"#A_#Y#M#D##", "M950 Net_20080305#"}, {"#B-#N", "Nord_Sued_2-0991"}, {"x#", "x"}, {"#Q#", "Q"}, {"", ""},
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
