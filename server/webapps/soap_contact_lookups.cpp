// The SOAP look-ups of contacts: by name or id, by number, and by the
// conditions of a complex search.
//
// A look-up's query is made on the kernel thread with the login (the user,
// the dial form of a number need the server's state); the contacts are read
// and their values made on a worker's own connection (the pool step), or
// here where no pool runs (the handler).
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/db_view.h"
#include "server/cti/ldap_contact.h"
#include "server/db/contact_db.h"
#include "server/webapps/soap.h"
#include "server/webapps/soap_contact_rows.h"

namespace nv::contact_soap {
namespace {

// At most this many contacts a look-up returns.
constexpr int kLookupLimit = 30;

// The query of a look-up; a look-up in the order of an index may also have
// a head: the same look-up over the first contacts of that order only. A
// head that finds the whole limit has found the answer (the rest of the
// order comes after it) without reading every match of a common name and
// sorting them all; one that finds fewer leaves it to the query. The head
// is tried only when each of its name patterns is common enough for it.
struct lookup_sql {
  db_sql sql;
  std::optional<db_sql> head;
  // The head's tests of each contact and its row of the search form (joined
  // as f), its order (by name and id, or both descending) and the columns it
  // selects, for a head over a range.
  db_sql head_tests;
  bool desc = false;
  std::vector<contact_name_pattern> parts;
  // A look-up by name names itself by its patterns, its order and the
  // user's visibility rule (key) and makes its statements where it reads
  // (finish): a look-up answered from what the thread kept makes none.
  std::string key;
  void (*finish)(lookup_sql& lookup) = nullptr;
  db_sql visible;
  lookup_sql(db_sql whole) : sql(std::move(whole)) {}
  // The look-up with its statements made.
  const lookup_sql& finished(std::optional<lookup_sql>& made) const {
    if (!finish) return *this;
    made = *this;
    made->finish(*made);
    made->finish = nullptr;
    return *made;
  }
};

// The contacts a head of a name look-up reads: a share times the limit,
// for patterns that one contact in as many may match, the smallest share
// that holds for every pattern. A pattern of one contact in eleven read
// through the trigram index cost more than ten times its head (the lists
// of its trigrams, every match tested and sorted); one rarer than one in
// 64 is left to the index (a head then reads more contacts than the index
// finds).
constexpr int kHeadShares[] = {4, 16, 64};
constexpr int kHeadContacts = kHeadShares[0] * kLookupLimit;
// A head over a range reads each contact's row of the search form once, in
// the join, for all of its tests.
constexpr const char* kFoldJoin = " join contact_fold f on f.id = c.id";

// The position in kHeadShares of the head that pays, -1 for none.
int head_share(const lookup_sql& lookup) {
  if (!lookup.head || lookup.parts.empty()) return -1;
  sqlite3* db = t_worker ? t_worker->db : contact_db();
  // Every pattern must be common enough: the rarest of them decides,
  // each one's trigram counts read once.
  long long needed = 0;
  for (const contact_name_pattern& p : lookup.parts) {
    const long long share = contact_name_share(db, p, contact_fields_list);
    if (share == 0) return -1;
    needed = std::max(needed, share);
  }
  for (int i = 0; i < static_cast<int>(std::size(kHeadShares)); ++i)
    if (kHeadShares[i] >= needed) return i;
  return -1;
}

// The query of a look-up for the user; nothing when it finds nothing.
using lookup_query = std::optional<lookup_sql> (*)(XMLRPC_REQUEST request, const user_object& user);

// Where the first contacts of an order end: fewer contacts than the head
// holds (none), a head to read as it comes (unnamed), or the id of the last.
struct head_end {
  enum { none, unnamed, last } kind = none;
  long long id = 0;
};

// The end of the head of the share (its position in kHeadShares) in the
// order as the file's snapshot holds it; kept by the thread for either
// order and each share while the file is unchanged (it does not depend on
// the user or the pattern). Null when it could not be read: the query's
// result is in failed.
std::optional<head_end> head_end_of(bool desc, int share, const std::string& order, result& failed) {
  struct kept {
    db_snapshot_key key;
    std::optional<head_end> end;
  };
  thread_local kept ends[2][std::size(kHeadShares)];
  kept& mine = ends[desc ? 1 : 0][share];
  const db_snapshot_key key = db_snapshot_key_of(t_worker ? t_worker->db : contact_db());
  if (mine.end && key == mine.key) return mine.end;
  result last =
      query(db_sql("select c.name is null AS unnamed, (select d.name is null from contact d order by d.name "
                   "limit 1) AS first_unnamed, c.id AS id from contact c" +
                       order + " limit 1 offset ?",
                   {kHeadShares[share] * kLookupLimit - 1}));
  if (!last.ok) {
    failed = std::move(last);
    return std::nullopt;
  }
  head_end end;
  if (last.rows() > 0) {
    const char* unnamed = last.at(0, "unnamed");
    const char* first_unnamed = last.at(0, "first_unnamed");
    const char* id = last.at(0, "id");
    if (!id || !unnamed || std::string_view(unnamed) != "0" ||
        (!desc && first_unnamed && std::string_view(first_unnamed) != "0")) {
      end.kind = head_end::unnamed;
    } else {
      end.kind = head_end::last;
      end.id = std::stoll(id);
    }
  }
  mine = {key, end};
  return end;
}

// The rows of a look-up's head. The first contacts of the order are those
// up to the last of them in (name, id) order: an index range that the query
// reads in order and leaves at the limit, where reading all of them and
// sorting the matches cost a sort of the whole head. A range of names leaves
// out contacts without a name, which come first in the ascending order: with
// any of those (or when the last of the head has none) the head reads its
// contacts as they come; with fewer contacts than the head holds it tests
// them all.
// whole: the head held every contact (its rows are the answer, however
// few).
result head_rows(const lookup_sql& lookup, int share, bool& whole) {
  whole = false;
  const std::string dir = lookup.desc ? " desc" : "";
  const std::string order = " order by c.name" + dir + ", c.id" + dir;
  result failed;
  const std::optional<head_end> end = head_end_of(lookup.desc, share, order, failed);
  if (!end) return failed;
  if (end->kind == head_end::none) {
    whole = true;
    db_sql all(std::string(kContactColumns) + " from contact c" + kFoldJoin + " where ");
    return query(all.append(lookup.head_tests).add(order + " limit ?", {kLookupLimit}));
  }
  if (end->kind == head_end::unnamed) {
    db_sql head = *lookup.head;  // its first value: the contacts it reads
    head.args.front() = db_arg(static_cast<long long>(kHeadShares[share] * kLookupLimit));
    return query(head);
  }
  db_sql range(std::string(kContactColumns) + " from contact c" + kFoldJoin + " where (c.name, c.id) " +
                   (lookup.desc ? ">=" : "<=") + " ((select b.name from contact b where b.id = ?), ?) and ",
               {end->id, end->id});
  return query(range.append(lookup.head_tests).add(order + " limit ?", {kLookupLimit}));
}

// The answer of the look-up's heads: the smallest that pays, then each
// larger one while the patterns together leave fewer than the limit in it
// (each may match one contact in few, all of them one in many). None when
// none pays or finds the answer: the query's.
std::optional<result> head_answer(const lookup_sql& lookup) {
  for (int share = head_share(lookup); share >= 0 && share < static_cast<int>(std::size(kHeadShares)); ++share) {
    bool whole = false;
    result first = head_rows(lookup, share, whole);
    if (!first.ok) return std::nullopt;
    if (whole || first.rows() >= kLookupLimit) return first;
  }
  return std::nullopt;
}

// The contacts of the look-up in a new reply array.
XMLRPC_VALUE contacts_of(const lookup_sql& unfinished, bool with_image) {
  XMLRPC_VALUE reply = soap_array_new("contacts", "ContactObject");
  std::optional<lookup_sql> made;
  const lookup_sql& lookup = unfinished.finished(made);
  read_snapshot snapshot;
  std::optional<result> first = head_answer(lookup);
  append_contacts(reply, first ? std::move(*first) : query(lookup.sql), with_image);
  return reply;
}

// A text that names the look-up: each of its statements' texts and values.
void add_key(std::string& key, const db_sql& sql) {
  key += std::to_string(sql.text.size()) + ':' + sql.text;
  for (const db_arg& arg : sql.args) {
    if (const std::string* text = arg.text())
      key += 's' + std::to_string(text->size()) + ':' + *text;
    else if (const long long* number = arg.number())
      key += 'n' + std::to_string(*number) + ';';
    else
      key += 'z';
  }
  key += '|';
}
std::string key_of(const lookup_sql& lookup) {
  if (!lookup.key.empty()) return lookup.key;
  std::string key(lookup.desc ? "d" : "a");
  add_key(key, lookup.sql);
  if (lookup.head) add_key(key, *lookup.head);
  add_key(key, lookup.head_tests);
  return key;
}

// The same written straight as text.
void write_contacts_of(soap_writer& w, const lookup_sql& unfinished) {
  read_snapshot snapshot;
  write_contacts(w, key_of(unfinished), [&unfinished] {
    std::optional<lookup_sql> made;
    const lookup_sql& lookup = unfinished.finished(made);
    if (std::optional<result> first = head_answer(lookup)) return std::move(*first);
    return query(lookup.sql);
  });
}

XMLRPC_VALUE lookup_here(XMLRPC_REQUEST request, soap_call_context& context, lookup_query make) {
  XMLRPC_VALUE fault = nullptr;
  user_object* user = soap_check_login(request, context, &fault);
  if (!user) return fault;
  std::optional<lookup_sql> sql = make(request, *user);
  if (!sql) return soap_array_new("contacts", "ContactObject");
  return contacts_of(*sql, soap_get_bool(soap_params(request), "addimage"));
}

// short_job: the look-up's query reads a bounded few rows through indexes.
soap_pool_work lookup_step(XMLRPC_REQUEST request, soap_call_context& context, lookup_query make,
                           bool short_job = false) {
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
    work.short_job = short_job;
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
  work.job = [sql = std::move(*sql), path = db_file_of(db), reads,
              with_image = soap_get_bool(soap_params(request), "addimage")](std::string& log_lines) {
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

// Equal names in the order of their ids, so that the head and the query
// have one order, which the index on the name serves either way.
std::string name_order(bool desc) {
  return desc ? " order by c.name desc, c.id desc limit ?" : " order by c.name, c.id limit ?";
}

std::optional<lookup_sql> by_name_query(XMLRPC_REQUEST request, const user_object& user) {
  XMLRPC_VALUE params = soap_params(request);
  std::string method = XMLRPC_RequestGetMethodName(request) ? XMLRPC_RequestGetMethodName(request) : "";
  std::string id = text_param(params, "id");
  std::string name = text_param(params, "name");
  bool writeable = soap_get_bool(params, "writeable");
  bool exact = soap_get_bool(params, "exact");
  const bool desc = soap_get_bool(params, "desc");
  const std::string order = name_order(desc);
  const db_sql visible = rule(user, writeable);
  db_sql sql(std::string(kContactColumns) + " from contact c where ");
  if (method.find("Id") != std::string::npos && !id.empty()) {
    sql.add("c.id = ? and ", {id}).append(visible).add(order, {kLookupLimit});
    return lookup_sql(std::move(sql));
  }
  if (name.empty()) return std::nullopt;
  lookup_sql out{db_sql()};
  out.desc = desc;
  out.visible = visible;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = name.find(',', start);
    std::string part = name.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    part.erase(0, part.find_first_not_of(' ') == std::string::npos ? part.size() : part.find_first_not_of(' '));
    contact_name_pattern pattern;
    pattern.exact = exact;
    if (exact || part.size() <= 2)
      pattern.initial = part;
    else
      pattern.any.push_back(part);
    out.parts.push_back(std::move(pattern));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  db_sql named;
  for (const contact_name_pattern& p : out.parts) {
    named.add(p.exact ? "e" : "p", {p.initial, p.final, static_cast<long long>(p.any.size())});
    for (const std::string& any : p.any) named.add("", {any});
  }
  out.key = desc ? "name d" : "name a";
  add_key(out.key, named);
  add_key(out.key, visible);
  out.finish = [](lookup_sql& l) {
    const std::string order = name_order(l.desc);
    db_sql sql(std::string(kContactColumns) + " from contact c where ");
    db_sql tests;      // the same tests of each contact the head reads
    db_sql row_tests;  // those on the contact's row of the search form
    bool first = true;
    for (const contact_name_pattern& pattern : l.parts) {
      if (!first) {
        sql.add(" and ");
        tests.add(" and ");
        row_tests.add(" and ");
      }
      first = false;
      sql.append(contact_name_condition(pattern, contact_fields_list, "c"));
      tests.append(contact_name_test(pattern, contact_fields_list, "c"));
      row_tests.append(contact_name_fold_test(pattern, contact_fields_list));
    }
    sql.add(" and ").append(l.visible).add(order, {kLookupLimit});
    db_sql head(std::string(kContactColumns) + " from (select * from contact c" + order + ") c where ",
                {kHeadContacts});
    head.append(tests).add(" and ").append(l.visible).add(order, {kLookupLimit});
    l.sql = std::move(sql);
    l.head = std::move(head);
    l.head_tests = std::move(row_tests.add(" and ").append(l.visible));
  };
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
    {"contact",
     "c",
     {"id", "name", "firstname", "middlename", "title", "company", "position", "lng_id", "greeting_id", "birthday",
      "owner", "permissions", "pb_id"}},
    {"communication",
     "m",
     {"comm_id", "id", "number", "realnumber", "description", "type_id", "kind_id", "standard", "powerdial", "pb_index",
      "pb_name", "rings"}},
    {"address", "a", {"addr_id", "id", "kind_id", "street", "zip", "city", "country", "province", "description"}},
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

}  // namespace

soap_pool_work lookup_by_name_step(XMLRPC_REQUEST request, soap_call_context& context) {
  return lookup_step(request, context, by_name_query, true);
}
XMLRPC_VALUE lookup_by_name(XMLRPC_REQUEST request, soap_call_context& context) {
  return lookup_here(request, context, by_name_query);
}
soap_pool_work lookup_by_number_step(XMLRPC_REQUEST request, soap_call_context& context) {
  return lookup_step(request, context, by_number_query, true);
}
XMLRPC_VALUE lookup_by_number(XMLRPC_REQUEST request, soap_call_context& context) {
  return lookup_here(request, context, by_number_query);
}
soap_pool_work lookup_complex_step(XMLRPC_REQUEST request, soap_call_context& context) {
  return lookup_step(request, context, complex_query);
}
XMLRPC_VALUE lookup_complex(XMLRPC_REQUEST request, soap_call_context& context) {
  return lookup_here(request, context, complex_query);
}

}  // namespace nv::contact_soap
