#include "server/cfgpages/system/cfg_eib.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/core/lang_file.h"
#include "server/core/settings.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

constexpr int SCENE_REFS = 16;
constexpr uint16_t NO_REF = 0xFFFF;
constexpr int SCENE_RECORDS = 256;
constexpr int FUNC_SWITCH = 10, FUNC_DIM = 60;

// Three numbers separated by the separator, with nothing after them.
bool three(const char* text, char sep, int& a, int& b, int& c) {
    char format[16];
    std::snprintf(format, sizeof format, "%%d%c%%d%c%%d%%n", sep, sep);
    int used = 0;
    return std::sscanf(text, format, &a, &b, &c, &used) == 3 && used > 0;
}

bool v2(const cfg_pool* pool) { return pbx_feature(pool, "eib_v2") != 0; }

std::vector<uint8_t> element_copy(const cfg_pool* pool, int module, int element, int index, size_t n) {
    std::vector<uint8_t> bytes(n, 0);
    if (const cfg_data* e = cfgp_find(pool, index, module, element))
        std::memcpy(bytes.data(), e->data(), std::min(n, static_cast<size_t>(e->length)));
    return bytes;
}

// Stores the record when its bytes differ (the setter keeps an element
// changed from outside and marks only a changed one).
int store_record(cfg_pool* pool, int module, int element, int index, const std::vector<uint8_t>& next) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    if (e && static_cast<size_t>(e->length) >= next.size() && std::memcmp(e->data(), next.data(), next.size()) == 0)
        return 0;
    if (!e && std::all_of(next.begin(), next.end(), [](uint8_t b) { return b == 0; }))
        return 0;
    return cfgp_set_bytes(pool, module, element, index, next.data(), next.size(), 0);
}

int word_at(const std::vector<uint8_t>& r, size_t at) { return at + 1 < r.size() ? r[at] | r[at + 1] << 8 : 0; }
void put_word(std::vector<uint8_t>& r, size_t at, int v) {
    if (at + 1 < r.size()) {
        r[at] = static_cast<uint8_t>(v);
        r[at + 1] = static_cast<uint8_t>(v >> 8);
    }
}

std::string record_text(const std::vector<uint8_t>& r, size_t at, size_t n) {
    std::string raw;
    for (size_t i = at; i < at + n && i < r.size() && r[i]; ++i)
        raw += static_cast<char>(r[i]);
    return pbx_text_to_latin1_str(raw);
}

void put_text(std::vector<uint8_t>& r, size_t at, size_t n, const char* latin1) {
    std::string text = latin1_to_pbx_text_str(std::string(latin1).substr(0, n - 1));
    if (text.size() > n - 1)
        text.resize(n - 1);
    std::fill(r.begin() + static_cast<long>(at), r.begin() + static_cast<long>(at + n), 0);
    std::memcpy(r.data() + at, text.data(), text.size());
}

void set_out_text(void* out, const std::string& text) { *static_cast<bound_text*>(out) = text; }

size_t object_size(const cfg_pool* pool) { return v2(pool) ? 39 : 37; }

}  // namespace

uint16_t eib_group_addr_parse(const char* text) {
    if (!text || !*text || *text == '-')
        return 0;
    int a = 0, b = 0, c = 0;
    if (!three(text, '/', a, b, c) && !three(text, '.', a, b, c))
        return 0;
    if (a < 0 || b < 0 || c < 0)
        return 0;
    return static_cast<uint16_t>(std::min(a, 15) << 11 | std::min(b, 7) << 8 | std::min(c, 255));
}

uint16_t eib_phys_addr_parse(const char* text) {
    int a = 0, b = 0, c = 0;
    if (!text || !three(text, '.', a, b, c) || a < 0 || b < 0 || c < 0)
        return 0;
    return static_cast<uint16_t>(std::min(a, 15) << 12 | std::min(b, 15) << 8 | std::min(c, 255));
}

std::string eib_group_addr_text(const cfg_pool* pool, uint16_t address) {
    if (!address)
        return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%i/%i/%i", address >> 11 & 15, address >> 8 & 7, address & 255);
    std::string out = text;
    if (const uint8_t* name = pool ? pbx_info_find_eib_object(pool, address) : nullptr) {
        std::string raw;
        for (int i = 0; i < 25 && name[i]; ++i)
            raw += static_cast<char>(name[i]);
        out += " (" + pbx_text_to_latin1_str(raw) + ")";
    }
    return out;
}

std::string eib_phys_addr_text(uint16_t address) {
    if (!address)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%i.%i.%i", address >> 12 & 15, address >> 8 & 15, address & 255);
    return text;
}

