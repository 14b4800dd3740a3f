// The contact application "/contact": a paged list of the contacts the user
// may read, with an alphabet bar and a search field, the contact's page with
// its numbers, and dialling through the desktop client on the browser's PC
// or, without one, through the PBX for the extension the user dials for.
// Its thread start opens the contact database and registers the methods of
// the XML query service and of the SOAP service, which work on it.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/core/db_view.h"
#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/core/utilities.h"
#include "server/cti/nvcti.h"
#include "server/db/contact_db.h"
#include "server/webapps/rpc.h"
#include "server/webapps/soap.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_contact.h"
#include "server/webapps/wsx_frame.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/job_scripts.h"
#include "platform/smt/smt.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_numbers.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/dateedit.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

const char* text(const char* key) { return wsx_text("contact", key); }

// The letters of the alphabet bar: A to Z, then Ä, Ö and Ü (Latin-9).
constexpr const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\xC4\xD6\xDC";

// The date editor's empty date.
constexpr const char* no_date = "0000-00-00";

user_object* user_of(navigator* nav) {
  if (!nav || !nav->session || !server().users) return nullptr;
  const char* name = nav->session->variables.get_or_empty("user");
  return *name ? user_list_find(*server().users, name) : nullptr;
}

std::string remote_addr(navigator* nav) { return navigator_var(nav, "REMOTE_ADDR").substr(0, 15); }

// ---- queries ---------------------------------------------------------------------

using table = contact_rows;

}  // namespace

contact_rows::contact_rows(const db_sql& sql) {
  if (sqlite3* db = contact_db()) {
    q = dbq_new(db);
    ok = dbq_query(*q, sql);
  }
}

int contact_rows::count() const { return ok ? dbq_row_count(*q) : 0; }

std::string contact_rows::at(int row, std::string_view column) const {
  int c = dbq_column_index(*q, column);
  const char* v = c < 0 ? nullptr : dbq_cell(*q, row, c);
  return v ? v : "";
}

db_sql contact_list_condition(const contact_reader& reader, std::string_view filter) {
  db_sql sql;
  if (!filter.empty()) {
    std::string pattern = (filter.size() > 2 ? "%" : "") + db_like_escape(filter) + "%";
    std::string like = std::string(" LIKE ?") + db_like_escape_clause;
    sql.add("(contact.name" + like + " OR contact.firstname" + like + " OR contact.company" + like + ") AND ",
            {pattern, pattern, pattern});
  }
  // The read rule in its own brackets, so that it restricts the filter
  // instead of adding every shared contact to it.
  sql.add("(").append(contact_rule(reader, contact_perm_read)).add(")");
  return sql;
}

bool contact_delete(long long id, bool* pbx_changed) {
  sqlite3* db = contact_db();
  if (!db) return false;
  std::vector<int> links = contact_pb_links(id, -1);
  auto view = dbvh_new(db, "vh_delete", "contact", false, "id");
  if (!dbvh_transaction_begin(*view, false)) return false;
  bool ok = dbvh_exec(*view, db_sql("delete from address where id = ?", {id})) &&
            dbvh_exec(*view, db_sql("delete from note where id = ?", {id})) &&
            dbvh_exec(*view, db_sql("delete from communication where id = ?", {id})) &&
            dbvh_exec(*view, db_sql("delete from contact where id = ?", {id}));
  if (!ok) {
    dbvh_transaction_rollback(*view);
    return false;
  }
  if (!dbvh_transaction_commit(*view)) return false;
  for (int index : links)
    if (contact_pb_clear(index) && pbx_changed) *pbx_changed = true;
  std::string path;
  contact_image_path(std::to_string(id), path, false);
  std::remove(path.c_str());
  return true;
}

bool contact_may_delete(const user_object& user, std::string_view owner) {
  return user_is_admin(user) || owner == user.name;
}

std::string contact_dial_message(const std::string& address, const std::vector<contact_dial_entry>& entries,
                                 const std::string& id, const std::string& name, const std::string& firstname,
                                 const std::string& company, bool power) {
  std::string line = address + "|dial ";
  write_kv(line, "id", id);
  write_kv(line, "name", name);
  write_kv(line, "firstname", firstname);
  write_kv(line, "company", company);
  write_kv_int(line, "num", static_cast<long long>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    write_kv(line, "num" + std::to_string(i + 1), entries[i].number);
    if (power) write_kv(line, "rings" + std::to_string(i + 1), entries[i].rings);
  }
  return line;
}

int contact_dial(const user_object& user, const std::string& address, long long id, long long comm_id) {
  db_sql sql("select contact.id AS id, contact.name AS name, contact.firstname AS firstname, contact.company AS "
             "company from contact where contact.id = ? and ",
             {id});
  sql.append(contact_rule(contact_reader_of(user), contact_perm_read));
  table contact(sql);
  if (contact.count() < 1) return 0;
  db_sql numbers = comm_id >= 0
                       ? db_sql("select number, realnumber, rings from communication where id = ? and comm_id = ?",
                                {id, comm_id})
                       : db_sql("select number, realnumber, rings from communication where id = ? and powerdial > 0 "
                                "order by powerdial",
                                {id});
  table rows(numbers);
  std::vector<contact_dial_entry> entries;
  for (int i = 0; i < rows.count(); ++i)
    entries.push_back({rows.at(i, "number"), rows.at(i, "realnumber"), rows.at(i, "rings")});
  if (entries.empty()) return 0;
  if (!address.empty() && nvcti_client_connected(user.name, address)) {
    std::string line = contact_dial_message(address, entries, contact.at(0, "id"), contact.at(0, "name"),
                                            contact.at(0, "firstname"), contact.at(0, "company"), comm_id < 0);
    return nvcti_route_message(user.name.c_str(), line) ? 1 : 0;
  }
  // The stored extension is checked again: only one the user holds the
  // right "phone" for is dialled from.
  const char* extension = user_get_right(user, "dial_for");
  if (!extension || !*extension || !user_has_right(user, "phone", extension)) return 0;
  std::string request = "setup_req ";
  write_kv(request, "user", extension);
  write_kv(request, "number", entries.front().realnumber);
  write_kv(request, "prefix", "1");
  return nvcti_queue_request(request) ? 2 : 0;
}

std::string contact_call_reply(request_ctx* ctx) {
  // Only a logged-in user's own client on the requesting PC dials.
  const char* call = request_var(ctx, "call");
  std::string address = request_cgi(ctx, "REMOTE_ADDR").substr(0, 15);
  bool routed = false;
  if (call && !address.empty() && request_check_session(ctx) == 0) {
    if (user_object* user = wsx_login_check(ctx)) {
      std::string line = "#" + address + "@" + user->name + "|dial ";
      write_kv(line, "num", "1");
      write_kv(line, "num1", contact_realnumber(call));
      if (line.ends_with(' ')) line.pop_back();
      routed = nvcti_route_message(nullptr, line) != 0;
    }
  }
  return std::string("Content-Type: text/xml\n") + contact_no_cache_lines + "\n" + (routed ? "<ok/>" : "<error/>");
}

std::string contact_image_reply(request_ctx* ctx) {
  std::string path = request_cgi(ctx, "PATH_INFO");
  std::string file = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (!file.starts_with("con_") || !file.ends_with(".img") || file.size() <= 8) return "";
  std::string digits = file.substr(4, file.size() - 8);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18) return "";
  if (request_check_session(ctx) != 0) return "";
  user_object* user = wsx_login_check(ctx);
  if (!user) return "";
  db_sql sql("select contact.id AS id from contact where contact.id = ? and ", {std::atoll(digits.c_str())});
  sql.append(contact_rule(contact_reader_of(*user), contact_perm_read));
  if (table(sql).count() < 1) return "";
  std::string image;
  contact_image_path(digits, image, false);
  std::ifstream in(image, std::ios::binary);
  if (!in) return "";
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const char* type = "application/octet-stream";
  if (bytes.starts_with("\xFF\xD8")) type = "image/jpeg";
  else if (bytes.starts_with("\x89PNG")) type = "image/png";
  else if (bytes.starts_with("GIF8")) type = "image/gif";
  else if (bytes.starts_with("BM")) type = "image/bmp";
  return std::string("Content-Type: ") + type + "\n" + contact_no_cache_lines + "\n" + bytes;
}

