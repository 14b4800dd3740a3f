#include "server/webapps/nvcfg/wsx_nvcfg.h"

#include <any>
#include <memory>
#include <string>

#include "platform/websrv/websrv.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/pbx_profi_pages.h"
#include "server/core/lang_file.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/core/utilities.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/job_common.h"
#include "server/pbxlink/job_func.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webapps/nvcfg/nvcfg_files.h"
#include "server/webapps/print_selection.h"
#include "server/webapps/soap_contact.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/button.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/navigator.h"
#include "server/webui/request.h"
#include "server/webui/smarttext.h"
#include "server/webui/special.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

constexpr const char* app_name = "nvcfg";
constexpr const char* no_cache_lines =
    "Pragma: no-cache\nCache-Control: no-cache, must-revalidate\nExpires: Mon, 26 Jul 1997 05:00:00 GMT\n";

// The pages of the set-up wizard, in its order.
constexpr const char* wizard_pages[] = {"profi_hardware",
                                        "network_wan",
                                        "network_sip",
                                        "profi_dect_station",
                                        "profi_lines",
                                        "profi_phone_ports_analog",
                                        "profi_phone_ports_systel",
                                        "profi_phone_ports_dect",
                                        "profi_isdn_devices",
                                        "profi_ava_1",
                                        "profi_line_settings",
                                        "profi_access_class",
                                        "profi_prefixes"};

std::string session_id(const navigator* nav) { return nav && nav->session ? nav->session->id : std::string(); }

bool extended() { return pbx_variant().extended_edition != 0; }

const user_object* pool_user(const cfg_pool* pool) { return pool ? pool->user : nullptr; }

bool is_admin(const cfg_pool* pool) {
  const user_object* u = pool_user(pool);
  return u && user_is_admin(*u);
}

// The session task that owns the session pool: its destroy function removes
// the pool (named by the text it holds) from the pool registry when the
// session ends.
constexpr const char* pool_task = "cfg_pool";

void remove_session_pool(void* p) {
  auto* name = static_cast<std::string*>(p);
  if (server().pools && cfgp_registry_find(server().pools, name->c_str())) {
    cfgp_registry_remove(server().pools, name->c_str());
    log_printf("nvcfg: a session pool was released, %d pools remain\n", cfgp_registry_count(server().pools));
  }
  delete name;
}

// A session that has not been used for this long (15 minutes) gives its
// pool back when the session's next page would make the same one again: a
// copy of the server's own configuration without changes of the session
// (a pool with changes not yet sent, one loaded from a file or locked by a
// job stays until the session ends).
constexpr std::time_t pool_idle_s = 15 * 60;

bool keep_idle_pool(void* p) {
  const auto* name = static_cast<const std::string*>(p);
  const cfg_pool* pool = server().pools ? cfgp_registry_find(server().pools, name->c_str()) : nullptr;
  if (!pool) return false;
  return pool->locked || (pool->loaded && pool->origin != "local") || cfgp_is_changed(pool);
}

int nothing_build(navigator_page*, web_form*) { return 1; }

// Each session pool is a copy of the server's configuration: one account
// holds at most this many; a further session of it ends the account's
// session with a pool that was used longest ago.
constexpr std::size_t pools_per_user = 4;

void bound_user_pools(const session_object& current) {
  session_manager* manager = server().sessions;
  if (!manager || current.login_user.empty()) return;
  for (;;) {
    std::size_t held = 0;
    const session_object* oldest = nullptr;
    for (const session_object& s : manager->sessions) {
      if (&s == &current || s.login_user != current.login_user) continue;
      if (!s.tasks.contains(std::string_view(pool_task))) continue;
      ++held;
      if (!oldest || s.use_order < oldest->use_order) oldest = &s;
    }
    if (held < pools_per_user || !oldest) return;
    log_printf("nvcfg: session pools of %s beyond %zu, the least recently used session ends\n",
               current.login_user.c_str(), pools_per_user);
    session_remove(*manager, std::string(oldest->id));
  }
}

// ---- the page tree ---------------------------------------------------------------

