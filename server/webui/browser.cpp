/*
 * Turns a User-Agent text into a small kind number by substring tests and answers questions about
 * such numbers. Widgets pass the kind to the predicates to choose their markup; the ajax test also
 * depends on one switch shared by the whole process.
 */
#include "server/webui/browser.h"

#include <string_view>

namespace nv {

namespace {

bool ajax_switch = true;

bool is_msie_kind(int kind) { return kind == 2 || kind == 3 || kind == 4 || kind == 40; }

}  // namespace

int browser_detect(const char* user_agent) {
  if (!user_agent) return 3;
  std::string_view ua(user_agent);
  auto has = [&](std::string_view s) { return ua.find(s) != std::string_view::npos; };
  // The order matters, since the first match wins: the numbered Opera tests precede the general
  // one, and all of them precede MSIE, because older Opera versions also name MSIE in their text.
  if (has("Konqueror")) return 5;
  if (has("Camino")) return 10;
  if (has("Opera 8.0")) return 7;
  if (has("Opera 8.5")) return 8;
  if (has("Opera/9")) return 9;
  if (has("Opera")) return 6;
  if (has("MSIE 4.")) return 2;
  // MSIE 6.0 on NT 5.1 shares kind 40 with MSIE 7.0, and so is allowed ajax where kind 4 is not.
  if (has("MSIE 6.0")) return has("NT 5.1") ? 40 : 4;
  if (has("MSIE 7.0")) return 40;
  if (has("MSIE")) return 3;
  bool m = ua.starts_with("M");
  if (has("Mozilla/4") && m) return 0;
  if (has("Mozilla/5") && m) return 1;
  return 3;
}

bool browser_any(int) { return true; }
bool browser_not_msie(int kind) { return !is_msie_kind(kind); }
bool browser_is_msie4(int kind) { return kind == 2; }
bool browser_is_msie5plus(int kind) { return kind == 3 || kind == 4 || kind == 40; }
bool browser_is_msie_pre6(int kind) { return kind == 2 || kind == 3; }
bool browser_is_old_opera(int kind) { return kind == 6 || kind == 7 || kind == 8; }
bool browser_no_msie5plus(int kind) { return !browser_is_msie5plus(kind); }

bool browser_allows_ajax(int kind) {
  return ajax_switch && kind != 0 && kind != 3 && kind != 4 && kind != 5 && kind != 7;
}

int browser_engine(int kind) {
  if (kind == 1 || kind == 10) return 1;
  if (kind == 3 || kind == 4 || kind == 40) return 2;
  return 0;
}

void web_set_ajax_enabled(bool on) { ajax_switch = on; }
bool web_ajax_enabled() { return ajax_switch; }

}  // namespace nv
