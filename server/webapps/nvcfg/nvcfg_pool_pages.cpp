// The pool pages of the configuration application: receive from and send
// to the PBX, new pool, load (server files and upload), save as with its
// downloads, and the file list and remote-number list they share. They are
// registered for administrators only: a jump of another user to one of them
// finds "not_found", and "/download" finds no producer.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_ascii_dump.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/core/msg_log.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/utilities.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfg_pool_file.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/webapps/nvcfg/nvcfg_files.h"
#include "server/webapps/nvcfg/wsx_nvcfg.h"
#include "server/webui/binding.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/navigator.h"
#include "server/webui/special.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

bool extended() { return pbx_variant().extended_edition != 0; }
std::string sid_of(const navigator* nav) { return nav && nav->session ? nav->session->id : std::string(); }
std::string job_url(const navigator* nav) { return "/job?NVSID=" + sid_of(nav); }

// Kept in the session, not in the navigator. The click handlers that bring in another pool set all
// three values; the save and the remote send set "return" alone, since they leave the pool as it
// is.
void set_return_top(navigator* nav) {
  nav->session->variables.set("return", "/nvcfg");
  nav->session->variables.set("return_page", "top");
  nav->session->variables.set("return_rebuild", "1");
}

// A file name of the list as a click posts it: a plain base name of a pool
// file, nothing that leads out of the files folder.
bool listed_name(const std::string& name) {
  // The name must come back from nvcfg_save_name unchanged, so it must already carry the ending:
  // "a.nvf" passes, while "a" would become "a.nvf" and is refused. An empty result means the name
  // was no plain base name.
  const std::string checked = nvcfg_save_name(name);
  return !checked.empty() && checked == name && std::strchr(name.c_str(), '*') == nullptr;
}

void add_cell(visual_grid* grid, grid_row* row, visual_object* w) {
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, w, nullptr);
}
void add_row(visual_grid* grid, visual_object* w) { add_cell(grid, visual_grid_add_row(grid), w); }

visual_grid* header(web_form* form, const std::string& text) {
  visual_grid* g = visual_grid_new(form, "vistableheader", -100, nullptr);
  add_row(g, visual_label_new(form, "vistableheader", text, false));
  return g;
}

std::string server_files_text() {
  char abs[4096];
  std::string dir = nvcfg_files_dir();
  // When the folder can't be resolved, for instance because it does not exist, the header shows
  // the configured path instead of the absolute one.
  std::string path = realpath(dir.c_str(), abs) ? std::string(abs) : dir;
  char out[4600];
  std::snprintf(out, sizeof out, nvcfg_text("text_server_files"), path.c_str());
  return out;
}

// ---- the file list ---------------------------------------------------------------

using file_click_fn = int (*)(navigator* nav, void* user, const char* posted);

// What file_row needs for each directory entry, handed through the enumeration as its user
// pointer. It lives on the stack of add_file_list, so no widget may keep a pointer to it; the
// click function and target are passed on to each link instead. An empty filter lets every file
// through.
struct file_list_ctx {
  web_form* form;
  visual_object* table;
  file_click_fn click;
  const char* target;
  std::string filter;
};

// The user pointer is the on-disk name that file_row copied for this button, so unlike a posted
// name it needs no conversion from Latin-9. Nothing is deleted unless the navigator has a pool
// whose user field is set.
void delete_click_fn(navigator* nav, void* user) {
  const char* name = static_cast<const char*>(user);
  const cfg_pool* pool = cfg_nav_pool(nav);
  if (!name || !listed_name(name) || !pool || !pool->user) return;
  std::remove((nvcfg_files_dir() + "/" + name).c_str());
}

