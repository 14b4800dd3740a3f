// The directory behind the LDAP server: the contact backend (binds against
// the server's users, searches of the contact database through a fixed
// attribute map, the filter translated into SQL) and the root DSE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/db_view.h"
#include "server/cti/ldap_ber.h"
#include "server/db/contact_db.h"

namespace nv {

// LDAP result codes the directory answers with.
enum ldap_result_code : std::int32_t {
  ldap_success = 0,
  ldap_protocol_error = 2,
  ldap_size_limit_exceeded = 4,
  ldap_auth_method_not_supported = 7,
  ldap_unavailable_critical_extension = 12,
  ldap_invalid_credentials = 49,
  ldap_no_such_object = 32,
  ldap_insufficient_access = 50,
  ldap_unwilling_to_perform = 53,
};

// The suffix of the contact entries, the directory's naming context.
inline constexpr const char* ldap_suffix = "dc=contact";

// One row of the attribute map.
struct ldap_attr_row {
  const char* name;
  int table;  // 0 contact, 1 communication, 2 address, -1 none (objectclass)
  const char* column;
  int type_id;                // -1 any
  int kind_id;                // -1 any
  const char* search_column;  // compared instead of column; null: column
};
extern const std::vector<ldap_attr_row> ldap_attr_map;
// The map row of an attribute name (compared without regard to case), or null.
const ldap_attr_row* ldap_attr_find(std::string_view name);

// The SQL condition of a filter on the contact table; only mapped attributes
// reach it, values are bound. False when a value is not UTF-8.
bool ldap_filter_to_sql(const ldap_filter& filter, db_sql& out);

// Who is bound on a connection.
struct ldap_bind_state {
  bool bound = false;
  contact_reader reader;
};

// The bind: "uid=NAME,..." or the whole name is the user; an empty name is
// the anonymous user "#ldap" with the empty password. Failed binds are
// counted per client address. Returns the result code.
std::int32_t ldap_contact_bind(ldap_bind_state& state, std::string_view name, std::string_view password,
                               std::string_view client_address);

// One running search: entries are made page by page, the related rows of a
// page in one query per table. A page is loaded on a worker thread
// (ldap_contact_search_load), which touches nothing but the search and its
// own connection; the connection's agent makes and writes the entries.
struct ldap_contact_search {
  std::string path;       // the contact database's file
  db_sql entry_check;     // the base entry's query, run before the first page; empty: none or done
  std::int32_t code = 0;  // the result code when the base entry was not found
  db_sql condition;
  bool contacts = true;         // the contact entries are in the search's scope
  bool suffix_entry = false;    // the suffix's own entry is still to send
  std::string matched;          // the matched DN of a refusal
  std::vector<bool> requested;  // by map row
  bool types_only = false;
  long long last_id = 0;  // keyset paging by contact id
  long long left = 0;     // entries still to send (size limit)
  bool truncated = false;
  std::vector<ldap_entry> page;
  std::size_t next = 0;
  bool done = false;
};

// Starts a search for the bound reader within the base and scope of the
// request, without reading the database; the result code to end with when
// it cannot run (not bound, bad filter value, a base outside the directory:
// noSuchObject with the matched DN in search.matched), else success.
// Entries are "id=N,dc=contact".
std::int32_t ldap_contact_search_start(const ldap_bind_state& state, const ldap_search& request,
                                       ldap_contact_search& search);
// Whether the search reads the database before its next entry.
bool ldap_contact_search_needs_page(const ldap_contact_search& search);
// Reads the next page (first whether the base entry exists for the reader:
// noSuchObject with the suffix as matched DN when not) on the connection;
// a null connection or a failed query ends the search.
void ldap_contact_search_load(ldap_contact_search& search, sqlite3* db);
// The calling worker thread's own connection to the file for reading, kept
// open for the next searches (with its prepared statements); null when the
// file cannot be opened.
sqlite3* ldap_worker_connection(const std::string& path);
// The next entry; false when the page is used up (needs_page) or the search
// has ended.
bool ldap_contact_search_next(ldap_contact_search& search, ldap_entry& entry);
// The code of the SearchResultDone after the last entry.
std::int32_t ldap_contact_search_result(const ldap_contact_search& search);

// Whether the request asks for the root DSE (base scope, empty base,
// (objectClass=*)), and its entry.
bool ldap_is_root_dse_request(const ldap_search& request);
// The root DSE names the suffix in namingContexts; a request that lists
// attributes gets those.
ldap_entry ldap_root_dse_entry(const ldap_search& request);

}  // namespace nv
