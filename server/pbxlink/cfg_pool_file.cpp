/*
 * Turns a pool into a byte stream and back: text lines and a binary slot table as header,
 * length-prefixed blocks for free text, then one binary record per element. Writer and reader must
 * agree on the order of fields, because nothing in the stream names them. Loading collects its
 * result apart from the target pool and hands it over at the end. Saving goes through a temporary
 * file that replaces the target once complete. Extra data also has a smaller file with its own
 * version number; its records are matched to elements already in the pool, so the pool file has to
 * be loaded first.
 */
#include "server/pbxlink/cfg_pool_file.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "server/pbxlink/pbxlink_log.h"

namespace {

// While this is null, cfgp_write still emits the description block with length zero, since a
// format 13 reader expects it there.
cfgp_description_fn g_description = nullptr;

// Counted without the LF: reader::line tests for LF before the limit, so 511 characters plus LF
// pass and a 512th character other than LF fails.
constexpr size_t LINE_MAX_CHARS = 511;

// ---------------------------------------------------------------- writing

struct writer {
  // Borrowed; opening and closing stay with the caller.
  FILE* f;
  // Sticky: after the first short write the later calls do nothing, so a caller can chain writes
  // and test once at the end.
  bool ok = true;
  void bytes(const void* p, size_t n) {
    if (n && ok && std::fwrite(p, 1, n, f) != n) ok = false;
  }
  void byte(uint8_t b) { bytes(&b, 1); }
  // Low byte first whatever the host's byte order: 0x1234 goes out as 34 12.
  void u16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    bytes(b, 2);
  }
  void text(const std::string& s) { bytes(s.data(), s.size()); }
  // A longer text is cut to 65535 bytes, the most a two-byte length can announce. Prefix and data
  // use the same n, so the reader stays aligned even then.
  void block(const std::string& s) {
    size_t n = s.size() > 0xFFFF ? 0xFFFF : s.size();
    u16(static_cast<uint16_t>(n));
    bytes(s.data(), n);
  }
};

std::string system_text() {
  struct utsname u {};
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release;
}

// ---------------------------------------------------------------- reading

struct reader {
  // The reader keeps no buffer or position of its own, so cfgp_read can put a second reader on the
  // same FILE and continue where cfgp_read_header stopped.
  FILE* f;
  bool byte(uint8_t& b) {
    int c = std::fgetc(f);
    if (c == EOF) return false;
    b = static_cast<uint8_t>(c);
    return true;
  }
  bool u16(uint16_t& v) {
    uint8_t b[2];
    if (!bytes(b, 2)) return false;
    v = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
  }
  // Zero bytes succeed without touching p, which may be null when it comes from an empty vector.
  bool bytes(void* p, size_t n) { return n == 0 || std::fread(p, 1, n, f) == n; }
  // Reads the bytes rather than seeking, because a seek past the end can succeed and would hide a
  // truncated file.
  bool skip(size_t n) {
    uint8_t buf[512];
    while (n) {
      size_t k = n < sizeof buf ? n : sizeof buf;
      if (!bytes(buf, k)) return false;
      n -= k;
    }
    return true;
  }
  // One line with its LF (a last line may lack it); false at the end of the
  // file or for a line over the limit.
  bool line(std::string& out) {
    out.clear();
    for (;;) {
      int c = std::fgetc(f);
      if (c == EOF) return !out.empty();
      out.push_back(static_cast<char>(c));
      if (c == '\n') return true;
      if (out.size() > LINE_MAX_CHARS) return false;
    }
  }
};

// Removes a single LF; a CR before it would stay part of the text.
std::string chop(const std::string& line) {
  if (!line.empty() && line.back() == '\n') return line.substr(0, line.size() - 1);
  return line;
}

// Checks line 1: the source name and the format version after "FV".
int parse_header_line(const std::string& line, int* file_version, std::string* source) {
  size_t tab = line.find('\t');
  if (tab == std::string::npos) return -1;
  // Set before the name is checked, so a caller gets the source name even with result -2.
  if (source) *source = line.substr(0, tab);
  if (line.compare(0, 6, "NV-Cfg") != 0 || tab < 6) return -2;
  // Skips the tab and the two letters "FV". In "NV-Cfg web", tab, "FV13" the tab is at 10 and the
  // digits start at 13. Missing digits give 0, which ends as -4.
  int v = tab + 3 < line.size() ? std::atoi(line.c_str() + tab + 3) : 0;
  if (file_version) *file_version = v;
  if (v > CFGP_FILE_VERSION) return -3;
  if (v < CFGP_FILE_OLDEST) return -4;
  return 0;
}