void file_row(const char* entry, int index, void* user) {
  auto* c = static_cast<file_list_ctx*>(user);
  // The page shows (and a click posts) the name in Latin-9; the file on
  // disk has its UTF-8 name. A long name breaks anywhere: a name of 250
  // bytes in one line made the page twice as wide as the window.
  const std::string shown = nvcfg_shown_name(entry);
  // The filter is a case-sensitive substring search in the shown name, not in the UTF-8 name:
  // "abc" finds "xabc.nvf" but not "ABC.nvf". The index comes from the enumeration, so a skipped
  // file does not renumber the widgets of the rows after it.
  if (!c->filter.empty() && shown.find(c->filter) == std::string::npos) return;
  web_form* form = c->form;
  char name[32];
  std::snprintf(name, sizeof name, "fn_%i", index);
  vtable_row* row = visual_table_add_row(c->table, nullptr);
  const char* row_class = index % 2 == 0 ? "vistableeven" : "vistableodd";
  // The shown name is passed twice, once as the link's text and once as the value the click posts.
  // Handlers that need the file itself must turn it back with nvcfg_disk_name, as load_click does.
  visual_table_row_add_cell(
      row,
      visual_file_link_new(form, "text@word-break:break-all", shown.c_str(), "/images/file_nvf.gif", nullptr, name,
                           shown.c_str(), c->target, c->click, nullptr),
      row_class, -1, 0, 1, 1);
  const std::string path = nvcfg_files_dir() + "/" + entry;
  // Only the header is read for the columns in between. A file that can't be opened or has no
  // readable header still gets its link and its delete button, so a broken file can be removed
  // from the page.
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int file_version = 0, module_count = 0, elements = 0;
    uint8_t version = 0, sub = 0;
    char line[128] = {}, code[32] = {};
    uint16_t modules[64];
    std::string note, remote, description, writer;
    if (cfgp_read_header(f, &file_version, &version, &sub, line, sizeof line, code, sizeof code, &note, &remote,
                         &module_count, modules, 64, &elements, &description, &writer) == 0) {
      // A description stands in for the model and firmware texts. Without one, the model name is
      // looked up from the code in the header, and a code unknown to this brand is shown as it
      // stands.
      if (!description.empty()) {
        visual_table_row_add_text(row, description.c_str(), row_class);
      } else {
        const int model = pbx_info_model_id(code);
        const char* model_name = pbx_info_model_name(pbx_variant().oem_number, model);
        visual_table_row_add_text(row, model_name ? model_name : code, row_class);
        visual_table_row_add_text(row, pbx_info_firmware_label(pbx_variant().oem_number, model, version, sub),
                                  row_class);
      }
      if (extended()) {
        visual_table_row_add_text(row, remote.c_str(), row_class);
        visual_table_row_add_text(row, writer.c_str(), row_class);
      }
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) {
        std::tm t{};
        localtime_r(&st.st_mtime, &t);
        char when[64];
        std::snprintf(when, sizeof when, "%.2i.%.2i.%.4i %.2i:%.2i:%.2i", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                      t.tm_hour, t.tm_min, t.tm_sec);
        visual_table_row_add_text(row, when, row_class);
      }
    }
    std::fclose(f);
  }
  char del[32];
  std::snprintf(del, sizeof del, "del_%i", index);
  visual_button* b = visual_button_new(form, {.class_style = "imgbtn",
                                              .image = "/images/delete_sm_off.gif",
                                              .hover_image = "/images/delete_sm_on.gif",
                                              .name = del,
                                              .click = delete_click_fn,
                                              .user = ::strdup(entry)});
  // The entry belongs to the enumeration and the click comes in a later request, so the button
  // holds its own copy from strdup. Handing over ownership ties the copy's life to the button's.
  visual_button_own_user_data(b);
  visual_button_set_tooltip(b, nvcfg_text("tip_del_file"));
  visual_button_set_confirm(b, nvcfg_text("text_cf_del_file"));
  visual_table_row_add_cell(row, b, row_class, -1, 0, 1, 1);
}

void add_file_list(navigator* nav, web_form* form, visual_grid* where, file_click_fn click, const char* target,
                   bool with_filter) {
  visual_grid* menu = visual_grid_new(form, "menu", -100, nullptr);
  visual_table* table = visual_table_new(form, "vistable", "file_list", 0);
  file_list_ctx c{form, table, click, target, with_filter ? navigator_var(nav, "file_filter") : std::string()};
  // The pattern leaves out "local.lnvf", which lies in the same folder and which the receive page
  // uses for its quick button: its last four characters are "lnvf", not ".nvf".
  file_list_each(nvcfg_files_dir().c_str(), "*.nvf", file_row, &c);
  add_row(menu, table);
  add_row(where, menu);
  if (with_filter) {
    visual_grid* g = visual_grid_new(form, "menu", -100, nullptr);
    grid_row* r = visual_grid_add_row(g);
    add_cell(g, r, visual_label_new(form, "text", nvcfg_text("text_file_filter"), false));
    add_cell(g, r,
             visual_lineedit_new(form, "inputelement", navigator_text_binding(nav, "file_filter"), 32, 256,
                                 visual_charset_name()));
    add_row(where, g);
  } else {
    // A list without a filter field drops the stored filter. Otherwise text typed on the load page
    // would still be there on the next visit to it, after the user had been to the save page.
    nav->variables.remove("file_filter");
  }
}

// ---- remote numbers ------------------------------------------------------------

