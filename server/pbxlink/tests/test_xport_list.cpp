/*
 * Runs the adapter list against a real xport.ini in a new temporary folder for each test, covering
 * load, save, lookup, update and removal. The fixture redirects the list's folder before a test
 * body runs and restores the default afterwards, because that setting is shared by the whole
 * process. Tests either write raw file text and check the parsed entries, or change the list and
 * check what it holds or saves.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server/pbxlink/xport_list.h"

namespace fs = std::filesystem;

namespace {

struct XportList : ::testing::Test {
  fs::path dir;
  xport_list list;
  XportList() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/pbxlink_xport_XXXXXX";
    dir = mkdtemp(tmpl);
    xport_list_set_folder(dir.string());
    xport_list_init(&list);
  }
  ~XportList() override {
    xport_list_use_var_dir();
    fs::remove_all(dir);
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a test loads it.
  void write(const std::string& text) { std::ofstream(dir / "xport.ini") << text; }
  std::string read() {
    std::ifstream f(dir / "xport.ini");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

TEST_F(XportList, MissingFileGivesEmptyList) {
  EXPECT_EQ(xport_list_load(&list), 1);
  EXPECT_TRUE(list.entries.empty());
  EXPECT_EQ(xport_list_nth(&list, 0), nullptr);
}

TEST_F(XportList, GapsAreSkippedAndSavedConsecutively) {
  // Index 1 has an address but no name, so loading drops it and index 2 becomes the second entry;
  // saving renumbers it as xp1.
  write(
      "count=\"3\"\nxp0_name=\"A\"\nxp0_ip=\"10.0.0.1\"\nxp0_port=\"10001\"\n"
      "xp2_name=\"C\"\nxp2_port=\"7\"\nxp1_ip=\"10.0.0.2\"\n");
  ASSERT_EQ(xport_list_load(&list), 1);
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(xport_list_nth(&list, 1)->name, "C");
  EXPECT_EQ(xport_list_nth(&list, 1)->address, "");
  EXPECT_EQ(xport_list_nth(&list, 1)->port, 7);
  ASSERT_EQ(xport_list_save(&list), 1);
  xport_list reread;
  ASSERT_EQ(xport_list_load(&reread), 1);
  ASSERT_EQ(reread.entries.size(), 2u);
  EXPECT_EQ(xport_list_nth(&reread, 0)->address, "10.0.0.1");
  EXPECT_EQ(xport_list_nth(&reread, 1)->name, "C");
  const std::string text = read();
  EXPECT_NE(text.find("count=\"2\""), std::string::npos);
  EXPECT_NE(text.find("xp1_name=\"C\""), std::string::npos);
  EXPECT_NE(text.find("xp2_name=\"C\""), std::string::npos);  // an old key stays beyond count
}

TEST_F(XportList, UpsertKeepsPlaceAndName) {
  xport_list_upsert(&list, "first", "10.0.0.1", 10001);
  xport_list_upsert(&list, "second", "10.0.0.2", 10001);
  // A null name and port 0 leave both fields alone, so this call matches by address and changes
  // nothing.
  xport_list_upsert(&list, nullptr, "10.0.0.1", 0);
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(xport_list_nth(&list, 0)->name, "first");
  EXPECT_EQ(xport_list_nth(&list, 0)->port, 10001);
  xport_list_upsert(&list, "renamed", "10.0.0.1", 9);
  EXPECT_EQ(xport_list_nth(&list, 0)->name, "renamed");
  EXPECT_EQ(xport_list_nth(&list, 0)->port, 9);
  EXPECT_EQ(xport_list_remove_nth(&list, 0), 1);
  EXPECT_EQ(xport_list_remove_nth(&list, 5), 0);
  EXPECT_EQ(xport_list_nth(&list, 0)->name, "second");
}

TEST_F(XportList, HostileFileIsBounded) {
  std::string text = "count=\"2000000000\"\nxp0_name=\"" + std::string(100, 'n') + "\"\nxp0_ip=\"" +
                     std::string(60, '1') + "\"\nxp0_port=\"80\"\n";
  write(text);
  ASSERT_EQ(xport_list_load(&list), 1);
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries.front().name.size(), XPORT_NAME_MAX);
  EXPECT_EQ(list.entries.front().address.size(), XPORT_ADDRESS_MAX);
  // A negative count runs the load loop zero times, so even the named xp0 is ignored.
  write("count=\"-5\"\nxp0_name=\"A\"\n");
  ASSERT_EQ(xport_list_load(&list), 1);
  EXPECT_TRUE(list.entries.empty());
}

}  // namespace
