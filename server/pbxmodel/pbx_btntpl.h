// The key template pool: reusable layouts of programmable keys, 20 for
// telephones (module 140: key 0..19 of template 0..19) and 20 for keyboxes
// (module 148: key 0..29 of template 0..19).  The templates belong to no
// PBX; they live in a pool of their own, "button_templates", loaded at
// start-up from a pool file in the variable-data folder and written back by
// the control port's clock whenever something changed.
//
// Every accessor of key elements resolves its pool through
// pbxbtntp_pool_for_module, so the key pages and key functions edit
// templates with the code that edits the keys of a PBX.
#pragma once

#include <string>

#include "server/pbxlink/cfg_pool.h"

inline constexpr const char* PBXBTNTP_POOL_NAME = "button_templates";
inline constexpr const char* PBXBTNTP_OWNER = "templates";
inline constexpr int PBXBTNTP_PHONE_MODULE = 140;
inline constexpr int PBXBTNTP_KEYBOX_MODULE = 148;
inline constexpr int PBXBTNTP_TEMPLATES = 20;
inline constexpr int PBXBTNTP_PHONE_KEYS = 20;
inline constexpr int PBXBTNTP_KEYBOX_KEYS = 30;
// Key function type of an empty template key.
inline constexpr int PBXBTNTP_EMPTY_KEY_TYPE = 31;

// Creates the store (once; a second call keeps the first store) and keeps a
// copy of the file name.  1, or 0 without a file name.
int pbxbtntp_create(const char* file_name);
// Loads the file from the variable-data folder (a missing or malformed
// file leaves the pool empty) and gives every template key that is still
// missing the empty key function.  Filling in missing keys is not a
// change: only edits make the next save write the file.  1 when the file
// was read, 0 otherwise.
int pbxbtntp_load();
// Writes the pool when one of its elements is marked changed, through a
// temporary file renamed over the old one.  The marks are cleared only
// when the file was written, so a failed save is retried on the next tick.
// Always 0.
int pbxbtntp_save();
// Frees the store; modules above 100 then go to the caller's pool again.
void pbxbtntp_free();
// The template pool, or null when there is no store.
cfg_pool* pbxbtntp_pool();
// The file path the store reads and writes ("" without a store).
std::string pbxbtntp_path();
// The template pool for modules above 100 while the store exists, else
// the given pool.
cfg_pool* pbxbtntp_pool_for_module(cfg_pool* pool, int module);
const cfg_pool* pbxbtntp_pool_for_module(const cfg_pool* pool, int module);