void build_pages(navigator* nav) {
  cfg_pool* pool = cfg_nav_pool(nav);
  cfg_page_tree_register(nav, pool);
  wsx_add_error_pages(nav, app_name);
  navigator_add_page(nav,
                     navigator_page_new("data_integrity", "Data integrity error", "error", nullptr, nothing_build, 0));
  print_selection_add_pages(nav);
  nvcfg_add_pool_pages(nav, is_admin(pool));
  auto* wizard = static_cast<page_sequence*>(navigator_get_data(nav, "config"));
  if (!wizard) {
    wizard = page_sequence_new(nav, nvcfg_text("text_wizard_finished"), nvcfg_text("text_wizard_step"));
    navigator_set_data(nav, "config", wizard, [](void* p) { page_sequence_free(static_cast<page_sequence*>(p)); });
  }
  page_sequence_clear(wizard);
  for (const char* p : wizard_pages) page_sequence_add(wizard, p);
}

// The [no navigator] step: the session pool, its user, the pages.
void session_setup(request_ctx* ctx) {
  if (!ctx->session) return;
  nvcfg_session_pool(*ctx->session);
  build_pages(ctx->nav);
}

// ---- the tool buttons -----------------------------------------------------------

void save_click(navigator* nav, void*) {
  cfg_pool* pool = cfg_nav_pool(nav);
  if (!pool || !nav->session || !is_admin(pool)) return;
  if (pool->origin_kind == ORIGIN_PBX)
    job_script_pbx_write(*nav->session, 1);
  else if (pool->origin_kind == ORIGIN_FILE)
    job_script_pool_save(*nav->session, pool->origin, 0);
  else
    return;
  if (nav->current) nav->session->variables.set("return_page", *nav->current);
}

void save_as_click(navigator* nav, void*) {
  if (nav->session && nav->current) nav->session->variables.set("return_page", *nav->current);
}

bool blue_send(const cfg_pool* pool, bool pending) { return pending && pool->origin_kind == ORIGIN_PBX; }

void add_tool_buttons(navigator* nav, navigator_page* page, web_form* form, visual_container* tools,
                      const cfg_pool* pool, bool pending) {
  const std::string sid = session_id(nav);
  const std::string job = "/job?NVSID=" + sid;
  const std::string cur = page ? page->name : std::string();
  const bool admin = is_admin(pool);
  const bool loaded = pool && pool->loaded;
  auto add = [&](visual_button* b, const char* page_name) {
    if (page_name && cur == page_name) visual_set_class(b, "menuactive");
    visual_container_add(tools, b);
  };
  // The "?" tool opens the glossary on the page's own topic (the topic the
  // help file gives the page's name as its id), else on the application's.
  // Its name is not "help": the page's help box has a button of that name.
  const glos_table* glossary = wsx_glossary_table();
  const char* topic = glossary ? glossary->topic_of_id(cur) : nullptr;
  if (!topic && glossary) topic = glossary->topic_of_id(app_name);
  const std::string help = glossary_window_target(sid, topic ? topic : "contents");
  add(nvcfg_tool(form, "toolbtn@width:4em", nullptr, "/images/hs_0006.gif", "glossary", help.c_str()), nullptr);
  if (admin)
    add(nvcfg_tool(form, "toolbtn", "menu_pool_pbx_recv", "/images/pbx_recv_off.gif", "pool_pbx_recv",
                   "page_pool_pbx_recv"),
        "page_pool_pbx_recv");
  if (loaded) {
    const char* text = pool->restart_needed ? "menu_pool_pbx_send_reset" : "menu_pool_pbx_send";
    const bool from_pbx = pool->origin_kind == ORIGIN_PBX;
    const bool remote = from_pbx && pool_is_remote(pool);
    visual_button* b = nullptr;
    if (!extended() || (from_pbx && !remote)) {
      b = nvcfg_tool(form, blue_send(pool, pending) ? "toolbtn@color:blue" : "toolbtn", text,
                     "/images/pbx_send_off.gif", "pool_pbx_send", job.c_str(), nvcfg_send);
      if (pool->restart_needed || !from_pbx) visual_button_set_confirm(b, nvcfg_text("text_cf_send"));
    } else if (remote) {
      b = nvcfg_tool(form, pending ? "toolbtn@color:blue" : "toolbtn", text, "/images/pbx_send_off.gif",
                     "pool_pbx_send", job.c_str(), nvcfg_send_remote);
      if (nav->session) nav->session->variables.set("remote_nr", cfgp_remote_number(pool));
    } else {
      b = nvcfg_tool(form, "toolbtn", text, "/images/pbx_send_off.gif", "pool_pbx_send", "page_pool_pbx_send");
    }
    add(b, "page_pool_pbx_send");
  }
  if (admin && settings_get("variant:fn", "1").starts_with('1'))
    add(nvcfg_tool(form, "toolbtn", "menu_pool_new", "/images/pbx_file_new.gif", "pool_new", "page_pool_new"),
        "page_pool_new");
  if (admin)
    add(nvcfg_tool(form, "toolbtn", "menu_pool_load", "/images/load_off.gif", "pool_load", "page_pool_load"),
        "page_pool_load");
  if (loaded && admin && pool->origin_kind == ORIGIN_FILE)
    add(nvcfg_tool(form, pending ? "toolbtn@color:blue" : "toolbtn", "menu_pool_save", "/images/save_off.gif",
                   "pool_save", job.c_str(), save_click),
        nullptr);
  if (loaded && admin)
    add(nvcfg_tool(form, pending && pool->origin_kind != ORIGIN_PBX ? "toolbtn@color:blue" : "toolbtn",
                   "menu_pool_save_as", "/images/save_as_off.gif", "pool_save_as", "page_pool_save_as", save_as_click),
        "page_pool_save_as");
  if (loaded) {
    const int kind = page ? page->print_kind : 0;
    visual_button* b =
        nvcfg_tool(form, "toolbtn", "menu_print", "/images/print_off.gif", "print", print_selection_page_for(kind));
    if (cur.find("page_print_") != std::string::npos) visual_set_class(b, "menuactive");
    visual_container_add(tools, b);
  }
}

