#include "server/cti/ldap_contact.h"

#include <strings.h>

#include <cstdlib>

#include "platform/sfl/sfl_console.h"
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

// The value in the server's text, false when it is not UTF-8; telephone
// attributes compare the dialable form.
bool sql_value(const ldap_attr_row& row, std::string_view utf8, std::string& out) {
  bool malformed = false;
  out = utf8_to_latin9(utf8, &malformed);
  if (malformed) return false;
  if (row.search_column) out = contact_realnumber(out);
  return true;
}

std::string column_of(const ldap_attr_row& row, const char* alias) {
  std::string column = row.search_column ? row.search_column : row.column;
  if (column.find('.') != std::string::npos) return column;
  return std::string(alias) + "." + column;
}

// A test on a mapped column as a condition on contact: contact columns
// directly, the other tables through the ids of their matching rows.
db_sql on_table(const ldap_attr_row& row, const db_sql& test) {
  if (row.table == 0) return test;
  db_sql out(std::string("contact.id IN (SELECT t.id FROM ") + table_names[row.table] + " t WHERE ");
  return out.append(test).add(")");
}

std::string like_pattern(const ldap_filter& f) {
  if (f.substrings.empty()) return "%";
  std::string pattern;
  for (const auto& part : f.substrings) {
    std::string value = utf8_to_latin9(part.value);
    if (part.kind != 0) pattern += '%';
    pattern += db_like_escape(value);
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
    case filter_approx:
      out.add("(1)");
      return true;
    default: break;
  }
  const ldap_attr_row* row = ldap_attr_find(f.attribute);
  // Only mapped attributes reach SQL; any other matches nothing.
  if (!row) {
    out.add("(0)");
    return true;
  }
  bool malformed = false;
  for (const auto& part : f.substrings) {
    utf8_to_latin9(part.value, &malformed);
    if (malformed) return false;
  }
  if (row->table < 0) {  // objectclass
    std::string value;
    if (!sql_value(*row, f.value, value)) return false;
    if (f.choice == filter_equality) {
      bool known = false;
      for (const char* c : object_classes) known = known || same_name(c, value);
      out.add(known ? "(1)" : "(0)");
    } else if (f.choice == filter_substrings) {
      out.add(std::string("('person' LIKE ?") + db_like_escape_clause + ")", {like_pattern(f)});
    } else {
      out.add("(1)");
    }
    return true;
  }
  std::string column = column_of(*row, row->table == 0 ? "contact" : "t");
  db_sql test;
  switch (f.choice) {
    case filter_equality:
    case filter_greater_or_equal:
    case filter_less_or_equal: {
      std::string value;
      if (!sql_value(*row, f.value, value)) return false;
      const char* op = f.choice == filter_equality ? " = ?" : f.choice == filter_greater_or_equal ? " >= ?" : " <= ?";
      test = db_sql(column + op, {value});
      break;
    }
    case filter_substrings: {
      std::string pattern = like_pattern(f);
      if (row->search_column) {
        // Telephone numbers: the dialable form of every part.
        pattern.clear();
        for (const auto& part : f.substrings) {
          if (part.kind != 0) pattern += '%';
          pattern += db_like_escape(contact_realnumber(utf8_to_latin9(part.value)));
          if (part.kind != 2) pattern += '%';
        }
      }
      test = db_sql(column + " LIKE ?" + db_like_escape_clause, {pattern});
      break;
    }
    case filter_present: test = db_sql("NOT (" + column + " IS NULL)"); break;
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

std::int32_t ldap_contact_search_start(const ldap_bind_state& state, const ldap_search& request,
                                       ldap_contact_search& search) {
  search = ldap_contact_search{};
  if (!state.bound) return ldap_insufficient_access;
  if (!contact_db()) return ldap_unwilling_to_perform;
  db_sql condition;
  if (!ldap_filter_to_sql(*request.filter, condition)) return ldap_protocol_error;
  search.condition = db_sql("(").append(condition).add(") AND ").append(contact_rule(state.reader, contact_perm_read));
  search.requested.assign(ldap_attr_map.size(), request.attributes.empty());
  for (std::string_view wanted : request.attributes) {
    if (wanted == "*") search.requested.assign(ldap_attr_map.size(), true);
    for (std::size_t i = 0; i < ldap_attr_map.size(); ++i)
      if (same_name(ldap_attr_map[i].name, wanted)) search.requested[i] = true;
  }
  search.types_only = request.types_only != 0;
  search.left = request.size_limit > 0 ? request.size_limit : -1;
  return ldap_success;
}

namespace {

void add_value(ldap_entry& entry, const ldap_contact_search& search, const char* type, const std::string& latin9) {
  if (latin9.empty()) return;
  for (auto& a : entry.attributes) {
    if (a.type == type) {
      if (!search.types_only) a.values.push_back(latin9_to_utf8(latin9));
      return;
    }
  }
  ldap_attribute a{type, {}};
  if (!search.types_only) a.values.push_back(latin9_to_utf8(latin9));
  entry.attributes.push_back(std::move(a));
}

// The related rows of one table: a communication row gives one attribute,
// the first requested map row of that table whose type and kind match; an
// address row gives every matching one. Each map row is used once per entry.
void add_related(ldap_contact_search& search, sqlite3* db, int table, const std::string& id, ldap_entry& entry) {
  auto view = dbvh_new(db, "ldap_related", table_names[table], false, "id");
  std::string sql = std::string("SELECT * FROM ") + table_names[table] + " WHERE id = ?";
  if (table == 1) sql += " ORDER BY standard DESC, kind_id DESC";
  if (!dbvh_query(*view, {sql, {id}})) return;
  std::vector<bool> sent(ldap_attr_map.size(), false);
  for (const dbvh_row& row : view->rows) {
    int type_id = std::atoi(row.values.get_or_empty("type_id"));
    int kind_id = std::atoi(row.values.get_or_empty("kind_id"));
    for (std::size_t i = 0; i < ldap_attr_map.size(); ++i) {
      const ldap_attr_row& m = ldap_attr_map[i];
      if (m.table != table || !search.requested[i] || sent[i]) continue;
      if ((m.type_id >= 0 && m.type_id != type_id) || (m.kind_id >= 0 && m.kind_id != kind_id)) continue;
      sent[i] = true;
      add_value(entry, search, m.name, row.values.get_or_empty(m.column));
      // A number is one attribute; an address gives each of its parts.
      if (table == 1) break;
    }
  }
}

void load_page(ldap_contact_search& search) {
  search.page.clear();
  search.next = 0;
  sqlite3* db = contact_db();
  if (!db) {
    search.done = true;
    return;
  }
  long long want = page_size;
  if (search.left >= 0 && search.left < want) want = search.left + 1;  // one more tells of truncation
  db_sql sql("SELECT contact.id AS id, contact.name AS name, contact.firstname AS firstname, contact.company AS "
             "company, contact.title AS title FROM contact WHERE contact.id > ? AND ",
             {search.last_id});
  sql.append(search.condition).add(" ORDER BY contact.id LIMIT ?", {want});
  auto view = dbvh_new(db, "ldap_page", "contact", false, "id");
  if (!dbvh_query(*view, sql)) {
    search.done = true;
    return;
  }
  if (view->rows.size() < static_cast<std::size_t>(want)) search.done = true;
  for (const dbvh_row& row : view->rows) {
    if (search.left == 0) {
      search.truncated = true;
      search.done = true;
      break;
    }
    const prop_list& v = row.values;
    std::string id = v.get_or_empty("id");
    search.last_id = std::atoll(id.c_str());
    if (search.left > 0) --search.left;
    ldap_entry entry;
    entry.dn = "id=" + id;
    ldap_attribute oc{"objectClass", {}};
    if (!search.types_only)
      for (const char* c : object_classes) oc.values.emplace_back(c);
    entry.attributes.push_back(std::move(oc));
    std::string name = v.get_or_empty("name"), first = v.get_or_empty("firstname");
    for (std::size_t i = 0; i < ldap_attr_map.size(); ++i) {
      const ldap_attr_row& m = ldap_attr_map[i];
      if (m.table != 0 || !search.requested[i]) continue;
      std::string value;
      if (std::string_view(m.name) == "cn")
        value = first.empty() ? name : name.empty() ? first : first + " " + name;
      else
        value = v.get_or_empty(m.column);
      add_value(entry, search, m.name, value);
    }
    add_related(search, db, 1, id, entry);
    add_related(search, db, 2, id, entry);
    search.page.push_back(std::move(entry));
  }
}

}  // namespace

bool ldap_contact_search_next(ldap_contact_search& search, ldap_entry& entry) {
  if (search.next >= search.page.size()) {
    if (search.done) return false;
    load_page(search);
    if (search.page.empty()) return false;
  }
  entry = std::move(search.page[search.next++]);
  return true;
}

std::int32_t ldap_contact_search_result(const ldap_contact_search& search) {
  return search.truncated ? ldap_size_limit_exceeded : ldap_success;
}

bool ldap_is_root_dse_request(const ldap_search& request) {
  return request.scope == 0 && request.base.empty() && request.filter->choice == filter_present &&
         same_name(request.filter->attribute, "objectclass");
}

ldap_entry ldap_root_dse_entry() { return ldap_entry{"", {{"objectClass", {"top", "nvLDAProotDSE"}}}}; }

}  // namespace nv
