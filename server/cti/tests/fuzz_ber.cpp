// Fuzz target: the LDAP message reader on arbitrary received bytes. Every
// message it accepts must lie within the input, and the bind and search
// readers must stay inside the message whatever it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/cti/ldap_ber.h"

namespace {

void check_inside(std::string_view text, std::string_view input) {
  if (text.empty()) return;
  if (text.data() < input.data() || text.data() + text.size() > input.data() + input.size()) std::abort();
}

void check_filter(const nv::ldap_filter& f, std::string_view input, int depth) {
  if (depth > nv::ldap_filter_max_depth + 1) std::abort();
  check_inside(f.attribute, input);
  check_inside(f.value, input);
  for (const auto& s : f.substrings) check_inside(s.value, input);
  for (const auto& c : f.children) check_filter(*c, input, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Pipelined messages: read one after the other, as the server does.
  while (!input.empty()) {
    nv::ldap_message_header header;
    if (nv::ldap_read_message_header(input, header) != 0) break;
    if (header.total == 0 || header.total > input.size()) std::abort();
    if (header.operation == nv::ldap_bind_request) {
      nv::ldap_bind bind;
      if (nv::ldap_read_bind(header.body, bind)) {
        check_inside(bind.name, input);
        check_inside(bind.password, input);
      }
    } else if (header.operation == nv::ldap_search_request) {
      nv::ldap_search search;
      if (nv::ldap_read_search(header.body, search)) {
        check_inside(search.base, input);
        for (auto a : search.attributes) check_inside(a, input);
        check_filter(*search.filter, input, 0);
        // What was read can be answered.
        nv::ldap_entry entry{std::string(search.base), {{"cn", {std::string(search.filter->attribute)}}}};
        std::string reply = nv::ldap_message_entry(header.message_id, entry);
        nv::ldap_message_header back;
        if (nv::ldap_read_message_header(reply, back) != 0 || back.total != reply.size()) std::abort();
      }
    }
    input.remove_prefix(header.total);
  }
  return 0;
}
