// What the PBX model needs of the configuration pages.  The pages build on
// this library, so the model cannot call them directly: the services below
// reach it through one record that the program registers at start-up
// (nvsock's start, or a test).  Every service of the record may be empty;
// a model step that needs a missing one says so on the console and leaves
// the pool as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/pbxlink/cfg_pool.h"

// The layout of a key function as the model writes it: the code byte, the
// parameter kind and the default data bytes written behind the code byte.
struct pbx_key_row {
    uint8_t code = 0;
    int kind = 0;
    std::vector<uint8_t> defaults;
};

// Entries of the split phone book.
inline constexpr int PBX_PHONEBOOK_ENTRIES = 500;

struct pbx_page_services {
    // The key-function row of `type` for the key of (module, index) in the
    // pool (null pool: every phone type); the default row when none fits.
    std::function<pbx_key_row(const cfg_pool* pool, int type, int module, int index)> key_row;
    // Gives key (module, element, index) the function `type` with its
    // default layout, reserving an MPS entry where the type keeps one.
    // Returns the reserved MPS entry, else null.
    std::function<cfg_data*(cfg_pool* pool, int type, int module, int element, int index)> key_assign;
    // The MPS table index that key (module, element, index) uses, or -1.
    std::function<int(const cfg_pool* pool, int module, int element, int index)> key_mps_index;
    // Writes entry `index` of the split phone book: the name with one
    // number, number record `index` (Latin-1 texts).
    std::function<void(cfg_pool* pool, int index, const std::string& name, const std::string& number, int kind,
                       int is_default)>
        phonebook_store;
    // Writes the per-port choices of a LAN or ISDN slot module (module
    // 55 + slot) the way its page does: bit i of the mask chooses 1 for
    // port i, a clear bit 2.
    std::function<void(cfg_pool* pool, int module, uint32_t mask)> lan_isdn_ports;
};

// Registers the services (replacing any earlier record).
void pbx_set_page_services(const pbx_page_services& services);
// Forgets them.
void pbx_clear_page_services();
// The registered record, or null when none was registered.
const pbx_page_services* pbx_page_services_get();
// Says on the console that `caller` needs the service `name` and the page
// services do not hold it.
void pbx_page_service_missing(const char* caller, const char* name);

// The service `member` of the registered record, or null (after a console
// line naming the caller and the service) when it is not there.
template <class F>
const F* pbx_page_service(F pbx_page_services::*member, const char* caller, const char* name) {
    const pbx_page_services* s = pbx_page_services_get();
    if (s && s->*member)
        return &(s->*member);
    pbx_page_service_missing(caller, name);
    return nullptr;
}
