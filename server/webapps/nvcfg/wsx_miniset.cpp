// The mini set-up "/miniset" (with "variant:mini"): a one-page
// configuration of a small PBX on the session pool that "/nvcfg" shares:
// the external lines, the extensions' names, phone types and access
// classes, with the tools that send the configuration to the PBX or read it
// back. Without a configuration the page offers the PBX interfaces and the
// first read. Its texts are those of the tables "nvcfg" and "pbx".
#include "server/webapps/nvcfg/wsx_miniset.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/websrv/websrv.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_value_kind.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_lines.h"
#include "server/cfgpages/telephony/cfg_numbering.h"
#include "server/cfgpages/telephony/cfg_ports.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webapps/nvcfg/wsx_nvcfg.h"
#include "server/webapps/settings_app.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/decorations.h"
#include "server/webui/navigator.h"
#include "server/webui/request.h"
#include "server/webui/smarttext.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// Offers a single editing page and runs it in the page cycle of "/nvcfg", which nvcfg_cycle()
// combines with this application's own frame. session_setup() attaches the pool to the session and
// then builds the page tree; cycle_frame() supplies the title, the title bar with its tools and
// the report. miniset_page_render() chooses among four contents by the user's right and the state
// of the pool. Its fields are bound to the pool directly, and its hooks hand on to those of the
// full line, numbering and phone port pages.
constexpr const char* app_name = "miniset";

// Gives an empty string without a navigator or session; job_url() then ends in a bare "NVSID=".
std::string session_id(const navigator* nav) { return nav && nav->session ? nav->session->id : std::string(); }
std::string job_url(const navigator* nav) { return "/job?NVSID=" + session_id(nav); }

bool admin_pool(const cfg_pool* pool) { return nvcfg_is_admin(pool); }
// True only for a loaded pool, so callers may ask without checking for null or for a configuration
// first.
bool simple(const cfg_pool* pool) { return pool && pool->loaded && pbx_feature(pool, "simple_pbx"); }

// The page stays empty because the content comes from the frame, through add_integrity_report().
int nothing_build(navigator_page*, web_form*) { return 1; }

// ---- the tool actions (administrators only) ------------------------------------

void send_click(navigator* nav, void*) {
  // The right is checked again when the click arrives, not just when the button is drawn. Without
  // it the click does nothing.
  if (admin_pool(cfg_nav_pool(nav))) nvcfg_send(nav, nullptr);
}
void revert_click(navigator* nav, void*) {
  // This read and the one of load_force_click() differ only in the flag: false to go back to the
  // PBX's state, true for the forced read.
  if (admin_pool(cfg_nav_pool(nav))) nvcfg_read_admin(nav, false);
}
void load_force_click(navigator* nav, void*) {
  if (admin_pool(cfg_nav_pool(nav))) nvcfg_read_admin(nav, true);
}

// ---- the mini page -------------------------------------------------------------

visual_container* titled(web_form* form, const char* key) {
  visual_container* box = visual_container_new(form, nullptr, nullptr);
  // A null key leaves the box without a title, as for the optional link box of the page.
  if (key) visual_container_set_title(box, pbx_text(key));
  return box;
}

visual_smarttext* smart(web_form* form, const char* class_style, const char* key) {
  return visual_smarttext_new(form, class_style, pbx_text(key), nullptr, nullptr);
}

}  // namespace

