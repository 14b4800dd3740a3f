// The SOAP methods of contacts, the caller list, reminders, scratch notes,
// extensions, pictures and dialling, on the contact database.
//
// Every method checks the login (most build their reply value first); a
// failed login makes the reply the fault -32500 "invalid login" and nothing
// else happens. Every value reaches SQL as a bound parameter; LIKE
// patterns escape "%" and "_" of the client's text.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "server/core/charset.h"
#include "server/core/db_view.h"
#include "server/core/param_line.h"
#include "server/core/safe_string.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/cti/ldap_contact.h"
#include "server/cti/nvcti.h"
#include "server/db/contact_db.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/webapps/contact_ops.h"
#include "server/webapps/soap.h"
#include "server/webapps/soap_contact.h"

namespace nv {
namespace {

// At most this many contacts a look-up returns, and caller-list rows a
// caller-list read.
constexpr int kLookupLimit = 30;
constexpr int kCallerListLimit = 500;
constexpr const char* kScratchTitle = "__SCRATCH_BUFFER__";
constexpr const char* kDatabaseError = "database error";

// ---- small helpers ------------------------------------------------------------

std::string text_param(XMLRPC_VALUE params, const char* name) { return soap_get_string(params, name).value_or(""); }

// The caller's name as contact.db holds the names of owners and reminded
// users: UTF-8 (the accounts keep it in Latin-9).
std::string db_name(const user_object& user) { return latin9_to_utf8(user.name); }

void add_string(XMLRPC_VALUE v, const char* name, const std::string& text) {
  XMLRPC_VectorAppendString(v, name, text.c_str(), static_cast<int>(text.size()));
}
// A member from a column: left out when the column is NULL.
void add_column(XMLRPC_VALUE v, const char* name, const char* cell) {
  if (cell) XMLRPC_VectorAppendString(v, name, cell, 0);
}
int int_of(const char* cell) { return cell ? std::atoi(cell) : 0; }

// A query's whole result with its NULL cells.
struct result {
  std::unique_ptr<dbq> q;
  bool ok = false;
  int rows() const { return ok ? dbq_row_count(*q) : 0; }
  // The position of a column, -1 when the result has none: found once for
  // the rows a reply is written from.
  int column(std::string_view name) const { return ok ? dbq_column_index(*q, name) : -1; }
  const char* cell(int row, int column) const { return ok ? dbq_cell(*q, row, column) : nullptr; }
  const char* at(int row, std::string_view column) const { return cell(row, this->column(column)); }
};

// The reads of a look-up's job on the worker pool: the worker's own
// connection to the contact database, the language of the vocabulary texts
// and the pictures' folder (both read on the kernel thread), and the lines
// the job would log. Unset on the kernel thread.
struct worker_reads {
  sqlite3* db = nullptr;
  int language = 0;
  std::string image_folder;
  std::string* log_lines = nullptr;
};
thread_local const worker_reads* t_worker = nullptr;

result query(const db_sql& sql) {
  result r;
  sqlite3* db = t_worker ? t_worker->db : contact_db();
  if (!db) return r;
  r.q = dbq_new(db);
  r.ok = dbq_query(*r.q, sql);
  if (!r.ok && r.q->error) {
    if (t_worker)
      *t_worker->log_lines += "soap: SQL error: " + *r.q->error + "\n";
    else
      log_printf("soap: SQL error: %s\n", r.q->error->c_str());
  }
  return r;
}

int vocabulary_language() { return t_worker ? t_worker->language : contact_language_id(); }

void image_file(const std::string& id, std::string& out) {
  if (!t_worker) return contact_image_path(id, out, false);
  out = t_worker->image_folder + "/con_" + id + ".img";
}

// A statement that changes rows; false (logged) when it failed.
bool change(dbvh& view, const db_sql& sql) { return dbvh_exec(view, sql); }

std::unique_ptr<dbvh> writer(const char* table) {
  sqlite3* db = contact_db();
  return db ? dbvh_new(db, "soap", table, false, "id") : nullptr;
}

// Holds one read transaction for the statements of a look-up, so that the
// database is locked once per request rather than once per statement.
// Nothing when another transaction is open on the connection.
class read_snapshot {
 public:
  read_snapshot() {
    if (t_worker) {
      // Through the connection's kept statements, parsed once.
      if (t_worker->db && sqlite3_get_autocommit(t_worker->db)) worker_q_ = dbq_new(t_worker->db);
      open_ = worker_q_ && dbq_exec_text(*worker_q_, "BEGIN");
      return;
    }
    view_ = writer("contact");
    open_ = view_ && dbvh_transaction_begin(*view_, false);
  }
  ~read_snapshot() {
    if (!open_) return;
    if (worker_q_)
      dbq_exec_text(*worker_q_, "COMMIT");
    else
      dbvh_transaction_commit(*view_);
  }
  read_snapshot(const read_snapshot&) = delete;
  read_snapshot& operator=(const read_snapshot&) = delete;

