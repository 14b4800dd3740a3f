// Helpers of the widget tests: a widget's HTML and counting a part in it.
#pragma once

#include <string>

#include "server/webui/html_node.h"
#include "server/webui/visual_object.h"

namespace nv::test {

inline std::string render(visual_object* w) { return html_node_to_string(*visual_render_wrapped(w)); }

inline int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

}  // namespace nv::test