// The digits of a typed remote number.
std::string digits_of(const std::string& typed) {
  // Only digits survive, so "0 12-34*" becomes "01234". This also keeps ";", which separates the
  // entries of the setting "remote:numbers", out of a remembered number.
  std::string out;
  for (char c : typed)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// Shared by the remote read and the remote send. A number with digits moves to the front of the
// remembered list as a side effect; an empty result stores nothing, and both callers then give up
// the job.
std::string take_remote_number(navigator* nav) {
  std::string number = digits_of(nav->session->variables.get_or_empty("remote_nr"));
  if (!number.empty())
    settings_set("remote:numbers", nvcfg_remember_number(settings_get("remote:numbers", ""), number));
  return number;
}

// The number goes to both places because add_remote_part copies the pool's number over "remote_nr"
// when the page is built: set in the session alone, the choice would be overwritten by the pool's
// old number. A post without digits leaves the pool alone and empties the session value.
int pick_number(navigator* nav, void*, const char* posted) {
  const std::string number = digits_of(posted ? posted : "");
  cfg_pool* pool = cfg_nav_pool(nav);
  if (pool && !number.empty()) cfgp_set_remote_number(pool, number.c_str());
  if (nav->session) nav->session->variables.set("remote_nr", number);
  return 1;
}

// The user pointer is the button's own copy of the number, made in add_remote_list. Removal goes
// by value and not by position, so it stays right when the list was reordered after the page was
// built.
void forget_number(navigator*, void* user) {
  if (const char* number = static_cast<const char*>(user))
    settings_set("remote:numbers", nvcfg_forget_number(settings_get("remote:numbers", ""), number));
}

void add_remote_list(web_form* form, visual_grid* where) {
  visual_table* table = visual_table_new(form, "vistable", "remote_list", 0);
  const std::string numbers = settings_get("remote:numbers", "");
  int i = 0;
  std::size_t at = 0;
  // The "<=" lets the loop end by itself: for "12;34", five characters long, the position goes 0,
  // 3, 6. An empty setting runs once with an empty entry, which is skipped below.
  while (at <= numbers.size()) {
    std::size_t end = numbers.find(';', at);
    if (end == std::string::npos) end = numbers.size();
    const std::string n = numbers.substr(at, end - at);
    at = end + 1;
    if (n.empty()) continue;
    vtable_row* row = visual_table_add_row(table, nullptr);
    // Both names share one index because the declarators are evaluated from left to right: the
    // first number gets "rn_0" and "rd_0", and only then does the index advance. Empty entries
    // were skipped before this and use up no index.
    const std::string name = "rn_" + std::to_string(i), del = "rd_" + std::to_string(i++);
    visual_table_row_add_cell(row,
                              visual_file_link_new(form, "text", n.c_str(), nullptr, nullptr, name.c_str(), n.c_str(),
                                                   nullptr, pick_number, nullptr),
                              "tabcell", -1, 0, 1, 1);
    visual_button* b = visual_button_new(form, {.class_style = "imgbtn",
                                                .image = "/images/delete_sm_off.gif",
                                                .hover_image = "/images/delete_sm_on.gif",
                                                .name = del.c_str(),
                                                .click = forget_number,
                                                .user = ::strdup(n.c_str())});
    visual_button_own_user_data(b);
    visual_table_row_add_cell(row, b, "tabcell", -1, 0, 1, 1);
  }
  add_row(where, table);
}

// The setting "admin:service_code" as a field: a PBX code, shown as a
// placeholder and kept when the placeholder is posted back.
constexpr const char* code_placeholder = "****";

// The setting holds "-" for "no code". Loading and storing translate between that mark and an
// empty field, and the user pointer is unused because there is only one such setting.
widget_binding service_code_binding() {
  widget_binding b;
  b.name = [](void*) { return "service_code"; };
  // The page receives either an empty text or the placeholder, so the stored code itself does not
  // travel to the browser. "-" and an empty setting both show as an empty field.
  b.load = [](void*, void* destination, int) {
    const std::string code = settings_get("admin:service_code", "-");
    *static_cast<bound_text*>(destination) = code == "-" || code.empty() ? std::string() : code_placeholder;
  };
  // Three cases: the placeholder or a null value leaves the code as it is, an emptied field stores
  // "-", and any other text replaces the code. As a consequence, four asterisks can't be set as a
  // code through this field.
  b.store = [](void*, const void* value, int) {
    const char* text = static_cast<const char*>(value);
    if (!text || std::strcmp(text, code_placeholder) == 0) return;
    settings_set("admin:service_code", *text ? text : "-");
  };
  return b;
}

void add_service_code(web_form* form, visual_grid* where) {
  if (!pbx_family_supports(2)) return;
  visual_grid* g = visual_grid_new(form, "menu", -100, nullptr);
  grid_row* r = visual_grid_add_row(g);
  add_cell(g, r, visual_label_new(form, "text", nvcfg_text("text_service_code"), true));
  // The limit of four characters and the "*" in the allowed set must fit code_placeholder. If the
  // placeholder did not survive the post unchanged, saving the page would overwrite the stored
  // code.
  add_cell(g, r, visual_lineedit_new(form, "inputelement", service_code_binding(), 4, 4, "0123456789*#"));
  add_row(where, g);
}

// The remote part of the receive and send pages.
void add_remote_part(navigator* nav, web_form* form, visual_grid* where, const char* button_text,
                     button_click_fn click) {
  add_row(where, header(form, nvcfg_text("text_remote_pbx")));
  add_service_code(form, where);
  cfg_pool* pool = cfg_nav_pool(nav);
  const std::string remote = pool ? cfgp_remote_number(pool) : "-";
  // A pool with a number of its own decides what the field shows. Without a pool the text is "-",
  // and a number starting with "-" counts as none, so the session's last number stays in the field
  // in both cases.
  if (nav->session && !remote.starts_with('-')) nav->session->variables.set("remote_nr", remote);
  visual_grid* g = visual_grid_new(form, "menu", -100, nullptr);
  grid_row* r = visual_grid_add_row(g);
  add_cell(g, r,
           visual_lineedit_new(form, "inputelement",
                               navigator_value_bind(nav, "remote_nr", "remote_nr", NAV_BIND_TEXT, NAV_SCOPE_SESSION),
                               32, 256, "0123456789#*"));
  add_cell(g, r,
           visual_button_new(form, {.class_style = "pushbtn",
                                    .kind = 1,
                                    .text = nvcfg_text(button_text),
                                    .name = "ok",
                                    .target = job_url(nav).c_str(),
                                    .click = click}));
  add_row(where, g);
  add_remote_list(form, where);
  form_add_widget(form, visual_focus_script_new(form, "remote_nr"));
}

// ---- receive and send ------------------------------------------------------------

void read_quick_click(navigator* nav, void*) { nvcfg_read_admin(nav, false); }
// The flag is the only difference between the two reads: true asks for the full one, false for the
// quick one.
void read_full_click(navigator* nav, void*) { nvcfg_read_admin(nav, true); }

int recv_build(navigator_page* page, web_form* form) {
  navigator* nav = page->nav;
  form_add_widget(form, visual_line_breaks_new(form, 1));
  visual_grid* menu = visual_grid_new(form, "menu", -100, nullptr);
  // The header is needed only in the extended edition, where a remote part follows on the same
  // page and the two have to be told apart.
  if (extended()) add_row(menu, header(form, nvcfg_text("text_local_pbx")));
  visual_grid* buttons = visual_grid_new(form, nullptr, -1, nullptr);
  visual_grid_set_cellpadding(buttons, 5);
  visual_grid_set_cellspacing(buttons, 5);
  const std::string job = job_url(nav);
  struct stat st {};
  // The quick read is offered only while "local.lnvf" exists in the files folder. The file's
  // modification time is shown on the button as the last update, so the user can judge how old
  // that state is; the full read below is offered in any case.
  if (::stat((nvcfg_files_dir() + "/local.lnvf").c_str(), &st) == 0) {
    std::tm t{};
    localtime_r(&st.st_mtime, &t);
    char when[32];
    std::strftime(when, sizeof when, "%d.%m. %H:%M", &t);
    const std::string text = std::string(nvcfg_text("menu_pool_load_from_pbx_quick")) + " (" +
                             nvcfg_text("text_last_update") + ": " + when + ")";
    add_row(buttons, visual_button_new(form, {.class_style = "toolbtn@width:100%;text-align:left",
                                              .kind = 1,
                                              .text = text.c_str(),
                                              .image = "/images/pbx_recv_big_fast_off.gif",
                                              .name = "pool_load_quick",
                                              .target = job.c_str(),
                                              .click = read_quick_click}));
  }
  add_row(buttons, visual_button_new(form, {.class_style = "toolbtn@width:100%;text-align:left",
                                            .kind = 1,
                                            .text = nvcfg_text("menu_pool_load_from_pbx_force"),
                                            .image = "/images/pbx_recv_big_off.gif",
                                            .name = "pool_load_force",
                                            .target = job.c_str(),
                                            .click = read_full_click}));
  add_row(menu, buttons);
  if (extended()) add_remote_part(nav, form, menu, "menu_pool_load_from_remote_pbx", nvcfg_read_remote);
  form_add_widget(form, menu);
  form_add_widget(form, visual_hidden_submit_new(form));
  return 1;
}

int send_build(navigator_page* page, web_form* form) {
  navigator* nav = page->nav;
  form_add_widget(form, visual_line_breaks_new(form, 1));
  visual_grid* menu = visual_grid_new(form, "menu", -100, nullptr);
  if (extended()) add_row(menu, header(form, nvcfg_text("text_local_pbx")));
  add_row(menu, visual_button_new(form, {.class_style = "navbutton",
                                         .text = nvcfg_text("menu_pool_save_to_local_pbx"),
                                         .image = "/images/dot.gif",
                                         .name = "pool_load_force",
                                         .target = job_url(nav).c_str(),
                                         .click = nvcfg_send}));
  // The same helper as on the receive page, with another button text and click handler. Both pages
  // therefore share "remote_nr", the remembered numbers and the service code.
  if (extended()) add_remote_part(nav, form, menu, "menu_pool_save_to_remote_pbx", nvcfg_send_remote);
  form_add_widget(form, menu);
  form_add_widget(form, visual_hidden_submit_new(form));
  return 1;
}

// ---- new pool --------------------------------------------------------------------

int model_enum(visual_item* item, void*, void*) {
  std::set<int> seen;
  const pbx_model_name_entry* rows = pbx_info_model_names();
  // Each call delivers one item and continues after the row kept in the counter, so the counter
  // has to stand at -1 before the first call for row 0 to be considered. Returning 0 ends the
  // list.
  for (int i = item->counter + 1; rows[i].model_id != PBX_MODEL_END; ++i) {
    const int id = static_cast<int>(rows[i].model_id);
    if (!nvcfg_model_offered(id)) continue;
    bool earlier = false;
    // The name table may hold several rows for one model id, and nvcfg_model_offered judges the id
    // and not the row. Searching the rows before this one keeps the model from appearing twice:
    // with ids 7, 9, 7 the third row is passed over.
    for (int j = 0; j < i; ++j) earlier = earlier || static_cast<int>(rows[j].model_id) == id;
    if (earlier) continue;
    item->counter = i;
    item->value = id;
    visual_item_set_label(item, rows[i].name);
    item->image = pbx_info_family_image(pbx_info_model_family(id));
    return 1;
  }
  return 0;
}

int gv_enum(visual_item* item, void* data, void*) {
  auto* nav = static_cast<navigator*>(data);
  // The list depends on the type chosen in the other box, read anew at every step. The item's
  // value is the packed version, the same form that new_pool_defaults stores in "pbx_gv" and
  // create_click takes apart.
  const int model = static_cast<int>(nav->variables.get_int("pbx_type"));
  const pbx_firmware_entry* rows = pbx_info_firmware_table();
  for (int i = item->counter + 1; rows[i].model_id != PBX_MODEL_END; ++i) {
    if (static_cast<int>(rows[i].model_id) != model) continue;
    const int gv = nvcfg_pack_gv(static_cast<int>(rows[i].version), static_cast<int>(rows[i].sub_revision));
    // The packed value is checked and not this row's own flags, so the list and create_click apply
    // the same rule and whatever can be picked here is also accepted there.
    if (!nvcfg_gv_offered(model, gv)) continue;
    item->counter = i;
    item->value = gv;
    visual_item_set_label(item, rows[i].label);
    return 1;
  }
  return 0;
}

// Fills in only what is absent, so a choice the user made survives the rebuilding of the page. The
// type has to be settled first, because the default version is the newest one of that type.
void new_pool_defaults(navigator* nav) {
  if (!nav->variables.contains("pbx_type"))
    nav->variables.set_int("pbx_type", pbx_info_first_model_of_brand(pbx_variant().oem_number));
  if (!nav->variables.contains("pbx_gv"))
    nav->variables.set_int("pbx_gv", nvcfg_latest_gv(static_cast<int>(nav->variables.get_int("pbx_type"))));
  // Records the type this build of the page shows. It must be refreshed at every build, since
  // new_pool_after_post detects a change by comparing the posted type with it.
  nav->variables.set_int("pbx_type_shown", nav->variables.get_int("pbx_type"));
}

void create_click(navigator* nav, void*) {
  const int model = static_cast<int>(nav->variables.get_int("pbx_type"));
  const int gv = static_cast<int>(nav->variables.get_int("pbx_gv"));
  const char* code = pbx_info_model_code(model);
  // The posted pair is checked again because type and version arrive as separate values and may
  // not belong together. On refusal "forward" is emptied, which drops the jump to the job page,
  // and the user gets a message instead.
  if (!nav->session || !code || !nvcfg_model_offered(model) || !nvcfg_gv_offered(model, gv)) {
    navigator_set_var(nav, "forward", "");
    msg_log_add(&nav->log, 2, nvcfg_text("text_bad_pbx_type"), "", false);
    return;
  }
  set_return_top(nav);
  // Unpacks what nvcfg_pack_gv put together: 0x03020000 gives version 3 and sub-revision 2. The
  // two variables are removed afterwards, so the next visit to the page starts from the defaults.
  job_script_pool_init(*nav->session, code, (gv >> 24) & 0xff, (gv >> 16) & 0xff);
  nav->variables.remove("pbx_type");
  nav->variables.remove("pbx_gv");
}

// A changed type resets the version to the newest of the new model.
void new_pool_after_post(navigator_page* page) {
  navigator* nav = page->nav;
  // Example: the page was built with type 5 and the post brings type 7; "pbx_type_shown" is still
  // 5, so the version becomes the newest of type 7. When the type did not change, the version the
  // user picked stays. The test for presence covers the time after create_click has removed the
  // type.
  if (nav->variables.contains("pbx_type") &&
      nav->variables.get_int("pbx_type") != nav->variables.get_int("pbx_type_shown"))
    nav->variables.set_int("pbx_gv", nvcfg_latest_gv(static_cast<int>(nav->variables.get_int("pbx_type"))));
}

int new_build(navigator_page* page, web_form* form) {
  navigator* nav = page->nav;
  // Has to come before the two lists are made: their bindings read "pbx_type" and "pbx_gv", and
  // gv_enum offers nothing useful without a type.
  new_pool_defaults(nav);
  visual_grid* g = visual_grid_new(form, "dialog", -1, nullptr);
  visual_grid_set_cellspacing(g, 2);
  visual_grid_set_align(g, "center");
  grid_row* h = visual_grid_add_row(g);
  add_cell(g, h, visual_label_new(form, "vistableheader", nvcfg_text("text_pbx_type"), false));
  add_cell(g, h, visual_label_new(form, "vistableheader", nvcfg_text("text_pbx_gv"), false));
  grid_row* r = visual_grid_add_row(g);
  add_cell(g, r,
           visual_combolist_new(form, nullptr, navigator_value_bind(nav, "pbx_type", "pbx_type", NAV_BIND_INT, 0),
                                model_enum, nullptr, 22, -1, "bingosel", "bingounsel"));
  add_cell(g, r,
           visual_combolist_new(form, nullptr, navigator_value_bind(nav, "pbx_gv", "pbx_gv", NAV_BIND_INT, 0), gv_enum,
                                nav, 15, -1, "bingosel", "bingounsel"));
  grid_row* b = visual_grid_add_row(g);
  visual_grid_add_cell(g, b, -1, -1, 2, 1, 0,
                       visual_button_new(form, {.class_style = "toolbtn@width:100%",
                                                .kind = 1,
                                                .text = nvcfg_text("menu_pool_create_new"),
                                                .image = "/images/ok_off.gif",
                                                .name = "pool_create_new",
                                                .target = job_url(nav).c_str(),
                                                .click = create_click}),
                       nullptr);
  form_add_widget(form, g);
  return 1;
}

// ---- load ------------------------------------------------------------------------

// An uploaded file waits in a temporary file of its own until the load job
// opened (and removed) it; the navigator removes one that no job took.
struct upload_file {
  // Empty while no upload is recorded. Otherwise the file belongs to this record, which removes it
  // when it is replaced or when the navigator goes away.
  std::string path;
};

// Registered with the navigator data in upload_record as the function that frees the record. When
// the load job has already removed the file, the removal here just fails, without consequence.
void remove_upload(void* p) {
  auto* u = static_cast<upload_file*>(p);
  if (!u->path.empty()) std::remove(u->path.c_str());
  delete u;
}

// One record per navigator, made at the first upload and owned by the navigator from then on;
// callers must not delete it. A second upload reuses it, so its old path has to be dealt with
// first.
upload_file* upload_record(navigator* nav) {
  auto* u = static_cast<upload_file*>(navigator_get_data(nav, "nvcfg_upload"));
  if (!u) {
    u = new upload_file;
    navigator_set_data(nav, "nvcfg_upload", u, remove_upload);
  }
  return u;
}

int load_click(navigator* nav, void*, const char* posted) {
  if (!nav->session || !posted || !listed_name(posted)) {
    navigator_set_var(nav, "forward", "");
    return 0;
  }
  // The posted name is the shown one and is converted to the name on the disk before the path is
  // built. The 0 marks a file that stays in the files folder; upload_handler passes 1 for its
  // temporary file.
  job_script_pool_load(*nav->session, nvcfg_files_dir() + "/" + nvcfg_disk_name(nvcfg_files_dir(), posted), 0);
  set_return_top(nav);
  return 1;
}

// The name an uploaded file is shown by: its last path part without
// control bytes, at most 100 characters.
std::string upload_shown_name(const std::string& posted) {
  // Some browsers send the whole client path, so both kinds of slash count: "C:\sets\a.nvf" is
  // shown as "a.nvf". A name ending in a slash gives an empty result. The name is for display
  // only; the data is stored under a generated one.
  const size_t slash = posted.find_last_of("/\\");
  std::string name;
  for (char ch : slash == std::string::npos ? posted : posted.substr(slash + 1))
    if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f && name.size() < 100) name += ch;
  return name;
}

