// Slot swap and module change on a scratch copy of the pool.
//
// The scratch pool gets the new slot modules and all elements of the pool
// first; only then is its port numbering derived, so that the derivation
// sees the pool's real configuration. Port settings are copied from the
// pool's old indexes to the scratch pool's new ones; ports that exist only
// in the new numbering start from default settings (no elements).
#include "server/pbxmodel/pbx_slot_swap.h"

#include <algorithm>
#include <cstring>

#include "server/core/text_log.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_text.h"

namespace {

constexpr uint8_t NONE = 255;
constexpr int ELEMENTS = 40;
using port_rows = uint8_t[PBX_SLOTS][PBX_SLOT_PORTS];

struct remap {
    uint8_t to[256];
    // New indexes that no old port maps to.
    bool fresh[256];
};

void mark(cfg_data* e) {
    if (e)
        e->flags = static_cast<uint8_t>((e->flags | CFG_CHANGED) & ~CFG_OUTSIDE);
}

remap build_remap(const port_rows& old_rows, const port_rows& new_rows) {
    remap r;
    std::memset(r.to, NONE, sizeof r.to);
    std::memset(r.fresh, 0, sizeof r.fresh);
    for (int s = 0; s < PBX_SLOTS; ++s)
        for (int p = 0; p < PBX_SLOT_PORTS; ++p) {
            const uint8_t o = old_rows[s][p], n = new_rows[s][p];
            if (o != NONE && n != NONE)
                r.to[o] = n;
            else if (n != NONE)
                r.fresh[n] = true;
        }
    return r;
}

// The element (from_module, element, i) of the pool becomes (to_module,
// element, n) of the scratch pool, marked changed; a missing one is removed
// there.
void copy_or_remove(const cfg_pool* pool, int from_module, int i, cfg_pool* scratch, int to_module, int n,
                    int element) {
    const cfg_data* src = cfgp_find(pool, i, from_module, element);
    if (!src) {
        cfgp_remove_element(scratch, n, to_module, element);
        return;
    }
    cfg_data* e = cfgp_element_new(scratch, n, to_module, element, 0, nullptr, 0);
    if (!e)
        return;
    cfgp_element_copy_data(scratch, e, src);
    e->flags = src->flags;
    mark(e);
    cfgp_put_element(scratch, e);
}

void move_ports(const cfg_pool* pool, cfg_pool* scratch, const remap& r, std::initializer_list<int> modules) {
    for (int i = 0; i < 256; ++i) {
        if (r.to[i] == NONE)
            continue;
        for (int m : modules)
            for (int e = 0; e < ELEMENTS; ++e)
                copy_or_remove(pool, m, i, scratch, m, r.to[i], e);
    }
    for (int n = 0; n < 256; ++n) {
        if (!r.fresh[n])
            continue;
        for (int m : modules)
            for (int e = 0; e < ELEMENTS; ++e)
                cfgp_remove_element(scratch, n, m, e);
    }
}

void remap_byte(cfg_pool* scratch, const remap& r, int module, int index, int at, int min_length) {
    cfg_data* e = cfgp_find(scratch, index, module, 0);
    if (!e || e->length < min_length || e->length <= at)
        return;
    uint8_t& b = e->data()[at];
    const uint8_t v = b == NONE ? NONE : r.to[b];
    if (v != b) {
        b = v;
        mark(e);
    }
}

void remap_port_set(cfg_data* e, const remap& r, int first, int second) {
    uint8_t joined[16] = {}, out[16] = {};
    uint8_t* d = e->data();
    pbx_bits_join(d + first, 8, d + second, 8, joined, 16);
    for (int n = 0; n < 128; ++n)
        if ((joined[n / 8] & (1 << (n % 8))) && r.to[n] != NONE && r.to[n] < 128)
            out[r.to[n] / 8] = static_cast<uint8_t>(out[r.to[n] / 8] | 1 << (r.to[n] % 8));
    pbx_bits_split(d + first, 8, d + second, 8, out, 16);
    mark(e);
}

void remap_s0(const cfg_pool* pool, cfg_pool* scratch, const port_rows& old_rows) {
    const remap r = build_remap(old_rows, pbx_info_get(scratch)->slot_s0_ports);
    move_ports(pool, scratch, r, {13, 12});
    for (int i = 0; i < 64; ++i)
        remap_byte(scratch, r, 5, i, 0, 1);
    for (int i = 0; i < 80; ++i)
        remap_byte(scratch, r, 9, i, 0, 1);
}

void remap_phone_ports(const cfg_pool* pool, cfg_pool* scratch, const port_rows& old_rows) {
    const remap r = build_remap(old_rows, pbx_info_get(scratch)->slot_phone_ports);
    move_ports(pool, scratch, r, {10, 40, 41, 51, 17});
    for (int k = 0, n = pbx_count(scratch, "#keybox"); k < n; ++k)
        remap_byte(scratch, r, 47, k, 0, 2);
    for (int k = 0, n = pbx_count(scratch, "#vxp"); k < n; ++k)
        remap_byte(scratch, r, 65, k, 1, 32);
    for (int k = 0, n = pbx_count(scratch, "#tmr"); k < n; ++k) {
        cfg_data* e = cfgp_find(scratch, k, 42, 0);
        if (e && e->length >= 47 && (e->data()[26] == 4 || e->data()[26] == 5))
            remap_port_set(e, r, 27, 39);
    }
    for (int k = 0, n = pbx_count(scratch, "#events"); k < n; ++k) {
        cfg_data* e = cfgp_find(scratch, k, 46, 0);
        if (e && e->length >= 37 && (e->data()[15] == 4 || e->data()[15] == 5))
            remap_port_set(e, r, 16, 29);
    }
}

// The scratch pool: the pool's header with the given slot modules and all
// its elements with their flags, then the derivation of the new numbering.
cfg_pool* scratch_of(const cfg_pool* pool, const uint16_t* slot_modules) {
    cfg_pool* scratch = cfgp_new("", "");
    if (!scratch)
        return nullptr;
    cfgp_copy_header(scratch, pool);
    std::memcpy(scratch->slot_modules, slot_modules, sizeof scratch->slot_modules);
    cfgp_copy(scratch, pool, 1);
    pbx_set_features(scratch);
    if (!pbx_info_get(scratch)) {
        cfgp_free(scratch);
        return nullptr;
    }
    return scratch;
}

bool slot_ok(int slot) { return slot >= 0 && slot < PBX_SLOTS && slot < CFGP_SLOTS; }

}  // namespace

