// The PBX configuration application "/nvcfg": every browser session edits
// its own copy of the configuration (a pool registered under the session
// id), the configuration pages are registered into its navigator, and the
// application adds the frame around them: the title bar with the PBX's
// name, the tool buttons that read, send, create, load, save and print the
// configuration, the file pages, the set-up wizard and the report of a
// damaged pool. Every exchange with the PBX runs as a job through "/job".
#pragma once

#include <functional>
#include <string>

#include "server/pbxlink/cfg_pool.h"
#include "server/webui/button.h"

namespace nv {

struct navigator;
struct navigator_page;
struct request_ctx;
struct session_object;
class safe_string;
class web_form;

// Declares the agent "wsx_nvcfg" (the URL map's "nvcfg" row) and registers
// the job function "client_cfg_notify".
int wsx_nvcfg();

// The owner name of the session pools.
inline constexpr const char* nvcfg_pool_owner = "nvcfg";

// The session pool: one per session, registered under the session id and
// shared by "/nvcfg" and "/miniset". Found, or made (a copy of "local" when
// that holds a configuration) by whichever application the session opens
// first; it is removed with the session (a session task owns it). Its user
// is the session's login. Null without a pool registry.
cfg_pool* nvcfg_session_pool(session_object& session);
// The pool's user is an administrator.
bool nvcfg_is_admin(const cfg_pool* pool);
// The click action of "text_ie_recover": empties the session pool
// (administrators).
void nvcfg_reset_pool(navigator* nav, void*);

// What a configuration application ("/nvcfg", "/miniset") adds to the page
// cycle, given to nvcfg_cycle: the session pool (found or made) first; the
// rebuild (before the return jump) with the variables cleared and
// build_pages; before_post; after the posted values the jump to
// "data_integrity" for a damaged pool and to "top" for an empty one; for a
// full page add_frame before the page and the damaged pool's report after
// it; the head with the title.
struct nvcfg_frame {
  std::function<void(navigator*)> build_pages;
  std::function<void(request_ctx*)> before_post{};
  // Without a configuration the pool pages ("page_pool_...") stay reachable.
  bool pool_pages_stay = false;
  std::function<void(request_ctx*, navigator_page*, const cfg_pool*, bool pending)> add_frame;
  std::function<void(navigator*, web_form*, const cfg_pool*)> add_report;
  std::function<std::string(request_ctx*, const cfg_pool*)> title;
};
// The application with those hooks (prepare, rebuild_tree, before_post,
// after_post, own_steps, add_report, document_title, text) set from frame.
struct wsx_app;
wsx_app nvcfg_cycle(wsx_app app, const nvcfg_frame& frame);
// The ajax step of both: the pool's changed-from-outside marks cleared.
void nvcfg_before_ajax(request_ctx* ctx);
// A tool button (kind 1) with a text of the application's tables.
visual_button* nvcfg_tool(web_form* form, const char* class_style, const char* text, const char* image,
                          const char* name, const char* target, button_click_fn click = nullptr);
// The start of a damaged pool's report: "dl_for_task" := task (the
// application whose navigator serves its downloads), the fault's text,
// source file and line.
void nvcfg_integrity_labels(navigator* nav, web_form* form, const cfg_pool* pool, const char* task);
// The server's version and the system's version text.
void nvcfg_version_labels(web_form* form);

// The pool pages and the pool actions (nvcfg_pool_pages.cpp).
void nvcfg_add_pool_pages(navigator* nav, bool admin);
// The mini set-up's: receive and send, and the save-as page that only
// serves the downloads of a damaged pool (no jump reaches it).
void nvcfg_add_mini_pool_pages(navigator* nav, bool admin);
// The download producer of "page_pool_save_as": the ASCII dump ("download_p1"
// = "ascii") or the pool file.
int nvcfg_download_pool(navigator_page* page, safe_string& out);
// The administrator's read (return to "top") and the other users' read
// (return to the first page).
void nvcfg_read_admin(navigator* nav, bool full);
void nvcfg_read_user(navigator* nav);
// Send to the local PBX (merge when the pool came from it).
void nvcfg_send(navigator* nav, void*);
// Send to / read from the remote PBX of the session variable "remote_nr".
void nvcfg_send_remote(navigator* nav, void*);
void nvcfg_read_remote(navigator* nav, void*);
// The files folder ("path:files", default "files").
std::string nvcfg_files_dir();
// A text of the application's tables ("nvcfg", then "pbx").
const char* nvcfg_text(const char* key);

}  // namespace nv