namespace {

// ---- clicks ------------------------------------------------------------------------

void set_filter(navigator* nav, void* user) { nav->variables.set("contact_filter", static_cast<const char*>(user)); }
void show_all(navigator* nav, void*) { nav->variables.set("contact_filter", ""); }

void open_contact(navigator* nav, void* user) {
  nav->variables.set("id", static_cast<const char*>(user));
  navigator_jump(nav, "page_contact", 1);
}

// The user is an administrator or the contact's owner (exact name): who
// may delete the contact and change its permissions.
bool may_administer(navigator* nav, long long id) {
  user_object* account = user_of(nav);
  table owner(db_sql("select owner from contact where id = ?", {id}));
  return account && owner.count() > 0 && contact_may_delete(*account, owner.at(0, "owner"));
}

// Deletes the contact when the user may; false when nothing was deleted.
bool delete_checked(navigator* nav, long long id) {
  if (!may_administer(nav, id)) return false;
  bool pbx_changed = false;
  bool deleted = contact_delete(id, &pbx_changed);
  if (deleted) {
    nav->variables.set("skip_count", "0");
    contact_announce_modified(id);
  }
  if (pbx_changed) nav->variables.set("start_set_w_thread", "1");
  return deleted;
}

void delete_contact(navigator* nav, void* user) { delete_checked(nav, std::atoll(static_cast<const char*>(user))); }

// User data "id,comm_id" of a dial button.
void dial_click(navigator* nav, void* user) {
  user_object* account = user_of(nav);
  if (!account) return;
  std::string record = static_cast<const char*>(user);
  std::size_t comma = record.find(',');
  long long id = std::atoll(record.substr(0, comma).c_str());
  long long comm = comma == std::string::npos ? -1 : std::atoll(record.c_str() + comma + 1);
  contact_dial(*account, remote_addr(nav), id, comm);
}

void page_move(navigator* nav, void* user) {
  long rows = std::atol(static_cast<const char*>(user));
  long offset = nav->variables.get_int("limit_offset") + rows;
  nav->variables.set_int("limit_offset", offset < 0 ? 0 : offset);
}

// A new contact: an empty form in the user-interface language, greeting 0.
void add_contact(navigator* nav, void*) {
  nav->variables.set("id", "-1");
  for (const char* v : {"new_name", "new_firstname", "new_title", "new_company"}) nav->variables.set(v, "");
  nav->variables.set("new_birthday", no_date);
  nav->variables.set_int("new_language", contact_language_id());
  nav->variables.set("new_greeting", "0");
  navigator_jump(nav, "page_contact", 1);
}

visual_button* data_button(web_form* form, const char* class_style, int kind, const char* caption, const char* image,
                           const std::string& name, button_click_fn click, const std::string& data) {
  visual_button* b = visual_button_new(form, class_style, kind, caption, image, nullptr, name.c_str(), nullptr, click,
                                       ::strdup(data.c_str()));
  visual_button_own_user_data(b);
  return b;
}

}  // namespace

int contact_number_type(std::string_view number, std::string_view realnumber, int type) {
  // The later test wins: mail, then web, then mobile.
  if (number.find('@') != std::string_view::npos) type = 2;
  if (number.find("www.") != std::string_view::npos || number.find("http://") != std::string_view::npos ||
      number.find("https://") != std::string_view::npos)
    type = 3;
  if (contact_is_mobile_number(realnumber)) type = 1;
  return type;
}

bool contact_standard_allowed(const std::vector<contact_comm_entry>& entries, const contact_comm_entry& entry) {
  if (entry.type < 0 || entry.type > 2) return false;
  for (const contact_comm_entry& other : entries) {
    if (other.comm_id == entry.comm_id) {
      if (other.standard == 1) return true;
      continue;
    }
    if (other.standard == 1 && other.type == entry.type && (entry.type != 0 || other.kind == entry.kind)) return false;
  }
  return true;
}

void contact_announce_modified(long long id) {
  std::string line = "*|contact_modified ";
  write_kv_int(line, "id", id);
  nvcti_route_message(nullptr, line);
}

bool contact_pb_clear(int index) {
  cfg_pool* pool = server().pools ? cfgp_registry_find(server().pools, "local") : nullptr;
  if (!pool || pool->loaded != 1 || index < 0) return false;
  bool changed = false;
  for (int element : {0, 1}) {
    std::string old;
    cfgp_get_string(pool, 30, element, index, old);
    if (!old.empty() && cfgp_set_string(pool, 30, element, index, "", 0)) changed = true;
  }
  return changed;
}

bool contact_pb_write_number(int index, std::string_view typed, std::string_view realnumber) {
  cfg_pool* pool = server().pools ? cfgp_registry_find(server().pools, "local") : nullptr;
  if (!pool || pool->loaded != 1 || index < 0) return false;
  bool prefix = !typed.starts_with('!') && !typed.starts_with('#');
  std::string number = pbx_number_with_line_prefix(pool, realnumber, prefix ? 1 : 0);
  return cfgp_set_string(pool, 30, 1, index, number.c_str(), 0) != 0;
}

std::vector<int> contact_pb_links(long long id, long long comm_id) {
  std::vector<int> out;
  db_sql sql("select pb_index from communication where id = ? and pb_index >= 0", {id});
  if (comm_id != -1) sql = db_sql("select pb_index from communication where id = ? and comm_id = ? and pb_index >= 0",
                                  {id, comm_id});
  table t(sql);
  for (int i = 0; i < t.count(); ++i) out.push_back(std::atoi(t.at(i, "pb_index").c_str()));
  return out;
}

