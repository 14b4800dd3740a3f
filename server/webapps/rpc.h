// The XML query service "/rpc": value trees of arguments and results, the
// method table that the contact application fills, and the reply writer.
// Texts in the trees are the server's Latin-9; the reply is UTF-8.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// The largest body a request may post: the arguments are short texts
// (notes and reminders the longest), 8 MB as for SOAP.
inline constexpr std::size_t rpc_max_body = 8 * 1024 * 1024;

struct rpc_node;
using rpc_node_ptr = std::unique_ptr<rpc_node>;

enum class rpc_kind { string = 0, integer = 1, container = 2 };

// A named value: a string, an integer or a container of further nodes in
// order. The text function gives the value as text (containers have none).
struct rpc_node {
  std::string name;
  rpc_kind kind = rpc_kind::string;
  std::string text;
  long long integer = 0;
  std::vector<rpc_node_ptr> children;
  std::function<std::string(const rpc_node&)> text_function;
};

rpc_node_ptr rpc_node_new(std::string_view name, rpc_kind kind, std::string_view text, long long integer,
                          std::function<std::string(const rpc_node&)> text_function);
rpc_node_ptr rpc_node_new_string(std::string_view name, std::string_view text);
rpc_node_ptr rpc_node_new_int(std::string_view name, long long value);
rpc_node_ptr rpc_node_new_container(std::string_view name);
// Appends at the end; returns the child.
rpc_node* rpc_node_add_child(rpc_node& container, rpc_node_ptr child);
// The first child of exactly that name, or null.
rpc_node* rpc_node_find_child(const rpc_node& container, std::string_view name);
// The text of that child; empty when there is none.
std::string rpc_node_child_text(const rpc_node& container, std::string_view name);
// The node's text through its text function; empty when it has none.
std::string rpc_node_text(const rpc_node& node);
void rpc_node_free(rpc_node_ptr& node);

// A method: 1 done, 0 when the calling user is not found.
using rpc_method = std::function<int(rpc_node& arguments, rpc_node& result)>;
struct rpc_method_table {
  std::map<std::string, rpc_method, std::less<>> methods;
};

// The server's method table (made by the start-up, freed at shutdown); null
// outside a running server.
rpc_method_table* rpc_table();

void rpc_register_method(rpc_method_table& table, std::string_view name, rpc_method method);
// Sets error to 0 and calls the method; an unknown name sets it to 1 and
// returns -1.
int rpc_call_method(const rpc_method_table& table, std::string_view name, rpc_node& arguments, rpc_node& result,
                    int& error);

// An XML name (letters, digits, "_", "-", "." and no leading digit, "-" or
// "."; ASCII only).
bool rpc_is_xml_name(std::string_view name);

// The replies, headers included: the result tree, the error element of a
// method error, and the reply to a missing session (code 15).
std::string rpc_reply_result(const rpc_node& result);
std::string rpc_reply_error(int error);
std::string rpc_reply_no_session();
// One node as XML (UTF-8), appended to out.
void rpc_write_node(const rpc_node& node, std::string& out);

struct request_ctx;
// One request of the service: the session check, the arguments (the query
// variables, then "nv_user" = the session user) and the reply.
std::string rpc_handle(request_ctx& ctx);

// Registers the twelve contact methods; called by the contact application
// once the contact database is open.
void contact_register_rpc_methods(rpc_method_table& table);

}  // namespace nv