 private:
  std::unique_ptr<dbvh> view_;
  std::unique_ptr<dbq> worker_q_;
  bool open_ = false;
};

bool read_whole_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// Writes the bytes (created or replaced through a temporary file, so that a
// reader never sees half a picture) or, without bytes, removes the file.
bool store_file(const std::string& path, const std::string& folder, const char* bytes, int length) {
  if (length <= 0) return std::remove(path.c_str()) == 0 || errno == ENOENT;
  ::mkdir(folder.c_str(), 0777);
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes, length);
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

const char* base64_of(XMLRPC_VALUE v, int& length) {
  length = 0;
  if (!v || XMLRPC_GetValueType(v) != xmlrpc_base64) return nullptr;
  length = XMLRPC_GetValueStringLen(v);
  return XMLRPC_GetValueBase64(v);
}

// ---- visibility -----------------------------------------------------------------

db_sql rule(const user_object& user, bool change_it) {
  return contact_rule(contact_reader_of(user), change_it ? contact_perm_change : contact_perm_read, "c");
}

// The export's wider test: the owner, or any sharing bit.
db_sql export_rule(const user_object& user) {
  contact_reader reader = contact_reader_of(user);
  if (reader.admin) return db_sql("1");
  return db_sql("(c.owner = ? COLLATE NOCASE OR (c.permissions & 3) != 0)", {db_name(user)});
}

// A LIKE test of the column for "contains the text".
db_sql contains(const std::string& column, const std::string& text) {
  return db_sql(column + " LIKE " + db_pattern_placeholder + db_like_escape_clause,
                {"%" + db_like_escape(text) + "%"});
}

}  // namespace

// ---- the shared steps ------------------------------------------------------------

bool soap_contact_read(const user_object& user, const std::string& id, int mask) {
  if (id.empty()) return false;
  db_sql sql("select c.id AS id from contact c where c.id = ? and ", {id});
  sql.append(contact_rule(contact_reader_of(user), mask, "c"));
  return query(sql).rows() > 0;
}

namespace {

// The select list of the contact columns a ContactObject is made from.
constexpr std::string_view kContactColumns =
    "select c.id AS id, c.name AS name, c.firstname AS firstname, c.company AS company, c.title AS title, "
    "c.permissions AS permissions, c.middlename AS middlename, c.\"position\" AS position";

// The members of a ContactObject written from columns of the same name, in
// their order.
constexpr const char* kContactTexts[] = {"id", "name", "firstname", "company", "title"};
constexpr const char* kContactMoreTexts[] = {"middlename", "position"};
constexpr const char* kNumberTexts[] = {"number", "realnumber"};
constexpr const char* kNumberVocabulary[] = {"type", "type_desc", "kind", "kind_desc"};
constexpr const char* kAddressTexts[] = {"street", "zip", "city", "country", "province", "description"};

// The texts of a vocabulary table (commtype, commkind) in one language: its
// name and description by id, as the table holds them (NULL as "").
struct vocabulary {
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> texts;
  // The texts of an id; null for an unknown one (or none).
  const std::pair<std::string, std::string>* find(const char* id) const {
    if (!id) return nullptr;
    auto it = texts.find(std::string_view(id));
    return it == texts.end() ? nullptr : &it->second;
  }
};

// The numbers and addresses of a set of contacts, one query per table, each
// contact's rows in the order they are shown. The numbers' type and kind
// texts are those of the language of the user interface (unknown ids:
// empty), the addresses' kind text comes with the rows.
struct related_rows {
  result numbers, addresses;
  std::map<std::string, std::vector<int>> numbers_of, addresses_of;
  vocabulary types, kinds;
};

// The texts of a number row's type and kind in the order they are written:
// type, type_desc, kind, kind_desc.
std::array<const char*, 4> number_vocabulary(const related_rows& related, const char* type_id, const char* kind_id) {
  const auto* type = related.types.find(type_id);
  const auto* kind = related.kinds.find(kind_id);
  return {type ? type->first.c_str() : "", type ? type->second.c_str() : "", kind ? kind->first.c_str() : "",
          kind ? kind->second.c_str() : ""};
}

// A column a contact's rows are ordered by, and its direction.
struct order_key {
  std::string_view column;
  bool desc = false;
};

// Orders each contact's rows by the keys as SQLite orders them, NULL first
// (last when descending) and integers by value: the order a query's ORDER BY
// gave, without the temporary tree SQLite builds for it per contact (the most
// of the query's time for thirty contacts). False when a key of a contact
// with several rows holds anything else (SQLite puts text after numbers and
// orders reals by value): the caller then asks SQLite for the order.
bool order_rows(const result& rows, std::map<std::string, std::vector<int>>& by_contact,
                std::initializer_list<order_key> keys) {
  struct value {
    bool null = true;
    long long number = 0;
  };
  std::vector<value> values;
  const std::size_t width = keys.size();
  std::vector<int> columns;
  for (const order_key& key : keys) columns.push_back(rows.column(key.column));
  for (auto& [id, list] : by_contact) {
    if (list.size() < 2) continue;
    values.assign(list.size() * width, value{});
    for (std::size_t r = 0; r < list.size(); ++r) {
      for (std::size_t k = 0; k < width; ++k) {
        value& v = values[r * width + k];
        const char* cell = rows.cell(list[r], columns[k]);
        if (!cell) continue;
        const char* end = cell + std::strlen(cell);
        auto [ptr, ec] = std::from_chars(cell, end, v.number);
        if (ec != std::errc() || ptr != end || ptr == cell) return false;
        v.null = false;
      }
    }
    std::vector<std::size_t> place(list.size());
    for (std::size_t r = 0; r < place.size(); ++r) place[r] = r;
    std::sort(place.begin(), place.end(), [&](std::size_t a, std::size_t b) {
      std::size_t k = 0;
      for (const order_key& key : keys) {
        const value& x = values[a * width + k];
        const value& y = values[b * width + k];
        ++k;
        if (x.null == y.null && x.number == y.number) continue;
        const bool less = x.null != y.null ? x.null : x.number < y.number;
        return key.desc ? !less : less;
      }
      return false;
    });
    std::vector<int> ordered;
    ordered.reserve(list.size());
    for (std::size_t r : place) ordered.push_back(list[r]);
    list = std::move(ordered);
  }
  return true;
}

// The rows of a result by contact (its column "id"), in the result's order.
std::map<std::string, std::vector<int>> rows_by_contact(const result& rows) {
  std::map<std::string, std::vector<int>> out;
  const int column = rows.column("id");
  for (int r = 0; r < rows.rows(); ++r)
    if (const char* id = rows.cell(r, column)) out[id].push_back(r);
  return out;
}

// The ids as a JSON array of numbers, "" when one is not a plain integer.
std::string id_list_json(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (const std::string& id : ids) {
    std::string_view digits(id);
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos) return "";
    if (out.size() > 1) out += ',';
    out += id;
  }
  return out + "]";
}

// The texts of a vocabulary table's rows of one language (columns id, name
// and description).
vocabulary vocabulary_of(const db_sql& sql) {
  vocabulary out;
  result rows = query(sql);
  const int id = rows.column("id"), name = rows.column("name"), description = rows.column("description");
  for (int r = 0; r < rows.rows(); ++r) {
    const char* key = rows.cell(r, id);
    if (!key) continue;
    const char* n = rows.cell(r, name);
    const char* d = rows.cell(r, description);
    out.texts.emplace(key, std::pair<std::string, std::string>(n ? n : "", d ? d : ""));
  }
  return out;
}

// " where <alias>.id in (?, ...)" with the ids, for the queries that cannot
// take them as a JSON array or have to order the rows themselves.
db_sql id_in_list(const char* alias, const std::vector<std::string>& ids) {
  db_sql in(std::string(" where ") + alias + ".id in (");
  for (std::size_t i = 0; i < ids.size(); ++i) in.add(i ? ", ?" : "?", {ids[i]});
  in.add(")");
  return in;
}

related_rows related_of(const std::vector<std::string>& ids) {
  related_rows out;
  if (ids.empty()) return out;
  // The contacts' ids come as one JSON array, which SQLite reads as a table
  // (json_each) to look each id up in the index; an IN list of placeholders
  // had it build a temporary index of the values for every query first.
  const std::string list = id_list_json(ids);
  const int lng = vocabulary_language();
  // The vocabulary tables hold one row per id and language (their primary
  // key) and a few dozen rows a language: read whole once, where a join
  // looked each number's two texts up in them. Each contact's rows are put
  // in their order here (order_rows), else by the query.
  out.types =
      vocabulary_of(db_sql("select type_id AS id, \"type\" AS name, description from commtype where lng_id = ?", {lng}));
  out.kinds =
      vocabulary_of(db_sql("select kind_id AS id, kind AS name, description from commkind where lng_id = ?", {lng}));
  const std::string number_columns =
      "select m.id AS id, m.number AS number, m.realnumber AS realnumber, m.powerdial AS powerdial, "
      "m.rings AS rings, m.description AS description, m.standard AS standard, "
      "m.type_id AS type_id, m.kind_id AS kind_id, m.comm_id AS comm_id from ";
  if (!list.empty()) {
    out.numbers = query(db_sql(number_columns + "json_each(?) j join communication m on m.id = j.value", {list}));
  } else {
    db_sql numbers(number_columns + "communication m");
    out.numbers = query(numbers.append(id_in_list("m", ids)));
  }
  out.numbers_of = rows_by_contact(out.numbers);
  if (!order_rows(out.numbers, out.numbers_of,
                  {{"type_id"}, {"kind_id", true}, {"standard", true}, {"comm_id"}})) {
    db_sql ordered(number_columns + "communication m");
    ordered.append(id_in_list("m", ids)).add(" order by m.id, m.type_id, m.kind_id desc, m.standard desc, m.comm_id");
    out.numbers = query(ordered);
    out.numbers_of = rows_by_contact(out.numbers);
  }
  const std::string address_columns =
      "select a.id AS id, a.street AS street, a.zip AS zip, a.city AS city, a.country AS country, "
      "a.province AS province, a.description AS description, a.kind_id AS kind_id, "
      "k.description AS kind_desc, a.addr_id AS addr_id from ";
  const std::string address_texts = " left join addrkind k on k.kind_id = a.kind_id and k.lng_id = ?";
  if (!list.empty()) {
    db_sql addresses(address_columns + "json_each(?) j join address a on a.id = j.value" + address_texts, {list, lng});
    out.addresses = query(addresses);
  } else {
    db_sql addresses(address_columns + "address a" + address_texts, {lng});
    out.addresses = query(addresses.append(id_in_list("a", ids)));
  }
  out.addresses_of = rows_by_contact(out.addresses);
  if (!order_rows(out.addresses, out.addresses_of, {{"kind_id"}, {"addr_id"}})) {
    db_sql ordered(address_columns + "address a" + address_texts, {lng});
    ordered.append(id_in_list("a", ids)).add(" order by a.id, a.kind_id, a.addr_id");
    out.addresses = query(ordered);
    out.addresses_of = rows_by_contact(out.addresses);
  }
  return out;
}

const std::vector<int>& rows_of(const std::map<std::string, std::vector<int>>& rows, const std::string& id) {
  static const std::vector<int> none;
  auto it = rows.find(id);
  return it == rows.end() ? none : it->second;
}

// The ContactObject of one result row holding the contact columns, with its
// numbers and addresses from related.
XMLRPC_VALUE contact_object_of(const result& rows, int r, bool with_image, const related_rows& related) {
  const char* id_cell = rows.at(r, "id");
  if (!id_cell) return nullptr;
  std::string id = id_cell;
  XMLRPC_VALUE contact = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
  for (const char* column : {"id", "name", "firstname", "company", "title"}) add_column(contact, column, rows.at(r, column));
  XMLRPC_VectorAppendInt(contact, "permissions", int_of(rows.at(r, "permissions")));
  // The middle name, the job title and (where the rows hold it, as an
  // export's do) the birthday too: what an export writes, an import reads
  // back.
  for (const char* column : {"middlename", "position", "birthday"}) add_column(contact, column, rows.at(r, column));

  XMLRPC_VALUE comms = soap_array_new("communications", "CommunicationObject");
  const result& cm = related.numbers;
  for (int n : rows_of(related.numbers_of, id)) {
    XMLRPC_VALUE item = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    add_column(item, "number", cm.at(n, "number"));
    add_column(item, "realnumber", cm.at(n, "realnumber"));
    XMLRPC_VectorAppendInt(item, "powerdial", int_of(cm.at(n, "powerdial")));
    XMLRPC_VectorAppendInt(item, "rings", int_of(cm.at(n, "rings")));
    add_column(item, "description", cm.at(n, "description"));
    const auto texts = number_vocabulary(related, cm.at(n, "type_id"), cm.at(n, "kind_id"));
    for (std::size_t i = 0; i < texts.size(); ++i) XMLRPC_VectorAppendString(item, kNumberVocabulary[i], texts[i], 0);
    XMLRPC_VectorAppendInt(item, "standard", int_of(cm.at(n, "standard")));
    XMLRPC_AddValueToVector(comms, item);
  }
  XMLRPC_AddValueToVector(contact, comms);

  XMLRPC_VALUE addresses = soap_array_new("addresses", "AddressObject");
  const result& ad = related.addresses;
  for (int a : rows_of(related.addresses_of, id)) {
    XMLRPC_VALUE item = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    for (const char* column : {"street", "zip", "city", "country", "province", "description"})
      add_column(item, column, ad.at(a, column));
    add_string(item, "kind", int_of(ad.at(a, "kind_id")) != 0 ? "private" : "business");
    const char* kind_desc = ad.at(a, "kind_desc");
    add_string(item, "kind_desc", kind_desc ? kind_desc : "");
    XMLRPC_AddValueToVector(addresses, item);
  }
  XMLRPC_AddValueToVector(contact, addresses);

  if (with_image) {
    std::string path, bytes;
    image_file(id, path);
    if (read_whole_file(path, bytes))
      XMLRPC_VectorAppendBase64(contact, "image", bytes.data(), static_cast<int>(bytes.size()));
  }
  return contact;
}

}  // namespace

