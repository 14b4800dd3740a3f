// The PBX configuration application "/nvcfg": every browser session edits
// its own copy of the configuration (a pool registered under the session
// id), the configuration pages are registered into its navigator, and the
// application adds the frame around them: the title bar with the PBX's
// name, the tool buttons that read, send, create, load, save and print the
// configuration, the file pages, the set-up wizard and the report of a
// damaged pool. Every exchange with the PBX runs as a job through "/job".
#pragma once

#include <string>

#include "server/pbxlink/cfg_pool.h"

namespace nv {

struct navigator;
struct navigator_page;
struct session_object;
class safe_string;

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
