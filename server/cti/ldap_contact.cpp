#include "server/cti/ldap_contact.h"

#include <strings.h>

#include <cstdlib>

#include "platform/sfl/sfl_console.h"
#include "platform/smt/smt_work.h"
#include "server/core/charset.h"
#include "server/core/login_limit.h"
#include "server/core/server_state.h"
#include "server/core/users.h"

namespace nv {

const std::vector<ldap_attr_row> ldap_attr_map = {
    {"id", 0, "id", -1, -1, nullptr},
    {"cn", 0, "trim(ifnull(contact.firstname, '') || ' ' || ifnull(contact.name, ''))", -1, -1, nullptr},
    {"sn", 0, "name", -1, -1, nullptr},
    {"givenName", 0, "firstname", -1, -1, nullptr},
    {"o", 0, "company", -1, -1, nullptr},
    {"title", 0, "title", -1, -1, nullptr},
    {"telephoneNumber", 1, "number", 0, 1, "realnumber"},
    {"homePhone", 1, "number", 0, 0, "realnumber"},
    {"mobile", 1, "number", 1, 1, "realnumber"},
    {"facsimileTelephoneNumber", 1, "number", 4, 1, "realnumber"},
    {"mail", 1, "number", 2, -1, nullptr},
    {"xmozillasecondemail", 1, "number", 2, -1, nullptr},
    {"workurl", 1, "number", 3, 1, nullptr},
    {"homeurl", 1, "number", 3, 0, nullptr},
    {"l", 2, "city", 0, 0, nullptr},
    {"st", 2, "province", 0, 0, nullptr},
    {"zip", 2, "zip", 0, 0, nullptr},
    {"postalCode", 2, "zip", 0, 0, nullptr},
    {"countryname", 2, "country", 0, 0, nullptr},
    {"streetaddress", 2, "street", 0, 0, nullptr},
    {"street", 2, "street", 0, 0, nullptr},
    {"objectclass", -1, "person", 0, 0, nullptr},
};

namespace {

constexpr const char* table_names[] = {"contact", "communication", "address"};
constexpr int page_size = 250;
// The values an entry's objectClass holds; an equality test on objectClass
// matches these.
constexpr const char* object_classes[] = {"person", "inetOrgPerson", "organizationalPerson"};

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value as the file holds it (UTF-8), false when it is not UTF-8;
// telephone attributes compare the dialable form.
bool sql_value(const ldap_attr_row& row, std::string_view utf8, std::string& out) {
  if (!utf8_valid(utf8)) return false;
  out = row.search_column ? contact_realnumber(utf8) : std::string(utf8);
  return true;
}

// Attributes whose equality ignores case, as their schema says: the mail
// addresses (IA5, caseIgnoreIA5Match) and the directory strings
// (caseIgnoreMatch); the URLs compare exactly.
bool ignores_case(const ldap_attr_row& row) {
  const std::string_view name(row.name);
  return !row.search_column && name != "id" && name != "workurl" && name != "homeurl";
}

// The column a filter compares (the search column when there is one), or
// with shown the column whose value the entry shows.
std::string column_of(const ldap_attr_row& row, const char* alias, bool shown = false) {
  std::string column = row.search_column && !shown ? row.search_column : row.column;
  if (column.find('.') != std::string::npos) return column;
  return std::string(alias) + "." + column;
}

// A test on a mapped column as a condition on contact: contact columns
// directly, the other tables through the ids of their matching rows; only
// the rows that give the attribute count, those of its type and kind (an
// address row has no type).
db_sql on_table(const ldap_attr_row& row, const db_sql& test) {
  if (row.table == 0) return test;
  db_sql out(std::string("contact.id IN (SELECT t.id FROM ") + table_names[row.table] + " t WHERE ");
  if (row.table == 1 && row.type_id >= 0) out.add("t.type_id = ? AND ", {row.type_id});
  if (row.kind_id >= 0) out.add("t.kind_id = ? AND ", {row.kind_id});
  return out.append(test).add(")");
}

// The name field of the search form that serves the attribute, or 0.
unsigned name_field_of(const ldap_attr_row& row) {
  const std::string_view name(row.name);
  if (name == "cn") return contact_field_cn;
  if (name == "sn") return contact_field_name;
  if (name == "givenName") return contact_field_firstname;
  if (name == "o") return contact_field_company;
  return 0;
}

std::string like_pattern(const ldap_filter& f) {
  if (f.substrings.empty()) return "%";
  std::string pattern;
  for (const auto& part : f.substrings) {
    if (part.kind != 0) pattern += '%';
    pattern += db_like_escape(part.value);
    if (part.kind != 2) pattern += '%';
  }
  return pattern;
}

}  // namespace

const ldap_attr_row* ldap_attr_find(std::string_view name) {
  for (const auto& row : ldap_attr_map)
    if (same_name(row.name, name)) return &row;
  return nullptr;
}

bool ldap_filter_to_sql(const ldap_filter& f, db_sql& out) {
  switch (f.choice) {
    case filter_and:
    case filter_or: {
      if (f.children.empty()) {
        out.add("(1)");
        return true;
      }
      out.add("(");
      for (std::size_t i = 0; i < f.children.size(); ++i) {
        if (i) out.add(f.choice == filter_and ? " AND " : " OR ");
        if (!ldap_filter_to_sql(*f.children[i], out)) return false;
      }
      out.add(")");
      return true;
    }
    case filter_not:
      out.add("(NOT ");
      if (!ldap_filter_to_sql(*f.children.front(), out)) return false;
      out.add(")");
      return true;
    case filter_approx: out.add("(1)"); return true;
    default: break;
  }
  const ldap_attr_row* row = ldap_attr_find(f.attribute);
  // Only mapped attributes reach SQL; any other matches nothing.
  if (!row) {
    out.add("(0)");
    return true;
  }
  for (const auto& part : f.substrings)
    if (!utf8_valid(part.value)) return false;
  if (row->table < 0) {  // objectclass
    std::string value;
    if (!sql_value(*row, f.value, value)) return false;
    if (f.choice == filter_equality) {
      bool known = false;
      for (const char* c : object_classes) known = known || same_name(c, value);
      out.add(known ? "(1)" : "(0)");
    } else if (f.choice == filter_substrings) {
      out.add(std::string("('person' LIKE ") + db_pattern_placeholder + db_like_escape_clause + ")", {like_pattern(f)});
    } else {
      out.add("(1)");
    }
    return true;
  }
  if (const unsigned field = name_field_of(*row)) {
    if (f.choice == filter_equality || f.choice == filter_substrings) {
      contact_name_pattern pattern;
      if (f.choice == filter_equality) {
        pattern.exact = true;
        if (!utf8_valid(f.value)) return false;
        pattern.initial = f.value;
      }
      for (const auto& part : f.substrings) {
        std::string value(part.value);
        if (part.kind == 0)
          pattern.initial = std::move(value);
        else if (part.kind == 2)
          pattern.final = std::move(value);
        else
          pattern.any.push_back(std::move(value));
      }
      out.add("(").append(contact_name_condition(pattern, field)).add(")");
      return true;
    }
  }
  std::string column = column_of(*row, row->table == 0 ? "contact" : "t");
  db_sql test;
  switch (f.choice) {
    case filter_equality:
    case filter_greater_or_equal:
    case filter_less_or_equal: {
      std::string value;
      if (!sql_value(*row, f.value, value)) return false;
      std::string op = f.choice == filter_equality ? " = ?" : f.choice == filter_greater_or_equal ? " >= ?" : " <= ?";
      if (ignores_case(*row)) op += " COLLATE NOCASE";
      test = db_sql(column + op, {value});
      break;
    }
    case filter_substrings: {
      if (row->search_column && f.substrings.size() == 1 && f.substrings.front().kind == 0) {
        // A telephone number's beginning: a range of the realnumber index.
        test = contact_number_begins(column, contact_realnumber(f.substrings.front().value));
        break;
      }
      std::string pattern = like_pattern(f);
      if (row->search_column) {
        // Telephone numbers: the dialable form of every part.
        pattern.clear();
        for (const auto& part : f.substrings) {
          if (part.kind != 0) pattern += '%';
          pattern += db_like_escape(contact_realnumber(part.value));
          if (part.kind != 2) pattern += '%';
        }
      }
      const bool begins = !pattern.empty() && pattern.front() != '%';
      test = db_sql(column + " LIKE " + (begins ? "?" : db_pattern_placeholder) + db_like_escape_clause, {pattern});
      break;
    }
    // Present: an entry shows the attribute only with a value.
    case filter_present:
      test = db_sql("ifnull(" + column_of(*row, row->table == 0 ? "contact" : "t", true) + ", '') <> ''");
      break;
    default: test = db_sql("0");
  }
  out.add("(").append(on_table(*row, test)).add(")");
  return true;
}

std::int32_t ldap_contact_bind(ldap_bind_state& state, std::string_view name, std::string_view password,
                               std::string_view client_address) {
  state = ldap_bind_state{};
  user_list* users = server().users;
  if (!users) return ldap_invalid_credentials;
  std::string user;
  std::string pass(password);
  if (name.empty()) {
    user = ldap_anonymous_user;
    pass.clear();
  } else if (std::size_t at = name.find("uid="); at != std::string_view::npos) {
    std::string_view rest = name.substr(at + 4);
    user = rest.substr(0, rest.find(','));
  } else {
    user = name;
  }
  bool malformed_user = false, malformed_password = false;
  user = utf8_to_latin9(user, &malformed_user);
  pass = utf8_to_latin9(pass, &malformed_password);
  if (malformed_user || malformed_password) return ldap_invalid_credentials;
  if (!login_limit_allowed(client_address, user)) return ldap_invalid_credentials;
  user_object* account = user_list_login_ldap(*users, user.c_str(), pass.c_str());
  if (!account) {
    login_limit_failed(client_address, user);
    return ldap_invalid_credentials;
  }
  login_limit_succeeded(client_address, user);
  state.bound = true;
  state.reader = contact_reader_of(*account);
  return ldap_success;
}

namespace {

// Where a DN names a place of the directory: the root (""), the suffix
// "dc=contact", a contact's entry "id=N,dc=contact" or anything else.
// Attribute names and the suffix compare without regard to case, blanks
// around the parts do not count.
struct dn_place {
  enum { root, suffix, entry, outside } kind = outside;
  long long id = 0;
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// One "type=value" part: the type and value trimmed; false without "=".
bool rdn(std::string_view part, std::string_view& type, std::string_view& value) {
  const std::size_t eq = part.find('=');
  if (eq == std::string_view::npos) return false;
  type = trimmed(part.substr(0, eq));
  value = trimmed(part.substr(eq + 1));
  return true;
}

bool is_suffix(std::string_view part) {
  std::string_view type, value;
  return rdn(part, type, value) && same_name(type, "dc") && same_name(value, "contact");
}

dn_place place_of(std::string_view dn) {
  dn_place place;
  dn = trimmed(dn);
  if (dn.empty()) {
    place.kind = dn_place::root;
    return place;
  }
  const std::size_t comma = dn.find(',');
  if (comma == std::string_view::npos) {
    if (is_suffix(dn)) place.kind = dn_place::suffix;
    return place;
  }
  std::string_view type, value;
  if (!is_suffix(dn.substr(comma + 1)) || !rdn(dn.substr(0, comma), type, value) || !same_name(type, "id") ||
      value.empty() || value.size() > 18)
    return place;
  for (char c : value)
    if (c < '0' || c > '9') return place;
  place.kind = dn_place::entry;
  place.id = std::atoll(std::string(value).c_str());
  return place;
}

bool is_objectclass_present(const ldap_filter& f) {
  return f.choice == filter_present && same_name(f.attribute, "objectclass");
}

}  // namespace

std::int32_t ldap_contact_search_start(const ldap_bind_state& state, const ldap_search& request,
                                       ldap_contact_search& search) {
  search = ldap_contact_search{};
  if (!state.bound) return ldap_insufficient_access;
  search.path = db_file_of(contact_db());
  if (search.path.empty()) return ldap_unwilling_to_perform;
  const dn_place place = place_of(request.base);
  if (place.kind == dn_place::outside) {
    // The nearest entry that exists is the suffix when the DN lies below it.
    const std::string_view base = trimmed(request.base);
    const std::size_t comma = base.rfind(',');
    if (is_suffix(comma == std::string_view::npos ? base : base.substr(comma + 1))) search.matched = ldap_suffix;
    return ldap_no_such_object;
  }
  db_sql condition;
  if (!ldap_filter_to_sql(*request.filter, condition)) return ldap_protocol_error;
  const db_sql rule = contact_rule(state.reader, contact_perm_read);
  const int scope = request.scope;
  // The entry must exist for the reader, whatever the filter says.
  if (place.kind == dn_place::entry)
    search.entry_check = db_sql("SELECT contact.id FROM contact WHERE contact.id = ? AND ", {place.id}).append(rule);
  // The suffix's own entry: in a base search of it, or a subtree search
  // from it or the root, and in a one-level search of the root.
  search.suffix_entry = is_objectclass_present(*request.filter) && ((place.kind == dn_place::suffix && scope != 1) ||
                                                                    (place.kind == dn_place::root && scope != 0));
  // The contacts are the children of the suffix.
  search.contacts = place.kind == dn_place::entry    ? scope != 1
                    : place.kind == dn_place::suffix ? scope != 0
                                                     : scope == 2;
  search.condition = db_sql("(").append(condition).add(") AND ").append(rule);
  if (place.kind == dn_place::entry) search.condition.add(" AND contact.id = ?", {place.id});
  search.requested.assign(ldap_attr_map.size(), request.attributes.empty());
  for (std::string_view wanted : request.attributes) {
    if (wanted == "*") search.requested.assign(ldap_attr_map.size(), true);
    for (std::size_t i = 0; i < ldap_attr_map.size(); ++i)
      if (same_name(ldap_attr_map[i].name, wanted)) search.requested[i] = true;
  }
  search.types_only = request.types_only != 0;
  search.left = request.size_limit > 0 ? request.size_limit : -1;
  if (!search.contacts) search.done = true;
  return ldap_success;
}

namespace {

// A value as the file holds it, as valid UTF-8 (an LDAPString): malformed
// bytes and the characters a SOAP reply cannot carry become U+FFFD, as they
// do there (utf8_replaced).
void add_value(ldap_entry& entry, const ldap_contact_search& search, const char* type, std::string_view stored) {
  if (stored.empty()) return;
  std::string value = utf8_replaced(stored);
  for (auto& a : entry.attributes) {
    if (a.type == type) {
      if (!search.types_only) a.values.push_back(value);
      return;
    }
  }
  ldap_attribute a{type, {}};
  if (!search.types_only) a.values.push_back(value);
  entry.attributes.push_back(std::move(a));
}

// The related rows of one table for a page of contacts, in one query: a
// communication row gives one attribute, the first requested map row of
// that table whose type and kind match; an address row gives every matching
// one. Each map row is used once per entry.
void add_related(ldap_contact_search& search, sqlite3* db, int table, const std::vector<long long>& ids,
                 std::vector<ldap_entry>& entries) {
  bool wanted = false;
  for (std::size_t i = 0; i < ldap_attr_map.size(); ++i)
    wanted = wanted || (ldap_attr_map[i].table == table && search.requested[i]);
  if (!wanted || ids.empty()) return;
  db_sql sql(table == 1 ? "SELECT id, number, type_id, kind_id FROM communication WHERE id IN ("
                        : "SELECT id, kind_id, city, province, zip, country, street FROM address WHERE id IN (");
  for (std::size_t i = 0; i < ids.size(); ++i) sql.add(i ? ",?" : "?", {ids[i]});
  sql.add(table == 1 ? ") ORDER BY id, standard DESC, kind_id DESC" : ") ORDER BY id, addr_id");
  auto q = dbq_new(db);
  if (!dbq_query(*q, sql)) return;
  std::vector<int> columns(ldap_attr_map.size(), -1);
  for (std::size_t i = 0; i < ldap_attr_map.size(); ++i)
    if (ldap_attr_map[i].table == table) columns[i] = dbq_column_index(*q, ldap_attr_map[i].column);
  const int id_column = dbq_column_index(*q, "id");
  const int type_column = table == 1 ? dbq_column_index(*q, "type_id") : -1;
  const int kind_column = dbq_column_index(*q, "kind_id");
  const auto cell = [&](int row, int column) {
    const char* v = column < 0 ? nullptr : dbq_cell(*q, row, column);
    return v ? v : "";
  };
  std::size_t at = 0;  // entries and rows are both in id order
  std::vector<bool> sent(ldap_attr_map.size(), false);
  long long current = -1;
  for (int r = 0; r < dbq_row_count(*q); ++r) {
    const long long id = std::atoll(cell(r, id_column));
    if (id != current) {
      while (at < ids.size() && ids[at] < id) ++at;
      if (at == ids.size()) break;
      current = id;
      sent.assign(ldap_attr_map.size(), false);
    }
    if (ids[at] != id) continue;
    const int type_id = type_column < 0 ? 0 : std::atoi(cell(r, type_column));
    const int kind_id = std::atoi(cell(r, kind_column));
    for (std::size_t i = 0; i < ldap_attr_map.size(); ++i) {
      const ldap_attr_row& m = ldap_attr_map[i];
      if (m.table != table || !search.requested[i] || sent[i]) continue;
      if ((m.type_id >= 0 && m.type_id != type_id) || (m.kind_id >= 0 && m.kind_id != kind_id)) continue;
      sent[i] = true;
      add_value(entries[at], search, m.name, cell(r, columns[i]));
      // A number is one attribute; an address gives each of its parts.
      if (table == 1) break;
    }
  }
}

void load_page(ldap_contact_search& search, sqlite3* db) {
  search.page.clear();
  search.next = 0;
  if (!db) {
    search.done = true;
    return;
  }
  long long want = page_size;
  if (search.left >= 0 && search.left < want) want = search.left + 1;  // one more tells of truncation
  db_sql sql(
      "SELECT contact.id AS id, contact.name AS name, contact.firstname AS firstname, contact.company AS "
      "company, contact.title AS title FROM contact WHERE contact.id > ? AND ",
      {search.last_id});
  sql.append(search.condition).add(" ORDER BY contact.id LIMIT ?", {want});
  auto q = dbq_new(db);
  if (!dbq_query(*q, sql)) {
    search.done = true;
    return;
  }
  const int rows = dbq_row_count(*q);
  if (rows < want) search.done = true;
  std::vector<int> columns(ldap_attr_map.size(), -1);
  for (std::size_t i = 0; i < ldap_attr_map.size(); ++i)
    if (ldap_attr_map[i].table == 0) columns[i] = dbq_column_index(*q, ldap_attr_map[i].column);
  const int name_column = dbq_column_index(*q, "name"), first_column = dbq_column_index(*q, "firstname");
  const auto cell = [&](int row, int column) {
    const char* v = column < 0 ? nullptr : dbq_cell(*q, row, column);
    return std::string(v ? v : "");
  };
  std::vector<long long> ids;
  for (int r = 0; r < rows; ++r) {
    if (search.left == 0) {
      search.truncated = true;
      search.done = true;
      break;
    }
    const std::string id = cell(r, columns[0]);
    search.last_id = std::atoll(id.c_str());
    ids.push_back(search.last_id);
    if (search.left > 0) --search.left;
    ldap_entry entry;
    entry.dn = "id=" + id + "," + ldap_suffix;
    ldap_attribute oc{"objectClass", {}};
    if (!search.types_only)
      for (const char* c : object_classes) oc.values.emplace_back(c);
    entry.attributes.push_back(std::move(oc));
    const std::string name = cell(r, name_column), first = cell(r, first_column);
    for (std::size_t i = 0; i < ldap_attr_map.size(); ++i) {
      const ldap_attr_row& m = ldap_attr_map[i];
      if (m.table != 0 || !search.requested[i]) continue;
      std::string value;
      if (std::string_view(m.name) == "cn")
        value = first.empty() ? name : name.empty() ? first : first + " " + name;
      else
        value = cell(r, columns[i]);
      add_value(entry, search, m.name, value);
    }
    search.page.push_back(std::move(entry));
  }
  add_related(search, db, 1, ids, search.page);
  add_related(search, db, 2, ids, search.page);
}

// The suffix's own entry.
ldap_entry suffix_entry(const ldap_contact_search& search) {
  ldap_entry entry{ldap_suffix,
                   {{"objectClass", {"top", "dcObject", "organization"}}, {"dc", {"contact"}}, {"o", {"contact"}}}};
  if (search.types_only)
    for (auto& a : entry.attributes) a.values.clear();
  return entry;
}

}  // namespace

bool ldap_contact_search_next(ldap_contact_search& search, ldap_entry& entry) {
  if (search.suffix_entry) {
    search.suffix_entry = false;
    if (search.left == 0) {
      search.truncated = true;
      search.done = true;
      return false;
    }
    if (search.left > 0) --search.left;
    entry = suffix_entry(search);
    return true;
  }
  if (!search.entry_check.text.empty() || search.next >= search.page.size()) return false;
  entry = std::move(search.page[search.next++]);
  return true;
}

bool ldap_contact_search_needs_page(const ldap_contact_search& search) {
  return !search.entry_check.text.empty() || (search.next >= search.page.size() && !search.done);
}

void ldap_contact_search_load(ldap_contact_search& search, sqlite3* db) {
  if (!search.entry_check.text.empty()) {
    const db_sql check = std::move(search.entry_check);
    search.entry_check = db_sql();
    auto q = dbq_new(db);
    if (!db || !dbq_query(*q, check) || dbq_row_count(*q) == 0) {
      search.matched = ldap_suffix;
      search.code = ldap_no_such_object;
      search.page.clear();
      search.next = 0;
      search.done = true;
      return;
    }
  }
  if (!search.done) load_page(search, db);
}

sqlite3* ldap_worker_connection(const std::string& path) {
  // Closed when the worker has waited a while for its next job (its schema
  // and statements are memory of their own, on each worker that ever ran a
  // search), or when the worker thread ends (the pool's stop joins them).
  thread_local std::string open_path;
  thread_local db_connection db;
  if (!db || open_path != path) {
    const bool had = db != nullptr;
    db = db_open_reader(path, true);
    open_path = path;
    if (db) contact_connection_setup(db.get());
    if (db && !had) smt_work_when_idle([] { db.reset(); });
  }
  return db.get();
}

std::int32_t ldap_contact_search_result(const ldap_contact_search& search) {
  if (search.code != 0) return search.code;
  return search.truncated ? ldap_size_limit_exceeded : ldap_success;
}

bool ldap_is_root_dse_request(const ldap_search& request) {
  return request.scope == 0 && request.base.empty() && request.filter->choice == filter_present &&
         same_name(request.filter->attribute, "objectclass");
}

ldap_entry ldap_root_dse_entry(const ldap_search& request) {
  ldap_entry entry{"", {{"objectClass", {"top", "nvLDAProotDSE"}}, {"namingContexts", {ldap_suffix}}}};
  // Listed attributes: only those ("*" and "+" ask for all).
  if (!request.attributes.empty()) {
    std::vector<ldap_attribute> kept;
    for (ldap_attribute& a : entry.attributes) {
      bool wanted = false;
      for (std::string_view w : request.attributes) wanted = wanted || w == "*" || w == "+" || same_name(w, a.type);
      if (wanted) kept.push_back(std::move(a));
    }
    entry.attributes = std::move(kept);
  }
  if (request.types_only)
    for (auto& a : entry.attributes) a.values.clear();
  return entry;
}

}  // namespace nv