XMLRPC_VALUE soap_contact_object_new(const std::string& id, bool with_image) {
  result rows = query({std::string(kContactColumns) + " from contact c where c.id = ?", {id}});
  if (rows.rows() == 0) return nullptr;
  return contact_object_of(rows, 0, with_image, related_of({id}));
}

namespace {

// Appends the contacts of a result holding the contact columns, each id once.
void append_contacts(XMLRPC_VALUE array, const result& rows, bool with_image, std::set<std::string>* seen = nullptr) {
  std::set<std::string> own;
  if (!seen) seen = &own;
  std::vector<int> shown;
  std::vector<std::string> ids;
  for (int r = 0; r < rows.rows(); ++r) {
    const char* id = rows.at(r, "id");
    if (!id || !seen->insert(id).second) continue;
    shown.push_back(r);
    ids.emplace_back(id);
  }
  related_rows related = related_of(ids);
  for (int r : shown)
    if (XMLRPC_VALUE c = contact_object_of(rows, r, with_image, related)) XMLRPC_AddValueToVector(array, c);
}

// The positions of the columns a ContactObject is written from, found once
// per result.
template <std::size_t N>
std::array<int, N> columns_of(const result& rows, const char* const (&names)[N]) {
  std::array<int, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = rows.column(names[i]);
  return out;
}

struct contact_layout {
  std::array<int, std::size(kContactTexts)> texts;
  int permissions;
  std::array<int, std::size(kContactMoreTexts)> more;
  explicit contact_layout(const result& r)
      : texts(columns_of(r, kContactTexts)), permissions(r.column("permissions")),
        more(columns_of(r, kContactMoreTexts)) {}
};
struct number_layout {
  std::array<int, std::size(kNumberTexts)> texts;
  int powerdial, rings, description;
  int type_id, kind_id, standard;
  explicit number_layout(const result& r)
      : texts(columns_of(r, kNumberTexts)), powerdial(r.column("powerdial")), rings(r.column("rings")),
        description(r.column("description")), type_id(r.column("type_id")), kind_id(r.column("kind_id")),
        standard(r.column("standard")) {}
};
struct address_layout {
  std::array<int, std::size(kAddressTexts)> texts;
  int kind_id, kind_desc;
  explicit address_layout(const result& r)
      : texts(columns_of(r, kAddressTexts)), kind_id(r.column("kind_id")), kind_desc(r.column("kind_desc")) {}
};
struct reply_layout {
  contact_layout contact;
  number_layout number;
  address_layout address;
};

// Writes the ContactObject of one result row, with no picture: the text
// contact_object_of's value gives, written straight from the rows.
void write_contact(soap_writer& w, const result& rows, int r, const related_rows& related, const std::string& id,
                   const reply_layout& layout) {
  w.open_struct("");
  const contact_layout& c = layout.contact;
  for (std::size_t i = 0; i < c.texts.size(); ++i)
    if (const char* cell = rows.cell(r, c.texts[i])) w.string(kContactTexts[i], cell);
  w.integer("permissions", int_of(rows.cell(r, c.permissions)));
  for (std::size_t i = 0; i < c.more.size(); ++i)
    if (const char* cell = rows.cell(r, c.more[i])) w.string(kContactMoreTexts[i], cell);

  const result& cm = related.numbers;
  const number_layout& m = layout.number;
  const std::vector<int>& numbers = rows_of(related.numbers_of, id);
  w.open_array("communications", "CommunicationObject", numbers.size());
  for (int n : numbers) {
    w.open_struct("");
    for (std::size_t i = 0; i < m.texts.size(); ++i)
      if (const char* cell = cm.cell(n, m.texts[i])) w.string(kNumberTexts[i], cell);
    w.integer("powerdial", int_of(cm.cell(n, m.powerdial)));
    w.integer("rings", int_of(cm.cell(n, m.rings)));
    if (const char* cell = cm.cell(n, m.description)) w.string("description", cell);
    const auto texts = number_vocabulary(related, cm.cell(n, m.type_id), cm.cell(n, m.kind_id));
    for (std::size_t i = 0; i < texts.size(); ++i) w.string(kNumberVocabulary[i], texts[i]);
    w.integer("standard", int_of(cm.cell(n, m.standard)));
    w.close();
  }
  w.close();

  const result& ad = related.addresses;
  const address_layout& a = layout.address;
  const std::vector<int>& addresses = rows_of(related.addresses_of, id);
  w.open_array("addresses", "AddressObject", addresses.size());
  for (int row : addresses) {
    w.open_struct("");
    for (std::size_t i = 0; i < a.texts.size(); ++i)
      if (const char* cell = ad.cell(row, a.texts[i])) w.string(kAddressTexts[i], cell);
    w.string("kind", int_of(ad.cell(row, a.kind_id)) != 0 ? "private" : "business");
    const char* kind_desc = ad.cell(row, a.kind_desc);
    w.string("kind_desc", kind_desc ? kind_desc : "");
    w.close();
  }
  w.close();
  w.close();
}

// Writes the contacts of a result holding the contact columns as the array
// "contacts", each id once (the text of append_contacts' array).
void write_contacts(soap_writer& w, const result& rows) {
  std::set<std::string_view> seen;  // the ids in the rows' cells
  std::vector<int> shown;
  std::vector<std::string> ids;
  const int id_column = rows.column("id");
  for (int r = 0; r < rows.rows(); ++r) {
    const char* id = rows.cell(r, id_column);
    if (!id || !seen.insert(id).second) continue;
    shown.push_back(r);
    ids.emplace_back(id);
  }
  related_rows related = related_of(ids);
  const reply_layout layout{contact_layout(rows), number_layout(related.numbers), address_layout(related.addresses)};
  w.open_array("contacts", "ContactObject", shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) write_contact(w, rows, shown[i], related, ids[i], layout);
  w.close();
}

// ---- look-ups -------------------------------------------------------------------
//
// A look-up's query is made on the kernel thread with the login (the user,
// the dial form of a number need the server's state); the contacts are read
// and their values made on a worker's own connection (the pool step), or
// here where no pool runs (the handler).

// The query of a look-up; a look-up in the order of an index may also have
// a head: the same look-up over the first contacts of that order only. A
// head that finds the whole limit has found the answer (the rest of the
// order comes after it) without reading every match of a common name and
// sorting them all; one that finds fewer leaves it to the query. The head
// is tried only when each of its name patterns is common enough for it.
struct lookup_sql {
  db_sql sql;
  std::optional<db_sql> head;
  // The head's tests of each contact, its order (by name and id, or both
  // descending) and the columns it selects, for a head over a range.
  db_sql head_tests;
  bool desc = false;
  std::vector<contact_name_pattern> parts;
  lookup_sql(db_sql whole) : sql(std::move(whole)) {}
};

// The contacts a head of a name look-up reads: this many times the limit,
// for patterns that one contact in as many may match.
constexpr int kHeadShare = 4;
constexpr int kHeadContacts = kHeadShare * kLookupLimit;

bool head_pays(const lookup_sql& lookup) {
  if (!lookup.head || lookup.parts.empty()) return false;
  sqlite3* db = t_worker ? t_worker->db : contact_db();
  return std::all_of(lookup.parts.begin(), lookup.parts.end(), [db](const contact_name_pattern& p) {
    return contact_name_is_common(db, p, contact_fields_list, kHeadShare);
  });
}

// The query of a look-up for the user; nothing when it finds nothing.
using lookup_query = std::optional<lookup_sql> (*)(XMLRPC_REQUEST request, const user_object& user);

// The rows of a look-up's head. The first contacts of the order are those
// up to the last of them in (name, id) order: an index range that the query
// reads in order and leaves at the limit, where reading all of them and
// sorting the matches cost a sort of the whole head. A range of names leaves
// out contacts without a name, which come first in the ascending order: with
// any of those (or when the last of the head has none) the head reads its
// contacts as they come; with fewer contacts than the head holds it tests
// them all.
result head_rows(const lookup_sql& lookup) {
  const std::string dir = lookup.desc ? " desc" : "";
  const std::string order = " order by c.name" + dir + ", c.id" + dir;
  result last = query(db_sql("select c.name is null AS unnamed, (select d.name is null from contact d order by d.name "
                             "limit 1) AS first_unnamed, c.id AS id from contact c" +
                                 order + " limit 1 offset ?",
                             {kHeadContacts - 1}));
  if (!last.ok) return last;
  if (last.rows() == 0) {
    db_sql all(std::string(kContactColumns) + " from contact c where ");
    return query(all.append(lookup.head_tests).add(order + " limit ?", {kLookupLimit}));
  }
  const char* unnamed = last.at(0, "unnamed");
  const char* first_unnamed = last.at(0, "first_unnamed");
  const char* id = last.at(0, "id");
  if (!id || !unnamed || std::string_view(unnamed) != "0" ||
      (!lookup.desc && first_unnamed && std::string_view(first_unnamed) != "0"))
    return query(*lookup.head);
  db_sql range(std::string(kContactColumns) + " from contact c where (c.name, c.id) " + (lookup.desc ? ">=" : "<=") +
                   " ((select b.name from contact b where b.id = ?), ?) and ",
               {std::stoll(id), std::stoll(id)});
  return query(range.append(lookup.head_tests).add(order + " limit ?", {kLookupLimit}));
}

// The contacts of the look-up in a new reply array.
XMLRPC_VALUE contacts_of(const lookup_sql& lookup, bool with_image) {
  XMLRPC_VALUE reply = soap_array_new("contacts", "ContactObject");
  read_snapshot snapshot;
  if (head_pays(lookup)) {
    result first = head_rows(lookup);
    if (first.ok && first.rows() >= kLookupLimit) {
      append_contacts(reply, first, with_image);
      return reply;
    }
  }
  append_contacts(reply, query(lookup.sql), with_image);
  return reply;
}

// The same written straight as text.
void write_contacts_of(soap_writer& w, const lookup_sql& lookup) {
  read_snapshot snapshot;
  if (head_pays(lookup)) {
    result first = head_rows(lookup);
    if (first.ok && first.rows() >= kLookupLimit) {
      write_contacts(w, first);
      return;
    }
  }
  write_contacts(w, query(lookup.sql));
}

XMLRPC_VALUE lookup_here(XMLRPC_REQUEST request, soap_call_context& context, lookup_query make) {
  XMLRPC_VALUE fault = nullptr;
  user_object* user = soap_check_login(request, context, &fault);
  if (!user) return fault;
  std::optional<lookup_sql> sql = make(request, *user);
  if (!sql) return soap_array_new("contacts", "ContactObject");
  return contacts_of(*sql, soap_get_bool(soap_params(request), "addimage"));
}

soap_pool_work lookup_step(XMLRPC_REQUEST request, soap_call_context& context, lookup_query make) {
  soap_pool_work work;
  user_object* user = soap_check_login(request, context, &work.reply);
  if (!user) return work;
  std::optional<lookup_sql> sql = make(request, *user);
  sqlite3* db = contact_db();
  if (!sql || !db) {
    work.reply = soap_array_new("contacts", "ContactObject");
    return work;
  }
  worker_reads reads;
  reads.language = contact_language_id();
  contact_image_path("", reads.image_folder, true);
  // Without pictures the reply is written straight from the rows.
  if (!soap_get_bool(soap_params(request), "addimage")) {
    work.text_job = [sql = std::move(*sql), path = db_file_of(db), reads](soap_writer& out, std::string& log_lines) {
      worker_reads mine = reads;
      mine.db = ldap_worker_connection(path);
      mine.log_lines = &log_lines;
      if (!mine.db) {
        log_lines += "soap: the contact database " + path + " cannot be read\n";
        out.open_array("contacts", "ContactObject", 0);
        out.close();
        return;
      }
      t_worker = &mine;
      write_contacts_of(out, sql);
      t_worker = nullptr;
    };
    return work;
  }
  work.job = [sql = std::move(*sql), path = db_file_of(db), reads, with_image = soap_get_bool(soap_params(request), "addimage")](
                 std::string& log_lines) {
    worker_reads mine = reads;
    mine.db = ldap_worker_connection(path);
    mine.log_lines = &log_lines;
    if (!mine.db) {
      log_lines += "soap: the contact database " + path + " cannot be read\n";
      return soap_array_new("contacts", "ContactObject");
    }
    t_worker = &mine;
    XMLRPC_VALUE reply = contacts_of(sql, with_image);
    t_worker = nullptr;
    return reply;
  };
  return work;
}

std::optional<lookup_sql> by_name_query(XMLRPC_REQUEST request, const user_object& user) {
  XMLRPC_VALUE params = soap_params(request);
  std::string method = XMLRPC_RequestGetMethodName(request) ? XMLRPC_RequestGetMethodName(request) : "";
  std::string id = text_param(params, "id");
  std::string name = text_param(params, "name");
  bool writeable = soap_get_bool(params, "writeable");
  bool exact = soap_get_bool(params, "exact");
  // Equal names in the order of their ids, so that the head and the query
  // have one order, which the index on the name serves either way.
  const bool desc = soap_get_bool(params, "desc");
  const std::string order = desc ? " order by c.name desc, c.id desc limit ?" : " order by c.name, c.id limit ?";
  const db_sql visible = rule(user, writeable);
  db_sql sql(std::string(kContactColumns) + " from contact c where ");
  if (method.find("Id") != std::string::npos && !id.empty()) {
    sql.add("c.id = ? and ", {id}).append(visible).add(order, {kLookupLimit});
    return lookup_sql(std::move(sql));
  }
  db_sql tests;  // the same tests of each contact the head reads
  std::vector<contact_name_pattern> parts;
  if (!name.empty()) {
    std::size_t start = 0;
    for (bool first = true;; first = false) {
      std::size_t comma = name.find(',', start);
      std::string part = name.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      part.erase(0, part.find_first_not_of(' ') == std::string::npos ? part.size() : part.find_first_not_of(' '));
      contact_name_pattern pattern;
      pattern.exact = exact;
      if (exact || part.size() <= 2)
        pattern.initial = part;
      else
        pattern.any.push_back(part);
      if (!first) {
        sql.add(" and ");
        tests.add(" and ");
      }
      sql.append(contact_name_condition(pattern, contact_fields_list, "c"));
      tests.append(contact_name_test(pattern, contact_fields_list, "c"));
      parts.push_back(std::move(pattern));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else {
    return std::nullopt;
  }
  sql.add(" and ").append(visible).add(order, {kLookupLimit});
  db_sql head(std::string(kContactColumns) + " from (select * from contact c" + order + ") c where ", {kHeadContacts});
  head.append(tests).add(" and ").append(visible).add(order, {kLookupLimit});
  lookup_sql out(std::move(sql));
  out.head = std::move(head);
  out.head_tests = std::move(tests.add(" and ").append(visible));
  out.desc = desc;
  out.parts = std::move(parts);
  return out;
}

std::optional<lookup_sql> by_number_query(XMLRPC_REQUEST request, const user_object& user) {
  XMLRPC_VALUE params = soap_params(request);
  std::string number = text_param(params, "number");
  if (number.empty()) return std::nullopt;
  std::string real = contact_realnumber(number);
  db_sql sql(std::string(kContactColumns) + " from communication m join contact c on c.id = m.id where (");
  if (soap_get_bool(params, "exact") || real.empty())
    sql.add("m.realnumber = ?", {real});
  else
    sql.append(contact_number_begins("m.realnumber", real));
  // The number as given is asked for too when its dial form differs; when
  // it is the same, the test above holds it already, and one index range
  // (no second index search, no set of rows to merge) answers.
  if (number != real) sql.add(" or m.realnumber = ?", {number});
  sql.add(") and ");
  // The visibility test comes before the limit, so that other users'
  // private matches never hide a visible one.
  sql.append(rule(user, soap_get_bool(params, "writeable"))).add(" limit ?", {kLookupLimit});
  return sql;
}

// The columns a complex look-up may test, per table.
struct searchable_table {
  const char* table;
  const char* alias;
  std::vector<const char*> columns;
};
const searchable_table kSearchable[] = {
    {"contact", "c",
     {"id", "name", "firstname", "middlename", "title", "company", "position", "lng_id", "greeting_id", "birthday",
      "owner", "permissions", "pb_id"}},
    {"communication", "m",
     {"comm_id", "id", "number", "realnumber", "description", "type_id", "kind_id", "standard", "powerdial",
      "pb_index", "pb_name", "rings"}},
    {"address", "a",
     {"addr_id", "id", "kind_id", "street", "zip", "city", "country", "province", "description"}},
};

std::optional<lookup_sql> complex_query(XMLRPC_REQUEST request, const user_object& user) {
  XMLRPC_VALUE params = soap_params(request);
  XMLRPC_VALUE conditions = soap_member(params, "conditions");
  db_sql tests;
  bool joins[3] = {};
  int count = 0;
  if (conditions && XMLRPC_GetValueType(conditions) == xmlrpc_vector)
    for (XMLRPC_VALUE c = XMLRPC_VectorRewind(conditions); c; c = XMLRPC_VectorNext(conditions)) {
      auto table = soap_get_string(c, "table");
      auto attribute = soap_get_string(c, "attribute");
      auto value = soap_get_string(c, "value");
      if (!table || !attribute || !value || value->empty()) continue;
      for (int t = 0; t < 3; ++t) {
        if (*table != kSearchable[t].table) continue;
        for (const char* column : kSearchable[t].columns) {
          if (*attribute != column) continue;
          if (count++) tests.add(" and ");
          // The names go through the search form and its case fold.
          const std::string_view c(column);
          const unsigned field = t != 0             ? 0
                                 : c == "name"      ? contact_field_name
                                 : c == "firstname" ? contact_field_firstname
                                 : c == "company"   ? contact_field_company
                                                    : 0;
          if (field)
            tests.append(contact_name_search(*value, false, field, "c"));
          else
            tests.append(contains(std::string(kSearchable[t].alias) + "." + db_quote_name(column), *value));
          joins[t] = true;
        }
      }
    }
  if (count == 0) return std::nullopt;
  // The tables are joined on the contact id alone (the tables share other
  // column names, which a natural join would compare as well).
  db_sql sql(std::string(kContactColumns) + " from contact c");
  if (joins[1]) sql.add(" join communication m on m.id = c.id");
  if (joins[2]) sql.add(" join address a on a.id = c.id");
  sql.add(" where ").append(tests).add(" and ").append(rule(user, soap_get_bool(params, "writeable")));
  sql.add(" group by c.id limit ?", {kLookupLimit});
  return sql;
}

template <lookup_query make>
XMLRPC_VALUE lookup_handler(XMLRPC_REQUEST request, soap_call_context& context) {
  return lookup_here(request, context, make);
}
template <lookup_query make>
soap_pool_work lookup_pool_step(XMLRPC_REQUEST request, soap_call_context& context) {
  return lookup_step(request, context, make);
}

// ---- pictures and numbers -----------------------------------------------------------

XMLRPC_VALUE contact_set_image(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateValueInt("status", 0);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  std::string id = text_param(params, "id");
  result row = query(db_sql("select c.id AS id from contact c where c.id = ? and ", {id}).append(rule(*user, true)));
  if (id.empty() || row.rows() == 0) return reply;
  std::string path, folder;
  contact_image_path(row.at(0, "id"), path, false);
  contact_image_path("", folder, true);
  log_printf("writing contact image %s\n", path.c_str());
  int length = 0;
  const char* bytes = base64_of(soap_member(params, "image"), length);
  // A picture that could not be written is not answered as stored.
  if (!store_file(path, folder, bytes, length)) return reply;
  XMLRPC_SetValueInt(reply, 1);
  std::string token = text_param(params, "token");
  nvcti_notify_user(user->name.c_str(), "*", "changed", "key", "con_images", "token", token.c_str());
  return reply;
}

XMLRPC_VALUE contact_assign_number(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
  XMLRPC_VALUE contacts = soap_array_new("contacts", "ContactObject");
  XMLRPC_AddValueToVector(reply, contacts);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  std::string id = text_param(params, "id");
  std::string number = text_param(params, "number");
  if (id.empty() || number.empty() || !soap_contact_read(*user, id, contact_perm_change)) return reply;
  auto view = writer("communication");
  if (view && change(*view, {"insert into communication (id, number, realnumber, type_id, kind_id, pb_index, "
                             "standard, powerdial) values (?, ?, ?, 0, 1, -1, 0, 0)",
                             {id, number, contact_realnumber(number)}}))
    if (XMLRPC_VALUE c = soap_contact_object_new(id, false)) XMLRPC_AddValueToVector(contacts, c);
  return reply;
}

// ---- import and deletion -------------------------------------------------------------

// The duplicate test of an import: name, first name and company equal, a
// missing text equal to an empty one. A function of a column hides the
// column from its index, so the texts that are given are compared as they
// stand: the name and first name through their index, the company only when
// neither of them is given (a company shared by many contacts would lead the
// search otherwise). Without that every imported contact read the table.
db_sql same_contact(const std::string& name, const std::string& firstname, const std::string& company) {
  const bool by_name = !name.empty() || !firstname.empty();
  const auto test = [](const char* column, const std::string& text, bool indexed) {
    if (indexed && !text.empty()) return db_sql(std::string(column) + " = ?", {text});
    return db_sql(std::string("coalesce(") + column + ", '') = ?", {text});
  };
  db_sql out = test("c.name", name, true);
  out.add(" and ").append(test("c.firstname", firstname, true));
  return out.add(" and ").append(test("c.company", company, !by_name));
}

// The contacts that one import of a session created, by the import's id
// (the client's "import_id"): a client whose call went unanswered (a
// time-out while the server was stalled) asks for them to undo the import
// whole, the batches it never heard of included.
struct contact_import_record {
  std::string import_id;
  std::vector<std::string> ids;
};

constexpr const char* kImportTask = "contact_import";

void contact_import_record_free(void* data) { delete static_cast<contact_import_record*>(data); }

// Notes the ids an import call created under its import id; a new import id
// starts a new record.
void note_imported(XMLRPC_REQUEST request, const std::string& import_id, const std::vector<std::string>& created) {
  if (import_id.empty() || !soap_member(soap_params(request), "sid")) return;
  session_object* session = soap_find_session(request, nullptr);
  if (!session) return;
  auto* record = static_cast<contact_import_record*>(session_get_task(*session, kImportTask, 0));
  if (!record || record->import_id != import_id) {
    auto fresh = std::make_unique<contact_import_record>();
    fresh->import_id = import_id;
    record = fresh.get();
    session_remove_task(*session, kImportTask);
    if (!session_set_task(*session, kImportTask, fresh.release(), 0, contact_import_record_free)) return;
  }
  record->ids.insert(record->ids.end(), created.begin(), created.end());
}

XMLRPC_VALUE contact_import_created(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = soap_array_new("ids", "string");
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  const std::string import_id = text_param(soap_params(request), "import_id");
  session_object* session = soap_find_session(request, &reply);
  if (!session || import_id.empty()) return reply;
  auto* record = static_cast<contact_import_record*>(session_get_task(*session, kImportTask, 0));
  if (record && record->import_id == import_id)
    for (const std::string& id : record->ids) add_string(reply, nullptr, id);
  return reply;
}

XMLRPC_VALUE contact_import(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
  XMLRPC_VALUE echoed = soap_array_new("contacts", "ContactObject");
  XMLRPC_VALUE status = soap_array_new("status", "ContactImportStatus");
  XMLRPC_AddValueToVector(reply, echoed);
  XMLRPC_AddValueToVector(reply, status);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  XMLRPC_VALUE contacts = soap_member(params, "contacts");
  if (!contacts || XMLRPC_GetValueType(contacts) != xmlrpc_vector) return reply;
  bool checkdup = soap_get_bool(params, "checkdup");
  bool echo = soap_get_bool(params, "echo");
  int permissions = soap_get_bool(params, "create_public") ? contact_perm_change : contact_perm_private;
  auto view = writer("contact");
  // Any row that cannot be stored undoes the whole import: a client is never
  // told of contacts that are not there.
  auto fail = [&] {
    if (view) dbvh_transaction_rollback(*view);
    log_printf("contactImportContacts: database error, import rolled back\n");
    soap_set_fault(&reply, kDatabaseError);
    return reply;
  };
  if (!view || !dbvh_transaction_begin(*view, false)) return fail();
  std::vector<std::string> created;
  for (XMLRPC_VALUE c = XMLRPC_VectorRewind(contacts); c; c = XMLRPC_VectorNext(contacts)) {
    if (XMLRPC_GetValueType(c) != xmlrpc_vector || XMLRPC_GetVectorType(c) != xmlrpc_vector_struct) {
      // An item that is no contact structure makes no contact: its status
      // says refused (state 0, no id), so the statuses still follow the items.
      XMLRPC_VALUE refused = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
      XMLRPC_VectorAppendInt(refused, "state", 0);
      add_string(refused, "id", "");
      XMLRPC_AddValueToVector(status, refused);
      continue;
    }
    std::string name = text_param(c, "name"), firstname = text_param(c, "firstname"),
                company = text_param(c, "company");
    std::string id;
    int state = 1;
    if (checkdup) {
      db_sql dup("select c.id AS id from contact c where ");
      dup.append(same_contact(name, firstname, company)).add(" and ");
      result found = query(dup.append(rule(*user, false)).add(" limit 1"));
      if (found.rows() > 0) {
        id = found.at(0, "id");
        state = 2;
      }
    }
    if (state == 1) {
      // The birthday as the client sends it ("yyyy-mm-dd" for a date); none
      // stays NULL, as the contact editor stores it.
      if (!change(*view, {"insert into contact (name, firstname, middlename, company, title, \"position\", birthday, "
                          "owner, lng_id, permissions) values (?, ?, ?, ?, ?, ?, nullif(?, ''), ?, ?, ?)",
                          {name, firstname, text_param(c, "middlename"), company, text_param(c, "title"),
                           text_param(c, "position"), text_param(c, "birthday"), db_name(*user),
                           contact_language_id(), permissions}}))
        return fail();
      id = std::to_string(sqlite3_last_insert_rowid(view->db));
      created.push_back(id);
      XMLRPC_VALUE comms = soap_member(c, "communications");
      if (comms && XMLRPC_GetValueType(comms) == xmlrpc_vector)
        for (XMLRPC_VALUE m = XMLRPC_VectorRewind(comms); m; m = XMLRPC_VectorNext(comms)) {
          std::string number = text_param(m, "number");
          // Every member the export writes is read back; a communication
          // without "standard" (an older client) is the standard one.
          const int standard = soap_member(m, "standard") ? (soap_get_int(m, "standard") != 0 ? 1 : 0) : 1;
          if (!change(*view, {"insert into communication (id, number, realnumber, description, type_id, kind_id, "
                              "pb_index, standard, powerdial, rings) values (?, ?, ?, ?, ?, ?, -1, ?, ?, ?)",
                              {id, number, contact_realnumber(number), text_param(m, "description"),
                               contact_type_id_by_name(text_param(m, "type")),
                               contact_kind_id_by_name(text_param(m, "kind")), standard, soap_get_int(m, "powerdial"),
                               soap_get_int(m, "rings")}}))
            return fail();
        }
      XMLRPC_VALUE addresses = soap_member(c, "addresses");
      if (addresses && XMLRPC_GetValueType(addresses) == xmlrpc_vector)
        for (XMLRPC_VALUE a = XMLRPC_VectorRewind(addresses); a; a = XMLRPC_VectorNext(addresses))
          if (!change(*view, {"insert into address (id, street, zip, city, country, province, description, kind_id) "
                              "values (?, ?, ?, ?, ?, ?, ?, ?)",
                              {id, text_param(a, "street"), text_param(a, "zip"), text_param(a, "city"),
                               text_param(a, "country"), text_param(a, "province"), text_param(a, "description"),
                               contact_addrkind_id_by_name(text_param(a, "kind"))}}))
            return fail();
    }
    XMLRPC_VALUE item = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VectorAppendInt(item, "state", state);
    add_string(item, "id", id);
    XMLRPC_AddValueToVector(status, item);
    if (echo)
      if (XMLRPC_VALUE object = soap_contact_object_new(id, false)) XMLRPC_AddValueToVector(echoed, object);
  }
  if (!dbvh_transaction_commit(*view)) return fail();
  note_imported(request, text_param(params, "import_id"), created);
  return reply;
}

XMLRPC_VALUE contact_delete(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateValueInt("status", 0);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE ids = soap_member(soap_params(request), "ids");
  if (!contact_db()) {
    soap_set_fault(&reply, kDatabaseError);
    return reply;
  }
  std::vector<long long> own;
  if (ids && XMLRPC_GetValueType(ids) == xmlrpc_vector)
    for (XMLRPC_VALUE v = XMLRPC_VectorRewind(ids); v; v = XMLRPC_VectorNext(ids)) {
      const char* text = XMLRPC_GetValueType(v) == xmlrpc_string ? XMLRPC_GetValueString(v) : "";
      // Only the caller's own contacts, administrator or not.
      result found =
          query({"select c.id AS id from contact c where c.id = ? and c.owner = ?", {text ? text : "", db_name(*user)}});
      const char* id = found.rows() > 0 ? found.at(0, "id") : nullptr;
      if (id) own.push_back(std::atoll(id));
    }
  // The PBX phone-book entries of the numbers stay as they are.
  if (!nv::contact_delete(own, {.clear_pb_links = false})) {
    soap_set_fault(&reply, kDatabaseError);
    return reply;
  }
  XMLRPC_SetValueInt(reply, own.empty() ? 0 : 1);
  return reply;
}

// ---- field info and export ------------------------------------------------------------

XMLRPC_VALUE contact_get_field_info(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateVector("info", xmlrpc_vector_struct);
  XMLRPC_VALUE comms = soap_array_new("communication", "CommunicationObject");
  XMLRPC_VALUE addresses = soap_array_new("address", "AddressObject");
  XMLRPC_AddValueToVector(reply, comms);
  XMLRPC_AddValueToVector(reply, addresses);
  if (!soap_check_login(request, context, &reply)) return reply;
  std::string text;
  result cm = query("select t.type_id AS type_id, t.kind_id AS kind_id, max(t.n) AS c from (select m.type_id AS "
                    "type_id, m.kind_id AS kind_id, count(*) AS n from communication m group by m.id, m.type_id, "
                    "m.kind_id) t group by t.type_id, t.kind_id order by t.type_id, t.kind_id");
  for (int r = 0; r < cm.rows(); ++r) {
    XMLRPC_VALUE item = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VectorAppendInt(item, "c", int_of(cm.at(r, "c")));
    int type_id = int_of(cm.at(r, "type_id")), kind_id = int_of(cm.at(r, "kind_id"));
    contact_type_description(type_id, text);
    add_string(item, "type_desc", text);
    contact_type_name(type_id, text);
    add_string(item, "type", text);
    contact_kind_description(kind_id, text);
    add_string(item, "kind_desc", text);
    contact_kind_name(kind_id, text);
    add_string(item, "kind", text);
    XMLRPC_AddValueToVector(comms, item);
  }
  result ad = query("select t.kind_id AS kind_id, max(t.n) AS c from (select a.kind_id AS kind_id, count(*) AS n from "
                    "address a group by a.id, a.kind_id) t group by t.kind_id order by t.kind_id");
  for (int r = 0; r < ad.rows(); ++r) {
    XMLRPC_VALUE item = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VectorAppendInt(item, "c", int_of(ad.at(r, "c")));
    int kind_id = int_of(ad.at(r, "kind_id"));
    contact_addrkind_description(kind_id, text);
    add_string(item, "kind_desc", text);
    add_string(item, "kind", kind_id != 0 ? "private" : "business");
    XMLRPC_AddValueToVector(addresses, item);
  }
  return reply;
}

// The export of a session: its conditions, the next page and how many
// contacts the start counted. A page goes on after the highest id of the
// one before (the pages are in id order), which finds the page's first row
// through the primary key instead of stepping over every row before it.
struct contact_export {
  db_sql condition;
  long long after_id = 0;
  bool started = false;
  int page_size = 1;
  int remaining = 0;
  int count = 0;
};

constexpr const char* kExportTask = "contact_export";

void contact_export_free(void* data) { delete static_cast<contact_export*>(data); }

XMLRPC_VALUE contact_export_method(XMLRPC_REQUEST request, soap_call_context& context) {
  std::string method = XMLRPC_RequestGetMethodName(request) ? XMLRPC_RequestGetMethodName(request) : "";
  bool start = method.find("Start") != std::string::npos;
  XMLRPC_VALUE reply = start ? XMLRPC_CreateValueInt("count", 0) : soap_array_new("contacts", "ContactObject");
  // Without "sid" the reply is the fault "session required"; a sid that
  // names no live session gives no value.
  bool has_sid = soap_member(soap_params(request), "sid") != nullptr;
  session_object* session = soap_find_session(request, &reply);
  if (!has_sid) return reply;
  if (!session) {
    XMLRPC_CleanupValue(reply);
    return nullptr;
  }
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  if (start) {
    session_remove_task(*session, kExportTask);
    auto state = std::make_unique<contact_export>();
    int size = soap_get_int(params, "max_in_set");
    state->page_size = size < 2 ? 1 : size;
    state->condition = export_rule(*user);
    XMLRPC_VALUE conditions = soap_member(params, "conditions");
    if (conditions && XMLRPC_GetValueType(conditions) == xmlrpc_vector)
      for (XMLRPC_VALUE v = XMLRPC_VectorRewind(conditions); v; v = XMLRPC_VectorNext(conditions)) {
        if (XMLRPC_GetValueType(v) != xmlrpc_string) continue;
        std::string text = XMLRPC_GetValueString(v) ? XMLRPC_GetValueString(v) : "";
        state->condition.add(" and (")
            .append(contains("c.firstname", text))
            .add(" or ")
            .append(contains("c.name", text))
            .add(" or ")
            .append(contains("c.company", text))
            .add(")");
      }
    result counted = query(db_sql("select count(*) AS n from contact c where ").append(state->condition));
    state->count = state->remaining = int_of(counted.at(0, "n"));
    XMLRPC_SetValueInt(reply, state->count);
    session_set_task(*session, kExportTask, state.release(), 0, contact_export_free);
    return reply;
  }
  auto* state = static_cast<contact_export*>(session_get_task(*session, kExportTask, 0));
  if (!state) {
    XMLRPC_CleanupValue(reply);
    return nullptr;
  }
  db_sql sql =
      db_sql(std::string(kContactColumns) + ", c.birthday AS birthday from contact c where ").append(state->condition);
  if (state->started) sql.add(" and c.id > ?", {state->after_id});
  sql.add(" order by c.id limit ?", {state->page_size});
  result page = query(sql);
  append_contacts(reply, page, false);
  if (page.rows() > 0) {
    state->after_id = std::atoll(page.at(page.rows() - 1, "id"));
    state->started = true;
  }
  state->remaining = state->remaining > state->page_size ? state->remaining - state->page_size : 0;
  if (state->count == 0) session_remove_task(*session, kExportTask);
  return reply;
}

// ---- scratch notes and reminders ----------------------------------------------------------

XMLRPC_VALUE contact_put_scratch(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateValueBoolean("ok", 1);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE note = soap_member(soap_params(request), "note");
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char date[16];
  std::strftime(date, sizeof date, "%y-%m-%d", &t);
  auto view = writer("note");
  if (!view || !change(*view, {"update note set note = ?, \"date\" = ? where id = ? and title = ? and owner = ?",
                               {text_param(note, "text"), date, text_param(note, "id"), kScratchTitle, db_name(*user)}}))
    soap_set_fault(&reply, kDatabaseError);
  return reply;
}

XMLRPC_VALUE contact_get_scratch(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateVector("note", xmlrpc_vector_struct);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  std::string id = text_param(soap_params(request), "id");
  db_sql select("select n.id AS id, n.note_id AS note_id, n.title AS title, n.note AS note from note n where n.id = ? "
                "and n.title = ? and n.owner = ?",
                {id, kScratchTitle, db_name(*user)});
  result found = query(select);
  if (found.ok && found.rows() == 0) {
    auto view = writer("note");
    if (!view || !change(*view, {"insert into note (id, title, owner, note) values (?, ?, ?, '')",
                                 {id, kScratchTitle, db_name(*user)}})) {
      soap_set_fault(&reply, kDatabaseError);
      return reply;
    }
    found = query(select);
  }
  if (found.rows() == 0) {
    soap_set_fault(&reply, kDatabaseError);
    return reply;
  }
  add_column(reply, "id", found.at(0, "id"));
  add_column(reply, "note_id", found.at(0, "note_id"));
  add_column(reply, "title", found.at(0, "title"));
  add_column(reply, "text", found.at(0, "note"));
  return reply;
}

XMLRPC_VALUE contact_put_reminder(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateValueBoolean("ok", 1);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE r = soap_member(soap_params(request), "reminder");
  int reminder_id = soap_get_int(r, "reminder_id");
  db_args values{text_param(r, "created_by"), text_param(r, "user"), text_param(r, "id"),
                 text_param(r, "number"),     text_param(r, "due_on"), text_param(r, "comment")};
  auto view = writer("reminder");
  bool ok = view != nullptr;
  bool found = false;
  if (ok && reminder_id != -1)
    found = query({"select r.reminder_id AS reminder_id from reminder r where r.reminder_id = ? and r.\"user\" = ?",
                   {reminder_id, db_name(*user)}})
                .rows() > 0;
  if (ok && found) {
    db_args update = values;
    update.push_back(reminder_id);
    ok = change(*view, {"update reminder set created_by = ?, \"user\" = ?, id = ?, number = ?, due_on = ?, comment = "
                        "? where reminder_id = ?",
                        update});
  } else if (ok) {
    ok = change(*view, {"insert into reminder (created_by, \"user\", id, number, due_on, comment) values (?, ?, ?, ?, "
                        "?, ?)",
                        values});
  }
  if (!ok) soap_set_fault(&reply, kDatabaseError);
  return reply;
}

XMLRPC_VALUE contact_get_reminder_list(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = soap_array_new("reminder", "ReminderObject");
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  result rows = query({"select r.reminder_id AS reminder_id, r.created_by AS created_by, r.\"user\" AS \"user\", "
                       "r.due_on AS due_on, r.comment AS comment, r.number AS number, r.id AS id from reminder r "
                       "where r.\"user\" = ? order by r.reminder_id",
                       {db_name(*user)}});
  for (int i = 0; i < rows.rows(); ++i) {
    XMLRPC_VALUE item = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VectorAppendInt(item, "reminder_id", int_of(rows.at(i, "reminder_id")));
    for (const char* column : {"created_by", "user", "due_on", "comment", "number"})
      add_column(item, column, rows.at(i, column));
    // The contact only when the caller may read it.
    const char* id = rows.at(i, "id");
    if (id && soap_contact_read(*user, id, contact_perm_read))
      if (XMLRPC_VALUE c = soap_contact_object_new(id, true)) {
        XMLRPC_SetValueID(c, "contact", 0);
        XMLRPC_AddValueToVector(item, c);
      }
    XMLRPC_AddValueToVector(reply, item);
  }
  return reply;
}

XMLRPC_VALUE contact_delete_reminder(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = nullptr;
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  auto view = writer("reminder");
  if (!view || !change(*view, {"delete from reminder where reminder_id = ? and \"user\" = ?",
                               {soap_get_int(soap_params(request), "reminder_id"), db_name(*user)}}))
    soap_set_fault(&reply, kDatabaseError);
  return reply;
}

// ---- the caller list --------------------------------------------------------------------

// Adds "and <column> = <value>" for the selector values 1 and 2.
void selector(db_sql& sql, int value, const char* column, int when_one) {
  if (value == 1) sql.add(std::string(" and ") + column + " = ?", {when_one});
  else if (value == 2) sql.add(std::string(" and ") + column + " = ?", {1 - when_one});
}

XMLRPC_VALUE contact_get_caller_list(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
  XMLRPC_VALUE list = soap_array_new("callerlist", "CallObject");
  XMLRPC_AddValueToVector(reply, list);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  std::string ext = text_param(params, "ext");
  if (!user_has_right(*user, "phone", ext)) return reply;
  db_sql sql("select l.entry_id AS entry_id, l.number AS number, l.\"time\" AS \"time\", l.line AS line, l.source AS "
             "source, l.incoming AS incoming, l.internal AS internal, l.state AS state, l.mark AS mark, l.duration AS "
             "duration, l.winner AS winner from callerlist l where l.pbx_user = ?",
             {ext});
  int offset = soap_get_int(params, "offset");
  if (offset > 0) sql.add(" and l.entry_id >= ?", {offset});
  std::string timelimit = text_param(params, "timelimit");
  if (!timelimit.empty()) sql.add(" and l.\"time\" > ?", {timelimit});
  selector(sql, soap_get_int(params, "intern"), "l.internal", 1);
  // "outgoing" 1 selects the incoming calls (the client's protocol).
  selector(sql, soap_get_int(params, "outgoing"), "l.incoming", 1);
  selector(sql, soap_get_int(params, "reached"), "l.state", 1);
  sql.add(" order by l.entry_id desc limit ?", {kCallerListLimit});
  result rows = query(sql);
  for (int r = 0; r < rows.rows(); ++r) {
    XMLRPC_VALUE item = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VectorAppendInt(item, "entry_id", int_of(rows.at(r, "entry_id")));
    add_column(item, "number", rows.at(r, "number"));
    add_column(item, "time", rows.at(r, "time"));
    add_column(item, "line", rows.at(r, "line"));
    for (const char* column : {"source", "incoming", "internal", "state", "mark", "duration", "winner"})
      XMLRPC_VectorAppendInt(item, column, int_of(rows.at(r, column)));
    XMLRPC_AddValueToVector(list, item);
  }
  db_sql missed("select count(*) AS n, max(l.\"time\") AS latest from callerlist l where l.pbx_user = ? and "
                "l.incoming = 1 and l.state = 0",
                {ext});
  std::string since = text_param(params, "checkformissed");
  if (!since.empty()) missed.add(" and l.\"time\" > ?", {since});
  if (!soap_get_bool(params, "checkmissedinternal")) missed.add(" and l.internal = 0");
  result counted = query(missed);
  int n = int_of(counted.at(0, "n"));
  XMLRPC_VectorAppendInt(reply, "missed", n);
  if (n > 0) add_column(reply, "latest", counted.at(0, "latest"));
  return reply;
}

std::vector<int> entry_ids(XMLRPC_VALUE params) {
  std::vector<int> out;
  XMLRPC_VALUE ids = soap_member(params, "entry_id");
  if (ids && XMLRPC_GetValueType(ids) == xmlrpc_vector)
    for (XMLRPC_VALUE v = XMLRPC_VectorRewind(ids); v; v = XMLRPC_VectorNext(ids))
      if (XMLRPC_GetValueType(v) == xmlrpc_int) out.push_back(XMLRPC_GetValueInt(v));
  return out;
}

XMLRPC_VALUE contact_delete_from_caller_list(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = nullptr;
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  std::string ext = text_param(params, "ext");
  if (!user_has_right(*user, "phone", ext)) return reply;
  auto view = writer("callerlist");
  bool ok = view && dbvh_transaction_begin(*view, false);
  for (int id : entry_ids(params))
    ok = ok && change(*view, {"delete from callerlist where entry_id = ? and pbx_user = ?", {id, ext}});
  if (!ok || !dbvh_transaction_commit(*view)) {
    if (view) dbvh_transaction_rollback(*view);
    soap_set_fault(&reply, kDatabaseError);
  }
  return reply;
}

XMLRPC_VALUE contact_update_caller_list(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = nullptr;
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  auto view = writer("callerlist");
  bool ok = view && dbvh_transaction_begin(*view, false);
  for (int id : entry_ids(soap_params(request))) {
    // Only rows of the caller's own "phone" extensions are marked.
    result row = query({"select l.pbx_user AS pbx_user from callerlist l where l.entry_id = ?", {id}});
    if (row.rows() == 0 || !row.at(0, "pbx_user") || !user_has_right(*user, "phone", row.at(0, "pbx_user"))) continue;
    ok = ok && change(*view, {"update callerlist set mark = 1 where entry_id = ?", {id}});
  }
  if (!ok || !dbvh_transaction_commit(*view)) {
    if (view) dbvh_transaction_rollback(*view);
    soap_set_fault(&reply, kDatabaseError);
  }
  return reply;
}

// ---- dialling and extensions ------------------------------------------------------------

XMLRPC_VALUE contact_dial(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateValueBoolean("response", 0);
  if (context.remote_addr.empty()) return reply;
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  std::string number = text_param(params, "number");
  std::string extn = text_param(params, "extn");
  // Dialling for an extension needs the "phone" right for it; a refusal is
  // not answered as success.
  if (number.empty()) return reply;
  XMLRPC_SetValueBoolean(reply, contact_dial_from(*user, extn, number, "dial method") ? 1 : 0);
  return reply;
}

const cfg_pool* local_pool() {
  const cfg_pool* pool = server().pools ? cfgp_registry_find(server().pools, "local") : nullptr;
  return pool && pool->loaded ? pool : nullptr;
}

XMLRPC_VALUE contact_get_ext_infos(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = soap_array_new("ext_info", "ExtInfo");
  if (!soap_check_login(request, context, &reply)) return reply;
  const cfg_pool* pool = local_pool();
  XMLRPC_VALUE exts = soap_member(soap_params(request), "exts");
  if (!pool || !exts || XMLRPC_GetValueType(exts) != xmlrpc_vector) return reply;
  for (XMLRPC_VALUE v = XMLRPC_VectorRewind(exts); v; v = XMLRPC_VectorNext(exts)) {
    if (XMLRPC_GetValueType(v) != xmlrpc_int) continue;
    int ext = XMLRPC_GetValueInt(v);
    int extension_number = pbx_info_extension_number(pool, ext);
    if (extension_number == 0) continue;
    int number = pbx_info_number_offset(pool) + extension_number;
    XMLRPC_VALUE item = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VectorAppendInt(item, "ext", ext);
    add_string(item, "number", std::to_string(number));
    safe_string name;
    pbx_text_extension(pool, ext, name, 0);
    add_string(item, "name", latin9_to_utf8(name.view()));  // the PBX's names are Latin-9
    XMLRPC_VectorAppendInt(item, "type", static_cast<int>(pbx_info_extension_flags(pool, ext)));
    std::string path, bytes;
    ext_image_path(number, path, false);
    if (read_whole_file(path, bytes))
      XMLRPC_VectorAppendBase64(item, "image", bytes.data(), static_cast<int>(bytes.size()));
    XMLRPC_AddValueToVector(reply, item);
  }
  return reply;
}

XMLRPC_VALUE pbx_set_ext_images(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateValueInt("status", 0);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  XMLRPC_VALUE exts = soap_member(params, "exts");
  std::string folder;
  ext_image_path(0, folder, true);
  bool all = true;
  int written = 0;
  if (exts && XMLRPC_GetValueType(exts) == xmlrpc_vector)
    for (XMLRPC_VALUE item = XMLRPC_VectorRewind(exts); item; item = XMLRPC_VectorNext(exts)) {
      auto number = soap_get_string(item, "number");
      if (!number) continue;
      if (!user_has_right(*user, "phone", *number)) {
        all = false;
        continue;
      }
      std::string path;
      ext_image_path(std::atoi(number->c_str()), path, false);
      log_printf("writing extension image %s\n", path.c_str());
      int length = 0;
      const char* bytes = base64_of(soap_member(item, "image"), length);
      if (store_file(path, folder, bytes, length)) ++written;
      else all = false;
    }
  // Status 1 only when every picture was stored; a skipped or failed item
  // is not answered as success.
  XMLRPC_SetValueInt(reply, all ? 1 : 0);
  if (written > 0) {
    std::string token = text_param(params, "token");
    nvcti_notify_user(user->name.c_str(), "*", "changed", "key", "ext_images", "token", token.c_str());
  }
  return reply;
}

}  // namespace

void contact_register_contact_methods(soap_server* server) {
  if (!server) return;
  // The look-ups read on the worker pool.
  soap_server_register_pooled(server, "contactLookupByName", lookup_pool_step<by_name_query>,
                              lookup_handler<by_name_query>);
  soap_server_register_pooled(server, "contactLookupById", lookup_pool_step<by_name_query>,
                              lookup_handler<by_name_query>);
  soap_server_register_pooled(server, "contactLookupByNumber", lookup_pool_step<by_number_query>,
                              lookup_handler<by_number_query>);
  soap_server_register_pooled(server, "contactLookupComplex", lookup_pool_step<complex_query>,
                              lookup_handler<complex_query>);
  soap_server_register(server, "contactSetImage", contact_set_image);
  soap_server_register(server, "contactImportContacts", contact_import);
  soap_server_register(server, "contactImportCreated", contact_import_created);
  soap_server_register(server, "contactDeleteContacts", contact_delete);
  soap_server_register(server, "contactPutScratch", contact_put_scratch);
  soap_server_register(server, "contactGetScratch", contact_get_scratch);
  soap_server_register(server, "contactGetCallerList", contact_get_caller_list);
  soap_server_register(server, "contactDeleteFromCallerList", contact_delete_from_caller_list);
  soap_server_register(server, "contactUpdateCallerList", contact_update_caller_list);
  soap_server_register(server, "contactPutReminder", contact_put_reminder);
  soap_server_register(server, "contactGetReminderList", contact_get_reminder_list);
  soap_server_register(server, "contactDeleteFromReminderList", contact_delete_reminder);
  soap_server_register(server, "contactGetFieldInfo", contact_get_field_info);
  soap_server_register(server, "contactExport", contact_export_method);
  soap_server_register(server, "contactExportStart", contact_export_method);
  soap_server_register(server, "contactAssignNumberToContact", contact_assign_number);
  soap_server_register(server, "contactDial", contact_dial);
  soap_server_register(server, "contactGetExtInfos", contact_get_ext_infos);
  soap_server_register(server, "pbxGetExtInfos", contact_get_ext_infos);
  soap_server_register(server, "pbxSetExtImages", pbx_set_ext_images);
}

}  // namespace nv
