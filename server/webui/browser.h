// Browser kinds from the User-Agent text, the tests the widgets ask of a
// kind, and the server-wide ajax switch.
#pragma once

namespace nv {

// The first matching rule of the kind table; null gives 3.
int browser_detect(const char* user_agent);

bool browser_any(int kind);
bool browser_not_msie(int kind);
bool browser_is_msie4(int kind);
bool browser_is_msie5plus(int kind);
bool browser_is_msie_pre6(int kind);
bool browser_is_old_opera(int kind);
bool browser_no_msie5plus(int kind);
// The ajax switch is on and the kind is not 0, 3, 4, 5 or 7.
bool browser_allows_ajax(int kind);
// 1 for kinds 1 and 10, 2 for 3, 4 and 40, else 0.
int browser_engine(int kind);

void web_set_ajax_enabled(bool on);
bool web_ajax_enabled();

}  // namespace nv