// The report of a damaged pool: the fault's place, the downloads of the pool
// (administrators) and the reset.
void add_integrity_report(navigator* nav, web_form* form, const cfg_pool* pool) {
  nvcfg_integrity_labels(nav, form, pool, app_name);
  if (is_admin(pool)) {
    const std::string base = "location:/download?NVSID=" + session_id(nav) + "&page=page_pool_save_as&filename=";
    form_add_widget(form, nvcfg_tool(form, "pushbtn", "text_dl_ie_set", nullptr, "dl_ie_set",
                                     (base + "integrity_error.nvf&mimetype=application/octet-stream").c_str()));
    form_add_widget(form, visual_line_breaks_new(form, 1));
    form_add_widget(form,
                    nvcfg_tool(form, "pushbtn", "text_dl_ie_analyse", nullptr, "dl_ie_analyse",
                               (base + "integrity_error.nvt&mimetype=application/octet-stream&p1=ascii").c_str()));
  }
  nvcfg_version_labels(form);
  form_add_widget(form, nvcfg_tool(form, "pushbtn", "text_ie_recover", nullptr, "ie_recover", "top", nvcfg_reset_pool));
}

std::string window_title(const cfg_pool* pool, const session_object* session) {
  std::string t = pbx_variant().test_mode ? "[DEV] " : "";
  if (pool && pool->origin_kind == ORIGIN_PBX) {
    t += nvcfg_text("text_pool_origin_pbx");
    if (pool_is_remote(pool)) t += std::string(" [") + cfgp_remote_number(pool) + "] ";
  } else if (pool && pool->origin_kind == ORIGIN_FILE) {
    t += std::string(nvcfg_text("text_pool_origin_file")) + " " + nvcfg_shown_name(pool->origin);
  } else if (pool && pool->loaded && !pool->origin.empty()) {
    t += nv::loc_fill(nvcfg_text("text_pool_origin_upload"), {nv::loc_arg(pool->origin)});
  } else if (pool && pool->loaded) {
    t += nvcfg_text("text_pool_origin_new");
  } else {
    t += nvcfg_text("text_pool_origin_none");
  }
  std::string name;
  if (pool && cfgp_get_string(pool, 19, 6, 0, name) && !name.empty()) t += " [" + name + "]";
  return t + " - " + (session ? session->variables.get_or_empty("user") : "");
}