void upload_handler(visual_object* field) {
  auto* nav = static_cast<navigator*>(visual_upload_handler_data(field));
  std::string data, name;
  // Without a session there is nobody to run the job for, and without a taken upload there is
  // nothing to do; "forward" is left untouched in both cases.
  if (!nav || !nav->session || !visual_upload_take(field, &data, &name)) return;
  // Checked before anything is written, so an oversized upload leaves no temporary file behind and
  // does not disturb an earlier one still waiting. The shift by 20 turns the limit into the
  // megabytes the message names, here 4.
  if (data.size() > nvcfg_upload_max) {
    char text[256];
    std::snprintf(text, sizeof text, nvcfg_text("text_upload_too_large"), static_cast<int>(nvcfg_upload_max >> 20));
    msg_log_add(&nav->log, 2, text, "", false);
    // The frame's message panel is built before this handler runs: the
    // page is shown once more, with the message.
    navigator_set_var(nav, "forward", "/nvcfg?NVSID=" + sid_of(nav));
    return;
  }
  navigator_set_var(nav, "forward", job_url(nav));
  upload_file* u = upload_record(nav);
  // The file of an earlier upload goes first, and the path is cleared at once. If a later step
  // fails, the record then names no file, instead of one that no longer exists.
  if (!u->path.empty()) std::remove(u->path.c_str());
  u->path.clear();
  std::error_code error;
  const std::string pattern = (std::filesystem::temp_directory_path(error) / "nvcfg_upload_XXXXXX").string();
  // mkstemp replaces the six X in place, so it needs a writable buffer with a closing zero byte.
  // It creates and opens the file in one step under a name not yet in use, so that two sessions
  // can't end up with the same file.
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return;
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  // close stands first in the condition so that the descriptor is released even after a failed
  // write. Its result counts too, because some file systems report a write error only at that
  // point. A short write has already made the result false.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    std::remove(path.data());
    return;
  }
  // Recorded only after the file is complete, and before the job is set up, so the navigator can
  // clean up if the job never runs.
  u->path = path.data();
  job_script_pool_load(*nav->session, u->path, 1, upload_shown_name(name));
  set_return_top(nav);
}