struct record {
  uint8_t module, element;
  uint16_t index;
  uint8_t length;
  // A one-byte length reaches 255 at most, so this array cannot overflow; likewise extra holds the
  // 127 bytes a non-negative int8_t can ask for.
  uint8_t data[256];
  bool has_extra;
  int8_t extra_length;
  uint8_t extra[128];
};

// One element record after its marker.
bool read_record(reader& r, uint8_t marker, record& rec) {
  // Record layout: marker, module, element, two-byte index, length, data; after '$' also '|',
  // extra length and extra data; then LF. The separators double as a check: a wrong length usually
  // puts another byte where '|' or LF is due.
  if (marker != '$' && marker != '|') return false;
  rec.has_extra = marker == '$';
  rec.extra_length = 0;
  if (!r.byte(rec.module) || !r.byte(rec.element) || !r.u16(rec.index) || !r.byte(rec.length) ||
      !r.bytes(rec.data, rec.length))
    return false;
  if (rec.has_extra) {
    uint8_t bar, len;
    if (!r.byte(bar) || bar != '|' || !r.byte(len)) return false;
    rec.extra_length = static_cast<int8_t>(len);
    // A stored length byte of 128 or more turns negative in the int8_t and is refused before it
    // could be used as a size.
    if (rec.extra_length < 0 || !r.bytes(rec.extra, static_cast<size_t>(rec.extra_length))) return false;
  }
  uint8_t lf;
  return r.byte(lf) && lf == '\n';
}

}  // namespace

void cfgp_set_description_hook(cfgp_description_fn fn) { g_description = fn; }

int cfgp_write(const cfg_pool* pool, FILE* file) {
  if (!pool || !file) return 0;
  // Refuse a pool the reader could not take back: extra data over the limit
  // (the setters never build one), or an unknown slot table, whose count
  // byte 255 the reader refuses.
  if (pool->module_count < 0) return 0;
  // A pass of its own before the first byte goes out, so a refused pool leaves the stream
  // untouched.
  cfgp_const_iter check(pool);
  while (const cfg_data* e = check.next())
    if (e->extra_length > CFGP_MAX_EXTRA) return 0;

  writer w{file};
  char line[64];
  std::snprintf(line, sizeof line, "%s\tFV%i\t\t\t\n", CFGP_SOURCE_NAME, CFGP_FILE_VERSION);
  w.text(line);
  w.text("65535\n");
  // The array may be filled to its last character without a NUL, hence the bounded length.
  w.text(std::string(pool->model_code, strnlen(pool->model_code, sizeof pool->model_code)));
  w.text("\n");
  std::snprintf(line, sizeof line, "%i|%i\n", pool->version, pool->sub_revision);
  w.text(line);
  {
    int c = pool->module_count > CFGP_SLOTS ? CFGP_SLOTS : pool->module_count;
    // The slot table is binary inside the text header: a count byte, then two bytes per code, so 3
    // slots take 7 bytes. The LF after it is read as a single byte, not as a line.
    w.byte(static_cast<uint8_t>(c));
    for (int i = 0; i < c; ++i) w.u16(pool->slot_modules[i]);
  }
  w.text("\n");
  // The reader fetches exactly this many records, so the count has to match what the iterator
  // below delivers.
  std::snprintf(line, sizeof line, "%i\n", cfgp_element_count(pool));
  w.text(line);
  // The number occupies one line; anything from its first LF on is dropped, or the blocks that
  // follow would be read from the wrong place.
  w.text(chop(pool->remote_number.substr(0, pool->remote_number.find('\n'))));
  w.text("\n");
  // Block order is fixed: note, description, writer text. The reader tells them apart by position
  // alone.
  w.block(pool->note_block);
  w.block(g_description ? g_description(pool) : std::string());
  w.block(std::string(CFGP_WRITER_VERSION) + " " + system_text());

  cfgp_const_iter it(pool);
  while (const cfg_data* e = it.next()) {
    uint8_t head[6] = {static_cast<uint8_t>(e->extra_length ? '$' : '|'),
                       e->module,
                       e->element,
                       static_cast<uint8_t>(e->index),
                       static_cast<uint8_t>(e->index >> 8),
                       e->length};
    w.bytes(head, sizeof head);
    w.bytes(e->data(), e->length);
    if (e->extra_length) {
      w.byte('|');
      w.byte(e->extra_length);
      w.bytes(e->extra, e->extra_length);
    }
    w.byte('\n');
  }
  // Buffered data may fail to reach the file only now, so the result is decided after the flush.
  if (std::fflush(file) != 0 || std::ferror(file)) w.ok = false;
  return w.ok ? 1 : 0;
}