// The frame: menu button, title bar with the PBX's name, message panel,
// page name, tool buttons, restart warning.
void add_frame(request_ctx* ctx, navigator_page* page, const cfg_pool* pool, bool pending) {
  navigator* nav = ctx->nav;
  web_form* form = nav->form.get();
  const std::string sid = session_id(nav);
  visual_button* menu = visual_button_new(form, {.class_style = "imgbtn",
                                                 .image = "/images/app_set_off.gif",
                                                 .hover_image = "/images/app_menu_on.gif",
                                                 .name = "app_menu",
                                                 .target = ("/menu?NVSID=" + sid).c_str()});
  visual_button_set_accesskey(menu, 'm');
  safe_string caption(128, 128);
  if (pool && pool->loaded) pbx_text_name_version(pool, caption);
  const user_object* user = pool_user(pool);
  const bool admin_right = user && user->rights.contains("admin");
  visual_container* tools = nullptr;
  form_add_widget(form, visual_titlebar_new(page, form, "/images/oem.gif", caption.c_str(), menu, &tools, nullptr,
                                            admin_right ? 7 : 6));
  form_add_widget(form, visual_errorlog_panel_new(page, form, "errorlog"));
  if (settings_get("debug:pagename", "0") == "1" && page)
    form_add_widget(form, visual_label_new(form, "text", page->name, false));
  if (tools) add_tool_buttons(nav, page, form, tools, pool, pending);
  if (extended() && pool && pbx_feature(pool, "reset_bug"))
    form_add_widget(form, visual_label_new(form, "error", nvcfg_text("text_reset_bug"), true));
}

// What the application adds to the page cycle.
const nvcfg_frame& cycle_frame() {
  static const nvcfg_frame frame{
      .build_pages = build_pages,
      .before_post =
          [](request_ctx* c) {
            // 2. a user who is not an administrator never sees an empty
            // configuration
            cfg_pool* pool = cfg_nav_pool(c->nav);
            // A damaged pool (such as a copy of a damaged local pool) holds
            // no other user on the report: it is dropped and read anew.
            if (pool && !is_admin(pool) && !pool->range_ok) cfgp_reset(pool);
            if (pool && !is_admin(pool) && !pool->loaded && c->session) {
              nvcfg_read_user(c->nav);
              navigator_set_var(c->nav, "forward", job_page_url(*c->session));
            }
          },
      .pool_pages_stay = true,
      .add_frame = [](request_ctx* c, navigator_page* page, const cfg_pool* pool,
                      bool pending) { add_frame(c, page, pool, pending); },
      .add_report = add_integrity_report,
      .title = [](request_ctx* c, const cfg_pool* pool) { return window_title(pool, c->session); },
  };
  return frame;
}

const wsx_app& nvcfg_app() {
  static const wsx_app declared{
      .name = app_name,
      .access = wsx_access::login,
      .tables = {app_name},
      .ajax = true,
      .rebuild_first = true,
      .full_page_only = true,
      // A character Latin-9 lacks reaches the fields as its reference, so
      // that a field's kind refuses it instead of the browser making it "?".
      .keeps_references = true,
      .thread_start =
          [] {
            cfg_set_app_hooks({.glossary = wsx_glossary_table, .texts = [] { return wsx_app_texts(app_name); }});
            return true;
          },
      .build_tree = session_setup,
      .before_ajax = nvcfg_before_ajax,
  };
  static const wsx_app app = nvcfg_cycle(declared, cycle_frame());
  return app;
}

// What the hooks of nvcfg_cycle keep for one request.
struct nvcfg_request {
  cfg_pool* pool = nullptr;
  bool pending = false;    // the pool's changed-from-outside marks were set
  bool pool_page = false;  // a pool page stays shown over a damaged pool
};