int eib_addr_cell_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    const char* text = static_cast<const char*>(value);
    const uint16_t v = b->sub == 1 ? eib_phys_addr_parse(text) : eib_group_addr_parse(text);
    uint16_t old = 0;
    const int present = cfgp_get_word(b->pool, b->module, b->element, b->index, old, 0);
    if (old == v && (present || v == 0))
        return 0;
    return cfgp_set_word(b->pool, b->module, b->element, b->index, v, 0);
}

void eib_addr_cell_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    uint16_t v = 0;
    cfgp_get_word(b->pool, b->module, b->element, b->index, v, 0);
    set_out_text(out, b->sub == 1 ? eib_phys_addr_text(v) : eib_group_addr_text(b->pool, v));
}

// ---------------------------------------------------------------------------
// Bus objects

namespace {

// Byte offset of an address sub (5..7 the slot in param1, 4 the feedback).
int address_offset(const cfg_binding_sub* b) {
    if (b->sub == 4)
        return 35;
    if (b->sub >= 5 && b->sub <= 7 && b->param1 >= 0 && b->param1 <= 2)
        return 29 + 2 * b->param1;
    return -1;
}

}  // namespace

int eib_object_cell_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    std::vector<uint8_t> r = element_copy(b->pool, b->module, b->element, b->index, object_size(b->pool));
    switch (b->sub) {
    case 1: put_text(r, 4, 25, static_cast<const char*>(value)); break;
    case 2: put_word(r, 0, *static_cast<const int*>(value)); break;
    case 3: put_word(r, 2, *static_cast<const int*>(value)); break;
    case 20:
        if (r.size() < 38)
            return 0;
        r[37] = static_cast<uint8_t>((r[37] & ~1) | (*static_cast<const int*>(value) ? 1 : 0));
        break;
    default: {
        const int at = address_offset(b);
        if (at < 0)
            return 0;
        put_word(r, static_cast<size_t>(at), eib_group_addr_parse(static_cast<const char*>(value)));
        break;
    }
    }
    return store_record(b->pool, b->module, b->element, b->index, r);
}

void eib_object_cell_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    const std::vector<uint8_t> r = element_copy(b->pool, b->module, b->element, b->index, object_size(b->pool));
    switch (b->sub) {
    case 1: set_out_text(out, record_text(r, 4, 25)); return;
    case 2: *static_cast<int*>(out) = word_at(r, 0); return;
    case 3: *static_cast<int*>(out) = word_at(r, 2); return;
    case 20: *static_cast<int*>(out) = r.size() > 37 ? r[37] & 1 : 0; return;
    default: {
        const int at = address_offset(b);
        if (at >= 0)
            set_out_text(out, eib_group_addr_text(b->pool, static_cast<uint16_t>(word_at(r, static_cast<size_t>(at)))));
        return;
    }
    }
}

int eib_object_slots(int type, int slots[3], int labels[3]) {
    struct row {
        int type, slot, label;
    };
    static const row table[] = {{1, 0, 0}, {2, 0, 0}, {2, 2, 5}, {2, 1, 1}, {3, 0, 2}, {3, 1, 3},
                                {4, 0, 2}, {4, 1, 4}, {5, 0, 6}, {-1, 0, 0}};
    int n = 0;
    for (const row* r = table; r->type != -1; ++r)
        if (r->type == type && n < 3) {
            slots[n] = r->slot;
            labels[n] = r->label;
            ++n;
        }
    return n;
}

// ---------------------------------------------------------------------------
// Scene objects

int eib_scene_object_cell_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    std::vector<uint8_t> r = element_copy(b->pool, b->module, b->element, b->index, 6);
    const int function = word_at(r, 0);
    switch (b->sub) {
    case 10: put_word(r, 0, *static_cast<const int*>(value)); break;
    case 11: put_word(r, 4, eib_group_addr_parse(static_cast<const char*>(value))); break;
    case 12: {
        const char* text = static_cast<const char*>(value);
        int v = 0;
        if (function == FUNC_SWITCH)
            v = std::strcmp(text, pbx_text("text_on_val_0x01")) == 0 ? 1 : 0;
        else if (function == FUNC_DIM)
            v = std::clamp(std::atoi(text), 0, b->param1 == 1 ? 255 : 100);
        else
            v = std::atoi(text);
        put_word(r, 2, v);
        break;
    }
    default: return 0;
    }
    return store_record(b->pool, b->module, b->element, b->index, r);
}