std::string contact_write_job_script() {
  std::string line = "create ";
  write_kv(line, "num", "6");
  write_kv(line, "job1", "job_connect 0 c");
  write_kv(line, "job2", "job_rvd 0 set_w");
  write_kv(line, "job3", "job_set_w 0 local,dirty");
  write_kv(line, "job4", "job_connect 1 d");
  write_kv(line, "job5", "job_cfgpool 0 sync local");
  write_kv(line, "job6", "job_cfgpool 0 save local " +
                             job_script_quote(settings_get("path:files", "files") + "/local.lnvf"));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

bool contact_start_write_job() {
  if (!smt_agent_find("jobthread")) return false;
  smt_thread* t = smt_thread_new("jobthread", "contact_set_w");
  if (!t) return false;
  const std::string script = contact_write_job_script();
  smt_event_post(t->queue, SMT_NO_QUEUE, "CREATE", script.c_str(), script.size() + 1);
  return true;
}

bool contact_comm_delete(long long id, long long comm_id, bool* pbx_changed) {
  sqlite3* db = contact_db();
  if (!db) return false;
  std::vector<int> links = contact_pb_links(id, comm_id);
  auto q = dbq_new(db);
  if (!dbq_query(*q, db_sql("delete from communication where comm_id = ? and id = ?", {comm_id, id}))) return false;
  for (int index : links)
    if (contact_pb_clear(index) && pbx_changed) *pbx_changed = true;
  return true;
}

visual_object* contact_number_cell(web_form* form, int type, const std::string& number, const std::string& dial_data,
                                   const std::string& name) {
  switch (type) {
    case 0:
    case 1:
    case 4: {
      visual_button* b =
          data_button(form, "dialbtn", 0, number.c_str(), "/images/dial.gif", name, dial_click, dial_data);
      visual_button_set_tooltip(b, text("text_dial"));
      return b;
    }
    case 2:
      return visual_html_raw(form, nullptr,
                             "<a href=\"" + html_escape("mailto:" + number) + "\" title=\"" +
                                 html_escape(text("text_mail")) + "\"><img src=\"/images/mail.gif\" alt=\"\">" +
                                 html_escape(number) + "</a>");
    case 3: {
      bool has_scheme = number.find("http://") != std::string::npos || number.find("https://") != std::string::npos;
      std::string url = has_scheme ? number : "http://" + number;
      // The session id stays out of the Referer the site would get.
      return visual_html_raw(form, nullptr,
                             "<a href=\"" + html_escape(url) + "\" target=\"_new\" rel=\"noreferrer\" title=\"" +
                                 html_escape(text("text_url")) + "\"><img src=\"/images/web.gif\" alt=\"\">" +
                                 html_escape(number) + "</a>");
    }
    case 5: return visual_html_raw(form, nullptr, "<span>" + html_escape(number) + "</span>");
    default: return visual_label_new(form, nullptr, number, false);
  }
}

namespace {

// ---- the list --------------------------------------------------------------------------

std::string display_name(const table& t, int row) {
  std::string out;
  for (const char* column : {"name", "firstname", "company"}) {
    std::string part = t.at(row, column);
    if (part.empty()) continue;
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// The permissions as "[code] text": "p" (0), "r" (1), "rw" (3).
constexpr int permission_values[] = {0, 1, 3};

std::string permissions_label(int permissions) {
  const char* perm = permissions == 3 ? "perm_rw" : permissions == 1 ? "perm_r" : "perm_p";
  const char* code = permissions == 3 ? "rw" : permissions == 1 ? "r" : "p";
  return std::string("[") + code + "] " + text(perm);
}

// ---- the dial-for list ------------------------------------------------------------------

const cfg_pool* local_pool() { return server().pools ? cfgp_registry_find(server().pools, "local") : nullptr; }

// A selection list of numbered entries: the dial-for extensions, the
// number types and kinds.
struct dial_for_items {
  std::vector<std::pair<int, std::string>> items;
};

// The extensions the user holds "phone" for, from the extension slots of
// the loaded pool "local" (all but the last slot); value the number.
dial_for_items* dial_for_list(const user_object& user) {
  auto* list = new dial_for_items;
  const cfg_pool* pool = local_pool();
  if (!pool || pool->loaded != 1) return list;
  int count = 0;
  int first = pbx_info_first_extension(pool, &count);
  for (int slot = 0; slot + 1 < count; ++slot) {
    int number = pbx_info_extension_number(pool, slot);
    if (number <= 0 || !user_has_right(user, "phone", std::to_string(number))) continue;
    safe_string label(64, 64);
    pbx_text_extension(pool, slot + first, label, 1);
    list->items.emplace_back(number, std::string(label.view()));
  }
  return list;
}

int dial_for_enumerate(visual_item* item, void* data, void*) {
  auto* list = static_cast<dial_for_items*>(data);
  if (item->counter == ITEM_LOOKUP) {
    for (const auto& [number, label] : list->items)
      if (number == item->value) visual_item_set_label(item, label.c_str());
    return 1;
  }
  item->counter = item->counter < 0 ? 0 : item->counter + 1;
  if (item->counter >= static_cast<int>(list->items.size())) return 0;
  item->value = list->items[static_cast<std::size_t>(item->counter)].first;
  visual_item_set_label(item, list->items[static_cast<std::size_t>(item->counter)].second.c_str());
  return 1;
}

// The choice is the user's right "dial_for"; the users file is saved when
// it changes.
widget_binding dial_for_binding(navigator* nav) {
  widget_binding b;
  b.user = nav;
  b.store = [](void* u, const void* value, int) {
    user_object* user = user_of(static_cast<navigator*>(u));
    if (!user || !value) return;
    std::string text = std::to_string(*static_cast<const int*>(value));
    const char* old = user->rights.get("dial_for");
    if (old && text == old) return;
    user->rights.set("dial_for", text);
    user_list_save(*server().users);
  };
  b.load = [](void* u, void* destination, int) {
    user_object* user = user_of(static_cast<navigator*>(u));
    const char* v = user ? user->rights.get("dial_for") : nullptr;
    *static_cast<int*>(destination) = v ? std::atoi(v) : -1;
  };
  b.name = [](void*) { return "dial_for"; };
  return b;
}

void alphabet_bar(web_form* form, visual_grid* bar, const std::string& filter) {
  navigator* nav = form->nav;
  grid_row* row = visual_grid_add_row(bar);
  std::string help = std::string("javascript:open_help_window('/help/contact_") + ui_language() + ".html')";
  visual_grid_add_cell(bar, row, -1, -1, 1, 1, 0,
                       visual_button_new(form, "imgbtn", 0, nullptr, "/images/help_off.gif", "/images/help_on.gif",
                                         "contact_help", help.c_str(), nullptr, nullptr),
                       nullptr);
  char upper = filter.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(filter[0]))) : 0;
  if (filter == "\xE4") upper = '\xC4';
  if (filter == "\xF6") upper = '\xD6';
  if (filter == "\xFC") upper = '\xDC';
  int n = 0;
  for (const char* p = alphabet; *p; ++p, ++n) {
    if (n > 0 && n % 40 == 0) row = visual_grid_add_row(bar);
    std::string letter(1, *p);
    std::string name = "ls_" + std::to_string(static_cast<unsigned char>(*p));
    visual_grid_add_cell(bar, row, -1, -1, 1, 1, 0,
                         data_button(form, *p == upper ? "bingosel" : "bingounsel", 1, letter.c_str(), nullptr, name,
                                     set_filter, letter),
                         nullptr);
  }
  visual_grid_add_cell(bar, row, -1, -1, 1, 1, 0, visual_label_new(form, "text", text("text_filter"), false),
                       nullptr);
  visual_lineedit* edit =
      visual_lineedit_new(form, "input", navigator_text_binding(nav, "contact_filter"), 12, 32, nullptr);
  visual_grid_add_cell(bar, row, -1, -1, 1, 1, 0, edit, nullptr);
  visual_grid_add_cell(bar, row, -1, -1, 1, 1, 0,
                       visual_button_new(form, "button", 1, text("text_show_all"), nullptr, nullptr, "show_all",
                                         nullptr, show_all, nullptr),
                       nullptr);
  // Without a desktop client on this PC: the extension the PBX dials from.
  user_object* user = user_of(nav);
  if (user && !nvcti_client_connected(user->name, remote_addr(nav))) {
    visual_combo* dial_for = visual_combo_new(form, "input", dial_for_binding(nav), dial_for_enumerate,
                                              dial_for_list(*user));
    visual_combo_own_enum_data(dial_for, [](void* d) { delete static_cast<dial_for_items*>(d); });
    visual_grid_add_cell(bar, row, -1, -1, 1, 1, 0, dial_for, nullptr);
  }
}

int build_list(navigator_page*, web_form* form) {
  navigator* nav = form->nav;
  user_object* user = user_of(nav);
  if (!user || !contact_db()) return 0;
  contact_reader reader = contact_reader_of(*user);
  std::string filter = navigator_var(nav, "contact_filter");
  if (filter != navigator_var(nav, "contact_old_filter")) {
    nav->variables.set("limit_offset", "0");
    nav->variables.set("skip_count", "0");
    nav->variables.set("contact_old_filter", filter);
  }
  db_sql condition = contact_list_condition(reader, filter);
  if (nav->variables.get_int("skip_count") == 0) {
    table count(db_sql("select count(*) as count from contact where ").append(condition));
    nav->variables.set("count", count.count() ? count.at(0, "count") : "0");
    nav->variables.set("skip_count", "1");
  }
  long count = nav->variables.get_int("count");
  long height = nav->session ? nav->session->variables.get_int("page_height") : 300;
  long per_page = (height - 110) / 24;
  if (per_page < 1) per_page = 1;
  long offset = nav->variables.get_int("limit_offset");
  if (offset >= count) offset = 0;
  nav->variables.set_int("limit_offset", offset);

  visual_grid* bar = visual_grid_new(form, "menubar", -1, "alphabet");
  alphabet_bar(form, bar, filter);
  form_add_widget(form, bar);

  table rows(db_sql("select contact.id AS id, contact.name AS name, contact.firstname AS firstname, contact.company "
                    "AS company, contact.owner AS owner, contact.permissions AS permissions from contact where ")
                 .append(condition)
                 .add(" order by contact.name, contact.firstname limit ? offset ?", {per_page, offset}));
  visual_grid* list = visual_grid_new(form, "vistable", -1, "menu");
  grid_row* head = visual_grid_add_row(list);
  for (const char* key : {"dbf_name", "dbf_num_pri", "dbf_num_bus", "dbf_num_mob", "dbf_email", "dbf_permissions"})
    visual_grid_add_cell(list, head, -1, -1, 1, 1, 0, visual_label_new(form, "vistablehead", text(key), false),
                         nullptr);
  visual_grid_add_cell(list, head, -1, -1, 1, 1, 0, visual_label_new(form, nullptr, "", false), nullptr);
  visual_grid_add_cell(list, head, -1, -1, 1, 1, 0, visual_label_new(form, nullptr, "", false), nullptr);
  for (int i = 0; i < per_page; ++i) {
    grid_row* row = visual_grid_add_row(list);
    const char* cell = i % 2 ? "vistableeven" : "vistableodd";
    if (i >= rows.count()) {
      visual_grid_add_cell(list, row, -1, -1, 8, 1, 0, visual_label_new(form, nullptr, "", false), cell);
      continue;
    }
    std::string id = rows.at(i, "id");
    visual_grid_add_cell(list, row, -1, -1, 1, 1, 0,
                         data_button(form, "linkbtn", 0, display_name(rows, i).c_str(), nullptr, "open_" + id,
                                     open_contact, id),
                         cell);
    table comm(db_sql("select comm_id, number, type_id, kind_id from communication where id = ? and standard = 1 "
                      "order by comm_id",
                      {std::atoll(id.c_str())}));
    struct sort {
      int type, kind;
    };
    for (sort s : {sort{0, 0}, sort{0, 1}, sort{1, -1}, sort{2, -1}}) {
      visual_object* widget = nullptr;
      for (int c = 0; c < comm.count() && !widget; ++c) {
        int type = std::atoi(comm.at(c, "type_id").c_str());
        int kind = std::atoi(comm.at(c, "kind_id").c_str());
        if (type != s.type || (s.kind >= 0 && kind != s.kind)) continue;
        std::string comm_id = comm.at(c, "comm_id");
        widget = contact_number_cell(form, type, comm.at(c, "number"), id + "," + comm_id, "dial_" + comm_id);
      }
      visual_grid_add_cell(list, row, -1, -1, 1, 1, 0, widget ? widget : visual_label_new(form, nullptr, "", false),
                           cell);
    }
    visual_grid_add_cell(list, row, -1, -1, 1, 1, 0,
                         visual_label_new(form, nullptr,
                                          permissions_label(std::atoi(rows.at(i, "permissions").c_str())), false),
                         cell);
    visual_grid_add_cell(list, row, -1, -1, 1, 1, 0,
                         data_button(form, "imgbtn", 0, nullptr, "/images/edit_off.gif", "edit_" + id, open_contact,
                                     id),
                         cell);
    visual_object* del = nullptr;
    if (contact_may_delete(*user, rows.at(i, "owner"))) {
      del = data_button(form, "imgbtn", 0, nullptr, "/images/delete_off.gif", "del_" + id, delete_contact, id);
      visual_button_set_confirm(del, text("text_confirm"));
    }
    visual_grid_add_cell(list, row, -1, -1, 1, 1, 0, del ? del : visual_label_new(form, nullptr, "", false), cell);
  }
  form_add_widget(form, list);

  visual_grid* below = visual_grid_new(form, nullptr, -1, "contact_pager");
  grid_row* row = visual_grid_add_row(below);
  visual_grid_add_cell(below, row, -1, -1, 1, 1, 0,
                       visual_button_new(form, "button", 1, text("text_add_contact"), nullptr, nullptr, "add_contact",
                                         nullptr, add_contact, nullptr),
                       nullptr);
  if (offset >= 1)
    visual_grid_add_cell(below, row, -1, -1, 1, 1, 0,
                         data_button(form, "imgbtn", 0, nullptr, "/images/page_up_off.gif", "page_up", page_move,
                                     std::to_string(-per_page)),
                         nullptr);
  if (offset + per_page < count)
    visual_grid_add_cell(below, row, -1, -1, 1, 1, 0,
                         data_button(form, "imgbtn", 0, nullptr, "/images/page_down_off.gif", "page_down", page_move,
                                     std::to_string(per_page)),
                         nullptr);
  form_add_widget(form, below);
  return 1;
}

// ---- the contact's page --------------------------------------------------------------

// ---- editing the contact's page ------------------------------------------------------

long long current_id(navigator* nav) { return std::atoll(navigator_var(nav, "id").c_str()); }

// The user may change the contact: the change rule of the database, asked
// again on every store (a button shown in an older page is no licence).
bool may_change(navigator* nav, long long id) {
  user_object* user = user_of(nav);
  if (!user || !contact_db()) return false;
  db_sql sql("select contact.id AS id from contact where contact.id = ? and ", {id});
  sql.append(contact_rule(contact_reader_of(*user), contact_perm_change));
  return table(sql).count() > 0;
}

bool run(const db_sql& sql) {
  sqlite3* db = contact_db();
  if (!db) return false;
  auto q = dbq_new(db);
  return dbq_query(*q, sql);
}

int this_year() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t.tm_year + 1900;
}

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &t);
  return out;
}