int cfgp_read_header(FILE* file, int* file_version, uint8_t* version, uint8_t* sub_revision, char* header_line,
                     size_t header_size, char* model_code, size_t model_size, std::string* note_block,
                     std::string* remote_number, int* module_count, uint16_t* modules, int capacity, int* element_count,
                     std::string* description, std::string* writer_text) {
  reader r{file};
  std::string line;
  if (!r.line(line)) return -1;
  if (header_line && header_size) {
    std::memset(header_line, 0, header_size);
    // Copies at most header_size - 1 bytes over a zeroed buffer, so the result is terminated even
    // when cut.
    std::memcpy(header_line, line.data(), line.size() < header_size ? line.size() : header_size - 1);
  }
  int fv = 0;
  int rc = parse_header_line(line, &fv, nullptr);
  // Handed out before the refusal, so a caller can report which version was found after -3 or -4.
  if (file_version) *file_version = fv;
  if (rc != 0) return rc;

  if (!r.line(line)) return -1;  // "65535", ignored
  if (!r.line(line)) return -1;  // model code
  // The line still holds its LF here: with a 20-byte buffer a code of up to 17 characters passes.
  // A longer one is no error; model_code just keeps its former content.
  if (model_code && model_size && line.size() + 1 < model_size) {
    std::memset(model_code, 0, model_size);
    std::string code = chop(line);
    std::memcpy(model_code, code.data(), code.size());
  }
  if (!r.line(line)) return -1;  // version|sub-revision
  if (version) *version = static_cast<uint8_t>(std::atoi(line.c_str()));
  if (sub_revision) {
    size_t bar = line.find('|');
    *sub_revision = static_cast<uint8_t>(bar == std::string::npos ? 0 : std::atoi(line.c_str() + bar + 1));
  }

  uint8_t c;
  if (!r.byte(c)) return -1;
  int count;
  {
    // More codes than the table holds (255, the count of an unknown slot
    // table, included) is a format error.
    if (c > capacity || c > CFGP_SLOTS) return -1;
    uint16_t codes[CFGP_SLOTS];
    for (int i = 0; i < c; ++i) {
      // Formats 10 and 11 store a slot code in one byte, 12 and later in two.
      if (fv >= 12) {
        if (!r.u16(codes[i])) return -1;
      } else {
        uint8_t b;
        if (!r.byte(b)) return -1;
        codes[i] = b;
      }
    }
    // Copied after the last code was read, so a table that breaks off leaves the caller's array
    // alone. Entries from c on are not touched.
    if (modules)
      for (int i = 0; i < c; ++i) modules[i] = codes[i];
    count = c;
    // For old formats a count of 6 or 11 is reported as 5 or 10, though modules has received the
    // code of the last slot too.
    if (fv < 12 && (count == 6 || count == 11)) --count;
  }
  if (module_count) *module_count = count;
  uint8_t lf;
  // Consumes the LF behind the binary table; its value is not checked.
  if (!r.byte(lf)) return -1;

  if (!r.line(line)) return -1;
  int n = std::atoi(line.c_str());
  if (n < 0) return -1;
  if (element_count) *element_count = n;
  if (!r.line(line)) return -1;
  // Size 1 is the bare LF of an empty number. Text is appended here and in read_block, so callers
  // pass empty strings to get just the file's content.
  if (remote_number && line.size() > 1) remote_number->append(chop(line));

  auto read_block = [&](std::string* out) {
    uint16_t len;
    if (!r.u16(len)) return false;
    // An unwanted block must still be consumed, or the next field would start inside it.
    if (!out) return r.skip(len);
    std::string buf(len, '\0');
    if (!r.bytes(buf.data(), len)) return false;
    out->append(buf);
    return true;
  };
  // Format 11 brought the note block, format 13 the other two; reading them from an older file
  // would eat element records.
  if (fv >= 11 && !read_block(note_block)) return -1;
  if (fv >= 13 && (!read_block(description) || !read_block(writer_text))) return -1;
  return 0;
}

