// The replies of the SOAP contact methods: the ContactObject of a contact
// with its numbers and addresses (one query per table for a set of
// contacts), as a value or written straight from the rows as text.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/smt/smt_work.h"
#include "server/core/db_view.h"
#include "server/db/contact_db.h"
#include "server/webapps/soap.h"
#include "server/webapps/soap_contact.h"
#include "server/webapps/soap_contact_rows.h"

namespace nv::contact_soap {
namespace {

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

using contact_rows = std::map<std::string_view, std::vector<int>, std::less<>>;

struct vocabularies {
  vocabulary types, kinds;
};

// The numbers and addresses of a set of contacts, one query per table, each
// contact's rows in the order they are shown. The numbers' type and kind
// texts are those of the language of the user interface (unknown ids:
// empty), the addresses' kind text comes with the rows.
struct related_rows {
  result numbers, addresses;
  // Each contact's rows by its id, a text of the result's cells.
  contact_rows numbers_of, addresses_of;
  std::shared_ptr<const vocabularies> texts;
  // Every read succeeded (what is written from the rows may be kept).
  bool ok = true;
};

// The texts of a number row's type and kind in the order they are written:
// type, type_desc, kind, kind_desc.
std::array<const char*, 4> number_vocabulary(const related_rows& related, const char* type_id, const char* kind_id) {
  const auto* type = related.texts->types.find(type_id);
  const auto* kind = related.texts->kinds.find(kind_id);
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
bool order_rows(const result& rows, contact_rows& by_contact, std::initializer_list<order_key> keys) {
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
contact_rows rows_by_contact(const result& rows) {
  contact_rows out;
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
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return "";
    if (out.size() > 1) out += ',';
    out += id;
  }
  return out + "]";
}

// The texts of a vocabulary table's rows of one language (columns id, name
// and description).
vocabulary vocabulary_of(const db_sql& sql, bool& ok) {
  vocabulary out;
  result rows = query(sql);
  ok = ok && rows.ok;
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

// The vocabulary texts in the language, as the thread read them last while
// the file is unchanged since (a commit of any connection changes its key),
// else read again: the same texts without two queries every look-up. ok
// turns false when they could not be read.
std::shared_ptr<const vocabularies> vocabularies_of(int lng, bool& read) {
  // The texts' form (UTF-8, or Latin-9 in a page's scope) is that of the
  // read.
  struct kept {
    db_snapshot_key key;
    int lng = 0;
    bool utf8 = false;
    std::shared_ptr<const vocabularies> texts;
  };
  thread_local kept last;
  sqlite3* db = t_worker ? t_worker->db : contact_db();
  const db_snapshot_key key = db_snapshot_key_of(db);
  const bool utf8 = db && db_texts_utf8(db);
  if (last.texts && key == last.key && lng == last.lng && utf8 == last.utf8) return last.texts;
  auto texts = std::make_shared<vocabularies>();
  bool ok = true;
  texts->types = vocabulary_of(
      db_sql("select type_id AS id, \"type\" AS name, description from commtype where lng_id = ?", {lng}), ok);
  texts->kinds = vocabulary_of(
      db_sql("select kind_id AS id, kind AS name, description from commkind where lng_id = ?", {lng}), ok);
  // A failed read is tried again by the next look-up.
  last = ok ? kept{key, lng, utf8, texts} : kept{};
  read = read && ok;
  return texts;
}

related_rows related_of(const std::vector<std::string>& ids) {
  related_rows out;
  if (ids.empty()) {
    out.texts = std::make_shared<const vocabularies>();
    return out;
  }
  // The contacts' ids come as one JSON array, which SQLite reads as a table
  // (json_each) to look each id up in the index; an IN list of placeholders
  // had it build a temporary index of the values for every query first.
  const std::string list = id_list_json(ids);
  const int lng = vocabulary_language();
  // The vocabulary tables hold one row per id and language (their primary
  // key) and a few dozen rows a language: read whole once, where a join
  // looked each number's two texts up in them. Each contact's rows are put
  // in their order here (order_rows), else by the query.
  out.texts = vocabularies_of(lng, out.ok);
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
  if (!order_rows(out.numbers, out.numbers_of, {{"type_id"}, {"kind_id", true}, {"standard", true}, {"comm_id"}})) {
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
  out.ok = out.ok && out.numbers.ok && out.addresses.ok;
  return out;
}

const std::vector<int>& rows_of(const contact_rows& rows, const std::string& id) {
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
  for (const char* column : {"id", "name", "firstname", "company", "title"})
    add_column(contact, column, rows.at(r, column));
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

// The ContactObject elements a thread wrote, by contact id, as they were
// written (at one indentation), and the arrays of contacts it wrote by the
// query they were written for: valid while the file's state is the one
// they were read in (a commit of any connection changes its key, and every
// text then goes), in the language and text form they were written in.
// An element does not depend on who asks: which contacts a user sees is
// the query's (its visibility rule, with the user's name and rights among
// its values), and an array is kept for that query alone. At most
// kContactTextsBytes a thread (a thirty-contact array takes some 30 KB,
// its elements as much again). What would grow beyond lets the arrays go
// first: a client that asks ever other queries would otherwise empty the
// elements too with every few arrays, which later arrays mostly share; only
// elements that alone fill it start it empty again.
constexpr std::size_t kContactTextsBytes = std::size_t(2) << 20;
// What an element costs beyond its text and id: the node and its strings.
constexpr std::size_t kContactTextOverhead = 96;

struct id_hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>()(id); }
};

struct contact_texts {
  using texts = std::unordered_map<std::string, std::string, id_hash, std::equal_to<>>;
  db_snapshot_key key;
  int lng = 0;
  bool utf8 = false;
  int level = 0;
  std::size_t bytes = 0, query_bytes = 0;
  texts by_id, by_query;
  bool release_set = false;

  void clear() {
    by_id = {};
    by_query = {};
    bytes = query_bytes = 0;
  }
  // The thread's elements for a reply written at this indentation, emptied
  // when the file, the language or the text form changed; null when the
  // file's state is not known (no read transaction), with nothing kept.
  static contact_texts* of(int level) {
    thread_local contact_texts mine;
    sqlite3* db = t_worker ? t_worker->db : contact_db();
    const db_snapshot_key key = db_snapshot_key_of(db);
    if (!key.known()) return nullptr;
    const int lng = vocabulary_language();
    const bool utf8 = db_texts_utf8(db);
    if (!(key == mine.key) || lng != mine.lng || utf8 != mine.utf8 || level != mine.level) {
      mine.clear();
      mine.key = key;
      mine.lng = lng;
      mine.utf8 = utf8;
      mine.level = level;
    }
    // A worker that waits long for its next job gives them back with its
    // connection.
    if (!mine.release_set && t_worker) {
      mine.release_set = true;
      smt_work_when_idle([] {
        mine.clear();
        mine.key = {};
        mine.release_set = false;
      });
    }
    return &mine;
  }
  const std::string* find(std::string_view id) const { return find_in(by_id, id); }
  const std::string* find_query(std::string_view query) const { return find_in(by_query, query); }
  void put(std::string id, std::string text) { put_in(by_id, std::move(id), std::move(text)); }
  void put_query(std::string query, std::string text) { put_in(by_query, std::move(query), std::move(text)); }

 private:
  static const std::string* find_in(const texts& in, std::string_view key) {
    auto it = in.find(key);
    return it == in.end() ? nullptr : &it->second;
  }
  void put_in(texts& in, std::string key, std::string text) {
    const std::size_t cost = key.size() + text.size() + kContactTextOverhead;
    if (cost > kContactTextsBytes) return;
    if (bytes + cost > kContactTextsBytes) {
      by_query = {};
      bytes -= query_bytes;
      query_bytes = 0;
    }
    if (bytes + cost > kContactTextsBytes) clear();
    if (in.emplace(std::move(key), std::move(text)).second) {
      bytes += cost;
      if (&in == &by_query) query_bytes += cost;
    }
  }
};

}  // namespace

void append_contacts(XMLRPC_VALUE array, const result& rows, bool with_image, std::set<std::string>* seen) {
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

namespace {

// Writes the contacts of a result holding the contact columns as the array
// "contacts", each id once (the text of append_contacts' array); true when
// every read succeeded, so that what it wrote may be kept.
bool write_rows(soap_writer& w, const result& rows) {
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
  w.open_array("contacts", "ContactObject", shown.size());
  contact_texts* kept = contact_texts::of(w.level());
  // Only the contacts not kept are read further; the elements written for
  // them are kept once the reply is written, so that none it takes from
  // the cache goes before.
  std::vector<std::string> missing;
  for (const std::string& id : ids)
    if (!kept || !kept->find(id)) missing.push_back(id);
  related_rows related = related_of(missing);
  const reply_layout layout{contact_layout(rows), number_layout(related.numbers), address_layout(related.addresses)};
  std::vector<std::pair<std::string, std::string>> written;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!kept) {
      write_contact(w, rows, shown[i], related, ids[i], layout);
      continue;
    }
    if (const std::string* text = kept->find(ids[i])) {
      w.element(*text);
      continue;
    }
    std::string text;
    soap_writer one(text, w.level());
    write_contact(one, rows, shown[i], related, ids[i], layout);
    w.element(text);
    written.emplace_back(ids[i], std::move(text));
  }
  w.close();
  if (kept && related.ok)
    for (auto& [id, text] : written) kept->put(std::move(id), std::move(text));
  return rows.ok && related.ok;
}

}  // namespace

void write_contacts(soap_writer& w, std::string_view query, const std::function<result()>& rows) {
  contact_texts* kept = contact_texts::of(w.level() + 1);
  if (!kept) {
    write_rows(w, rows());
    return;
  }
  if (const std::string* text = kept->find_query(query)) return w.element(*text);
  std::string text;
  soap_writer whole(text, w.level());
  const bool ok = write_rows(whole, rows());
  w.element(text);
  // A failed read is not kept: the next look-up tries again.
  if (ok) kept->put_query(std::string(query), std::move(text));
}

}  // namespace nv::contact_soap

namespace nv {

bool soap_contact_read(const user_object& user, const std::string& id, int mask) {
  if (id.empty()) return false;
  db_sql sql("select c.id AS id from contact c where c.id = ? and ", {id});
  sql.append(contact_rule(contact_reader_of(user), mask, "c"));
  return contact_soap::query(sql).rows() > 0;
}

XMLRPC_VALUE soap_contact_object_new(const std::string& id, bool with_image) {
  using namespace contact_soap;
  result rows = query({std::string(kContactColumns) + " from contact c where c.id = ?", {id}});
  if (rows.rows() == 0) return nullptr;
  return contact_object_of(rows, 0, with_image, related_of({id}));
}

}  // namespace nv
