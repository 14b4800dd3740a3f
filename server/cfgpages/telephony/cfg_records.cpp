/*
 * Edits pool records through zero-padded copies: cfg_record_edit takes one from cfg_record_bytes,
 * lets a callback change it and stores it only if it differs. The text helpers work on raw fields
 * inside such a copy; cfg_record_text and cfg_record_text_set convert between the PBX character
 * set and Latin-1, and the number and extension helpers build on the same fields. For the pages, a
 * button carries its record number to a click handler, and a page variable keeps the selected one.
 */
#include "server/cfgpages/telephony/cfg_records.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/webui/binding.h"
#include "server/webui/navigator.h"

std::vector<uint8_t> cfg_record_bytes(const cfg_pool* pool, int module, int element, int index, size_t length) {
    std::vector<uint8_t> bytes(length, 0);
    // The index comes first for cfgp_find but last for cfgp_set_bytes. An element of 5 bytes read
    // with length 8 ends in three zeros; a longer one is cut.
    if (const cfg_data* e = pool ? cfgp_find(pool, index, module, element) : nullptr)
        std::memcpy(bytes.data(), e->data(), std::min(length, static_cast<size_t>(e->length)));
    return bytes;
}

int cfg_record_edit(cfg_pool* pool, int module, int element, int index, size_t length,
                    const std::function<void(uint8_t*)>& edit) {
    if (!pool)
        return 0;
    if (const cfg_data* e = cfgp_find(pool, index, module, element); e && (e->flags & CFG_OUTSIDE))
        return 0;
    const std::vector<uint8_t> before = cfg_record_bytes(pool, module, element, index, length);
    std::vector<uint8_t> after = before;
    edit(after.data());
    // Both copies are padded alike, so an edit that leaves a missing element all zero creates
    // nothing.
    if (after == before)
        return 0;
    return cfgp_set_bytes(pool, module, element, index, after.data(), after.size(), 0);
}

std::string cfg_record_text(const uint8_t* text, size_t room) {
    const char* t = reinterpret_cast<const char*>(text);
    return pbx_text_to_latin1_str(std::string(t, strnlen(t, room)));
}

void cfg_record_text_set(uint8_t* text, size_t room, const char* latin1) {
    // Clearing the whole field first removes the tail of a longer old text, which would otherwise
    // make equal texts differ in cfg_record_edit. The cut comes after the conversion: with room 4,
    // "12345" is kept as "123" and a zero.
    std::memset(text, 0, room);
    std::string pbx = latin1_to_pbx_text_str(latin1 ? latin1 : "");
    if (room && pbx.size() > room - 1)
        pbx.resize(room - 1);
    std::memcpy(text, pbx.data(), pbx.size());
}

void cfg_record_put_text(void* out, size_t, const std::string& text) { *static_cast<nv::bound_text*>(out) = text; }

void cfg_record_text_get(const uint8_t* text, size_t room, void* out, size_t size) {
    cfg_record_put_text(out, size, cfg_record_text(text, room));
}

long cfg_record_text_number(const uint8_t* text, size_t room) {
    long n = 0;
    // Reading stops at the first non-digit or once nine significant digits are in, so the result
    // is at most 999999999 and fits an int: "12a" gives 12, "1234567890" gives 123456789.
    for (size_t k = 0; k < room && text[k] >= '0' && text[k] <= '9' && n < 100000000; ++k)
        n = n * 10 + (text[k] - '0');
    return n;
}

void cfg_record_text_set_number(uint8_t* text, size_t room, int value, bool empty_for_0) {
    cfg_record_text_set(text, room, empty_for_0 && value == 0 ? "" : std::to_string(value).c_str());
}

int cfg_record_text_extension(const cfg_pool* pool, const uint8_t* text, size_t room) {
    const long number = cfg_record_text_number(text, room);
    return number > 0 ? pbx_info_extension_slot(pool, static_cast<int>(number)) : 0;
}

void cfg_record_text_set_extension(const cfg_pool* pool, uint8_t* text, size_t room, int extension) {
    const int number = extension > 0 ? pbx_info_extension_number(pool, extension) : 0;
    cfg_record_text_set_number(text, room, number, true);
}

nv::visual_button* cfg_record_button(nv::web_form* form, const char* class_style, const char* text, const char* image,
                                     const std::string& name, nv::button_click_fn click, int record) {
    auto* user = static_cast<int*>(std::malloc(sizeof(int)));
    if (!user)
        return nullptr;
    *user = record;
    nv::visual_button* b = nv::visual_button_new(form, {.class_style = class_style,
                                                        .kind = 1,
                                                        .text = text,
                                                        .image = image,
                                                        .name = name.c_str(),
                                                        .click = click,
                                                        .user = user});
    if (!b) {
        // The button takes over the number only in the call below, so it must be freed here when
        // no button was made.
        std::free(user);
        return nullptr;
    }
    nv::visual_button_own_user_data(b);
    return b;
}

int cfg_selected_record(const nv::navigator* nav, const char* variable) {
    const std::string v = nv::navigator_var(nav, variable);
    return v.empty() ? -1 : std::atoi(v.c_str());
}

void cfg_toggle_record(nv::navigator* nav, const char* variable, const void* user) {
    if (!user)
        return;
    const int r = *static_cast<const int*>(user);
    // With record 3 selected, a click on 3 writes "-1", which reads back like an unset variable; a
    // click on 5 moves the selection to 5.
    nv::navigator_set_var(nav, variable, cfg_selected_record(nav, variable) == r ? "-1" : std::to_string(r));
}

nv::widget_binding cfg_bind_kept(cfg_pool* pool, int module, int element, int index, int width) {
    return cfg_bind_sub(cfg_binding_sub_new(pool, module, element, index, 0, width, width), cfg_record_set,
                        cfg_record_get);
}