int pbx_swap_slots(cfg_pool* pool, int a, int b) {
    if (!pool || !slot_ok(a) || !slot_ok(b))
        return 1;
    nv::log_printf("swap start\n");
    if (!pbx_info_get(pool))
        pbx_set_features(pool);
    const pbx_info_block* old = pbx_info_get(pool);
    uint16_t modules[CFGP_SLOTS];
    std::memcpy(modules, pool->slot_modules, sizeof modules);
    std::swap(modules[a], modules[b]);
    cfg_pool* scratch = old ? scratch_of(pool, modules) : nullptr;
    if (!scratch)
        return 1;
    port_rows s0, phone;
    std::memcpy(s0, old->slot_s0_ports, sizeof s0);
    std::memcpy(phone, old->slot_phone_ports, sizeof phone);
    std::swap_ranges(s0[a], s0[a] + PBX_SLOT_PORTS, s0[b]);
    std::swap_ranges(phone[a], phone[a] + PBX_SLOT_PORTS, phone[b]);
    remap_s0(pool, scratch, s0);
    remap_phone_ports(pool, scratch, phone);
    // The module settings change places; the pool still holds both sides.
    for (int i = 0; i < 30; ++i)
        for (int e = 0; e < ELEMENTS; ++e) {
            copy_or_remove(pool, 55 + b, i, scratch, 55 + a, i, e);
            copy_or_remove(pool, 55 + a, i, scratch, 55 + b, i, e);
        }
    // Door relays name their slot in the low 4 bits.
    for (int k = 0, n = pbx_count(scratch, "#door_relay"); k < n; ++k) {
        cfg_data* e = cfgp_find(scratch, k, 22, 0);
        if (!e || e->length < 2)
            continue;
        const int slot = e->data()[0] & 0x0F;
        const int moved = slot == a ? b : slot == b ? a : slot;
        if (moved != slot) {
            e->data()[0] = static_cast<uint8_t>((e->data()[0] & 0xF0) | moved);
            mark(e);
        }
    }
    for (int e = 0; e < ELEMENTS; ++e) {
        copy_or_remove(pool, 45, b, scratch, 45, a, e);
        copy_or_remove(pool, 45, a, scratch, 45, b, e);
    }
    cfgp_copy_all(pool, scratch, 1);
    pbx_info_derive_module_features(pool);
    nv::log_printf("swap end\n");
    cfgp_free(scratch);
    return 1;
}

int pbx_set_slot_module(cfg_pool* pool, int slot, uint16_t code) {
    if (!pool || !slot_ok(slot))
        return 1;
    if (!pbx_info_get(pool))
        pbx_set_features(pool);
    const pbx_info_block* old = pbx_info_get(pool);
    uint16_t modules[CFGP_SLOTS];
    std::memcpy(modules, pool->slot_modules, sizeof modules);
    modules[slot] = code;
    cfg_pool* scratch = old ? scratch_of(pool, modules) : nullptr;
    if (!scratch)
        return 1;
    remap_s0(pool, scratch, old->slot_s0_ports);
    remap_phone_ports(pool, scratch, old->slot_phone_ports);
    cfgp_copy(pool, scratch, 1);
    cfgp_free(scratch);
    return 1;
}