const nvcfg_request& request_of(const request_ctx* ctx) { return std::any_cast<const nvcfg_request&>(ctx->app_data); }

}  // namespace

visual_button* nvcfg_tool(web_form* form, const char* class_style, const char* text, const char* image,
                          const char* name, const char* target, button_click_fn click) {
  return visual_button_new(form, {.class_style = class_style,
                                  .kind = 1,
                                  .text = text ? nvcfg_text(text) : nullptr,
                                  .image = image,
                                  .name = name,
                                  .target = target,
                                  .click = click});
}

void nvcfg_integrity_labels(navigator* nav, web_form* form, const cfg_pool* pool, const char* task) {
  if (nav->session) nav->session->variables.set("dl_for_task", task);
  form_add_widget(form, visual_label_new(form, "error", nvcfg_text("err_data_integrity"), true));
  std::string source = pool->range_path;
  if (std::size_t slash = source.find_last_of("/\\"); slash != std::string::npos) source = source.substr(slash + 1);
  form_add_widget(form, visual_label_new(form, "text", source, true));
  form_add_widget(form, visual_label_new(form, "text", "line: " + std::to_string(pool->range_line), true));
}

void nvcfg_version_labels(web_form* form) {
  char version[64];
  std::snprintf(version, sizeof version, "Norvia Server Version %s", server_version);
  form_add_widget(form, visual_label_new(form, "text", version, true));
  form_add_widget(form, visual_label_new(form, "text", windows_version_text(true), true));
}

void nvcfg_before_ajax(request_ctx* ctx) {
  if (cfg_pool* pool = cfg_nav_pool(ctx->nav)) cfgp_clear_sync_flags(pool);
}

wsx_app nvcfg_cycle(wsx_app app, const nvcfg_frame& declared) {
  auto frame = std::make_shared<const nvcfg_frame>(declared);
  app.prepare = [](request_ctx* ctx) {
    if (!cfg_nav_pool(ctx->nav) && ctx->session) nvcfg_session_pool(*ctx->session);
  };
  // The rebuild (the pages depend on the pool's model) comes before the
  // return jump (rebuild_first) and starts from no navigator variables.
  app.rebuild_tree = [frame](request_ctx* ctx) {
    ctx->nav->variables.clear();
    frame->build_pages(ctx->nav);
  };
  app.before_post = frame->before_post;
  app.text = nvcfg_text;
  app.after_post = [frame](request_ctx* ctx) {
    navigator* nav = ctx->nav;
    cfg_pool* pool = cfg_nav_pool(nav);
    const bool pending = pool && cfgp_clear_sync_flags(pool) != 0;
    // A damaged pool shows its report; an empty one only "top" (and the
    // error pages, and the pool pages where they make the configuration).
    // An administrator reaches the pool pages from the report (read, load or
    // make a configuration in place of the damaged one).
    const bool pool_page =
        frame->pool_pages_stay && nav->current && nav->current->starts_with("page_pool_") && nvcfg_is_admin(pool);
    if (pool && !pool->range_ok && !pool_page) {
      navigator_jump(nav, "data_integrity", -1);  // no history entry
      navigator_apply_jump(nav);
    } else if (nav->current && *nav->current != "top" && (!pool || !pool->loaded)) {
      const navigator_page* cur = navigator_find_page(nav, *nav->current);
      if (!cur || (cur->style_name != "error" && !(frame->pool_pages_stay && cur->name.starts_with("page_pool_")))) {
        navigator_jump(nav, "top", 0);
        navigator_apply_jump(nav);
      }
    }
    ctx->app_data = nvcfg_request{pool, pending, pool_page};
    return false;
  };
  // The frame, the page and the report are for a full page only
  // (full_page_only).
  app.own_steps = [frame](request_ctx* ctx, navigator_page* page) {
    const nvcfg_request& r = request_of(ctx);
    frame->add_frame(ctx, page, r.pool, r.pending);
  };
  app.add_report = [frame](request_ctx* ctx, navigator_page*) {
    const nvcfg_request& r = request_of(ctx);
    if (r.pool && !r.pool->range_ok && !r.pool_page) frame->add_report(ctx->nav, ctx->nav->form.get(), r.pool);
  };
  app.document_title = [frame](request_ctx* ctx) { return frame->title(ctx, request_of(ctx).pool); };
  return app;
}