// Builds one row for each extension in use that has a port. The loop index is also the element
// index in the pool: with a first number of 11, index 3 is extension 14, its name is element
// 15/0/3 and its access class 11/1/3. Rows that are skipped therefore must not shift the index.
visual_object* miniset_extension_list(navigator_page* page, web_form* form) {
  cfg_pool* pool = cfg_page_pool(page);
  visual_table* table = visual_table_new(form, nullptr, "mini_extns", 0);
  for (const char* h : {"cfg_extension", "cfg_name", "cfg_mode", "cfg_ex_access_class"})
    visual_table_add_header_text(table, pbx_text(h), nullptr, 1, vtable_all_tabs);
  int count = 0;
  int first = pbx_info_first_extension(pool, &count);
  // A negative result means that no first number was found; counting then starts at 11.
  if (first < 0) first = 11;
  // With the feature "fnp" the entry at index 0 is left out. The index still counts from the first
  // extension, so the bindings of the others stay right.
  for (int i = pbx_feature(pool, "fnp") ? 1 : 0; i < count; ++i) {
    const int ext = first + i;
    if (pbx_info_extension_flags(pool, ext) == PBX_EXT_FREE) continue;
    int index = 0, unit = 0;
    // Fills index and unit, which the phone type below needs; an extension without a port unit
    // gets no row.
    if (!pbx_info_port_unit_of_port(pool, pbx_info_extension_port(pool, ext), &index, &unit)) continue;
    vtable_row* row = visual_table_add_row(table, nullptr);
    visual_table_row_add_cell(row, cfg_ext_cell_add(page, form, ext, 0), "tabcell", -1, 0, 1, 1);
    visual_table_row_add_cell(row,
                              cfg_kind_edit_new(form, "inputelement", cfg_bind(pool, 15, 0, i, CFG_T_TEXT), 14, 12,
                                                {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, pool),
                              "tabcell", -1, 0, 1, 1);
    // The option list gets unit and index packed into one pointer-sized value: unit 2 with index 5
    // becomes 0x205. The index has to stay below 256, or it would run into the unit's bits.
    visual_combo* type =
        visual_combo_new(form, "listelement", cfg_bind_port_unit(pool, unit, index, 21), optlist_phone_type,
                         reinterpret_cast<void*>(static_cast<intptr_t>(unit << 8 | index)));
    // Only this setting depends on the combo being there. The cell is added in either case, so
    // each row gets a cell for each of the four headers.
    if (type) visual_set_ajax(type, false);
    visual_table_row_add_cell(row, type, "tabcell", -1, 0, 1, 1);
    visual_combo* access =
        visual_combo_new(form, "listelement", cfg_bind(pool, 11, 1, i, CFG_T_BYTE), ex_access_enum, nullptr);
    if (access) visual_set_ajax(access, false);
    visual_table_row_add_cell(row, access, "tabcell", -1, 0, 1, 1);
  }
  return table;
}

// The order of the checks matters: first the right, then a loaded simple PBX, then a loaded PBX of
// another kind, which gets only an apology. What remains is a session without a configuration.
int miniset_page_render(navigator_page* page, web_form* form) {
  navigator* nav = page->nav;
  const cfg_pool* pool = cfg_page_pool(page);
  if (!admin_pool(pool)) {
    // The set-up edits the whole PBX: other users see only why not.
    form_add_widget(form, visual_label_new(form, "error", nvcfg_text("text_mini_admin_only"), true));
    return 1;
  }
  if (simple(pool)) {
    visual_container* lines = titled(form, "text_mini_lines");
    visual_container_add(lines, lines_mini_body(page, form));
    form_add_widget(form, lines);
    visual_container* extns = titled(form, "text_mini_extns");
    visual_container_add(extns, miniset_extension_list(page, form));
    form_add_widget(form, extns);
    // Shown unless the setting is 0. Text that is not a number counts as 0 for atoi and hides the
    // box as well.
    if (std::atoi(settings_get("oem:mini_norvia_info", "1").c_str()) != 0) {
      visual_container* info = titled(form, "text_mini_norvia");
      visual_container_add(info, smart(form, nullptr, "text_mini_info"));
      form_add_widget(form, info);
    }
    form_add_widget(form, visual_hidden_submit_new(form));
  } else if (pool && pool->loaded) {
    visual_container* sorry = titled(form, "text_mini_sorry");
    visual_container_add(sorry, smart(form, nullptr, "text_mini_sorry_info"));
    form_add_widget(form, sorry);
  } else {
    // The setting holds the key of a text, not the text itself, so another key gives another
    // welcome.
    const std::string welcome = settings_get("oem:mini_welcome_key", "info_mini_top_nopool");
    form_add_widget(form, smart(form, "intro", welcome.c_str()));
    visual_container* devices = titled(form, "text_mini_interface");
    settings_device_page(page, form, devices, false);
    form_add_widget(form, devices);
    form_add_widget(form, visual_button_new(form, {.class_style = "toolbtn@margin:10px",
                                                   .kind = 1,
                                                   .text = nvcfg_text("menu_pool_load_from_pbx_force"),
                                                   .image = "/images/pbx_recv_off.gif",
                                                   .name = "pool_load_force",
                                                   .target = job_url(nav).c_str(),
                                                   .click = load_force_click}));
    // Empty by default, and then the box is not drawn at all.
    const std::string link = settings_get("oem:mini_internet_link_key", "");
    if (!link.empty()) {
      visual_container* box = titled(form, nullptr);
      visual_container_add(box, smart(form, nullptr, link.c_str()));
      form_add_widget(form, box);
    }
  }
  return 1;
}

// The page shows fields of both the line page and the phone port page, so entering it needs the
// preparation of both.
void miniset_page_prepare(navigator_page* page) {
  page_profi_lines_prepare(page);
  page_profi_phone_ports_prepare(page);
}

// Brings settings the small form does not treat separately into line with the others, then runs
// the steps of the three full pages. The line records are adjusted first, so those steps already
// see the new values. Without a loaded pool nothing is touched.
void miniset_page_apply_before(navigator_page* page) {
  cfg_pool* pool = cfg_page_pool(page);
  if (!pool || !pool->loaded) return;
  for (int l = 0; l < PBX_LINES; ++l) {
    pbx_line_record* line = pbx_info_writable(pool, pbx_info_line(pool, l));
    // A line without a writable record is passed over; the loop runs over all PBX_LINES numbers,
    // whatever the PBX has.
    if (!line) continue;
    // The second group of five settings follows the first, so any values it held before are
    // overwritten.
    for (int k = 0; k < 5; ++k) line->settings16_20[k] = line->settings11_15[k];
    // One value other than 0 is enough: 0, 0, 3, 0, 0 sets setting6 to 1. Five zeros leave it as
    // it is; it is not cleared here.
    for (int k = 0; k < 5; ++k)
      if (line->settings21_25[k]) line->setting6 = 1;
  }
  page_profi_lines_apply_before(page);
  page_profi_number_plan_apply_before(page);
  page_profi_phone_ports_apply_before(page);
}

namespace {

// ---- the page tree ---------------------------------------------------------------

void build_pages(navigator* nav) {
  // Read from the pool once, when the tree is built, and passed on to the pool pages below.
  const bool admin = admin_pool(cfg_nav_pool(nav));
  auto top =
      navigator_page_new("top", pbx_text("page_mini_basic"), "mini", pbx_text("group_basic"), miniset_page_render, 0);
  navigator_page_set_text(top.get(), "info", pbx_text("info_mini_basic"));
  top->enter = miniset_page_prepare;
  top->before_post = miniset_page_apply_before;
  navigator_add_page(nav, std::move(top));
  wsx_add_error_pages(nav, "nvcfg");
  navigator_add_page(nav,
                     navigator_page_new("data_integrity", "Data integrity error", "error", nullptr, nothing_build, 0));
  nvcfg_add_mini_pool_pages(nav, admin);
}

void session_setup(request_ctx* ctx) {
  if (!ctx->session) return;
  // The pool has to be there before the tree is built, since build_pages() asks it for the
  // administrator's right.
  nvcfg_session_pool(*ctx->session);
  build_pages(ctx->nav);
}

// ---- the frame -------------------------------------------------------------------

void add_frame(navigator* nav, navigator_page* page, const cfg_pool* pool, bool pending) {
  web_form* form = nav->form.get();
  const std::string sid = session_id(nav);
  safe_string caption(128, 128);
  // The caption stays empty without a loaded pool, and the title bar is drawn with it all the
  // same.
  if (pool && pool->loaded) pbx_text_name_version(pool, caption);
  const user_object* user = pool ? pool->user : nullptr;
  const bool admin_right = user && user->rights.contains("admin");
  visual_container* tools = nullptr;
  form_add_widget(form, visual_titlebar_new(page, form, "/images/oem.gif", caption.c_str(), nullptr, &tools, nullptr,
                                            admin_right ? 7 : 6));
  form_add_widget(form, visual_errorlog_panel_new(page, form, "errorlog"));
  // The title bar and the error log are already in the form by now, so they also appear without a
  // configuration; only the tools are left out.
  if (!tools || !pool || !pool->loaded) return;
  const std::string help = "javascript:open_glossary_window('/glossary?NVSID=" + sid + "&topic=Norvia%20Mini')";
  visual_container_add(tools,
                       nvcfg_tool(form, "toolbtn@width:4em", nullptr, "/images/hs_0006.gif", "help", help.c_str()));
  // Help is offered with any loaded configuration; sending and reverting only to an administrator
  // of a simple PBX, the case in which the page has fields to edit.
  if (!simple(pool) || !admin_pool(pool)) return;
  const std::string job = job_url(nav);
  // Pending changes colour the button only when the pool came from the PBX. A pool from a file
  // keeps the plain button even with changes.
  const bool blue = pending && pool->origin_kind == ORIGIN_PBX;
  // When the changes need a restart the label says so; name, target and handler stay the same.
  visual_container_add(tools, nvcfg_tool(form, blue ? "toolbtn@color:blue" : "toolbtn",
                                         pool->restart_needed ? "menu_pool_pbx_send_reset" : "menu_pool_pbx_commit",
                                         "/images/pbx_send_off.gif", "pool_pbx_send", job.c_str(), send_click));
  visual_container_add(tools, nvcfg_tool(form, "toolbtn", "menu_pool_pbx_revert", "/images/pbx_recv_off.gif",
                                         "pool_revert", job.c_str(), revert_click));
}

// The report of a damaged pool: the fault's place, the download of the pool
// (administrators, through this application's own save-as producer) and the
// reset.
void add_integrity_report(navigator* nav, web_form* form, const cfg_pool* pool) {
  nvcfg_integrity_labels(nav, form, pool, app_name);
  if (admin_pool(pool)) {
    const std::string href = "/download?NVSID=" + session_id(nav) +
                             "&page=page_pool_save_as&filename=integrity_error.nvf&mimetype=application/octet-stream";
    form_add_widget(form, visual_html_new(form, nullptr,
                                          html_image_link_new(nvcfg_text("text_dl_ie_set"), "dl_ie_set",
                                                              "/images/dot.gif", nullptr, href.c_str(), true)));
  }
  nvcfg_version_labels(form);
  form_add_widget(form, nvcfg_tool(form, "menubtn", "text_ie_recover", nullptr, "ie_recover", "top", nvcfg_reset_pool));
}

// What the application adds to the page cycle.
const nvcfg_frame& cycle_frame() {
  // Built on the first call and kept until the program ends, so the reference handed out stays
  // valid. The title is read from the settings at each call and follows a changed label.
  static const nvcfg_frame frame{
      .build_pages = build_pages,
      .add_frame = [](request_ctx* c, navigator_page* page, const cfg_pool* pool,
                      bool pending) { add_frame(c->nav, page, pool, pending); },
      .add_report = add_integrity_report,
      .title = [](request_ctx*, const cfg_pool*) { return settings_get("oem:mini_label", "Norvia Mini"); },
  };
  return frame;
}

const wsx_app& miniset_app() {
  static const wsx_app declared{
      .name = app_name,
      .access = wsx_access::login,
      .tables = {},
      .ajax = true,
      .rebuild_first = true,
      .full_page_only = true,
      .keeps_references = true,  // as the configuration pages: the fields' kinds refuse them
      .build_tree = session_setup,
      .before_ajax = nvcfg_before_ajax,
  };
  // Made from the declaration above, which has to be initialized first. Both are static, so
  // nvcfg_cycle() runs once and each caller gets the same application.
  static const wsx_app app = nvcfg_cycle(declared, cycle_frame());
  return app;
}

}  // namespace

// Opens the tree builder, which is local to this file, to other code. It needs a navigator whose
// pool can already be found.
void miniset_build_pages(navigator* nav) { build_pages(nav); }

int wsx_miniset() { return wsx_app_declare(miniset_app()); }

}  // namespace nv
