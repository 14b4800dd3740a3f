/*
 * Carries a remote call from argument tree to reply text. A method is looked up by name and fills
 * a result tree, which is then written recursively, each parent around its children. How a node
 * turns into text is settled at creation by a stored function, so the writer needs no case for the
 * kind. The reply functions put the header lines in front themselves.
 */
#include "server/webapps/rpc.h"

#include "server/core/charset.h"
#include "server/core/server_state.h"
#include "server/webapps/contact_ops.h"

namespace nv {

namespace {

// The final newline makes the empty line that ends the headers, so the body can follow directly.
const std::string reply_headers =
    std::string("Content-Type: application/xml; charset=utf-8\n") + contact_no_cache_lines + "\n";
constexpr const char* declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string string_text(const rpc_node& node) { return node.text; }
std::string integer_text(const rpc_node& node) { return std::to_string(node.integer); }

// The four characters of the reply format as character references;
// malformed bytes and characters XML cannot carry become U+FFFD.
void append_escaped(std::string_view text, std::string& out) {
  static constexpr xml_entities entities{"&#x3c;", "&#x3e;", "&amp;", "&#x22;"};
  xml_append_text(out, text, entities);
}

}  // namespace

// Kind and text function are not checked against each other; a direct caller must pass a matching
// pair, as the three short makers do.
rpc_node_ptr rpc_node_new(std::string_view name, rpc_kind kind, std::string_view text, long long integer,
                          std::function<std::string(const rpc_node&)> text_function) {
  auto node = std::make_unique<rpc_node>();
  node->name = std::string(name);
  node->kind = kind;
  node->text = std::string(text);
  node->integer = integer;
  node->text_function = std::move(text_function);
  return node;
}

rpc_node_ptr rpc_node_new_string(std::string_view name, std::string_view text) {
  return rpc_node_new(name, rpc_kind::string, text, 0, string_text);
}

rpc_node_ptr rpc_node_new_int(std::string_view name, long long value) {
  return rpc_node_new(name, rpc_kind::integer, "", value, integer_text);
}

rpc_node_ptr rpc_node_new_container(std::string_view name) {
  return rpc_node_new(name, rpc_kind::container, "", 0, nullptr);
}

// The container takes ownership. The returned pointer survives later additions, because a growing
// vector moves the owning pointers and not the nodes.
rpc_node* rpc_node_add_child(rpc_node& container, rpc_node_ptr child) {
  container.children.push_back(std::move(child));
  return container.children.back().get();
}

rpc_node* rpc_node_find_child(const rpc_node& container, std::string_view name) {
  for (const rpc_node_ptr& child : container.children)
    if (child->name == name) return child.get();
  return nullptr;
}

// A missing child and one with empty text look the same here; rpc_node_find_child tells them
// apart.
std::string rpc_node_child_text(const rpc_node& container, std::string_view name) {
  const rpc_node* child = rpc_node_find_child(container, name);
  return child ? rpc_node_text(*child) : std::string();
}

std::string rpc_node_text(const rpc_node& node) { return node.text_function ? node.text_function(node) : ""; }

// Frees the whole subtree and leaves the caller's pointer null.
void rpc_node_free(rpc_node_ptr& node) { node.reset(); }

rpc_method_table* rpc_table() { return server().rpc_methods; }

void rpc_register_method(rpc_method_table& table, std::string_view name, rpc_method method) {
  // Registering a name again replaces the earlier method.
  table.methods[std::string(name)] = std::move(method);
}

// The error value reports the look-up alone: once a method is found it stays 0, whatever the
// method returns. The map's transparent comparison finds the name without building a string.
int rpc_call_method(const rpc_method_table& table, std::string_view name, rpc_node& arguments, rpc_node& result,
                    int& error) {
  error = 0;
  auto it = table.methods.find(name);
  if (it == table.methods.end()) {
    error = 1;
    return -1;
  }
  return it->second(arguments, result);
}

// Setting bit 0x20 folds ASCII case ('X' 0x58 becomes 'x' 0x78), so "XmlData" is refused while
// "xm" is too short for that test. "a-1" passes; "1a" fails at its first character.
bool rpc_is_xml_name(std::string_view name) {
  if (name.empty()) return false;
  // "xml" in any case is reserved at the start of a name.
  if (name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!letter && (i == 0 || !other)) return false;
  }
  return true;
}

// Only the text is escaped. The name goes into both tags as it stands, so it must already be one
// that rpc_is_xml_name accepts. A container "a" with a string child "b" of text "x" becomes "<a>",
// "<b>x</b>" and "</a>" on three lines.
void rpc_write_node(const rpc_node& node, std::string& out) {
  out += '<';
  out += node.name;
  out += '>';
  // The texts are UTF-8 as contact.db holds them.
  append_escaped(rpc_node_text(node), out);
  if (!node.children.empty()) out += '\n';
  for (const rpc_node_ptr& child : node.children) rpc_write_node(*child, out);
  out += "</";
  out += node.name;
  out += ">\n";
}

std::string rpc_reply_result(const rpc_node& result) {
  std::string out = reply_headers + declaration;
  rpc_write_node(result, out);
  return out;
}

std::string rpc_reply_error(int error) {
  return reply_headers + declaration + "<error>" + std::to_string(error) + "</error>";
}

// The shape differs from rpc_reply_error: there is no XML declaration, and the code has an element
// of its own.
std::string rpc_reply_no_session() { return reply_headers + "<error>\n<code>15</code>\n</error>"; }

}  // namespace nv
