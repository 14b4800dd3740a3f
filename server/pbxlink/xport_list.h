// The list of known network adapters of the PBX, kept in "xport.ini" in
// the variable data folder as count, xp%i_name, xp%i_ip and xp%i_port.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "server/core/prop_list.h"

inline constexpr size_t XPORT_NAME_MAX = 63;
inline constexpr size_t XPORT_ADDRESS_MAX = 39;
// Entries read from the file at most; a larger count is not believed.
inline constexpr int XPORT_MAX_ENTRIES = 256;
inline constexpr const char* XPORT_FILE = "xport.ini";

struct xport_entry {
  std::string name;     // at most 63 characters
  std::string address;  // at most 39 characters
  int32_t port = 0;
};

struct xport_list {
  std::list<xport_entry> entries;  // file order; new entries at the end
};

// "xport.ini" lives in the variable data folder (var_dir); another folder
// can be set ("" = the current folder) and the default restored.
void xport_list_set_folder(const std::string& folder);
void xport_list_use_var_dir();
std::string xport_list_path();

void xport_list_init(xport_list* list);
void xport_list_clear(xport_list* list);
// A property list bound to the file.
std::unique_ptr<nv::prop_list> xport_list_props();
// Clears the list and reads the file (a missing file gives an empty list): 1.
int xport_list_load(xport_list* list);
// Writes the list into the file: 1, or 0 when the file cannot be written.
int xport_list_save(const xport_list* list);
xport_entry* xport_list_nth(xport_list* list, int n);
int xport_list_remove_nth(xport_list* list, int n);
// Updates the entry with that address or appends one: the name when given,
// the port when not 0. 1.
int xport_list_upsert(xport_list* list, const char* name, const char* address, int port);
