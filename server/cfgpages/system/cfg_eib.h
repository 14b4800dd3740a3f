// The building-bus pages "eib_settings" (the PBX's bus address, time and
// date telegrams, locations), "eib_objects" (bus objects with their group
// addresses), "eib_scenes" (scenes and their objects) and "eib_actors"
// (bus telegrams that trigger a PBX function).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/cfgpages/cfg_binding.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"

// Group address "main/middle/sub" (or with dots): main 0..15, middle 0..7,
// sub 0..255, larger parts lowered to their maximum; an empty text, one
// starting with '-', one with a negative part or one that does not read as
// three numbers gives 0.
uint16_t eib_group_addr_parse(const char* text);
// Physical address "area.line.device": area and line 0..15, device 0..255;
// anything else gives 0.
uint16_t eib_phys_addr_parse(const char* text);
// "%i/%i/%i", with " (name)" of the bus object using it; "-" for 0.
std::string eib_group_addr_text(const cfg_pool* pool, uint16_t address);
std::string eib_phys_addr_text(uint16_t address);

// Sub bindings on a 16-bit address element: sub 1 physical, other subs
// group format.
int eib_addr_cell_set(cfg_binding_sub* binding, const void* value, size_t size);
void eib_addr_cell_get(cfg_binding_sub* binding, void* out, size_t size);
// Bus object record 74/0/i: sub 1 name, 2 type, 3 location, 4 feedback
// address, 5..7 the address of slot param1, 20 relay bit.
int eib_object_cell_set(cfg_binding_sub* binding, const void* value, size_t size);
void eib_object_cell_get(cfg_binding_sub* binding, void* out, size_t size);
// A 6-byte scene object: sub 10 function, 11 group address, 12 value text
// (param1 1: a dimming value up to 255, else up to 100).
int eib_scene_object_cell_set(cfg_binding_sub* binding, const void* value, size_t size);
void eib_scene_object_cell_get(cfg_binding_sub* binding, void* out, size_t size);
// Actor record 79/0/a: sub 0 name, 1 group address, 2 active, 3 function
// (a change clears the parameter), 4 parameter, 5 trigger.
int eib_actor_cell_set(cfg_binding_sub* binding, const void* value, size_t size);
void eib_actor_cell_get(cfg_binding_sub* binding, void* out, size_t size);

// Scene objects with eib_v2: a new object of the function in the scene's
// first free reference (the first free record of 78/0); false when the
// scene is full or no record is free.  Removal clears the record and moves
// the later references forward.
bool eib_scene_object_add(cfg_pool* pool, int scene, int function);
bool eib_scene_object_remove(cfg_pool* pool, int scene, int slot);
// The records of 78/0 the scene refers to, in order.
int eib_scene_objects(const cfg_pool* pool, int scene, int out[16]);

// Address slots of an object type: (slot, label value) pairs; how many.
int eib_object_slots(int type, int slots[3], int labels[3]);

// Option lists.
int eib_scene_func_list(nv::visual_item* item, void* data, void* binding);
int eib_scene_addr_list(nv::visual_item* item, void* data, void* binding);  // data: function << 24
int eib_scene_new_list(nv::visual_item* item, void* data, void* binding);
nv::visual_object* eib_scene_value_edit_new(nv::web_form* form, cfg_pool* pool, int function,
                                            const nv::widget_binding& binding);

int page_eib_available(nv::navigator_page* page);
int page_eib_settings_render(nv::navigator_page* page, nv::web_form* form);
int page_eib_objects_render(nv::navigator_page* page, nv::web_form* form);
int page_eib_scenes_render(nv::navigator_page* page, nv::web_form* form);
int page_eib_actors_render(nv::navigator_page* page, nv::web_form* form);
