// The URL map: every path the web applications serve, the agent that
// serves it, the nvsock.ini switch that turns it on (with its default) and
// the start-up step that declares it. The start-up calls url_map_declare
// for each of its web steps; an application is wired by filling in the
// declaration function of its row.
#pragma once

#include <string_view>
#include <vector>

namespace nv {

struct url_map_row {
  const char* path;      // registered without the slash ("glossary")
  const char* agent;     // "wsx_glossary"
  int (*declare)();      // null: the application is not part of this build
  const char* setting;   // null: always declared
  const char* fallback;  // the setting's default
  int step;              // the start-up step
};

const std::vector<url_map_row>& url_map();
// Declares, in map order, the rows of the step whose setting is on.
// 0, or -1 when a declaration failed.
int url_map_declare(int step);
// A path of the map ("print" and "pdfprint" both belong to wsx_print).
bool url_map_has_path(std::string_view path);

}  // namespace nv