// A stored date as the date editor's text ("yyyy-mm-dd"), empty when none.
std::string date_text(const std::string& stored) { return stored.size() >= 10 ? stored.substr(0, 10) : ""; }

// The birthday editor shows no date for a contact without a birthday; no
// date is stored as NULL.
std::string birthday_for_editor(const std::string& stored) {
  std::string date = date_text(stored);
  return date.empty() ? no_date : date;
}

db_arg birthday_to_store(const std::string& edited) {
  std::string date = date_text(edited);
  if (date.empty() || date.starts_with("0000")) return nullptr;
  return date;
}

void clear_vars(navigator* nav, std::initializer_list<const char*> names) {
  for (const char* n : names) nav->variables.set(n, "");
}

void add_label(web_form* form, visual_grid* grid, grid_row* row, const std::string& caption,
               const char* style = nullptr) {
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, visual_label_new(form, style, caption, false), nullptr);
}

void add_cell(visual_grid* grid, grid_row* row, visual_object* w) {
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, w, nullptr);
}

visual_object* text_input(web_form* form, const char* variable, int width, int max) {
  return visual_lineedit_new(form, "input", navigator_text_binding(form->nav, variable), width, max, nullptr);
}

visual_object* date_input(web_form* form, const char* variable, int first, int last) {
  visual_dateedit* d = visual_dateedit_new(form, "input", navigator_text_binding(form->nav, variable), nullptr,
                                           nullptr, nullptr, 0, nullptr);
  visual_dateedit_set_year_range(d, first, last);
  visual_dateedit_enable_calendar(d);
  return d;
}

// A selection list of numbered entries; the widget owns them.
visual_combo* items_combo(web_form* form, const widget_binding& binding, dial_for_items* items) {
  visual_combo* c = visual_combo_new(form, "input", binding, dial_for_enumerate, items);
  visual_combo_own_enum_data(c, [](void* d) { delete static_cast<dial_for_items*>(d); });
  return c;
}

// The same bound to a navigator variable.
visual_combo* item_list(web_form* form, const std::string& variable, dial_for_items* items) {
  return items_combo(form,
                     navigator_value_bind(form->nav, variable.c_str(), variable.c_str(), NAV_BIND_INT,
                                          NAV_SCOPE_NAVIGATOR),
                     items);
}

visual_object* int_list(web_form* form, const char* variable, int last, void (*describe)(int, std::string&)) {
  auto* list = new dial_for_items;
  for (int i = 0; i <= last; ++i) {
    std::string label;
    describe(i, label);
    list->items.emplace_back(i, label);
  }
  return item_list(form, variable, list);
}

int var_int(navigator* nav, const char* name) { return std::atoi(navigator_var(nav, name).c_str()); }

// -- the contact's own fields

// The language and greeting lists of the form: the rows of the language
// table, and the greetings of the chosen language.
dial_for_items* language_items() {
  auto* list = new dial_for_items;
  table t(db_sql("select lng_id, name from language order by lng_id"));
  for (int i = 0; i < t.count(); ++i) list->items.emplace_back(std::atoi(t.at(i, "lng_id").c_str()), t.at(i, "name"));
  return list;
}

dial_for_items* greeting_items(int language) {
  auto* list = new dial_for_items;
  table t(db_sql("select greeting_id, greeting from greeting where lng_id = ? order by greeting_id", {language}));
  for (int i = 0; i < t.count(); ++i)
    list->items.emplace_back(std::atoi(t.at(i, "greeting_id").c_str()), t.at(i, "greeting"));
  return list;
}

// The language and greeting posted in the form ("<prefix>language",
// "<prefix>greeting"): a language of the table (else the user-interface
// one) and one of its greetings (else 0).
std::pair<int, int> language_and_greeting(navigator* nav, const std::string& prefix) {
  int language = var_int(nav, (prefix + "language").c_str());
  if (table(db_sql("select lng_id from language where lng_id = ?", {language})).count() < 1)
    language = contact_language_id();
  int greeting = var_int(nav, (prefix + "greeting").c_str());
  if (table(db_sql("select greeting_id from greeting where lng_id = ? and greeting_id = ?", {language, greeting}))
          .count() < 1)
    greeting = 0;
  return {language, greeting};
}

constexpr std::pair<const char*, const char*> contact_fields[] = {
    {"dbf_name", "name"}, {"dbf_firstname", "firstname"}, {"dbf_title", "title"}, {"dbf_company", "company"}};

// The rows of the contact form, bound to "<prefix>name" and so on.
void contact_form_rows(web_form* form, visual_grid* grid, const std::string& prefix) {
  for (auto [key, field] : contact_fields) {
    grid_row* row = visual_grid_add_row(grid);
    add_label(form, grid, row, text(key), "text");
    add_cell(grid, row, text_input(form, (prefix + field).c_str(), 30, 128));
  }
  grid_row* row = visual_grid_add_row(grid);
  add_label(form, grid, row, text("dbf_birthday"), "text");
  add_cell(grid, row, date_input(form, (prefix + "birthday").c_str(), 1900, this_year()));
  row = visual_grid_add_row(grid);
  add_label(form, grid, row, text("dbf_language"), "text");
  // A language change is posted at once: the greetings follow it.
  visual_combo* language = item_list(form, prefix + "language", language_items());
  visual_set_flags(language, VO_AJAX_OFF, true);
  add_cell(grid, row, language);
  row = visual_grid_add_row(grid);
  add_label(form, grid, row, text("dbf_greeting"), "text");
  int chosen = var_int(form->nav, (prefix + "language").c_str());
  add_cell(grid, row, item_list(form, prefix + "greeting", greeting_items(chosen)));
}