int cfgp_read(cfg_pool* pool, FILE* file) {
  // Preset so that each early return below reports a format error; success clears it at the end.
  // The pool itself must not be null.
  pool->error = CFGP_ERR_FORMAT;
  if (!file) return 0;
  // Everything is read into a scratch pool first and taken over only when
  // the whole file was good.
  std::unique_ptr<cfg_pool, void (*)(cfg_pool*)> scratch(cfgp_new(pool->name.c_str(), ""), cfgp_free);
  if (!scratch) return 0;
  // The header read overwrites just the slots the file lists. With 3 codes in the file, slots 3
  // and up keep the pool's present values after the copy back.
  std::memcpy(scratch->slot_modules, pool->slot_modules, sizeof pool->slot_modules);
  char header[48];
  int fv = 0, module_count = 0, n = 0;
  int rc =
      cfgp_read_header(file, &fv, &scratch->version, &scratch->sub_revision, header, sizeof header, scratch->model_code,
                       sizeof scratch->model_code, &scratch->note_block, &scratch->remote_number, &module_count,
                       scratch->slot_modules, CFGP_SLOTS, &n, nullptr, nullptr);
  if (rc != 0) {
    if (rc == -3) pool->error = CFGP_ERR_VERSION;
    pbxlink_log("cfgp_read: header refused (%i)\n", rc);
    return 0;
  }
  // Decides whether records of module '<' are dropped below.
  const bool windows_file = std::strncmp(header, "NV-Cfg Win", 10) == 0;

  reader r{file};
  long netto = 0;
  auto rec = std::make_unique<record>();
  // Stops after n records; bytes behind the last one are not looked at.
  for (int i = 0; i < n; ++i) {
    uint8_t marker;
    // The whole record is consumed before any decision to skip it, which keeps the stream at the
    // start of the next one.
    if (!r.byte(marker) || !read_record(r, marker, *rec)) {
      pbxlink_log("cfgp_read: bad element record %i of %i\n", i, n);
      return 0;
    }
    // Skipped records count as well, so the logged sum can exceed the data kept in the pool.
    netto += rec->length;
    if (windows_file && rec->module == '<') continue;
    if (rec->module == 255 || rec->element == 255) {
      pbxlink_log("cfgp_read: got bad config element: %i %i %i [%i]\n", rec->module, rec->element, rec->index,
                  rec->length);
      continue;
    }
    // The final 0 stores the data as it stands in the file, without adding a zero byte.
    cfg_data* e = cfgp_element_new(scratch.get(), rec->index, rec->module, rec->element, rec->length, rec->data, 0);
    if (!e) return 0;
    if (rec->has_extra) cfgp_element_set_extra(scratch.get(), e, rec->extra, rec->extra_length);
    cfgp_put_element(scratch.get(), e);
  }

  // From here on no step can fail the load. The swap leaves the pool's former elements with the
  // scratch pool, which is released on return.
  pool->elements.swap(scratch->elements);
  std::memcpy(pool->slot_modules, scratch->slot_modules, sizeof pool->slot_modules);
  pool->module_count = static_cast<int16_t>(module_count);
  std::memcpy(pool->model_code, scratch->model_code, sizeof pool->model_code);
  pool->version = scratch->version;
  pool->sub_revision = scratch->sub_revision;
  pool->remote_number = std::move(scratch->remote_number);
  pool->note_block = std::move(scratch->note_block);
  pool->loaded = 1;
  pool->error = 0;
  pbxlink_log("cfgp_read: %i elements %li netto data\n", cfgp_element_count(pool), netto);
  return 1;
}