cfg_pool* nvcfg_session_pool(session_object& session) {
  if (!server().pools) return nullptr;
  const std::string sid = session.id;
  cfg_pool* pool = cfgp_registry_find(server().pools, sid.c_str());
  if (!pool) {
    bound_user_pools(session);
    pool = cfgp_registry_add(server().pools, sid.c_str(), nvcfg_pool_owner);
    const cfg_pool* local = cfgp_registry_find(server().pools, "local");
    if (pool && local && local->loaded) {
      cfgp_registry_copy(server().pools, "local", sid.c_str(), 1, 0);
      cfgp_set_origin(pool, "local");
      pool->origin_kind = ORIGIN_PBX;
      cfgp_set_remote_number(pool, "-");
    }
  }
  if (!pool) return nullptr;
  // The task names the pool it owns: a session that got a new id drops the
  // pool of its old id here and owns the new one.
  const auto* owned = static_cast<const std::string*>(session_get_task(session, pool_task, 0));
  if (!owned || *owned != sid) {
    session_remove_task(session, pool_task);
    session_set_task(session, pool_task, new std::string(sid), 0, remove_session_pool);
    session_set_task_idle(session, pool_task, pool_idle_s, keep_idle_pool);
    pool = cfgp_registry_find(server().pools, sid.c_str());
  }
  if (pool && server().users) pool->user = session_user(*server().users, session);
  return pool;
}

bool nvcfg_is_admin(const cfg_pool* pool) { return is_admin(pool); }

void nvcfg_reset_pool(navigator* nav, void*) {
  cfg_pool* pool = cfg_nav_pool(nav);
  if (pool && is_admin(pool)) cfgp_reset(pool);
}

const char* nvcfg_text(const char* key) {
  if (const loc_table* t = wsx_app_texts(app_name); t && t->contains(key)) return t->text(key);
  return pbx_text(key);
}

std::string nvcfg_files_dir() { return settings_get("path:files", "files"); }

void nvcfg_read_admin(navigator* nav, bool full) {
  if (!nav || !nav->session) return;
  cfg_pool* local = server().pools ? cfgp_registry_find(server().pools, "local") : nullptr;
  bool force = full;
  // The first read of the server's own copy is a full one.
  if (local && !local->loaded && local->page_state.get_or_empty("read_started")[0] == '\0') {
    local->page_state.set("read_started", "1");
    force = true;
  }
  // A damaged session pool is read in full: the server's own copy may be
  // what brought the fault.
  if (const cfg_pool* pool = cfg_nav_pool(nav); pool && !pool->range_ok) force = true;
  job_script_pbx_read(*nav->session, force ? 1 : 0, 0xFFFF, 0);
  nav->session->variables.set("return", "/nvcfg");
  nav->session->variables.set("return_page", "top");
  nav->session->variables.set("return_rebuild", "1");
}

void nvcfg_read_user(navigator* nav) { page_personal_read_click(nav, nullptr); }

void nvcfg_send(navigator* nav, void*) {
  cfg_pool* pool = cfg_nav_pool(nav);
  if (!pool || !nav->session || !pool->loaded) return;
  job_script_pbx_write(*nav->session, pool->origin_kind == ORIGIN_PBX ? 1 : 0);
  nav->session->variables.set("return", "/nvcfg");
  if (extended()) nav->session->variables.set("return_page", "top");
}

int wsx_nvcfg() {
  // The PBX model's text table ("pbx") and feature lists, which the job
  // progress and the toolkit take their texts from, and the job function
  // that tells the desktop clients of a changed PBX configuration: the
  // start-up's first job (reading the local configuration) and the first
  // page need them.
  pbx_features_init(ui_language().c_str());
  job_set_text_table(pbx_text_table());
  web_set_loc_table(pbx_text_table());
  job_func_register("client_cfg_notify", client_cfg_notify);
  return wsx_app_declare(nvcfg_app());
}

}  // namespace nv