void eib_scene_object_cell_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    const std::vector<uint8_t> r = element_copy(b->pool, b->module, b->element, b->index, 6);
    const int function = word_at(r, 0), v = word_at(r, 2);
    switch (b->sub) {
    case 10: *static_cast<int*>(out) = function; return;
    case 11: set_out_text(out, eib_group_addr_text(b->pool, static_cast<uint16_t>(word_at(r, 4)))); return;
    case 12: {
        char text[32];
        if (function == FUNC_SWITCH)
            std::snprintf(text, sizeof text, "%s", pbx_text(v ? "text_on_val_0x01" : "text_on_val_0x00"));
        else if (function == FUNC_DIM)
            std::snprintf(text, sizeof text, "%d%%", v);
        else
            std::snprintf(text, sizeof text, "%d", v);
        set_out_text(out, text);
        return;
    }
    default: return;
    }
}

int eib_scene_objects(const cfg_pool* pool, int scene, int out[16]) {
    const std::vector<uint8_t> refs = element_copy(pool, 75, 2, scene, 2 * SCENE_REFS);
    const cfg_data* e = cfgp_find(pool, scene, 75, 2);
    int n = 0;
    for (int j = 0; j < SCENE_REFS && e; ++j) {
        const int ref = word_at(refs, static_cast<size_t>(2 * j));
        if (static_cast<size_t>(2 * j + 1) >= static_cast<size_t>(e->length) || ref == NO_REF || ref >= SCENE_RECORDS)
            break;
        out[n++] = ref;
    }
    return n;
}

bool eib_scene_object_add(cfg_pool* pool, int scene, int function) {
    int refs[SCENE_REFS];
    const int n = eib_scene_objects(pool, scene, refs);
    if (n >= SCENE_REFS)
        return false;
    int free_record = -1;
    for (int k = 0; k < SCENE_RECORDS && free_record < 0; ++k)
        if (word_at(element_copy(pool, 78, 0, k, 6), 0) == 0) {
            // A record another scene refers to with function 0 is not free.
            bool referred = false;
            for (int s = 0, scenes = pbx_count(pool, "#eib_scenes"); s < scenes && !referred; ++s) {
                int other[SCENE_REFS];
                const int m = eib_scene_objects(pool, s, other);
                referred = std::find(other, other + m, k) != other + m;
            }
            if (!referred)
                free_record = k;
        }
    if (free_record < 0)
        return false;
    std::vector<uint8_t> rec(6, 0);
    put_word(rec, 0, function);
    cfgp_set_bytes(pool, 78, 0, free_record, rec.data(), rec.size(), 0);
    std::vector<uint8_t> list(2 * SCENE_REFS, 0xFF);
    for (int j = 0; j < n; ++j)
        put_word(list, static_cast<size_t>(2 * j), refs[j]);
    put_word(list, static_cast<size_t>(2 * n), free_record);
    return cfgp_set_bytes(pool, 75, 2, scene, list.data(), list.size(), 0) != 0;
}

bool eib_scene_object_remove(cfg_pool* pool, int scene, int slot) {
    int refs[SCENE_REFS];
    const int n = eib_scene_objects(pool, scene, refs);
    if (slot < 0 || slot >= n)
        return false;
    std::vector<uint8_t> rec = element_copy(pool, 78, 0, refs[slot], 6);
    put_word(rec, 0, 0);
    cfgp_set_bytes(pool, 78, 0, refs[slot], rec.data(), rec.size(), 0);
    std::vector<uint8_t> list(2 * SCENE_REFS, 0xFF);
    for (int j = 0, k = 0; j < n; ++j)
        if (j != slot)
            put_word(list, static_cast<size_t>(2 * k++), refs[j]);
    return cfgp_set_bytes(pool, 75, 2, scene, list.data(), list.size(), 0) != 0;
}

// ---------------------------------------------------------------------------
// Actors

int eib_actor_cell_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    std::vector<uint8_t> r = element_copy(b->pool, b->module, b->element, b->index, 35);
    const int v = b->sub == 0 || b->sub == 1 ? 0 : *static_cast<const int*>(value);
    switch (b->sub) {
    case 0: put_text(r, 0, 25, static_cast<const char*>(value)); break;
    case 1: put_word(r, 25, eib_group_addr_parse(static_cast<const char*>(value))); break;
    case 2: put_word(r, 27, v); break;
    case 3:
        if (word_at(r, 29) != v)
            put_word(r, 31, 0);
        put_word(r, 29, v);
        break;
    case 4: put_word(r, 31, v); break;
    case 5: put_word(r, 33, v); break;
    default: return 0;
    }
    return store_record(b->pool, b->module, b->element, b->index, r);
}