// A new contact: owned by the user, shared for reading and changing; the
// form starts in the user-interface language with greeting 0.
void store_new_contact(navigator* nav, void*) {
  user_object* user = user_of(nav);
  sqlite3* db = contact_db();
  if (!user || !db) return;
  auto [language, greeting] = language_and_greeting(nav, "new_");
  auto q = dbq_new(db);
  if (!dbq_query(*q, db_sql("insert into contact (name, firstname, title, company, birthday, owner, permissions, "
                            "lng_id, greeting_id) values (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                            {navigator_var(nav, "new_name"), navigator_var(nav, "new_firstname"),
                             navigator_var(nav, "new_title"), navigator_var(nav, "new_company"),
                             birthday_to_store(navigator_var(nav, "new_birthday")), user->name, contact_perm_change,
                             language, greeting})))
    return;
  nav->variables.set("id", std::to_string(dbq_last_insert_id(*q)));
  nav->variables.set("skip_count", "0");
}

void cancel_new_contact(navigator* nav, void*) { navigator_jump(nav, "top", -1); }

void new_contact_form(web_form* form) {
  form_add_widget(form, visual_label_new(form, "contacttitle", text("text_add_contact"), false));
  visual_grid* grid = visual_grid_new(form, nullptr, -1, "new_contact");
  contact_form_rows(form, grid, "new_");
  grid_row* row = visual_grid_add_row(grid);
  add_cell(grid, row, visual_button_new(form, "button", 1, text("text_ok"), nullptr, nullptr, "new_ok", nullptr,
                                        store_new_contact, nullptr));
  add_cell(grid, row, visual_button_new(form, "button", 1, text("text_cancel"), nullptr, nullptr, "new_cancel",
                                        nullptr, cancel_new_contact, nullptr));
  form_add_widget(form, grid);
}

void edit_contact(navigator* nav, void*) {
  long long id = current_id(nav);
  if (!may_change(nav, id)) return;
  table c(db_sql("select name, firstname, title, company, birthday, lng_id, greeting_id from contact where id = ?",
                 {id}));
  if (c.count() < 1) return;
  for (auto [key, field] : contact_fields) nav->variables.set(std::string("c_") + field, c.at(0, field));
  nav->variables.set("c_birthday", birthday_for_editor(c.at(0, "birthday")));
  nav->variables.set("c_language", c.at(0, "lng_id"));
  nav->variables.set("c_greeting", c.at(0, "greeting_id"));
  nav->variables.set("edit_contact", "1");
}

void store_contact(navigator* nav, void*) {
  long long id = current_id(nav);
  nav->variables.set("edit_contact", "");
  if (!may_change(nav, id)) return;
  auto [language, greeting] = language_and_greeting(nav, "c_");
  if (run(db_sql("update contact set name = ?, firstname = ?, title = ?, company = ?, birthday = ?, lng_id = ?, "
                 "greeting_id = ? where id = ?",
                 {navigator_var(nav, "c_name"), navigator_var(nav, "c_firstname"), navigator_var(nav, "c_title"),
                  navigator_var(nav, "c_company"), birthday_to_store(navigator_var(nav, "c_birthday")), language,
                  greeting, id}))) {
    nav->variables.set("skip_count", "0");
    contact_announce_modified(id);
  }
}

void cancel_edit(navigator* nav, void* user) { nav->variables.set(static_cast<const char*>(user), ""); }

visual_object* picture_cell(web_form* form, long long id);

void contact_form(web_form* form) {
  form_add_widget(form, visual_label_new(form, "contacttitle", text("text_edit_contact"), false));
  visual_grid* grid = visual_grid_new(form, nullptr, -1, "contact_form");
  contact_form_rows(form, grid, "c_");
  grid_row* row = visual_grid_add_row(grid);
  add_label(form, grid, row, text("dbf_image"), "text");
  add_cell(grid, row, picture_cell(form, current_id(form->nav)));
  row = visual_grid_add_row(grid);
  add_cell(grid, row, visual_button_new(form, "button", 1, text("text_ok"), nullptr, nullptr, "contact_ok", nullptr,
                                        store_contact, nullptr));
  add_cell(grid, row, visual_button_new(form, "button", 1, text("text_cancel"), nullptr, nullptr, "contact_cancel",
                                        nullptr, cancel_edit, const_cast<char*>("edit_contact")));
  form_add_widget(form, grid);
}

// -- numbers

std::vector<contact_comm_entry> comm_rows(long long id) {
  std::vector<contact_comm_entry> out;
  table t(db_sql("select comm_id, type_id, kind_id, standard from communication where id = ?", {id}));
  for (int i = 0; i < t.count(); ++i)
    out.push_back({std::atoll(t.at(i, "comm_id").c_str()), std::atoi(t.at(i, "type_id").c_str()),
                   std::atoi(t.at(i, "kind_id").c_str()), std::atoi(t.at(i, "standard").c_str())});
  return out;
}

void edit_comm(navigator* nav, void* user) {
  long long id = current_id(nav);
  if (!may_change(nav, id)) return;
  long long comm_id = std::atoll(static_cast<const char*>(user));
  if (comm_id == -1) {
    // New number defaults: type 0, kind 1, not the standard one.
    clear_vars(nav, {"m_number", "m_description"});
    nav->variables.set("m_type", "0");
    nav->variables.set("m_kind", "1");
    nav->variables.set("m_standard", "0");
  } else {
    table t(db_sql("select number, description, type_id, kind_id, standard from communication where comm_id = ? "
                   "and id = ?",
                   {comm_id, id}));
    if (t.count() < 1) return;
    nav->variables.set("m_number", t.at(0, "number"));
    nav->variables.set("m_description", t.at(0, "description"));
    nav->variables.set("m_type", t.at(0, "type_id"));
    nav->variables.set("m_kind", t.at(0, "kind_id"));
    nav->variables.set("m_standard", t.at(0, "standard"));
  }
  nav->variables.set("edit_comm", std::to_string(comm_id));
}

void store_comm(navigator* nav, void*) {
  long long id = current_id(nav);
  std::string editing = navigator_var(nav, "edit_comm");
  nav->variables.set("edit_comm", "");
  if (editing.empty() || !may_change(nav, id)) return;
  long long comm_id = std::atoll(editing.c_str());
  std::string number = navigator_var(nav, "m_number").substr(0, 128);
  std::string realnumber = contact_realnumber(number);
  int type = contact_number_type(number, realnumber, std::clamp(var_int(nav, "m_type"), 0, 5));
  int kind = std::clamp(var_int(nav, "m_kind"), 0, 1);
  int standard = var_int(nav, "m_standard") == 1 &&
                         contact_standard_allowed(comm_rows(id), contact_comm_entry{comm_id, type, kind, 1})
                     ? 1
                     : 0;
  std::string description = navigator_var(nav, "m_description").substr(0, 50);
  bool ok = comm_id == -1
                ? run(db_sql("insert into communication (id, number, realnumber, description, type_id, kind_id, "
                             "standard, powerdial, pb_index, pb_name, rings) values (?, ?, ?, ?, ?, ?, ?, 0, -1, '', 4)",
                             {id, number, realnumber, description, type, kind, standard}))
                : run(db_sql("update communication set number = ?, realnumber = ?, description = ?, type_id = ?, "
                             "kind_id = ?, standard = ? where comm_id = ? and id = ?",
                             {number, realnumber, description, type, kind, standard, comm_id, id}));
  if (!ok) return;
  contact_announce_modified(id);
  // A linked number carries its change into the PBX phone book.
  if (comm_id != -1)
    for (int index : contact_pb_links(id, comm_id))
      if (contact_pb_write_number(index, number, realnumber)) nav->variables.set("start_set_w_thread", "1");
}

void delete_comm(navigator* nav, void* user) {
  long long id = current_id(nav);
  if (!may_change(nav, id)) return;
  long long comm_id = std::atoll(static_cast<const char*>(user));
  bool pbx_changed = false;
  if (contact_comm_delete(id, comm_id, &pbx_changed)) contact_announce_modified(id);
  if (pbx_changed) nav->variables.set("start_set_w_thread", "1");
}

