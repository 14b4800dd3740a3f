/*
 * Provides the database views behind the call-charge pages and decides what may be read and
 * written through them. bill_views_setup registers the views by name in the page's registry and
 * gives the call list, filter and archive views handlers that check rights and values before they
 * run SQL. The filter views carry owner, type and order as parameters, which their handlers read
 * at the time of the call. bill_views_flush later writes changed rows in one transaction, and
 * bill_views_select reads filters and archives again. Setup has to come first, because the other
 * functions look the views up by name and do nothing useful without them.
 */
#include "server/webapps/bill/bill_views.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "server/core/server_state.h"
#include "server/core/users.h"
#include "server/db/bill_db.h"
#include "server/db/bill_filter.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/webapps/bill/wsx_bill.h"
#include "server/webui/db_rows.h"
#include "server/webui/navigator.h"

namespace nv {

namespace {

// Gives null while the server has no pools.
cfg_pool* local_pool() { return server().pools ? cfgp_registry_find(server().pools, "local") : nullptr; }

// A decimal integer text, nothing else.
std::optional<long> integer_of(const std::string& text) {
  // Empty text is refused up front, because strtol would return 0 for it and leave end at the
  // terminator, just as for a real number. "12" gives 12 and "12a" gives nothing; a number too
  // large for long comes back as the limit, so ranges are left to the callers.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end) return std::nullopt;
  return value;
}

// The order is appended to the SQL text as it stands, so it needs its leading blank; an empty one
// leaves the rows unsorted.
struct filter_view_spec {
  const char* name;
  int type;
  const char* order;
};
// The filter views of one type, with their order.
constexpr filter_view_spec filter_views[] = {
    {"vh_filter_time", bill_filter_time, " order by p1, p2 desc"},
    {"vh_filter_number", bill_filter_number, ""},
    {"vh_filter_line", bill_filter_line, " order by p1"},
    {"vh_filter_carrier", bill_filter_carrier, " order by p1"},
    {"vh_filter_project_id", bill_filter_project, " order by p1"},
    {"vh_filter_users", bill_filter_user, ""},
    {"vh_filter_inout", bill_filter_inout, ""},
    {"vh_filter_newold", bill_filter_new, ""},
};

// NULL and empty text look the same here; optional_text keeps them apart where a value is written.
std::string text_of(const dbvh_row& row, const char* column) { return row.values.get_or_empty(column); }

// The values a filter row may be written with, or nullopt when the rights
// rules refuse it: the type of the view (any of 0 to 7 for "vh_filter"),
// user numbers as integers and, for non-administrators, only extensions he
// holds "phone" for; a line row's p1 is the name text of its line p2.
std::optional<int> checked_filter_row(navigator* nav, const dbvh& view, dbvh_row& row) {
  const user_object* account = bill_user(nav);
  // The view's owner was set when the page was set up or last selected. If another account is in
  // use by now, the row is refused instead of being written under the former name.
  if (!bill_may_use(account) || view.params.get_or_empty("owner") != account->name) return std::nullopt;
  const std::string fixed = view.params.get_or_empty("type");
  const auto type = integer_of(fixed.empty() ? text_of(row, "type") : fixed);
  if (!type || *type < bill_filter_time || *type > bill_filter_project) return std::nullopt;
  // In a view with a fixed type a row may leave its type empty but not contradict it: in the
  // carrier view, type 3, a row with "" passes and one with "7" is refused.
  if (!fixed.empty() && text_of(row, "type") != fixed && !text_of(row, "type").empty()) return std::nullopt;
  // The check also rewrites the row. Any non-zero integer becomes "1"; zero, empty text and
  // anything that is no integer become "0".
  row.values.set("active", integer_of(text_of(row, "active")).value_or(0) ? "1" : "0");
  if (*type == bill_filter_user) {
    const auto number = integer_of(text_of(row, "p1"));
    if (!number) return std::nullopt;
    if (!user_is_admin(*account)) {
      bool allowed = false;
      for (long n : bill_filter_user_numbers(*account, local_pool())) allowed = allowed || n == *number;
      if (!allowed) return std::nullopt;
    }
    // The number is stored in its plain form, so "007" becomes "7".
    row.values.set("p1", std::to_string(*number));
  } else if (*type == bill_filter_line) {
    const auto line = integer_of(text_of(row, "p2"));
    // Line numbers run from 0 to 63. Whatever p1 the page sent is replaced below by the name the
    // configuration has for that line.
    if (!line || *line < 0 || *line > 63) return std::nullopt;
    safe_string name;
    pbx_text_line_name(local_pool(), static_cast<int>(*line), name);
    row.values.set("p1", name.view());
  } else if (*type == bill_filter_inout) {
    const auto way = integer_of(text_of(row, "p1"));
    if (!way || *way < 0 || *way > 2) return std::nullopt;
  }
  return static_cast<int>(*type);
}

// The statement runs through a throwaway view, so that what dbvh_exec keeps in a view does not
// land in the one being flushed. It uses the same connection and therefore stays inside the
// transaction of bill_views_flush.
bool run(dbvh& view, const db_sql& statement) {
  auto scratch = dbvh_new(view.db, view.view_name, nullptr, false, "");
  scratch->silent = view.silent;
  return dbvh_exec(*scratch, statement);
}

// A column missing from the row is written as NULL, not as empty text.
db_arg optional_text(const dbvh_row& row, const char* column) {
  const char* value = row.values.get(column);
  return value ? db_arg(std::string(value)) : db_arg(nullptr);
}

// The handlers keep the navigator pointer, so it has to outlive the view. They read the parameters
// when called, which is why bill_views_setup may set owner, type and order after this.
void install_filter_ops(navigator* nav, dbvh& view) {
  view.op_select = [](dbvh& v, const char* argument) {
    const std::string fixed = v.params.get_or_empty("type");
    const std::string owner = v.params.get_or_empty("owner");
    // A view without a fixed type is "vh_filter", which reads the owner's filters through
    // bill_filter_select.
    if (fixed.empty()) return dbvh_query(v, bill_filter_select(owner));
    int type = std::atoi(fixed.c_str());
    // A select argument takes precedence over the view's own type; null or empty text keeps that
    // type.
    if (argument && *argument) type = std::atoi(argument);
    return dbvh_query(
        v, db_sql("select * from filter where \"type\"=? and owner=?" + std::string(v.params.get_or_empty("order")),
                  {type, owner}));
  };
  view.op_insert = [nav](dbvh& v, dbvh_row& row) {
    const auto type = checked_filter_row(nav, v, row);
    if (!type) return false;
    const std::string owner = v.params.get_or_empty("owner");
    if (!run(v, db_sql("insert into filter (\"type\", active, p1, p2, p3, p4, owner) values (?, ?, ?, ?, ?, ?, ?)",
                       {*type, std::atoi(text_of(row, "active").c_str()), optional_text(row, "p1"),
                        optional_text(row, "p2"), optional_text(row, "p3"), optional_text(row, "p4"), owner})))
      return false;
    // The new id is read from the same connection right after the insert, before another one can
    // replace it. With id, type and owner in the row, a later update or delete finds the stored
    // record.
    row.values.set("id", std::to_string(sqlite3_last_insert_rowid(v.db)));
    row.values.set("type", std::to_string(*type));
    row.values.set("owner", owner);
    return true;
  };
  view.op_update = [nav](dbvh& v, dbvh_row& row) {
    const auto id = integer_of(text_of(row, "id"));
    // The check has to run before the statement is built, as it may change active and p1 in the
    // row.
    if (!id || !checked_filter_row(nav, v, row)) return false;
    // Type and owner stay; only the user's own row is reached.
    return run(v, db_sql("update filter set active=?, p1=?, p2=?, p3=?, p4=? where id=? and owner=? and \"type\"=?",
                         {std::atoi(text_of(row, "active").c_str()), optional_text(row, "p1"), optional_text(row, "p2"),
                          optional_text(row, "p3"), optional_text(row, "p4"), *id,
                          std::string(v.params.get_or_empty("owner")), std::atoi(text_of(row, "type").c_str())}));
  };
  view.op_delete = [nav](dbvh& v, dbvh_row& row) {
    const auto id = integer_of(text_of(row, "id"));
    if (!id || !bill_may_use(bill_user(nav))) return false;
    // The row's other values don't matter for a delete; the owner in the condition keeps it to the
    // user's own filters.
    return run(v,
               db_sql("delete from filter where id=? and owner=?", {*id, std::string(v.params.get_or_empty("owner"))}));
  };
}

dbvh* add_view(dbvh_registry& registry, const char* name, const char* table, bool auto_key, const char* key) {
  // A view that already exists is returned as it is and the other arguments are ignored, so a
  // repeated setup keeps its rows, including changes not yet flushed.
  if (dbvh* view = dbvh_registry_find(registry, name)) return view;
  auto view = dbvh_new(bill_db(), name, table, auto_key, key);
  dbvh* kept = view.get();
  dbvh_registry_add(registry, std::move(view));
  return kept;
}

}  // namespace

// Returns null when the page has no registry or no view of that name, so callers have to check.
dbvh* bill_view(const navigator* nav, const char* name) {
  auto* registry = dbvh_page_registry_find(nav);
  return registry ? dbvh_registry_find(*registry, name) : nullptr;
}

void bill_views_setup(navigator* nav, const std::string& owner) {
  dbvh_registry* registry = dbvh_page_registry(nav);
  if (!registry || !bill_db()) return;
  // The call list: rows are written back by their row id into the table
  // they were read from, and only their project.
  dbvh* list = add_view(*registry, "vh_bill", "stdbill", true, "_ROWID_");
  // Set just the first time, so that a repeated setup does not throw the user back from the place
  // reached in the list.
  if (!list->params.contains("limit_offset")) list->params.set("limit_offset", "-1");
  list->op_select = [](dbvh&, const char*) { return true; };  // the list page queries it
  list->op_insert = [](dbvh&, dbvh_row&) { return false; };
  list->op_delete = [](dbvh&, dbvh_row&) { return false; };
  list->op_update = [nav](dbvh& v, dbvh_row& row) {
    const char* rowid = row.values.get("_ROWID_");
    // The table name goes into the SQL as text and has to pass as a call table name; project and
    // row id are bound. A row without a project sets the column to NULL.
    if (!v.table || !rowid || !bill_is_call_table_name(*v.table) || !bill_may_use(bill_user(nav))) return false;
    return run(v, db_sql("update " + db_quote_name(*v.table) + " set project_id=? where _ROWID_=?",
                         {optional_text(row, "project_id"), std::atoll(rowid)}));
  };
  // This view gets no "type" parameter, and its handlers take that as leave to work with rows of
  // different types.
  dbvh* all = add_view(*registry, "vh_filter", "filter", true, "id");
  install_filter_ops(nav, *all);
  all->params.set("owner", owner);
  for (const filter_view_spec& spec : filter_views) {
    dbvh* view = add_view(*registry, spec.name, "filter", true, "id");
    install_filter_ops(nav, *view);
    view->params.set("owner", owner);
    view->params.set("type", std::to_string(spec.type));
    view->params.set("order", spec.order);
  }
  dbvh* archives = add_view(*registry, "vh_archives", "archive", true, "id");
  archives->op_select = [](dbvh& v, const char*) {
    // tmp_x is 0 for the entry with id 1 and 1 for those above it. The update handler below draws
    // the same line and leaves the first entry's name alone.
    return dbvh_query(v, db_sql("select id, archivename, tablename, id > 1 as tmp_x from archive order by tmp_x, id, "
                                "archivename"));
  };
  // A new row creates the archive, a deleted one drops it (the pages show
  // the standard table then); administrators only.
  archives->op_insert = [nav](dbvh&, dbvh_row& row) {
    const user_object* account = bill_user(nav);
    if (!account || !bill_may_use(account) || !user_is_admin(*account)) return false;
    // An archive needs a name: a row without one is not written.
    std::string name = text_of(row, "archivename");
    if (name.empty()) return false;
    // The limit counts bytes, not letters.
    if (name.size() > 50) name.resize(50);
    const long long id = bill_archive_create(bill_db(), name);
    // A negative id means that no archive was created. Otherwise the id goes into the row, so that
    // later changes address the right archive.
    if (id < 0) return false;
    row.values.set("id", std::to_string(id));
    return true;
  };
  archives->op_delete = [nav](dbvh&, dbvh_row& row) {
    const user_object* account = bill_user(nav);
    if (!account || !bill_may_use(account) || !user_is_admin(*account)) return false;
    // If the archive on display is the one to be deleted, the page is moved to the standard table
    // first, so that it does not go on naming a dropped table.
    if (bill_table(nav) == text_of(row, "tablename")) navigator_set_var(nav, "bill_arch", "stdbill");
    return bill_archive_delete(bill_db(), std::atoll(text_of(row, "id").c_str()));
  };
  archives->op_update = [nav](dbvh& v, dbvh_row& row) {
    const user_object* account = bill_user(nav);
    if (!account || !bill_may_use(account) || !user_is_admin(*account)) return false;
    std::string name = text_of(row, "archivename");
    if (name.empty()) return false;
    if (name.size() > 50) name.resize(50);
    return run(v, db_sql("update archive set archivename=? where id=? and id > 1",
                         {name, std::atoll(text_of(row, "id").c_str())}));
  };
  add_view(*registry, "vh_jumper", "stdbill", false, "id");
  // These views have neither table nor key; they hold the grouped sums that the statistics read
  // with queries of their own.
  for (const char* name : {"vh_stat_comp_u", "vh_stat_comp_l", "vh_stat_comp_p", "vh_stat_prog", "vh_stat_prog_min",
                           "vh_stat_prog_detail"})
    add_view(*registry, name, nullptr, false, "");
  // The selects come after the handlers and parameters are in place, because op_select needs both.
  // Carrier and project pass their type as the argument, the line view relies on its parameter.
  dbvh_select(*bill_view(nav, "vh_filter_line"), nullptr);
  dbvh_select(*bill_view(nav, "vh_filter_carrier"), "3");
  dbvh_select(*bill_view(nav, "vh_filter_project_id"), "7");
  dbvh_select(*archives, nullptr);
  // The first page's condition and the values its widgets store before the
  // first after-post hook need the user's stored rows in the other views too.
  dbvh_select(*all, nullptr);
  // Line, carrier and project were read above and are skipped here.
  for (const filter_view_spec& spec : filter_views)
    if (spec.type != bill_filter_line && spec.type != bill_filter_carrier && spec.type != bill_filter_project)
      dbvh_select(*bill_view(nav, spec.name), nullptr);
}

// Returns 0 without touching the database when no row has changed, and also when the transaction
// cannot be started.
int bill_views_flush(navigator* nav) {
  auto* registry = dbvh_page_registry_find(nav);
  dbvh* all = bill_view(nav, "vh_filter");
  if (!registry || !all) return 0;
  bool dirty = false;
  for (const kvg& pair : registry->views)
    for (const dbvh_row& row : pair.as<dbvh>()->rows) dirty = dirty || row.dirty;
  if (!dirty) return 0;
  // All or nothing: the first row that fails (or that the rights refuse)
  // rolls the batch back and ends it.
  if (!dbvh_transaction_begin(*all, false)) return 0;
  int written = 0;
  bool ok = true;
  // The transaction is begun on "vh_filter" but covers the other views too, since add_view opens
  // them on the same connection. Once a flush fails, ok stays false and the views after it are
  // passed over.
  const auto flush = [&](dbvh* view) {
    if (!view || !ok) return;
    ok = dbvh_flush(*view);
    written += view->flushed;
  };
  flush(bill_view(nav, "vh_bill"));
  flush(bill_view(nav, "vh_archives"));
  flush(all);
  for (const filter_view_spec& spec : filter_views) flush(bill_view(nav, spec.name));
  if (ok && all->in_transaction) ok = dbvh_transaction_commit(*all);
  // This also catches a commit that failed and left the transaction open.
  if (!ok && all->in_transaction) dbvh_transaction_rollback(*all);
  return written;
}

void bill_views_select(navigator* nav) {
  const user_object* account = bill_user(nav);
  const std::string owner = account ? account->name : "";
  if (dbvh* all = bill_view(nav, "vh_filter")) {
    // The owner is taken from the current account before the select, as op_select filters by it;
    // otherwise a page whose user has changed would load the former user's filters.
    all->params.set("owner", owner);
    dbvh_select(*all, nullptr);
  }
  for (const filter_view_spec& spec : filter_views)
    if (dbvh* view = bill_view(nav, spec.name)) {
      view->params.set("owner", owner);
      dbvh_select(*view, nullptr);
    }
  if (dbvh* archives = bill_view(nav, "vh_archives")) dbvh_select(*archives, nullptr);
}

bool bill_views_editing(const navigator* nav) {
  auto* registry = dbvh_page_registry_find(nav);
  return registry && dbvh_registry_find_editing(*registry);
}

// A missing view, a missing parameter and an empty one all give -1, the same value that setup
// stores at the start.
long long bill_list_offset(const navigator* nav) {
  const dbvh* list = bill_view(nav, "vh_bill");
  const char* value = list ? list->params.get("limit_offset") : nullptr;
  return value && *value ? std::atoll(value) : -1;
}

// Without the list view the offset is dropped and bill_list_offset goes on returning -1.
void bill_set_list_offset(navigator* nav, long long offset) {
  if (dbvh* list = bill_view(nav, "vh_bill")) list->params.set("limit_offset", std::to_string(offset));
}

}  // namespace nv
