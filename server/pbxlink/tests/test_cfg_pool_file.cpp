/*
 * Checks reading and writing of pool files and of the separate extra-data file. Tests load
 * fixtures or byte buffers into a Pool and compare either single fields or the text from dump,
 * which is how whole pools are shown to be equal or unchanged. The rules under test are that
 * refused or cut-off input changes nothing in the pool, that a failed save keeps the old file and
 * leaves no temporary one, and that what is written can be read back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/pbxlink/cfg_pool_file.h"
#include "server/pbxlink/tests/log_capture.h"

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

std::string fixture(const char* name) { return std::string(NV_SOURCE_DIR) + "/server/pbxlink/tests/fixtures/" + name; }

bytes read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), {});
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/pbxlink_pool_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const char* name) const { return (path / name).string(); }
};

struct Pool {
  cfg_pool* p = cfgp_new("local", "admin");
  ~Pool() { cfgp_free(p); }
  cfg_pool* operator->() const { return p; }
  operator cfg_pool*() const { return p; }
};

// Feeds a buffer to cfgp_read as if it were a file. The const_cast only satisfies the signature of
// fmemopen, as mode rb does not write to the buffer. The empty temporary file gives the same zero
// bytes of input.
int read_bytes(cfg_pool* p, const bytes& b) {
  FILE* f = fmemopen(const_cast<uint8_t*>(b.data()), b.size(), "rb");
  if (!f) f = std::tmpfile();  // fmemopen refuses size 0
  int ok = cfgp_read(p, f);
  std::fclose(f);
  return ok;
}

bytes element(const cfg_pool* p, int m, int e, int i) {
  const cfg_data* el = cfgp_find(p, i, m, e);
  return el ? bytes(el->data(), el->data() + el->length) : bytes{0xEE};
}

// Everything a pool file carries, for comparing two pools (with counted_only
// just the slot codes the module count covers).
std::string dump(const cfg_pool* p, bool counted_only = false) {
  // Flags are not part of the text, so pools that differ only in flags compare equal.
  std::string s = std::string(p->model_code) + "|" + std::to_string(p->version) + "|" +
                  std::to_string(p->sub_revision) + "|" + std::to_string(p->module_count) + "|" + p->remote_number +
                  "|" + p->note_block + "|";
  // A pool can hold codes past its module count, as v10_eleven.lnvf does with eleven codes and a
  // count of 10, so a comparison after saving looks only at the counted ones.
  const int slots = counted_only ? p->module_count : CFGP_SLOTS;
  for (int i = 0; i < slots; ++i) s += std::to_string(p->slot_modules[i]) + ",";
  cfgp_const_iter it(p);
  while (const cfg_data* e = it.next()) {
    s += std::string("\n") + std::to_string(e->module) + std::string("/") + std::to_string(e->element) + "/" +
         std::to_string(e->index) + ":" + std::string(reinterpret_cast<const char*>(e->data()), e->length) + "+" +
         std::string(reinterpret_cast<const char*>(e->extra), e->extra_length);
  }
  return s;
}

TEST(CfgPoolFile, ReadsVersion13) {
  Pool p;
  ASSERT_EQ(cfgp_load_file(p, fixture("v13.lnvf").c_str()), 1);
  EXPECT_EQ(p->loaded, 1);
  EXPECT_STREQ(p->model_code, "NVX-200");
  EXPECT_EQ(p->version, 55);
  EXPECT_EQ(p->sub_revision, 3);
  EXPECT_EQ(p->module_count, 4);
  EXPECT_EQ(p->slot_modules[2], 2736);
  EXPECT_EQ(p->slot_modules[4], 0x3F);
  EXPECT_EQ(p->remote_number, "-");
  EXPECT_EQ(p->note_block, "NOTE");
  EXPECT_EQ(cfgp_element_count(p), 5);
  EXPECT_EQ(element(p, 15, 0, 3), (bytes{'E', 'm', 'p', 'f', 'a', 'n', 'g', 0}));
  const cfg_data* e = cfgp_find(p, 3, 15, 0);
  ASSERT_EQ(e->extra_length, 3);
  EXPECT_EQ(e->extra[2], 3);
  EXPECT_EQ(e->flags, 0);
  EXPECT_EQ(element(p, 40, 2, 300).size(), 200u);
  // The element exists with no data; a missing one would come back as 0xEE.
  EXPECT_EQ(element(p, 3, 9, 0), bytes{});
}

TEST(CfgPoolFile, ReadsHeaderWithTexts) {
  FILE* f = std::fopen(fixture("v13.lnvf").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int fv = 0, count = 0, n = 0;
  uint8_t v = 0, sr = 0;
  char line[48], model[32];
  std::string note, remote, desc, writer;
  uint16_t codes[15] = {};
  // Success is 0 here, unlike cfgp_read and cfgp_load_file, which return 1. The call leaves the
  // stream at the first record, so a caller can go on reading from there.
  EXPECT_EQ(cfgp_read_header(f, &fv, &v, &sr, line, sizeof line, model, sizeof model, &note, &remote, &count, codes, 15,
                             &n, &desc, &writer),
            0);
  EXPECT_EQ(fv, 13);
  EXPECT_STREQ(line, "NV-Cfg web\tFV13\t\t\t\n");
  EXPECT_EQ(n, 5);
  EXPECT_EQ(desc, "Test PBX V5.5");
  EXPECT_EQ(writer, "3.3.20 Linux");
  EXPECT_EQ(std::fgetc(f), '|');  // at the first record
  std::fclose(f);
}

TEST(CfgPoolFile, OlderVersionsAndSources) {
  struct Case {
    const char* file;
    int module_count;
    uint16_t slot0;
    int elements;
    uint8_t version, sub;
    const char* note;
  } cases[] = {
      {"v12.lnvf", 2, 82, 2, 55, 3, "NOTE"},         {"v11_six.lnvf", 5, 82, 1, 40, 0, "NOTE"},
      {"v10_eleven.lnvf", 10, 60, 3, 31, 1, ""},     {"win.lnvf", 0, 0x3F, 1, 55, 3, "NOTE"},
      {"server_lt.lnvf", 0, 0x3F, 2, 55, 3, "NOTE"}, {"bad_element.lnvf", 0, 0x3F, 1, 55, 3, "NOTE"},
  };
  for (const auto& c : cases) {
    Pool p;
    ASSERT_EQ(cfgp_load_file(p, fixture(c.file).c_str()), 1) << c.file;
    EXPECT_EQ(p->module_count, c.module_count) << c.file;
    EXPECT_EQ(p->slot_modules[0], c.slot0) << c.file;
    EXPECT_EQ(cfgp_element_count(p), c.elements) << c.file;
    EXPECT_EQ(p->version, c.version) << c.file;
    EXPECT_EQ(p->sub_revision, c.sub) << c.file;
    EXPECT_EQ(p->note_block, c.note) << c.file;
  }
  Pool p;
  ASSERT_EQ(cfgp_load_file(p, fixture("v10_eleven.lnvf").c_str()), 1);
  EXPECT_EQ(p->slot_modules[10], 70);  // the eleventh code is stored, not counted
}

// Module 0x3C is absent after loading the Windows file but kept from the server's, while the other
// element of the Windows file still loads.
TEST(CfgPoolFile, WindowsFileDropsModuleLt) {
  Pool win, server;
  ASSERT_EQ(cfgp_load_file(win, fixture("win.lnvf").c_str()), 1);
  EXPECT_EQ(cfgp_find(win, 1, 0x3C, 1), nullptr);
  EXPECT_EQ(element(win, 2, 1, 1), bytes{7});
  ASSERT_EQ(cfgp_load_file(server, fixture("server_lt.lnvf").c_str()), 1);
  EXPECT_EQ(element(server, 0x3C, 1, 1), bytes{9});
}

// A module or element number of 255 makes a record bad. It is logged as module, element, index and
// length, then skipped, and the load still succeeds with the good record.
TEST(CfgPoolFile, BadElementIsLoggedAndSkipped) {
  LogCapture cap;
  auto& log = cap.lines;
  Pool p;
  ASSERT_EQ(cfgp_load_file(p, fixture("bad_element.lnvf").c_str()), 1);
  EXPECT_EQ(cfgp_element_count(p), 1);
  EXPECT_EQ(cfgp_find(p, 1, 2, 1)->extra_length, 0);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "cfgp_read: got bad config element: 255 1 1 [1]\n");
  EXPECT_EQ(log[1], "cfgp_read: got bad config element: 1 255 1 [1]\n");
  EXPECT_EQ(log[2], "cfgp_read: 1 elements 3 netto data\n");
}

// A code too long for the field is not cut to fit, and the previous code is cleared too, so OLD
// must not remain.
TEST(CfgPoolFile, LongModelCodeLeftEmpty) {
  Pool p;
  cfgp_set_model_code(p, "OLD");
  ASSERT_EQ(cfgp_load_file(p, fixture("long_model.lnvf").c_str()), 1);
  EXPECT_STREQ(p->model_code, "");
}

// Each row starts from a pool loaded with v13.lnvf, so a refused file has contents it could
// damage. Only the newer file version has its own error; a missing file reports CFGP_ERR_FORMAT
// like the broken ones.
TEST(CfgPoolFile, RefusedFilesLeaveThePoolUntouched) {
  struct Case {
    const char* file;
    int error;
  } cases[] = {
      {"v14.lnvf", CFGP_ERR_VERSION},           {"v9.lnvf", CFGP_ERR_FORMAT},
      {"extra_neg.lnvf", CFGP_ERR_FORMAT},      {"bad_marker.lnvf", CFGP_ERR_FORMAT},
      {"too_many_codes.lnvf", CFGP_ERR_FORMAT}, {"count_too_big.lnvf", CFGP_ERR_FORMAT},
      {"no_such_file.lnvf", CFGP_ERR_FORMAT},   {"other_program.lnvf", CFGP_ERR_FORMAT},
      {"unknown_slots.lnvf", CFGP_ERR_FORMAT},  // module count 255
  };
  Pool base;
  ASSERT_EQ(cfgp_load_file(base, fixture("v13.lnvf").c_str()), 1);
  const std::string before = dump(base);
  for (const auto& c : cases) {
    Pool p;
    ASSERT_EQ(cfgp_load_file(p, fixture("v13.lnvf").c_str()), 1);
    EXPECT_EQ(cfgp_load_file(p, fixture(c.file).c_str()), 0) << c.file;
    EXPECT_EQ(p->error, c.error) << c.file;
    EXPECT_EQ(dump(p), before) << c.file;
    EXPECT_EQ(p->loaded, 1) << c.file;
  }
}

// Cuts at each length from 0 to one byte short of the full size. The pool is filled first, so a
// reader that applied parts while still reading would show up in the dump.
TEST(CfgPoolFile, EveryTruncationIsRefused) {
  const bytes full = read_all(fixture("v13.lnvf"));
  Pool base;
  ASSERT_EQ(read_bytes(base, full), 1);
  const std::string before = dump(base);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    Pool p;
    ASSERT_EQ(read_bytes(p, full), 1);
    EXPECT_EQ(read_bytes(p, bytes(full.begin(), full.begin() + cut)), 0) << cut;
    EXPECT_EQ(dump(p), before) << cut;
  }
}

TEST(CfgPoolFile, EmptyInputIsRefused) {
  Pool p;
  EXPECT_EQ(read_bytes(p, bytes{}), 0);
  EXPECT_EQ(p->error, CFGP_ERR_FORMAT);
}

TEST(CfgPoolFile, RoundTripThroughSave) {
  TempDir dir;
  Pool a, b;
  ASSERT_EQ(cfgp_load_file(a, fixture("v13.lnvf").c_str()), 1);
  const std::string path = dir.file("local.lnvf");
  ASSERT_EQ(cfgp_save_file(a, path.c_str()), 1);
  // The temporary name is the target plus .tmp; it must be gone once the save is done.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  ASSERT_EQ(cfgp_load_file(b, path.c_str()), 1);
  EXPECT_EQ(dump(a), dump(b));
  // Header lines as written.
  const bytes file = read_all(path);
  // 19 is the length of the first line: 10 for NV-Cfg web, 1 tab, 4 for FV13, 3 tabs and the
  // newline.
  const std::string head(file.begin(), file.begin() + 19);
  EXPECT_EQ(head, "NV-Cfg web\tFV13\t\t\t\n");
}

std::string describe(const cfg_pool* p) { return "PBX " + std::string(p->model_code); }

TEST(CfgPoolFile, EveryFixtureRoundTrips) {
  TempDir dir;
  // Supplies the description text that ends up in the header, where the test looks for it again.
  // The hook is global and has to be cleared at the end for later tests.
  cfgp_set_description_hook(describe);
  for (const char* name : {"v13.lnvf", "v12.lnvf", "v11_six.lnvf", "v10_eleven.lnvf", "win.lnvf", "bad_element.lnvf"}) {
    Pool a, b;
    ASSERT_EQ(cfgp_load_file(a, fixture(name).c_str()), 1) << name;
    const std::string path = dir.file(name);
    ASSERT_EQ(cfgp_save_file(a, path.c_str()), 1) << name;
    ASSERT_EQ(cfgp_load_file(b, path.c_str()), 1) << name;
    EXPECT_EQ(dump(b, true), dump(a, true)) << name;
    FILE* f = std::fopen(path.c_str(), "rb");
    int fv = 0;
    std::string desc, writer;
    // Outputs the caller doesn't need may be null; the limit of 15 codes is still passed.
    ASSERT_EQ(cfgp_read_header(f, &fv, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 15,
                               nullptr, &desc, &writer),
              0);
    std::fclose(f);
    EXPECT_EQ(fv, 13);
    EXPECT_EQ(desc, "PBX " + std::string(a->model_code));
    EXPECT_EQ(writer.rfind("3.3.20 ", 0), 0u) << writer;
  }
  cfgp_set_description_hook(nullptr);
}

TEST(CfgPoolFile, WriterOnlyWritesWhatTheReaderTakes) {
  TempDir dir;
  Pool a, b;
  cfg_data* e = cfgp_element_new(a, 0, 1, 2, 1, "x", 0);
  cfgp_put_element(a, e);
  // An unknown slot table would be written as the count 255, which the
  // reader refuses: the save is refused and an older file stays.
  const std::string path = dir.file("unknown.lnvf");
  // The save with count 0 puts a good file in place first. The refused save with -1 must leave it
  // there, which the load below proves by reading a count of 0.
  a->module_count = 0;
  ASSERT_EQ(cfgp_save_file(a, path.c_str()), 1);
  a->module_count = -1;
  EXPECT_EQ(cfgp_save_file(a, path.c_str()), 0);
  ASSERT_EQ(cfgp_load_file(b, path.c_str()), 1);
  EXPECT_EQ(b->module_count, 0);
  // Extra data the file cannot carry is refused when it is set.
  bytes big(128, 1);
  EXPECT_EQ(cfgp_element_set_extra(a, e, big.data(), 128), 0);
  e->extra_length = 0;
}

TEST(CfgPoolFile, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  Pool a;
  ASSERT_EQ(cfgp_load_file(a, fixture("v13.lnvf").c_str()), 1);
  const std::string path = dir.file("local.lnvf");
  ASSERT_EQ(cfgp_save_file(a, path.c_str()), 1);
  const bytes before = read_all(path);
  // A target that cannot be replaced: the temporary file is removed again.
  fs::create_directory(dir.path / "sub");
  // A directory can't be replaced by a file, so this save has to fail and clean up sub.tmp.
  EXPECT_EQ(cfgp_save_file(a, (dir.path / "sub").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir.file("sub.tmp")));
  // Write errors are reported (a full device).
  FILE* full = std::fopen("/dev/full", "wb");
  // Writing to this device fails for lack of space. As stdio buffers output, the error may appear
  // only on a flush, so cfgp_write has to notice it there too. Where the device can't be opened
  // the check is passed over.
  if (full) {
    EXPECT_EQ(cfgp_write(a, full), 0);
    std::fclose(full);
  }
  EXPECT_EQ(read_all(path), before);
}

TEST(CfgPoolFile, ExtraDataFile) {
  TempDir dir;
  Pool p;
  ASSERT_EQ(cfgp_load_file(p, fixture("v13.lnvf").c_str()), 1);
  ASSERT_EQ(cfgp_load_extra_file(p, fixture("local.ed").c_str()), 1);
  const cfg_data* e = cfgp_find(p, 0, 1, 0);
  ASSERT_EQ(e->extra_length, 2);
  EXPECT_EQ(std::memcmp(e->extra, "AB", 2), 0);
  const std::string path = dir.file("local.ed");
  ASSERT_EQ(cfgp_save_extra_file(p, path.c_str()), 1);
  const bytes file = read_all(path);
  const std::string text(file.begin(), file.end());
  EXPECT_EQ(text.rfind("NV-Cfg web\tFV1\textra-data\n2\n", 0), 0u);

  Pool q;
  ASSERT_EQ(cfgp_load_file(q, fixture("v13.lnvf").c_str()), 1);
  cfg_data* qe = cfgp_find(q, 3, 15, 0);
  // Removes the extra bytes that came from v13.lnvf, so equality with p below shows they were
  // restored from the saved extra-data file.
  cfgp_element_set_extra(q, qe, nullptr, 0);
  ASSERT_EQ(cfgp_load_extra_file(q, path.c_str()), 1);
  EXPECT_EQ(dump(q), dump(p));

  // A broken record changes nothing, not even the records before it.
  bytes broken = read_all(fixture("local.ed"));
  // Spoils only the last byte, so the records before it are still good. The unchanged dump shows
  // that nothing is applied until the whole file has proved readable.
  broken.back() = 'X';
  const std::string bpath = dir.file("broken.ed");
  std::ofstream(bpath, std::ios::binary)
      .write(reinterpret_cast<const char*>(broken.data()), static_cast<long>(broken.size()));
  Pool r;
  ASSERT_EQ(cfgp_load_file(r, fixture("v13.lnvf").c_str()), 1);
  const std::string before = dump(r);
  EXPECT_EQ(cfgp_load_extra_file(r, bpath.c_str()), 0);
  EXPECT_EQ(dump(r), before);
}

}  // namespace