void numbers_tab(web_form* form, long long id, bool writable) {
  navigator* nav = form->nav;
  std::string editing = navigator_var(nav, "edit_comm");
  table comm(db_sql("select comm_id, number, description, type_id, kind_id, standard from communication where id = ? "
                    "order by type_id, kind_id desc, standard desc",
                    {id}));
  std::vector<contact_comm_entry> rows = comm_rows(id);
  visual_grid* grid = visual_grid_new(form, "vistable", -1, "numbers");
  grid_row* head = visual_grid_add_row(grid);
  for (const char* key : {"dbf_type", "dbf_number", "dbf_description", "dbf_standard"})
    add_label(form, grid, head, text(key), "vistablehead");
  auto edit_row = [&](const std::string& comm_id) {
    grid_row* row = visual_grid_add_row(grid);
    add_cell(grid, row, int_list(form, "m_type", 5, contact_type_description));
    add_cell(grid, row, int_list(form, "m_kind", 1, contact_kind_description));
    add_cell(grid, row, text_input(form, "m_number", 30, 128));
    add_cell(grid, row, text_input(form, "m_description", 30, 50));
    add_cell(grid, row, visual_checkbox_new(form, nullptr,
                                            navigator_value_bind(nav, "m_standard", "m_standard", NAV_BIND_INT,
                                                                 NAV_SCOPE_NAVIGATOR),
                                            1, 0));
    add_cell(grid, row, data_button(form, "button", 1, text("text_ok"), nullptr, "comm_ok", store_comm, comm_id));
    add_cell(grid, row, visual_button_new(form, "button", 1, text("text_cancel"), nullptr, nullptr, "comm_cancel",
                                          nullptr, cancel_edit, const_cast<char*>("edit_comm")));
  };
  for (int i = 0; i < comm.count(); ++i) {
    std::string comm_id = comm.at(i, "comm_id");
    if (writable && editing == comm_id) {
      edit_row(comm_id);
      continue;
    }
    grid_row* row = visual_grid_add_row(grid);
    int type = std::atoi(comm.at(i, "type_id").c_str());
    int kind = std::atoi(comm.at(i, "kind_id").c_str());
    std::string description;
    contact_type_description(type, description);
    add_label(form, grid, row, description);
    add_cell(grid, row,
             contact_number_cell(form, type, comm.at(i, "number"), std::to_string(id) + "," + comm_id,
                                 "dial_" + comm_id));
    add_label(form, grid, row, comm.at(i, "description"));
    if (contact_standard_allowed(rows, contact_comm_entry{std::atoll(comm_id.c_str()), type, kind, 0}))
      add_label(form, grid, row, comm.at(i, "standard") == "1" ? "x" : "-");
    else
      add_label(form, grid, row, "");
    if (writable && editing.empty()) {
      add_cell(grid, row, data_button(form, "button", 1, text("text_edit"), nullptr, "comm_edit_" + comm_id,
                                      edit_comm, comm_id));
      add_cell(grid, row, data_button(form, "button", 1, text("text_delete"), nullptr, "comm_delete_" + comm_id,
                                      delete_comm, comm_id));
    }
  }
  if (writable && editing == "-1") edit_row("-1");
  form_add_widget(form, grid);
  if (writable && editing.empty())
    form_add_widget(form, data_button(form, "button", 1, text("text_add_comm"), nullptr, "add_comm", edit_comm, "-1"));
}

// -- addresses

constexpr std::pair<const char*, const char*> address_fields[] = {
    {"street", "dbf_street"}, {"zip", "dbf_zip"},           {"city", "dbf_city"},
    {"country", "dbf_country"}, {"province", "dbf_province"}, {"description", "dbf_description"}};

void edit_addr(navigator* nav, void* user) {
  long long id = current_id(nav);
  if (!may_change(nav, id)) return;
  long long addr_id = std::atoll(static_cast<const char*>(user));
  for (auto [column, key] : address_fields) nav->variables.set(std::string("a_") + column, "");
  nav->variables.set("a_kind", "0");
  if (addr_id != -1) {
    table t(db_sql("select kind_id, street, zip, city, country, province, description from address where addr_id = ? "
                   "and id = ?",
                   {addr_id, id}));
    if (t.count() < 1) return;
    for (auto [column, key] : address_fields) nav->variables.set(std::string("a_") + column, t.at(0, column));
    nav->variables.set("a_kind", t.at(0, "kind_id"));
  }
  nav->variables.set("edit_addr", std::to_string(addr_id));
}

void store_addr(navigator* nav, void*) {
  long long id = current_id(nav);
  std::string editing = navigator_var(nav, "edit_addr");
  nav->variables.set("edit_addr", "");
  if (editing.empty() || !may_change(nav, id)) return;
  long long addr_id = std::atoll(editing.c_str());
  auto field = [&](const char* column, std::size_t max) {
    return navigator_var(nav, (std::string("a_") + column).c_str()).substr(0, max);
  };
  db_args values{std::clamp(var_int(nav, "a_kind"), 0, 1), field("street", 128), field("zip", 12),
                 field("city", 128), field("country", 128), field("province", 128), field("description", 50)};
  if (addr_id == -1) {
    values.insert(values.begin(), id);
    run(db_sql("insert into address (id, kind_id, street, zip, city, country, province, description) values (?, ?, ?, "
               "?, ?, ?, ?, ?)",
               values));
  } else {
    values.push_back(addr_id);
    values.push_back(id);
    run(db_sql("update address set kind_id = ?, street = ?, zip = ?, city = ?, country = ?, province = ?, "
               "description = ? where addr_id = ? and id = ?",
               values));
  }
}

void delete_addr(navigator* nav, void* user) {
  long long id = current_id(nav);
  if (!may_change(nav, id)) return;
  run(db_sql("delete from address where addr_id = ? and id = ?", {std::atoll(static_cast<const char*>(user)), id}));
}

void addresses_tab(web_form* form, long long id, bool writable) {
  navigator* nav = form->nav;
  std::string editing = navigator_var(nav, "edit_addr");
  table t(db_sql("select addr_id, kind_id, street, zip, city, country, province, description from address where id = "
                 "? order by addr_id",
                 {id}));
  int page_width = std::atoi(navigator_var(nav, "page_width").c_str());
  int per_row = std::max(1, page_width / 354);
  visual_grid* grid = visual_grid_new(form, nullptr, -1, "addresses");
  grid_row* row = nullptr;
  int n = 0;
  auto block = [&](const std::string& addr_id, int i) {
    if (n++ % per_row == 0) row = visual_grid_add_row(grid);
    visual_grid* b = visual_grid_new(form, "vistable", 350, ("address_" + (addr_id == "-1" ? "new" : addr_id)).c_str());
    bool edit = writable && editing == addr_id;
    grid_row* r = visual_grid_add_row(b);
    if (edit) {
      add_cell(b, r, int_list(form, "a_kind", 1, contact_kind_description));
      add_cell(b, r, data_button(form, "button", 1, text("text_ok"), nullptr, "addr_ok", store_addr, addr_id));
      add_cell(b, r, visual_button_new(form, "button", 1, text("text_cancel"), nullptr, nullptr, "addr_cancel",
                                       nullptr, cancel_edit, const_cast<char*>("edit_addr")));
    } else {
      std::string kind;
      contact_kind_description(std::atoi(t.at(i, "kind_id").c_str()), kind);
      add_label(form, b, r, kind);
      if (writable && editing.empty()) {
        add_cell(b, r, data_button(form, "button", 1, text("text_edit"), nullptr, "addr_edit_" + addr_id, edit_addr,
                                   addr_id));
        add_cell(b, r, data_button(form, "button", 1, text("text_delete"), nullptr, "addr_delete_" + addr_id,
                                   delete_addr, addr_id));
      }
    }
    for (auto [column, key] : address_fields) {
      grid_row* fr = visual_grid_add_row(b);
      add_label(form, b, fr, text(key), "text");
      std::string variable = std::string("a_") + column;
      bool zip = std::string_view(column) == "zip", desc = std::string_view(column) == "description";
      if (edit)
        add_cell(b, fr, text_input(form, variable.c_str(), zip ? 12 : 30, zip ? 12 : desc ? 50 : 128));
      else
        add_label(form, b, fr, t.at(i, column));
    }
    add_cell(grid, row, b);
  };
  for (int i = 0; i < t.count(); ++i) block(t.at(i, "addr_id"), i);
  if (writable && editing == "-1") block("-1", -1);
  form_add_widget(form, grid);
  if (writable && editing.empty())
    form_add_widget(form, data_button(form, "button", 1, text("text_add_address"), nullptr, "add_address", edit_addr,
                                      "-1"));
}