int cfgp_write_extra(const cfg_pool* pool, FILE* file) {
  if (!pool || !file) return 0;
  writer w{file};
  int m = 0;
  cfgp_const_iter count(pool);
  // The count precedes the records in the file, so it takes a pass of its own; the same pass
  // refuses oversized extra data before anything is written.
  while (const cfg_data* e = count.next()) {
    if (e->extra_length > CFGP_MAX_EXTRA) return 0;
    if (e->extra_length) ++m;
  }
  char line[64];
  std::snprintf(line, sizeof line, "%s\tFV1\textra-data\n%i\n", CFGP_SOURCE_NAME, m);
  w.text(line);
  cfgp_const_iter it(pool);
  while (const cfg_data* e = it.next()) {
    if (!e->extra_length) continue;
    // Unlike a pool file record this one has no main data: '|' and the extra length follow the
    // index directly.
    uint8_t head[7] = {
        '$', e->module,      e->element, static_cast<uint8_t>(e->index), static_cast<uint8_t>(e->index >> 8),
        '|', e->extra_length};
    w.bytes(head, sizeof head);
    w.bytes(e->extra, e->extra_length);
    w.byte('\n');
  }
  if (std::fflush(file) != 0 || std::ferror(file)) w.ok = false;
  return w.ok ? 1 : 0;
}

int cfgp_read_extra(cfg_pool* pool, FILE* file) {
  if (!pool || !file) return 0;
  reader r{file};
  std::string line;
  if (!r.line(line)) return 0;
  size_t tab = line.find('\t');
  // The version must be exactly 1 here; it is independent of CFGP_FILE_VERSION.
  if (tab == std::string::npos || line.compare(0, 6, "NV-Cfg") != 0 || tab + 3 >= line.size() ||
      std::atoi(line.c_str() + tab + 3) != 1)
    return 0;
  if (!r.line(line)) return 0;
  int m = std::atoi(line.c_str());
  // An empty file of this kind is a success and changes nothing.
  if (m <= 0) return 1;
  struct item {
    uint8_t module, element;
    uint16_t index;
    std::vector<uint8_t> bytes;
  };
  // Records are collected first and applied after the last one proved good, so a fault in the
  // middle leaves the pool alone.
  std::vector<item> items;
  for (int i = 0; i < m; ++i) {
    uint8_t dollar, bar, len, lf;
    item it{};
    if (!r.byte(dollar) || dollar != '$' || !r.byte(it.module) || !r.byte(it.element) || !r.u16(it.index) ||
        !r.byte(bar) || bar != '|' || !r.byte(len) || len > CFGP_MAX_EXTRA)
      return 0;
    it.bytes.resize(len);
    if (!r.bytes(it.bytes.data(), len) || !r.byte(lf) || lf != '\n') return 0;
    items.push_back(std::move(it));
  }
  for (const item& it : items) {
    // A record whose element is not in the pool is passed over without an error.
    if (cfg_data* e = cfgp_find(pool, it.index, it.module, it.element))
      cfgp_element_set_extra(pool, e, it.bytes.data(), static_cast<int>(it.bytes.size()));
  }
  return 1;
}

namespace {

using write_fn = int (*)(const cfg_pool*, FILE*);

// The order matters: write, sync, close, rename. Both write functions flush the stdio buffer
// themselves, so fsync covers all the data, and the new name appears after the contents were
// synced. Any failure before or at the rename leaves the old target in place and removes the
// temporary file.
int save_via_temp(const cfg_pool* pool, const char* path, write_fn fn) {
  if (!pool || !path) return 0;
  std::string tmp = std::string(path) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    pbxlink_log("cfgp: cannot create %s: %s\n", tmp.c_str(), std::strerror(errno));
    return 0;
  }
  int ok = fn(pool, f);
  if (ok && fsync(fileno(f)) != 0) ok = 0;
  if (std::fclose(f) != 0) ok = 0;
  if (ok && std::rename(tmp.c_str(), path) != 0) ok = 0;
  if (!ok) {
    pbxlink_log("cfgp: writing %s failed\n", path);
    std::remove(tmp.c_str());
  }
  return ok;
}

}  // namespace

int cfgp_save_file(const cfg_pool* pool, const char* path) { return save_via_temp(pool, path, cfgp_write); }

int cfgp_save_extra_file(const cfg_pool* pool, const char* path) { return save_via_temp(pool, path, cfgp_write_extra); }

int cfgp_load_file(cfg_pool* pool, const char* path) {
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    // Needs a valid pool even when the path is null or cannot be opened.
    pool->error = CFGP_ERR_FORMAT;
    return 0;
  }
  int ok = cfgp_read(pool, f);
  std::fclose(f);
  return ok;
}

// Leaves pool->error alone, unlike cfgp_load_file; the return value is the sole report.
int cfgp_load_extra_file(cfg_pool* pool, const char* path) {
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return 0;
  int ok = cfgp_read_extra(pool, f);
  std::fclose(f);
  return ok;
}