void eib_actor_cell_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    const std::vector<uint8_t> r = element_copy(b->pool, b->module, b->element, b->index, 35);
    switch (b->sub) {
    case 0: set_out_text(out, record_text(r, 0, 25)); return;
    case 1: set_out_text(out, eib_group_addr_text(b->pool, static_cast<uint16_t>(word_at(r, 25)))); return;
    case 2: *static_cast<int*>(out) = word_at(r, 27); return;
    case 3: *static_cast<int*>(out) = word_at(r, 29); return;
    case 4: *static_cast<int*>(out) = word_at(r, 31); return;
    case 5: *static_cast<int*>(out) = word_at(r, 33); return;
    default: return;
    }
}

// ---------------------------------------------------------------------------
// Option lists

namespace {



constexpr int scene_functions[] = {0, FUNC_SWITCH, FUNC_DIM};

}  // namespace

int eib_scene_func_list(visual_item* item, void*, void* binding) {
    static const cfg_value_list list{"cfg_eib_scene_func_val", scene_functions, 3};
    return cfg_value_enum(item, cfg_value_data(list), binding);
}

int eib_scene_new_list(visual_item* item, void*, void*) {
    auto label = [&](int v) {
        if (v == 0)
            visual_item_set_label(item, pbx_text("text_new_entry"));
        else
            cfg_keyed_label(item, "cfg_eib_scene_func_val", v);
    };
    if (item->counter == ITEM_LOOKUP) {
        label(item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k > 2)
        return 0;
    item->value = scene_functions[k];
    label(item->value);
    return 1;
}

// The group addresses in slot 0 (switch) or slot 1 (dimming) of every bus
// object that has one, then "-" (string values: the address texts).
int eib_scene_addr_list(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int function = static_cast<int>(reinterpret_cast<intptr_t>(data)) >> 24;
    const size_t at = function == FUNC_DIM ? 31 : 29;
    const int objects = pbx_count(pool, "#eib_objects");
    if (item->counter == ITEM_LOOKUP)
        return 1;
    for (int i = item->counter + 1; i <= objects; ++i) {
        item->counter = i;
        if (i == objects) {
            item->value = 0;
            visual_item_set_label(item, "-");
            return 1;
        }
        const cfg_data* e = cfgp_find(pool, i, 74, 0);
        if (!e || static_cast<size_t>(e->length) < at + 2)
            continue;
        const int address = e->data()[at] | e->data()[at + 1] << 8;
        if (!address)
            continue;
        item->value = address;
        visual_item_set_label(item, eib_group_addr_text(pool, static_cast<uint16_t>(address)).c_str());
        return 1;
    }
    return 0;
}

namespace {

int switch_values(visual_item* item, void*, void*) {
    if (item->counter == ITEM_LOOKUP)
        return 1;
    const int k = ++item->counter;
    if (k >= 2)
        return 0;
    item->value = k;
    visual_item_set_label(item, pbx_text(k ? "text_on_val_0x01" : "text_on_val_0x00"));
    return 1;
}

int dim_values(visual_item* item, void* data, void*) {
    if (item->counter == ITEM_LOOKUP)
        return 1;
    const int k = ++item->counter;
    if (data) {
        static const char* const values[] = {"0", "127", "255"};
        if (k >= 3)
            return 0;
        item->value = k;
        visual_item_set_label(item, values[k]);
        return 1;
    }
    if (k > 10)
        return 0;
    item->value = k;
    visual_item_format_label(item, "%i%%", k * 10);
    return 1;
}

}  // namespace

visual_object* eib_scene_value_edit_new(web_form* form, cfg_pool* pool, int function, const widget_binding& binding) {
    visual_combo* w = nullptr;
    if (function == FUNC_SWITCH)
        w = visual_comboedit_new(form, "listelement", binding, switch_values, nullptr, 0, -1, nullptr, nullptr, 11, 11,
                                 nullptr);
    else if (function == FUNC_DIM)
        w = visual_comboedit_new(form, "listelement", binding, dim_values, v2(pool) ? reinterpret_cast<void*>(1) : nullptr,
                                 0, -1, nullptr, nullptr, 11, 11, nullptr);
    else
        return nullptr;
    if (w) {
        visual_combo_set_string_values(w);
        visual_set_ajax(w, true);
    }
    return w;
}

// ---------------------------------------------------------------------------
// Pages

int page_eib_available(navigator_page* page) { return pbx_feature(cfg_page_pool(page), "eib") ? 1 : 0; }

namespace {

visual_lineedit* addr_edit(web_form* form, cfg_pool* pool, int module, int element, int index, int sub, int size,
                           bool ajax) {
    cfg_binding_sub* b = cfg_binding_sub_new(pool, module, element, index, sub, 0, 0);
    visual_lineedit* w = visual_lineedit_new(form, "inputelement", cfg_bind_sub(b, eib_addr_cell_set, eib_addr_cell_get),
                                             size, 64, "0123456789/.-() ");
    if (w && ajax)
        visual_set_ajax(w, true);
    return w;
}

void label_row(web_form* form, visual_table* t, const char* key, visual_object* w) {
    vtable_row* row = visual_table_add_row(t, nullptr);
    visual_table_row_add_text(row, pbx_text(key), "text");
    visual_table_row_add_cell(row, w, nullptr, -1, 0, 1, 1);
    (void)form;
}

visual_container* frame(navigator_page* page, web_form* form) {
    visual_container* content = cfg_page_frame(page, form, 1);
    cfg_help_box_add(page, form, content);
    return content;
}

int finish(web_form* form) {
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

visual_object* sub_widget(web_form* form, cfg_pool* pool, int module, int element, int index, int sub, int param1,
                          cfg_sub_set_fn set, cfg_sub_get_fn get, item_enum_fn list, void* data, bool ajax) {
    cfg_binding_sub* b = cfg_binding_sub_new(pool, module, element, index, sub, param1, 0);
    visual_combo* w = visual_combo_new(form, "listelement", cfg_bind_sub(b, set, get), list, data);
    if (w)
        visual_set_ajax(w, ajax);
    return w;
}

visual_lineedit* sub_edit(web_form* form, cfg_pool* pool, int module, int element, int index, int sub, int param1,
                          cfg_sub_set_fn set, cfg_sub_get_fn get, int size, int max_length, const char* chars, bool ajax) {
    cfg_binding_sub* b = cfg_binding_sub_new(pool, module, element, index, sub, param1, 0);
    visual_lineedit* w = visual_lineedit_new(form, "inputelement", cfg_bind_sub(b, set, get), size, max_length, chars);
    if (w && ajax)
        visual_set_ajax(w, true);
    return w;
}

const cfg_keyed_list time_modes{"cfg_eib_time_mode_val", 0, 1};
const cfg_keyed_list triggers{"cfg_eib_trigger_val", 0, 1};
const cfg_keyed_list functions{"cfg_eib_function_val", 0, 3};

int object_type_list(visual_item* item, void*, void* binding) {
    const int last = settings_get("variant:eib_window", "0") == "1" ? 5 : 4;
    (void)binding;
    if (item->counter == ITEM_LOOKUP) {
        cfg_keyed_label(item, "cfg_eib_object_type_val", item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k > last)
        return 0;
    item->value = k;
    cfg_keyed_label(item, "cfg_eib_object_type_val", k);
    return 1;
}

}  // namespace

int page_eib_settings_render(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_container* content = frame(page, form);
    visual_table* t = nullptr;
    visual_container_add(content, visual_titled_table_new(nullptr, form, nullptr, pbx_text("group_eib_address"), &t));
    label_row(form, t, "cfg_eib_addr", addr_edit(form, pool, 76, 0, 0, 1, 15, true));
    visual_container_add(content, visual_titled_table_new(nullptr, form, nullptr, pbx_text("group_eib_time"), &t));
    visual_combo* mode = visual_combo_new(form, "listelement", cfg_bind(pool, 76, 1, 0, CFG_T_BYTE), cfg_keyed_enum,
                                          cfg_keyed_data(time_modes));
    if (mode)
        visual_set_ajax(mode, true);
    label_row(form, t, "cfg_eib_time_mode", mode);
    const bool interval = pbx_hw_byte(pool, 76, 1, 0) == 0;
    auto duration = [&](int element) {
        cfg_binding_sub* b = cfg_binding_sub_new(pool, 76, element, 0, 0, 0, 3600);
        return visual_lineedit_new(form, "inputelement", cfg_bind_sub(b, cfg_duration_set, cfg_duration_get), 15, 15,
                                   "0123456789");
    };
    label_row(form, t, "cfg_eib_time_addr", addr_edit(form, pool, 76, 2, 0, 0, 15, false));
    if (interval)
        label_row(form, t, "cfg_eib_update_interval", duration(4));
    label_row(form, t, "cfg_eib_date_addr", addr_edit(form, pool, 76, 3, 0, 0, 20, false));
    if (interval)
        label_row(form, t, "cfg_eib_update_interval", duration(5));
    visual_container_add(content, visual_titled_table_new(nullptr, form, nullptr, pbx_text("group_eib_location"), &t));
    vtable_row* head = visual_table_add_row(t, nullptr);
    visual_table_row_add_text(head, pbx_text("cfg_eib_location"), "textb");
    visual_table_row_add_text(head, pbx_text("text_name"), "textb");
    for (int n = 0, count = pbx_count(pool, "#eib_locations"); n < count; ++n) {
        vtable_row* row = visual_table_add_row(t, nullptr);
        visual_table_row_add_text(row, loc_format(pbx_text_table(), "cfg_eib_location_nr", n + 1).c_str(), "text");
        visual_table_row_add_cell(row,
                                  visual_lineedit_new(form, "inputelement", cfg_bind(pool, 77, 0, n, CFG_T_TEXT), 24, 24,
                                                      visual_charset_name()),
                                  nullptr, -1, 0, 1, 1);
    }
    return finish(form);
}

int page_eib_objects_render(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_container* content = frame(page, form);
    visual_table* t = visual_table_new(form, "@width:100%", "eib_objects", 0);
    visual_table_add_header_text(t, pbx_text("cfg_eib_object"), nullptr, 1, 0);
    visual_table_add_header_text(t, pbx_text("cfg_eib_type_name"), nullptr, 1, 0);
    visual_table_add_header_text(t, pbx_text("cfg_eib_adresses"), nullptr, 1, 0);
    for (int i = 0, n = pbx_count(pool, "#eib_objects"); i < n; ++i) {
        const std::vector<uint8_t> r = element_copy(pool, 74, 0, i, object_size(pool));
        const int type = word_at(r, 0);
        vtable_row* row = visual_table_add_row(t, nullptr);
        visual_table_row_add_text(row, loc_format(pbx_text_table(), "cfg_eib_object_nr", i + 1).c_str(), "text");
        visual_table* cell = visual_table_new(form, nullptr, nullptr, 0);
        cell->no_header = 1;
        label_row(form, cell, "cfg_eib_object_type",
                  sub_widget(form, pool, 74, 0, i, 2, 0, eib_object_cell_set, eib_object_cell_get, object_type_list, nullptr,
                             false));
        if (type) {
            label_row(form, cell, "text_name",
                      sub_edit(form, pool, 74, 0, i, 1, 0, eib_object_cell_set, eib_object_cell_get, 24, 24,
                               visual_charset_name(), false));
            label_row(form, cell, "cfg_eib_location",
                      sub_widget(form, pool, 74, 0, i, 3, 0, eib_object_cell_set, eib_object_cell_get, eib_location_enum,
                                 nullptr, true));
            if (v2(pool) && (type == 1 || type == 2)) {
                cfg_binding_sub* b = cfg_binding_sub_new(pool, 74, 0, i, 20, 0, 0);
                label_row(form, cell, "cfg_eib_relay",
                          visual_checkbox_new(form, "boolelement", cfg_bind_sub(b, eib_object_cell_set, eib_object_cell_get),
                                              1, 0));
            }
        }
        visual_table_row_add_cell(row, cell, nullptr, -1, 0, 1, 1);
        visual_table* addresses = visual_table_new(form, nullptr, nullptr, 0);
        addresses->no_header = 1;
        int slots[3], labels[3];
        for (int k = 0, m = eib_object_slots(type, slots, labels); k < m; ++k) {
            char key[64];
            std::snprintf(key, sizeof key, "cfg_eib_addr_type_val_0x%.2x", labels[k]);
            label_row(form, addresses, key,
                      sub_edit(form, pool, 74, 0, i, 5 + slots[k], slots[k], eib_object_cell_set, eib_object_cell_get, 15,
                               64, "0123456789/.-() ", true));
        }
        if (type == 1 || type == 2 || type == 5)
            label_row(form, addresses, "cfg_eib_addr_type_fb",
                      sub_edit(form, pool, 74, 0, i, 4, 0, eib_object_cell_set, eib_object_cell_get, 15, 64,
                               "0123456789/.-() ", true));
        visual_table_row_add_cell(row, addresses, nullptr, -1, 0, 1, 1);
    }
    visual_container_add(content, t);
    return finish(form);
}

namespace {

void scene_toggle(navigator* nav, void* user) {
    const std::string var = "eib_scene_expander_" + std::to_string(reinterpret_cast<intptr_t>(user));
    navigator_set_var(nav, var, navigator_var(nav, var) == "1" ? "0" : "1");
}

void scene_new(navigator* nav, void* data) {
    cfg_pool* pool = cfg_nav_pool(nav);
    const int scene = static_cast<int>(reinterpret_cast<intptr_t>(data));
    const std::string var = "eib_scene_new_" + std::to_string(scene);
    const int function = std::atoi(navigator_var(nav, var).c_str());
    navigator_set_var(nav, var, "0");
    if (pool && function)
        eib_scene_object_add(pool, scene, function);
}

void scene_remove(navigator* nav, void* user) {
    const int v = static_cast<int>(reinterpret_cast<intptr_t>(user));
    if (cfg_pool* pool = cfg_nav_pool(nav))
        eib_scene_object_remove(pool, v >> 8, v & 0xFF);
}

// The cells of one scene object (module, element, index of its 6 bytes).
void scene_object_cells(web_form* form, cfg_pool* pool, vtable_row* row, int module, int element, int index,
                        bool function_editable, int dim_limit_flag) {
    const std::vector<uint8_t> r = element_copy(pool, module, element, index, 6);
    const int function = word_at(r, 0);
    visual_object* f = sub_widget(form, pool, module, element, index, 10, 0, eib_scene_object_cell_set,
                                  eib_scene_object_cell_get, eib_scene_func_list, nullptr, true);
    if (f && !function_editable)
        visual_set_enabled(f, false);
    visual_table_row_add_cell(row, f, nullptr, -1, 0, 1, 1);
    cfg_binding_sub* ab = cfg_binding_sub_new(pool, module, element, index, 11, 0, 0);
    visual_combo* address = visual_comboedit_new(form, "listelement", cfg_bind_sub(ab, eib_scene_object_cell_set,
                                                                                 eib_scene_object_cell_get),
                                                 eib_scene_addr_list,
                                                 reinterpret_cast<void*>(static_cast<intptr_t>(function) << 24), 0, -1,
                                                 nullptr, nullptr, 20, 64, nullptr);
    if (address) {
        visual_combo_set_string_values(address);
        visual_set_ajax(address, true);
    }
    visual_table_row_add_cell(row, address, nullptr, -1, 0, 1, 1);
    cfg_binding_sub* vb = cfg_binding_sub_new(pool, module, element, index, 12, dim_limit_flag, 0);
    visual_table_row_add_cell(row,
                              eib_scene_value_edit_new(form, pool, function,
                                                       cfg_bind_sub(vb, eib_scene_object_cell_set, eib_scene_object_cell_get)),
                              nullptr, -1, 0, 1, 1);
}

}  // namespace

int page_eib_scenes_render(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_container* content = frame(page, form);
    const bool print = form->print_mode != 0;
    visual_table* t = visual_table_new(form, "@width:100%", "eib_scenes", 0);
    t->no_header = 1;
    for (int s = 0, n = pbx_count(pool, "#eib_scenes"); s < n; ++s) {
        vtable_row* row = visual_table_add_row(t, nullptr);
        visual_table_row_add_text(row, loc_format(pbx_text_table(), "cfg_eib_scene_nr", s + 1).c_str(), "textb");
        visual_table* head = visual_table_new(form, nullptr, nullptr, 0);
        head->no_header = 1;
        label_row(form, head, "text_name",
                  visual_lineedit_new(form, "inputelement", cfg_bind(pool, 75, 0, s, CFG_T_TEXT), 14, 14,
                                      visual_charset_name()));
        visual_combo* ext = cfg_ext_select_add(pool, form, cfg_bind(pool, 75, 1, s, CFG_T_BYTE), 0x8000, 1, nullptr, 150);
        if (ext)
            ext->input_size = 8;
        label_row(form, head, "cfg_int_nr", ext);
        const std::string var = "eib_scene_expander_" + std::to_string(s);
        const bool open = print || navigator_var(page->nav, var) == "1";
        if (!print) {
            visual_button* b = visual_button_new(form, "flatbtn", 1, pbx_text(open ? "text_less_options" : "text_more_options"),
                                                 nullptr, nullptr, var.c_str(), nullptr, scene_toggle,
                                                 reinterpret_cast<void*>(static_cast<intptr_t>(s)));
            if (b)
                visual_button_set_tooltip(b, pbx_text("text_expander"));
            label_row(form, head, "", b);
        }
        visual_table_row_add_cell(row, head, nullptr, -1, 0, 1, 1);
        if (!open)
            continue;
        visual_table* objects = visual_table_new(form, "@width:100%", ("eib_scene_" + std::to_string(s)).c_str(), 0);
        visual_table_add_header_text(objects, pbx_text("cfg_eib_scene_object"), nullptr, 1, 0);
        visual_table_add_header_text(objects, pbx_text("cfg_eib_scene_object_type"), nullptr, 1, 0);
        visual_table_add_header_text(objects, pbx_text("cfg_eib_scene_object_addr"), nullptr, 1, 0);
        visual_table_add_header_text(objects, pbx_text("cfg_eib_scene_object_value"), nullptr, 1, 0);
        if (v2(pool)) {
            int refs[SCENE_REFS];
            const int m = eib_scene_objects(pool, s, refs);
            for (int j = 0; j < m; ++j) {
                vtable_row* r = visual_table_add_row(objects, nullptr);
                visual_table_row_add_text(r, loc_format(pbx_text_table(), "cfg_eib_object_nr", j + 1).c_str(), "text");
                scene_object_cells(form, pool, r, 78, 0, refs[j], false, 1);
                if (!print)
                    visual_table_row_add_cell(
                        r,
                        visual_button_new(form, "flatbtn", 0, nullptr, "images/delete_off.gif", "images/delete_on.gif",
                                          ("eib_scene_del_" + std::to_string(s) + "_" + std::to_string(j)).c_str(),
                                          nullptr, scene_remove, reinterpret_cast<void*>(static_cast<intptr_t>(s << 8 | j))),
                        nullptr, -1, 0, 1, 1);
            }
            if (!print && m < SCENE_REFS) {
                const std::string nv = "eib_scene_new_" + std::to_string(s);
                visual_combo* add = visual_combo_new(form, "listelement",
                                                     navigator_value_bind(page->nav, nv.c_str(), nv.c_str(), NAV_BIND_INT, 0),
                                                     eib_scene_new_list, nullptr);
                if (add) {
                    visual_set_ajax(add, false);  // the choice posts the page, which shows the new row
                    visual_combo_set_select_handler(add, scene_new, reinterpret_cast<void*>(static_cast<intptr_t>(s)));
                }
                vtable_row* r = visual_table_add_row(objects, nullptr);
                visual_table_row_add_cell(r, add, nullptr, -1, 0, 4, 1);
            }
        } else {
            for (int j = 0, m = pbx_count(pool, "#eib_scene_objects"); j < m; ++j) {
                vtable_row* r = visual_table_add_row(objects, nullptr);
                visual_table_row_add_text(r, loc_format(pbx_text_table(), "cfg_eib_object_nr", j + 1).c_str(), "text");
                scene_object_cells(form, pool, r, 75, 5 + j, s, true, 0);
            }
        }
        vtable_row* r = visual_table_add_row(t, nullptr);
        visual_table_row_add_text(r, "", nullptr);
        visual_table_row_add_cell(r, objects, nullptr, -1, 0, 1, 1);
    }
    visual_container_add(content, t);
    return finish(form);
}

int page_eib_actors_render(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_container* content = frame(page, form);
    visual_table* t = visual_table_new(form, "@width:100%", "eib_actors", 0);
    for (const char* key : {"text_active", "cfg_name", "cfg_eib_actor_group_addr", "cfg_eib_actor_trigger",
                            "cfg_eib_actor_function", "cfg_eib_actor_param"})
        visual_table_add_header_text(t, pbx_text(key), nullptr, 1, 0);
    for (int a = 0; a < 16; ++a) {
        const std::vector<uint8_t> r = element_copy(pool, 79, 0, a, 35);
        const int function = word_at(r, 29);
        vtable_row* row = visual_table_add_row(t, nullptr);
        if (function != 3) {
            cfg_binding_sub* b = cfg_binding_sub_new(pool, 79, 0, a, 2, 0, 0);
            visual_checkbox* active =
                visual_checkbox_new(form, "boolelement", cfg_bind_sub(b, eib_actor_cell_set, eib_actor_cell_get), 1, 0);
            if (active)
                visual_set_ajax(active, true);
            visual_table_row_add_cell(row, active, nullptr, -1, 0, 1, 1);
        } else {
            visual_table_row_add_text(row, "", nullptr);
        }
        visual_table_row_add_cell(row,
                                  sub_edit(form, pool, 79, 0, a, 0, 0, eib_actor_cell_set, eib_actor_cell_get, 24, 24,
                                           visual_charset_name(), true),
                                  nullptr, -1, 0, 1, 1);
        visual_table_row_add_cell(row,
                                  sub_edit(form, pool, 79, 0, a, 1, 0, eib_actor_cell_set, eib_actor_cell_get, 15, 64,
                                           "0123456789/.-() ", true),
                                  nullptr, -1, 0, 1, 1);
        visual_table_row_add_cell(row,
                                  sub_widget(form, pool, 79, 0, a, 5, 0, eib_actor_cell_set, eib_actor_cell_get,
                                             cfg_keyed_enum, cfg_keyed_data(triggers), true),
                                  nullptr, -1, 0, 1, 1);
        visual_table_row_add_cell(row,
                                  sub_widget(form, pool, 79, 0, a, 3, 0, eib_actor_cell_set, eib_actor_cell_get,
                                             cfg_keyed_enum, cfg_keyed_data(functions), true),
                                  nullptr, -1, 0, 1, 1);
        visual_object* param = nullptr;
        if (function == 1 || function == 2)
            param = sub_widget(form, pool, 79, 0, a, 4, 0, eib_actor_cell_set, eib_actor_cell_get,
                               function == 1 ? eib_scene_enum : timer_group_enum, nullptr, true);
        visual_table_row_add_cell(row, param, nullptr, -1, 0, 1, 1);
    }
    visual_container_add(content, t);
    return finish(form);
}