// -- notes

constexpr const char* scratch_title = "__SCRATCH_BUFFER__";

void edit_note(navigator* nav, void* user) {
  long long id = current_id(nav);
  if (!may_change(nav, id)) return;
  long long note_id = std::atoll(static_cast<const char*>(user));
  if (note_id == -1) {
    clear_vars(nav, {"n_title", "n_text"});
    nav->variables.set("n_date", today());
  } else {
    table t(db_sql("select title, note, \"date\" AS \"date\" from note where note_id = ? and id = ? and title <> ?",
                   {note_id, id, std::string(scratch_title)}));
    if (t.count() < 1) return;
    nav->variables.set("n_title", t.at(0, "title"));
    nav->variables.set("n_text", t.at(0, "note"));
    nav->variables.set("n_date", date_text(t.at(0, "date")));
  }
  nav->variables.set("edit_note", std::to_string(note_id));
}

// At most ten lines of note text.
std::string note_lines(const std::string& text) {
  std::size_t at = 0;
  for (int lines = 0; at != std::string::npos; ++lines) {
    if (lines == 10) return text.substr(0, at - 1);
    at = text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return text;
}

void store_note(navigator* nav, void*) {
  long long id = current_id(nav);
  std::string editing = navigator_var(nav, "edit_note");
  nav->variables.set("edit_note", "");
  user_object* user = user_of(nav);
  if (editing.empty() || !user || !may_change(nav, id)) return;
  long long note_id = std::atoll(editing.c_str());
  std::string title = navigator_var(nav, "n_title").substr(0, 128);
  if (title == scratch_title) return;
  std::string body = note_lines(navigator_var(nav, "n_text"));
  std::string date = date_text(navigator_var(nav, "n_date"));
  if (note_id == -1)
    run(db_sql("insert into note (owner, id, title, note, \"date\") values (?, ?, ?, ?, ?)",
               {user->name, id, title, body, date}));
  else
    run(db_sql("update note set title = ?, note = ?, \"date\" = ? where note_id = ? and id = ? and title <> ?",
               {title, body, date, note_id, id, std::string(scratch_title)}));
}

void delete_note(navigator* nav, void* user) {
  long long id = current_id(nav);
  if (!may_change(nav, id)) return;
  run(db_sql("delete from note where note_id = ? and id = ? and title <> ?",
             {std::atoll(static_cast<const char*>(user)), id, std::string(scratch_title)}));
}

void notes_tab(web_form* form, long long id, bool writable) {
  navigator* nav = form->nav;
  std::string editing = navigator_var(nav, "edit_note");
  table t(db_sql("select note_id, title, note, \"date\" AS \"date\" from note where id = ? order by note_id", {id}));
  visual_grid* grid = visual_grid_new(form, nullptr, -1, "notes");
  auto block = [&](const std::string& note_id, int i) {
    visual_grid* b = visual_grid_new(form, "vistable", 550, ("note_" + (note_id == "-1" ? "new" : note_id)).c_str());
    bool scratch = i >= 0 && t.at(i, "title") == scratch_title;
    bool edit = writable && !scratch && editing == note_id;
    grid_row* r = visual_grid_add_row(b);
    if (edit) {
      add_cell(b, r, text_input(form, "n_title", 30, 128));
      add_cell(b, r, date_input(form, "n_date", 2000, this_year() + 10));
      add_cell(b, r, data_button(form, "button", 1, text("text_ok"), nullptr, "note_ok", store_note, note_id));
      add_cell(b, r, visual_button_new(form, "button", 1, text("text_cancel"), nullptr, nullptr, "note_cancel",
                                       nullptr, cancel_edit, const_cast<char*>("edit_note")));
      grid_row* body = visual_grid_add_row(b);
      add_cell(b, body, visual_textarea_new(form, "input", navigator_text_binding(nav, "n_text"), 100, 20, nullptr));
    } else {
      add_label(form, b, r, scratch ? text("text_scratch") : t.at(i, "title"), "text");
      add_label(form, b, r, date_text(t.at(i, "date")));
      if (writable && !scratch && editing.empty()) {
        add_cell(b, r, data_button(form, "button", 1, text("text_edit"), nullptr, "note_edit_" + note_id, edit_note,
                                   note_id));
        add_cell(b, r, data_button(form, "button", 1, text("text_delete"), nullptr, "note_delete_" + note_id,
                                   delete_note, note_id));
      }
      grid_row* body = visual_grid_add_row(b);
      add_label(form, b, body, t.at(i, "note"));
    }
    add_cell(grid, visual_grid_add_row(grid), b);
  };
  for (int i = 0; i < t.count(); ++i) block(t.at(i, "note_id"), i);
  if (writable && editing == "-1") block("-1", -1);
  form_add_widget(form, grid);
  if (writable && editing.empty())
    form_add_widget(form, data_button(form, "button", 1, text("text_add_note"), nullptr, "add_note", edit_note, "-1"));
}

// ---- the contact's header, picture and tabs --------------------------------------------

// A selection list of the permission codes.
dial_for_items* permission_items() {
  auto* list = new dial_for_items;
  for (int value : permission_values) list->items.emplace_back(value, permissions_label(value));
  return list;
}

// The permissions of the current contact; a change is stored at once, and
// only for an administrator or the owner (a posted value of anyone else
// changes nothing).
widget_binding permissions_binding(navigator* nav) {
  widget_binding b;
  b.user = nav;
  b.store = [](void* u, const void* value, int) {
    auto* nav = static_cast<navigator*>(u);
    long long id = current_id(nav);
    int permissions = value ? *static_cast<const int*>(value) : -1;
    if (std::ranges::find(permission_values, permissions) == std::end(permission_values)) return;
    if (!may_administer(nav, id)) return;
    if (run(db_sql("update contact set permissions = ? where id = ?", {permissions, id})))
      contact_announce_modified(id);
  };
  b.load = [](void* u, void* destination, int) {
    table t(db_sql("select permissions from contact where id = ?", {current_id(static_cast<navigator*>(u))}));
    *static_cast<int*>(destination) = t.count() ? std::atoi(t.at(0, "permissions").c_str()) : -1;
  };
  b.name = [](void*) { return "permissions"; };
  return b;
}

void delete_current(navigator* nav, void*) {
  if (delete_checked(nav, current_id(nav))) navigator_jump(nav, "top", -1);
}

// The picture of the contact, reloaded by the browser on every showing.
visual_object* contact_picture(web_form* form, long long id) {
  navigator* nav = form->nav;
  std::string image;
  contact_image_path(std::to_string(id), image, false);
  if (!std::ifstream(image)) return visual_label_new(form, nullptr, "", false);
  long counter = nav->variables.get_int("image_counter") + 1;
  nav->variables.set_int("image_counter", counter);
  std::string src = "/contactimages/con_" + std::to_string(id) + ".img?NVSID=" +
                    (nav->session ? nav->session->id : std::string()) + "&rc=" + std::to_string(counter);
  return visual_html_raw(form, nullptr, "<img src=\"" + html_escape(src) + "\" alt=\"\">");
}

// The picture-change button: asks the user's desktop client on this PC to
// upload a picture of the contact; pressed again after that, it is reset.
void change_image(navigator* nav, void*) {
  if (navigator_var(nav, "change_image") == "1") {
    nav->variables.remove("change_image");
    return;
  }
  long long id = current_id(nav);
  user_object* user = user_of(nav);
  std::string address = remote_addr(nav);
  if (!user || address.empty() || !may_change(nav, id) || !nvcti_client_connected(user->name, address)) return;
  std::string line = "#" + address + "|image_upload ";
  write_kv_int(line, "id", id);
  if (nvcti_route_message(user->name.c_str(), line)) nav->variables.set("change_image", "1");
}

// The picture cell of the form: the picture, and the change button while a
// desktop client of the user runs on this PC.
visual_object* picture_cell(web_form* form, long long id) {
  navigator* nav = form->nav;
  visual_grid* cell = visual_grid_new(form, nullptr, -1, "contact_image");
  grid_row* row = visual_grid_add_row(cell);
  add_cell(cell, row, contact_picture(form, id));
  user_object* user = user_of(nav);
  std::string address = remote_addr(nav);
  if (user && !address.empty() && nvcti_client_connected(user->name, address)) {
    const char* caption = navigator_var(nav, "change_image") == "1" ? "dbf_image_change_done" : "dbf_image_change";
    add_cell(cell, row, visual_button_new(form, "button", 1, text(caption), nullptr, nullptr, "image_change", nullptr,
                                          change_image, nullptr));
  } else {
    add_label(form, cell, row, text("dbf_image_disabled"), "text");
  }
  return cell;
}

// The header of a shown contact: picture, names, permissions, owner and the
// edit and delete buttons.
void contact_header(web_form* form, const table& contact, bool writable, bool administer) {
  visual_grid* header = visual_grid_new(form, nullptr, -1, "contact_header");
  grid_row* row = visual_grid_add_row(header);
  long long id = std::atoll(contact.at(0, "id").c_str());
  add_cell(header, row, contact_picture(form, id));
  std::string title;
  for (const char* column : {"firstname", "name", "company"})
    if (std::string part = contact.at(0, column); !part.empty()) title += (title.empty() ? "" : " ") + part;
  add_label(form, header, row, title, "contacttitle");
  visual_combo* permissions = items_combo(form, permissions_binding(form->nav), permission_items());
  visual_set_flags(permissions, VO_AJAX_OFF, true);
  visual_set_enabled(permissions, administer);
  add_cell(header, row, permissions);
  add_label(form, header, row, contact.at(0, "owner"), "text");
  if (writable)
    add_cell(header, row, visual_button_new(form, "button", 1, text("text_edit"), nullptr, nullptr, "edit_contact",
                                            nullptr, edit_contact, nullptr));
  if (administer) {
    visual_button* del = visual_button_new(form, "button", 1, text("text_delete"), nullptr, nullptr, "contact_delete",
                                           nullptr, delete_current, nullptr);
    visual_button_set_confirm(del, text("text_confirm"));
    add_cell(header, row, del);
  }
  form_add_widget(form, header);
}

// The tabs of a shown contact: numbers (0), addresses (1), notes (2).
struct contact_tab {
  const char* key;
  const char* image;
};
constexpr contact_tab contact_tab_list[] = {{"lv_tab_show_commm", "/images/contact_comm.gif"},
                                            {"lv_tab_show_address", "/images/contact_address.gif"},
                                            {"lv_tab_show_notes", "/images/contact_note.gif"}};

void choose_tab(navigator* nav, void* user) { nav->variables.set("contact_tab", static_cast<const char*>(user)); }

// The tab bar; the chosen tab ("contact_tab", 0 when unset or unknown).
int contact_tabs(web_form* form) {
  int chosen = var_int(form->nav, "contact_tab");
  if (chosen < 0 || chosen >= static_cast<int>(std::size(contact_tab_list))) chosen = 0;
  visual_grid* bar = visual_grid_new(form, nullptr, -1, "contact_tabs");
  grid_row* row = visual_grid_add_row(bar);
  for (int i = 0; i < static_cast<int>(std::size(contact_tab_list)); ++i) {
    const contact_tab& tab = contact_tab_list[i];
    std::string value = std::to_string(i);
    add_cell(bar, row, data_button(form, i == chosen ? "contactviewsel" : "contactviewunsel", 1, text(tab.key),
                                   tab.image, "contact_tab_" + value, choose_tab, value));
  }
  form_add_widget(form, bar);
  return chosen;
}

int build_contact(navigator_page*, web_form* form) {
  navigator* nav = form->nav;
  user_object* user = user_of(nav);
  if (!user || !contact_db()) return 0;
  long long id = current_id(nav);
  if (id == -1) {
    new_contact_form(form);
    return 1;
  }
  db_sql sql("select contact.id AS id, contact.name AS name, contact.firstname AS firstname, contact.company AS "
             "company, contact.owner AS owner, contact.permissions AS permissions from contact where contact.id = ? "
             "and ",
             {id});
  sql.append(contact_rule(contact_reader_of(*user), contact_perm_read));
  table contact(sql);
  if (contact.count() < 1) {
    form_add_widget(form, visual_label_new(form, "error", text("text_no_access"), false));
    return 1;
  }
  bool writable = may_change(nav, id);
  if (writable && navigator_var(nav, "edit_contact") == "1") {
    contact_form(form);
    return 1;
  }
  contact_header(form, contact, writable, may_administer(nav, id));
  switch (contact_tabs(form)) {
    case 1: addresses_tab(form, id, writable); break;
    case 2: notes_tab(form, id, writable); break;
    default: numbers_tab(form, id, writable); break;
  }
  return 1;
}

// ---- the frame ------------------------------------------------------------------------

bool thread_start() {
  contact_texts_new();
  sqlite3* db = contact_db();
  if (!db && server().databases) db = contact_db_open(*server().databases);
  if (!db) {
    log_printf("could not open contact database: contact disabled\n");
    return true;
  }
  if (rpc_method_table* methods = rpc_table()) contact_register_rpc_methods(*methods);
  if (soap_server* soap = soap_server_get()) contact_register_soap_methods(soap);
  return true;
}

void build_tree(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  navigator_add_page(nav, navigator_page_new("top", text("page_top"), "contact", nullptr, build_list, 1));
  navigator_add_page(nav, navigator_page_new("page_contact", text("page_contact"), "contact", nullptr, build_contact, 0));
  navigator_add_subpage(nav, "top", "page_contact");
  wsx_add_error_pages(nav, "contact");
}

// Cancels the edits of the contact's page: an edit left open on one
// contact must not be shown, and stored, on the next one.
void cancel_edits(navigator* nav) {
  for (const char* v : {"edit_contact", "edit_comm", "edit_addr", "edit_note"}) nav->variables.remove(v);
}

void after_request_vars(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  nav->variables.set("REMOTE_ADDR", request_cgi(ctx, "REMOTE_ADDR"));
  const cfg_pool* pool = local_pool();
  if (!pool || pool->loaded != 1) msg_log_add(&nav->log, 1, text("text_warning"), text("text_warning_pool"), false);
  if (const char* id = request_var(ctx, "contactid")) {
    cancel_edits(nav);
    nav->variables.set("id", id);
    navigator_jump(nav, "page_contact", 1);
    navigator_apply_jump(nav);
  }
}

void own_steps(request_ctx* ctx, navigator_page* page) {
  if (navigator_var(ctx->nav, "page_changed") == "1") cancel_edits(ctx->nav);
  // The list is the start of every way through the pages.
  if (page && page->name == "top")
    for (int list : {HISTORY_BACK, HISTORY_RETURN, HISTORY_FORWARD}) navigator_history_clear(ctx->nav, list);
  if (navigator_var(ctx->nav, "start_set_w_thread") == "1") {
    ctx->nav->variables.remove("start_set_w_thread");
    contact_start_write_job();
  }
  web_form* form = ctx->nav->form.get();
  visual_container* menubar = nullptr;
  std::string back = "/menu?NVSID=" + (ctx->session ? ctx->session->id : std::string());
  visual_button* menu = visual_button_new(form, "imgbtn", 0, nullptr, "/images/app_contact_off.gif",
                                          "/images/app_menu_on.gif", "app_menu", back.c_str(), nullptr, nullptr);
  visual_button_set_accesskey(menu, 'm');
  form_add_widget(form, visual_titlebar_new(page, form, oem_logo_url(), nullptr, menu, &menubar, nullptr, 3));
  form_add_widget(form, visual_errorlog_panel_new(page, form, nullptr));
  page_add_spacing(ctx);
}

bool before_session(request_ctx* ctx) {
  if (request_cgi(ctx, "SCRIPT_NAME") == "/contactimages") {
    std::string reply = contact_image_reply(ctx);
    if (reply.empty())
      xi_wsx_post_error(ctx->reply, XI_REPLY_NOT_FOUND);
    else
      xi_wsx_post_bin_pointer(ctx->reply, std::move(reply));
    return true;
  }
  if (!request_var(ctx, "call")) return false;
  xi_wsx_post_bin_pointer(ctx->reply, contact_call_reply(ctx));
  return true;
}

}  // namespace

int wsx_contact() {
  static const wsx_app app{
      .name = "contact",
      .access = wsx_access::login,
      .tables = {"contact"},
      // "Contact - <user name>".
      .document_title =
          [](request_ctx* ctx) {
            std::string user = ctx->session ? ctx->session->variables.get_or_empty("user") : "";
            return std::string(text("title")) + " - " + user;
          },
      .thread_start = thread_start,
      .installs =
          [] {
            if (!contact_db()) return false;
            // The contact pictures, for readers of the contact only.
            xi_wsx_post_install(smt_queue_of("smthttp", "main"), nullptr, "contactimages", "wsx_contact");
            return true;
          },
      .before_session = before_session,
      .build_tree = build_tree,
      .after_request_vars = after_request_vars,
      .own_steps = own_steps,
  };
  return wsx_app_declare(app);
}

}  // namespace nv
