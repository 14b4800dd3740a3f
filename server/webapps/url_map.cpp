/*
 * One table drives both the start-up and the path check. Each start-up step walks all rows and
 * declares those that carry its number and are switched on, so the order within a step is the
 * table's. The path check reads the same rows but ignores their switches: "bill" is a known path
 * even while app:bill_n is off.
 */
#include "server/webapps/url_map.h"

#include "server/core/settings.h"
#include "server/webapps/bill/wsx_bill.h"
#include "server/webapps/nvcfg/wsx_miniset.h"
#include "server/webapps/nvcfg/wsx_nvcfg.h"
#include "server/webapps/soap.h"
#include "server/webapps/webapps.h"

namespace nv {

const std::vector<url_map_row>& url_map() {
  static const std::vector<url_map_row> rows = {
      {"glossary", "wsx_glossary", wsx_glossary, nullptr, nullptr, 10},
      {"download", "wsx_download", wsx_download, nullptr, nullptr, 10},
      {"menu", "wsx_menu", wsx_menu, nullptr, nullptr, 10},
      {"nvcfg", "wsx_nvcfg", wsx_nvcfg, nullptr, nullptr, 10},
      {"miniset", "wsx_miniset", wsx_miniset, "variant:mini", "0", 11},
      {"login", "wsx_login", wsx_login, nullptr, nullptr, 12},
      {"settings", "wsx_settings", wsx_settings, nullptr, nullptr, 12},
      {"print", "wsx_print", wsx_print, nullptr, nullptr, 12},
      {"job", "wsx_job", wsx_job, nullptr, nullptr, 12},
      {"bill", "wsx_bill", wsx_bill, "app:bill_n", "0", 16},
      {"contact", "wsx_contact", wsx_contact, "app:contact", "0", 17},
      {"rpc", "wsx_rpc", wsx_rpc, "app:contact", "0", 17},
      {"soap", "wsx_soap", wsx_soap, "variant:soap", "1", 19},
  };
  return rows;
}

int url_map_declare(int step) {
  int result = 0;
  for (const url_map_row& row : url_map()) {
    if (row.step != step || !row.declare) continue;
    // Without an entry in the settings the row's fallback decides: soap is on, bill is off.
    if (row.setting && !settings_switch(row.setting, row.fallback)) continue;
    // A failure is remembered, but the step's remaining rows are still declared.
    if (row.declare() != 0) result = -1;
  }
  return result;
}

bool url_map_has_path(std::string_view path) {
  // This path has no row of its own, so the loop would miss it.
  if (path == "pdfprint") return true;
  for (const url_map_row& row : url_map())
    if (path == row.path) return true;
  return false;
}

}  // namespace nv