int load_build(navigator_page* page, web_form* form) {
  navigator* nav = page->nav;
  visual_grid* panes = visual_grid_new(form, "panes", -100, nullptr);
  add_row(panes, header(form, server_files_text()));
  visual_grid* files = visual_grid_new(form, nullptr, -100, nullptr);
  add_file_list(nav, form, files, load_click, job_url(nav).c_str(), true);
  add_row(panes, files);
  add_row(panes, header(form, nvcfg_text("text_user_files")));
  const std::string sid = sid_of(nav);
  // The upload posts back to the application page itself and not to the job page. upload_handler
  // sets the jump to the job once the data has arrived and passed the size check.
  const std::string action = sid.empty() ? "/nvcfg" : "/nvcfg?NVSID=" + sid;
  visual_upload_field* up = visual_upload_field_new(form, "dialog", action.c_str(), "application/nvf",
                                                    nvcfg_text("text_set_file"), nvcfg_text("text_post"));
  visual_upload_set_handler(up, upload_handler, nav);
  add_row(panes, up);
  form_add_widget(form, panes);
  return 1;
}

// ---- save as ---------------------------------------------------------------------

int pick_file(navigator* nav, void*, const char* posted) {
  // Only fills the name field and starts nothing; the user still has to confirm with the button.
  // The shown name is right here, because save_ok_click converts the field's content itself. A
  // name that fails the check leaves the field as it was.
  if (posted && listed_name(posted)) navigator_set_var(nav, "filename", posted);
  return 1;
}

