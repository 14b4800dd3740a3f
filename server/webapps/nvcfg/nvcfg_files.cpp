/*
 * Turns names, remote-number lists and model/version pairs into the forms the pool pages store or
 * check, keeping no state of its own. A typed name passes nvcfg_save_name first and
 * nvcfg_disk_name second, which looks into the folder to choose between two spellings;
 * nvcfg_shown_name goes the other way for display. The number functions rebuild the whole ";" list
 * through split_numbers. The offer tests scan the model and firmware tables up to PBX_MODEL_END,
 * filtering by brand and hidden flag.
 */
#include "server/webapps/nvcfg/nvcfg_files.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "server/core/charset.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/job_cfgpool.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"

namespace nv {

namespace {

bool ends_with_nvf(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".nvf";
}

// Empty entries are skipped, so ";12;;34" yields "12" and "34", and an empty list yields nothing.
// After the last entry the position lies beyond the size, which ends the loop.
std::vector<std::string> split_numbers(const std::string& numbers) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= numbers.size()) {
    std::size_t end = numbers.find(';', at);
    if (end == std::string::npos) end = numbers.size();
    if (end > at) out.push_back(numbers.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string two(int n) {
  char b[12];
  std::snprintf(b, sizeof b, "%.2i", n);
  return b;
}

int brand() { return pbx_variant().oem_number; }
bool test_mode() { return pbx_variant().test_mode != 0 || pbx_variant().oem_number == 255; }
// Brand 255 accepts the rows of every brand, and test_mode() counts it as test mode as well.
bool brand_matches(uint32_t row_brand) { return brand() == 255 || row_brand == static_cast<uint32_t>(brand()); }

}  // namespace

std::string nvcfg_save_name(const std::string& typed) {
  if (typed.empty() || typed == "." || typed == "..") return {};
  for (unsigned char c : typed)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return {};
  return ends_with_nvf(typed) ? typed : typed + ".nvf";
}

std::size_t nvcfg_save_name_max() { return NAME_MAX - std::strlen(JOB_CFGPOOL_TEMP_SUFFIX); }

std::string nvcfg_shown_name(const std::string& on_disk) {
  return utf8_valid(on_disk) ? utf8_to_latin9_refs(on_disk) : on_disk;
}

std::string nvcfg_disk_name(const std::string& dir, const std::string& shown) {
  std::string utf8 = latin9_refs_to_utf8(shown);
  // Equal strings mean the conversion changed nothing, as with plain ASCII, so the folder need not
  // be asked.
  if (utf8 == shown) return shown;
  std::error_code error;
  if (!std::filesystem::exists(dir + "/" + utf8, error) && std::filesystem::exists(dir + "/" + shown, error))
    return shown;
  return utf8;
}

std::string nvcfg_propose_name(const std::string& pattern, const cfg_pool* pool, std::time_t now) {
  std::tm t{};
  localtime_r(&now, &t);
  std::string out;
  auto field = [&](std::string text) {
    for (char& c : text)
      if (c == '/' || c == '\\') c = '_';
    out += text;
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '#') {
      out += c;
      continue;
    }
    if (i + 1 >= pattern.size()) break;  // a "#" at the end is dropped
    const char k = pattern[++i];
    switch (k) {
      case 'A': {
        const char* name = pool ? pbx_info_pool_model_name(pool) : nullptr;
        // When the pool yields no model name, its model code is looked up under the variant's
        // brand; if that fails too, the field stays empty.
        if (!name && pool) name = pbx_info_model_name(brand(), pbx_info_model_id(pool->model_code));
        field(name ? name : "");
        break;
      }
      case 'B': {
        std::string text;
        if (pool) cfgp_get_string(pool, 19, 6, 0, text);
        field(text);
        break;
      }
      case 'D': out += two(t.tm_mday); break;
      case 'M': out += two(t.tm_mon + 1); break;
      case 'Y': out += std::to_string(t.tm_year + 1900); break;
      case 'N': field(pool ? cfgp_remote_number(pool) : ""); break;
      default: out += k; break;
    }
  }
  return out;
}

std::string nvcfg_remember_number(const std::string& numbers, const std::string& number) {
  std::string out = number;
  int kept = 0;
  for (const std::string& n : split_numbers(numbers)) {
    if (n == number) continue;
    // The test sees the count before the increment, so the tenth differing old entry ends the loop
    // and the list holds ten at most. Adding "5" to "1;5;2" gives "5;1;2", because the old "5" is
    // skipped without being counted.
    if (kept++ == 9) break;
    out += ";" + n;
  }
  return out;
}

std::string nvcfg_forget_number(const std::string& numbers, const std::string& number) {
  std::string out;
  for (const std::string& n : split_numbers(numbers))
    if (n != number) out += (out.empty() ? "" : ";") + n;
  return out;
}

int nvcfg_latest_gv(int model_id) {
  return nvcfg_pack_gv(pbx_info_latest_pool_version(brand(), model_id, 0),
                       pbx_info_latest_subrevision(brand(), model_id, 0));
}

bool nvcfg_gv_offered(int model_id, int gv) {
  for (const pbx_firmware_entry* f = pbx_info_firmware_table(); f->model_id != PBX_MODEL_END; ++f) {
    if (static_cast<int>(f->model_id) != model_id || !brand_matches(f->brand)) continue;
    if (f->hidden && !test_mode()) continue;
    if (nvcfg_pack_gv(static_cast<int>(f->version), static_cast<int>(f->sub_revision)) == gv) return true;
  }
  return false;
}

bool nvcfg_model_offered(int model_id) {
  for (const pbx_model_name_entry* m = pbx_info_model_names(); m->model_id != PBX_MODEL_END; ++m) {
    if (static_cast<int>(m->model_id) != model_id || !brand_matches(m->brand)) continue;
    if (m->hidden && !test_mode()) continue;
    // A model without a family is not offered, even when its name row is visible.
    if (pbx_info_model_family(model_id) < 0) continue;
    return true;
  }
  return false;
}

}  // namespace nv
