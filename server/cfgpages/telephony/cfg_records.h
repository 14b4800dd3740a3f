// Fixed-length records of the pool edited in place (diversions, VxP
// entries): a copy widened to the record's length, an edit that leaves an
// element changed from outside alone and marks the element only when its
// bytes changed, and the decimal texts the records keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_binding.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/button.h"

// The record's first length bytes (missing ones zero).
std::vector<uint8_t> cfg_record_bytes(const cfg_pool* pool, int module, int element, int index, size_t length);
// Runs the edit on a copy; stores it (marked changed) only when it differs.
// 0 for an element changed from outside or an unchanged record.
int cfg_record_edit(cfg_pool* pool, int module, int element, int index, size_t length,
                    const std::function<void(uint8_t*)>& edit);

// The text field of a record (room bytes, the last one a terminator).
std::string cfg_record_text(const uint8_t* text, size_t room);
void cfg_record_text_set(uint8_t* text, size_t room, const char* latin1);
// A text binding's value (out is an nv::bound_text).
void cfg_record_put_text(void* out, size_t size, const std::string& text);
void cfg_record_text_get(const uint8_t* text, size_t room, void* out, size_t size);
// The text as a decimal number (0 when it holds none).
long cfg_record_text_number(const uint8_t* text, size_t room);
// The decimal of the value; empty for 0 when empty_for_0.
void cfg_record_text_set_number(uint8_t* text, size_t room, int value, bool empty_for_0);
// The text holds the dialable number of an extension (empty for none).
int cfg_record_text_extension(const cfg_pool* pool, const uint8_t* text, size_t room);
void cfg_record_text_set_extension(const cfg_pool* pool, uint8_t* text, size_t room, int extension);

// A button of a record row whose user data is the record (an int the button
// frees).
nv::visual_button* cfg_record_button(nv::web_form* form, const char* class_style, const char* text, const char* image,
                                     const std::string& name, nv::button_click_fn click, int record);
// The record a page variable selects, -1 for none.
int cfg_selected_record(const nv::navigator* nav, const char* variable);
// A select button's toggle: the record, or -1 when it is the selected one.
void cfg_toggle_record(nv::navigator* nav, const char* variable, const void* user);

// A byte (width 1) or word (width 2) element bound so that a missing one
// reads 0 and is created only by a store of another value: check boxes
// store on every post, and posting a page back unchanged must create
// nothing.
nv::widget_binding cfg_bind_kept(cfg_pool* pool, int module, int element, int index, int width);