// Goes through the checks in a fixed order: valid name, length on the disk, existing file. Each
// refusal empties "forward" so that the jump to the job page is dropped, and keeps the typed name
// in its variable for correction.
void save_ok_click(navigator* nav, void*) {
  const std::string name = nvcfg_save_name(navigator_var(nav, "filename"));
  if (!nav->session || name.empty()) {
    navigator_set_var(nav, "forward", "");
    msg_log_add(&nav->log, 2, nvcfg_text("text_bad_file_name"), navigator_var(nav, "filename"), false);
    return;
  }
  const std::string disk_name = nvcfg_disk_name(nvcfg_files_dir(), name);
  // Measured after the conversion, because the UTF-8 name can be longer than the typed one: the
  // euro sign is one byte in Latin-9 and three in UTF-8. The limit leaves room for the suffix of
  // the temporary file.
  if (disk_name.size() > nvcfg_save_name_max()) {
    navigator_set_var(nav, "forward", "");
    char text[256];
    std::snprintf(text, sizeof text, nvcfg_text("text_file_name_too_long"), static_cast<int>(nvcfg_save_name_max()));
    msg_log_add(&nav->log, 2, text, navigator_var(nav, "filename"), false);
    return;
  }
  // A file of that name is replaced only once the user said so for it.
  const std::string path = nvcfg_files_dir() + "/" + disk_name;
  std::error_code error;
  // The consent is a file name and not a flag, so it holds for that one file. After a yes for
  // "a.nvf", a save onto an existing "b.nvf" asks again, and the outdated consent is dropped.
  // Since the comparison uses the name on the disk, both spellings of a name count as the same
  // file.
  if (std::filesystem::exists(path, error) && navigator_var(nav, "save_replace") != disk_name) {
    navigator_set_var(nav, "forward", "");
    navigator_set_var(nav, "save_ask", disk_name);
    nav->variables.remove("save_replace");
    return;
  }
  const bool copy = std::atoi(navigator_var(nav, "save_copy").c_str()) != 0;
  job_script_pool_save(*nav->session, path, copy ? 1 : 0);
  nav->session->variables.set("return", "/nvcfg");
  // Clears everything the page remembered, above all the consent: a later save onto the same file
  // then has to ask again.
  for (const char* var : {"filename", "save_copy", "save_ask", "save_replace"}) nav->variables.remove(var);
}

