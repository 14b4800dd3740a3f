// The network pages of LAN modules (module 55 + slot): the settings of a
// module are elements that begin with a type byte (1 text, 3 byte, 4 a
// 16-bit number or four flags) followed by the value.  The LAN page
// (addresses, wireless LAN, DHCP), the WAN page (ISP dial-in or DSL), the
// SIP page (accounts and status), the networked-PBX page (access groups
// and client entries) and the LAN module service page share the page
// body and the per-slot table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/combo.h"
#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"

// The settings adapters by element number.
void lan_setting_get(cfg_binding_sub* binding, void* out, size_t size);
int lan_setting_set(cfg_binding_sub* binding, const void* value, size_t size);
// The address fields: the text is stored as the address it reads as
// (lan_ip_normalise); one that changes on the way is marked and told.
int lan_ip_setting_set(cfg_binding_sub* binding, const void* value, size_t size);
// The gateway and DNS setter: empty, or addresses separated by blanks, ","
// or ";"; anything else is refused (nothing stored, the user told).
int lan_address_list_set(cfg_binding_sub* binding, const void* value, size_t size);
// An address field's text in dotted form ("255.255.255.255" for a text
// that is no address).
std::string lan_ip_normalise(const std::string& typed);
bool lan_ip_valid(const char* text);
// The key field by the module's encryption (element 64): WPA takes 8 to 63
// printable ASCII characters as typed, WEP a key below 14 characters as
// typed and of a longer one its hexadecimal digits in lower case.  False
// (and out untouched) for a key that is refused.
bool wlan_key_filter(int encryption, const std::string& typed, std::string& out);
int wlan_key_set(cfg_binding_sub* binding, const void* value, size_t size);
// Keeps the DHCP bound (element 8 index 0 first, 1 last) inside the
// module's network, else moves it next to the module's address.
void lan_dhcp_range_fix(cfg_pool* pool, int index, int module, int element);
// The bound kept or its replacement, all in host byte order.
uint32_t lan_dhcp_bound(uint32_t mask, uint32_t ip, uint32_t bound, bool first);

// The ISP dial-in settings (elements 10 to 15 of modules with code 176).
void isp_setting_get(cfg_binding_sub* binding, void* out, size_t size);
int isp_setting_set(cfg_binding_sub* binding, const void* value, size_t size);

// A 48-byte networked-PBX entry by sub: 0 the address, 1 the four port
// bits, 2 the active flag, 3 the second flag.  A change marks all 30
// entries of its element.
void lan_acc_entry_get(cfg_binding_sub* binding, void* out, size_t size);
int lan_acc_entry_set(cfg_binding_sub* binding, const void* value, size_t size);
// The four internal S0 ports of the slot in bits 24-31 of the data; a port
// without capability 34 is disabled.
int lan_s0_port_items(nv::visual_multi_item* item, void* data, void* binding);

// The per-slot content of a network page, or null for none.
using network_slot_fn = nv::visual_object* (*)(nv::navigator_page* page, nv::web_form* form, int slot);
int network_page_body(nv::navigator_page* page, nv::web_form* form, nv::visual_container* content, network_slot_fn slot,
                      int port_type);
nv::visual_object* network_slot_table(nv::navigator_page* page, nv::web_form* form, network_slot_fn slot,
                                      int port_type);
nv::visual_object* network_lan_slot(nv::navigator_page* page, nv::web_form* form, int slot);

int page_network_lan_available(nv::navigator_page* page);
int page_network_wan_available(nv::navigator_page* page);
int page_network_sip_available(nv::navigator_page* page);
int page_network_iop_available(nv::navigator_page* page);
extern const cfg_page_hooks page_network_lan;
extern const cfg_page_hooks page_network_wan;
extern const cfg_page_hooks page_network_sip;
void page_network_sip_apply_before(nv::navigator_page* page);
extern const cfg_page_hooks page_network_iop;
extern const cfg_page_hooks page_profi_service_lan_module;
// The service page's button: the PBX action job 64 (0, 0).
void lan_module_service_enable(nv::navigator* nav, void* user);
