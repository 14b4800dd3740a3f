// The SOAP methods that import, delete and export contacts, and the field
// info an import is planned by.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "server/core/db_view.h"
#include "server/core/session_manager.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/db/contact_db.h"
#include "server/webapps/contact_ops.h"
#include "server/webapps/soap.h"
#include "server/webapps/soap_contact.h"
#include "server/webapps/soap_contact_rows.h"

namespace nv::contact_soap {

// ---- import and deletion -------------------------------------------------------------

namespace {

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

}  // namespace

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

namespace {

// The rows of one import call, gathered as JSON arrays of their values and
// written with one statement a table: a statement of its own for each row
// cost a statement journal, and the contact search form's index a flush,
// each time. The values reach SQL only inside the bound JSON text (which the
// connection takes as it takes any text value) and are read back from it by
// position.
class import_rows {
 public:
  template <class... Values>
  void contact(const Values&... values) {
    add(contacts_, values...);
  }
  template <class... Values>
  void communication(const Values&... values) {
    add(communications_, values...);
  }
  template <class... Values>
  void address(const Values&... values) {
    add(addresses_, values...);
  }

  // Writes the rows gathered, contacts first; false when a statement failed.
  bool store(dbvh& view) const {
    static const std::string contact_sql =
        "insert into contact (id, name, firstname, middlename, company, title, \"position\", birthday, owner, lng_id, "
        "permissions) select " +
        columns(0, 7) + ", nullif(" + column(7) + ", ''), " + columns(8, 11) + rows_of_json;
    static const std::string communication_sql =
        "insert into communication (id, number, realnumber, description, type_id, kind_id, pb_index, standard, "
        "powerdial, rings) select " +
        columns(0, 6) + ", -1, " + columns(6, 9) + rows_of_json;
    static const std::string address_sql =
        "insert into address (id, street, zip, city, country, province, description, kind_id) select " + columns(0, 8) +
        rows_of_json;
    return write(view, contacts_, contact_sql) && write(view, communications_, communication_sql) &&
           write(view, addresses_, address_sql);
  }

 private:
  static constexpr const char* rows_of_json = " from json_each(?) order by \"key\"";
  // The value at a position of a row, and those from one position to before another.
  static std::string column(int at) { return "json_extract(\"value\", '$[" + std::to_string(at) + "]')"; }
  static std::string columns(int from, int to) {
    std::string out;
    for (int at = from; at < to; ++at) out += (at > from ? ", " : "") + column(at);
    return out;
  }

  static bool write(dbvh& view, const std::string& rows, const std::string& sql) {
    return rows.empty() || change(view, {sql, {rows + "]"}});
  }

  static void value(std::string& out, const std::string& text) {
    out += '"';
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      } else {
        out += ch;
      }
    }
    out += '"';
  }
  static void value(std::string& out, long long number) { out += std::to_string(number); }
  static void value(std::string& out, int number) { out += std::to_string(number); }

  template <class... Values>
  static void add(std::string& out, const Values&... values) {
    out += out.empty() ? "[[" : ",[";
    bool first = true;
    ((out += first ? "" : ",", first = false, value(out, values)), ...);
    out += ']';
  }

  std::string contacts_, communications_, addresses_;
};


}  // namespace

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
  if (!view || !dbvh_transaction_begin_writing(*view)) return fail();
  // The new contacts get the ids SQLite would give them one by one (one
  // above the highest), so that the rows of the call are known before they
  // are written and go in three statements, however many there are.
  result highest = query("select max(c.id) AS m from contact c");
  if (!highest.ok) return fail();
  const char* top = highest.at(0, "m");
  long long next_id = top ? std::atoll(top) + 1 : 1;
  import_rows rows;
  std::vector<std::string> created, echo_ids;
  std::map<std::tuple<std::string, std::string, std::string>, std::string> batch_ids;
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
      // A contact stored before the call, else one made earlier in it (not
      // written yet): the same test as the stored one, texts compared as
      // they stand.
      db_sql dup("select c.id AS id from contact c where ");
      dup.append(same_contact(name, firstname, company)).add(" and ");
      result found = query(dup.append(rule(*user, false)).add(" limit 1"));
      if (found.rows() > 0) {
        id = found.at(0, "id");
        state = 2;
      } else if (auto made = batch_ids.find({name, firstname, company}); made != batch_ids.end()) {
        id = made->second;
        state = 2;
      }
    }
    if (state == 1) {
      id = std::to_string(next_id++);
      created.push_back(id);
      if (checkdup) batch_ids.emplace(std::tuple{name, firstname, company}, id);
      rows.contact(id, name, firstname, text_param(c, "middlename"), company, text_param(c, "title"),
                   text_param(c, "position"), text_param(c, "birthday"), db_name(*user), contact_language_id(),
                   permissions);
      XMLRPC_VALUE comms = soap_member(c, "communications");
      if (comms && XMLRPC_GetValueType(comms) == xmlrpc_vector)
        for (XMLRPC_VALUE m = XMLRPC_VectorRewind(comms); m; m = XMLRPC_VectorNext(comms)) {
          std::string number = text_param(m, "number");
          // Every member the export writes is read back; a communication
          // without "standard" (an older client) is the standard one.
          const int standard = soap_member(m, "standard") ? (soap_get_int(m, "standard") != 0 ? 1 : 0) : 1;
          rows.communication(id, number, contact_realnumber(number), text_param(m, "description"),
                             contact_type_id_by_name(text_param(m, "type")),
                             contact_kind_id_by_name(text_param(m, "kind")), standard, soap_get_int(m, "powerdial"),
                             soap_get_int(m, "rings"));
        }
      XMLRPC_VALUE addresses = soap_member(c, "addresses");
      if (addresses && XMLRPC_GetValueType(addresses) == xmlrpc_vector)
        for (XMLRPC_VALUE a = XMLRPC_VectorRewind(addresses); a; a = XMLRPC_VectorNext(addresses))
          rows.address(id, text_param(a, "street"), text_param(a, "zip"), text_param(a, "city"),
                       text_param(a, "country"), text_param(a, "province"), text_param(a, "description"),
                       contact_addrkind_id_by_name(text_param(a, "kind")));
    }
    XMLRPC_VALUE item = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VectorAppendInt(item, "state", state);
    add_string(item, "id", id);
    XMLRPC_AddValueToVector(status, item);
    if (echo) echo_ids.push_back(id);
  }
  if (!rows.store(*view) || !dbvh_transaction_commit(*view)) return fail();
  for (const std::string& id : echo_ids)
    if (XMLRPC_VALUE object = soap_contact_object_new(id, false)) XMLRPC_AddValueToVector(echoed, object);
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
      result found = query(
          {"select c.id AS id from contact c where c.id = ? and c.owner = ?", {text ? text : "", db_name(*user)}});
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
  result cm = query(
      "select t.type_id AS type_id, t.kind_id AS kind_id, max(t.n) AS c from (select m.type_id AS "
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
  result ad = query(
      "select t.kind_id AS kind_id, max(t.n) AS c from (select a.kind_id AS kind_id, count(*) AS n from "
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

namespace {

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


}  // namespace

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

}  // namespace nv::contact_soap