// The answer to "replace the file?": yes saves onto the file asked about
// (when the field still names it), no leaves the page as it was.
void save_replace_click(navigator* nav, void*) {
  // Turns the question into the consent and runs the normal save, with all its checks. If the name
  // field was changed in the same post, the consent does not match the new name, and an existing
  // file of that name leads to a new question.
  navigator_set_var(nav, "save_replace", navigator_var(nav, "save_ask"));
  save_ok_click(nav, nullptr);
}
void save_keep_click(navigator* nav, void*) {
  // Only the question and any consent are dropped. The typed name stays in the field, so the user
  // can alter it and try again.
  nav->variables.remove("save_ask");
  nav->variables.remove("save_replace");
}

// The question for a save onto an existing file, while the field names it.
void add_replace_question(navigator* nav, web_form* form, visual_grid* where) {
  const std::string asked = navigator_var(nav, "save_ask");
  const std::string name = nvcfg_save_name(navigator_var(nav, "filename"));
  // The field is taken through the same two conversions as in save_ok_click, so the comparison is
  // between names on the disk. Typing another name therefore makes the question disappear without
  // an answer.
  if (asked.empty() || name.empty() || nvcfg_disk_name(nvcfg_files_dir(), name) != asked) return;
  char text[1024];
  std::snprintf(text, sizeof text, nvcfg_text("text_file_exists"), nvcfg_shown_name(asked).c_str());
  visual_grid_add_question(form, where, {text},
                           {.text = nvcfg_text("text_file_replace"),
                            .name = "save_replace",
                            .target = job_url(nav).c_str(),
                            .click = save_replace_click},
                           {.text = nvcfg_text("text_file_keep"), .name = "save_keep", .click = save_keep_click});
}

int save_as_build(navigator_page* page, web_form* form) {
  navigator* nav = page->nav;
  const std::string sid = sid_of(nav);
  if (nav->session) nav->session->variables.set("dl_for_task", "nvcfg");
  // The proposal fills only an empty field, so a name the user typed or picked from the list is
  // kept across rebuilds. Emptying the field brings the proposal back at the next build.
  if (extended() && navigator_var(nav, "filename").empty())
    navigator_set_var(
        nav, "filename",
        nvcfg_propose_name(settings_get("gimmick:fn_pattern", ""), cfg_nav_pool(nav), std::time(nullptr)));
  visual_grid* panes = visual_grid_new(form, "panes", -100, nullptr);
  add_row(panes, header(form, nvcfg_text("text_user_files")));
  // Both download buttons share this address and differ in what follows it. The "p1=ascii" of the
  // second one selects the text dump in nvcfg_download_pool, and without it the pool file is sent.
  const std::string base = "location:/download?NVSID=" + sid + "&page=page_pool_save_as&filename=";
  visual_grid* dl = visual_grid_new(form, nullptr, -1, nullptr);
  grid_row* r = visual_grid_add_row(dl);
  visual_grid_add_cell(
      dl, r, -1, -1, 1, 1, 0,
      visual_button_new(form, {.class_style = "toolbtn",
                               .kind = 1,
                               .text = nvcfg_text("text_dl_set"),
                               .name = "dl_set",
                               .target = (base + "export.nvf&mimetype=application/octet-stream").c_str()}),
      "tabcell");
  if (pbx_variant().test_mode)
    visual_grid_add_cell(
        dl, r, -1, -1, 1, 1, 0,
        visual_button_new(form, {.class_style = "toolbtn",
                                 .kind = 1,
                                 .text = nvcfg_text("text_dl_set_ascii"),
                                 .name = "dl_set_ascii",
                                 .target = (base + "export.nvt&mimetype=application/octet-stream&p1=ascii").c_str()}),
        "tabcell");
  add_row(panes, dl);
  add_row(panes, header(form, server_files_text()));
  visual_grid* name = visual_grid_new(form, nullptr, -1, nullptr);
  grid_row* nr = visual_grid_add_row(name);
  add_cell(name, nr,
           visual_lineedit_new(form, "inputelement", navigator_value_bind(nav, "fn", "filename", NAV_BIND_TEXT, 0), 32,
                               256, nullptr));
  add_cell(name, nr,
           visual_button_new(form, {.class_style = "pushbtn",
                                    .kind = 1,
                                    .text = "Ok",
                                    .image = "/images/ok_off.gif",
                                    .name = "ok",
                                    .target = job_url(nav).c_str(),
                                    .click = save_ok_click}));
  add_row(panes, name);
  add_replace_question(nav, form, panes);
  visual_checkbox* copy =
      visual_checkbox_new(form, "text", navigator_value_bind(nav, "save_copy", "save_copy", NAV_BIND_INT, 0), 1, 0);
  visual_checkbox_set_label(copy, nvcfg_text("text_save_copy"), 1);
  add_row(panes, copy);
  visual_grid* files = visual_grid_new(form, nullptr, -100, nullptr);
  // No target is passed, because a click on a file should fill the name field and not lead to the
  // job page. There is no filter here, so the call also discards the one from the load page.
  add_file_list(nav, form, files, pick_file, nullptr, false);
  add_row(panes, files);
  form_add_widget(form, panes);
  form_add_widget(form, visual_focus_script_new(form, "fn"));
  return 1;
}

// The id serves twice, as the name jumps use and as the key of the page's title text, so a new
// page needs a text under the same key.
void add_page(navigator* nav, const char* id, page_build_fn build) {
  navigator_add_page(nav, navigator_page_new(id, nvcfg_text(id), "top", nullptr, build, 0));
}

}  // namespace

void nvcfg_read_remote(navigator* nav, void*) {
  cfg_pool* pool = cfg_nav_pool(nav);
  if (!pool || !nav->session || !pool->user) return;
  const std::string number = take_remote_number(nav);
  // The number is taken from the session and reduced to digits, so a field holding only "*" or "#"
  // ends here as well. No job is set up and the jump to the job page is dropped.
  if (number.empty()) {
    navigator_set_var(nav, "forward", "");
    return;
  }
  job_script_remote_read(*nav->session, number, 0xFFFF, 0);
  set_return_top(nav);
}

void nvcfg_send_remote(navigator* nav, void*) {
  cfg_pool* pool = cfg_nav_pool(nav);
  // Sending needs a loaded pool, whereas the remote read asks for the pool's user field. This
  // check comes before take_remote_number, so a refused click does not change the list of
  // remembered numbers.
  if (!pool || !nav->session || !pool->loaded) return;
  const std::string number = take_remote_number(nav);
  if (number.empty()) {
    navigator_set_var(nav, "forward", "");
    return;
  }
  // The last argument tells the job whether the pool came from a PBX (1) or from another origin
  // such as a file (0).
  job_script_remote_write(*nav->session, number, pool->origin_kind == ORIGIN_PBX ? 1 : 0);
  nav->session->variables.set("return", "/nvcfg");
}

void nvcfg_add_pool_pages(navigator* nav, bool admin) {
  if (!admin) return;
  add_page(nav, "page_pool_new", new_build);
  // The page is looked up right after it was added, so the result can be used without a test.
  // Without this hook a changed type would keep the version of the old model.
  navigator_find_page(nav, "page_pool_new")->after_post = new_pool_after_post;
  add_page(nav, "page_pool_load", load_build);
  add_page(nav, "page_pool_pbx_recv", recv_build);
  add_page(nav, "page_pool_pbx_send", send_build);
  add_page(nav, "page_pool_save_as", save_as_build);
  navigator_find_page(nav, "page_pool_save_as")->download = nvcfg_download_pool;
  // File names are UTF-8 on disk: a typed name (and a filter) arrives with
  // the characters Latin-9 lacks as references, which the name keeps.
  navigator_find_page(nav, "page_pool_save_as")->keeps_references = true;
  navigator_find_page(nav, "page_pool_load")->keeps_references = true;
}

// The smaller set leaves out the pages for new and load. Receive and send are built by the same
// functions as in the full set.
void nvcfg_add_mini_pool_pages(navigator* nav, bool admin) {
  if (!admin) return;
  add_page(nav, "page_pool_pbx_recv", recv_build);
  add_page(nav, "page_pool_pbx_send", send_build);
  // Only the download producer: no jump leads to the page.
  add_page(nav, "page_pool_save_as", save_as_build);
  navigator_page* save_as = navigator_find_page(nav, "page_pool_save_as");
  save_as->download = nvcfg_download_pool;
  // Always unavailable, while the page itself stays registered, since the download address names
  // it as its producer.
  save_as->available = [](navigator_page*) { return 0; };
}

int nvcfg_download_pool(navigator_page* page, safe_string& out) {
  const cfg_pool* pool = cfg_page_pool(page);
  if (!pool) return 0;
  // The text dump is built in memory and needs no temporary file, so this branch comes first and
  // returns at once.
  if (navigator_var(page->nav, "download_p1") == "ascii") {
    out.append(cfg_ascii_dump(pool));
    return 1;
  }
  // The pool file goes through an anonymous temporary file, gone once closed.
  FILE* f = std::tmpfile();
  if (!f) return 0;
  // The result of the write decides everything after it: on failure the read loop is skipped,
  // nothing is added to the output, and the caller gets 0. The file is closed, and thereby
  // removed, in either case.
  int ok = cfgp_write(pool, f);
  std::fflush(f);
  // Writing left the position at the end of the file, so without going back the loop would read
  // nothing. Each piece is appended with its length, since pool data may contain zero bytes.
  std::rewind(f);
  char buffer[65536];
  std::size_t n;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(std::string_view(buffer, n));
  std::fclose(f);
  return ok;
}

}  // namespace nv
