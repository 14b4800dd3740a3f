// The building-bus pages "eib_settings" (the PBX's bus address, time and
// date telegrams, locations), "eib_objects" (bus objects with their group
// addresses), "eib_scenes" (scenes and their objects) and "eib_actors"
// (bus telegrams that trigger a PBX function).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/cfg_model.h"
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

// The table models of the scene objects and the actors. Each cell edits one
// field of a pool record through the record's sub binding above; its editor
// is named as that field ("cfg_%i_%i_%i_%i": module, element, index, sub).
class eib_record_list : public nv::cfg_model {
  public:
    using nv::cfg_model::cfg_model;
    // The record of a row (-1 outside the rows) and the sub of a column.
    virtual int record_of(int row) = 0;
    virtual int sub_of(int column) const = 0;
    virtual int module() const = 0;
    // The widget name of a cell's editor.
    std::string field_name(int row, int column);
    // A cell's value through the record's sub get: a text or a number.
    std::unique_ptr<nv::s_variant> data(const nv::model_index& index, int role) override;
    void set_data(const nv::model_index& index, int role, std::unique_ptr<nv::s_variant> value) override;

  protected:
    virtual bool text_column(int column) const = 0;
    virtual cfg_sub_get_fn getter() const = 0;
    virtual cfg_sub_set_fn setter() const = 0;
    virtual int param1_of(int) const { return 0; }
};

enum : int { EIB_SCENE_COL_FUNCTION, EIB_SCENE_COL_ADDRESS, EIB_SCENE_COL_VALUE, EIB_SCENE_COLUMNS };

// The objects of one scene with eib_v2: a row per used reference of 75/2/s,
// the cells of the 78/0 record it refers to. A removed row frees its record
// and moves the later references forward.
class eib_scene_list : public eib_record_list {
  public:
    eib_scene_list(cfg_pool* pool, int scene);
    const nv::class_desc& class_info() const override;

    std::unique_ptr<nv::s_variant> header_data(int orientation, int section, int role) override;
    void remove_rows(int first, int count) override;
    int row_count() override;
    int can_insert() override;
    int record_of(int row) override;
    int sub_of(int column) const override;
    int module() const override { return 78; }
    // A new object of the function as the last row; false when the scene
    // has 16 objects or no record is free.
    bool add_object(int function);
    int scene() const { return scene_; }

  protected:
    bool text_column(int column) const override { return column != EIB_SCENE_COL_FUNCTION; }
    cfg_sub_get_fn getter() const override { return eib_scene_object_cell_get; }
    cfg_sub_set_fn setter() const override { return eib_scene_object_cell_set; }
    // A dimming value entered in the table goes up to 255.
    int param1_of(int column) const override { return column == EIB_SCENE_COL_VALUE ? 1 : 0; }

  private:
    int scene_;
};

enum : int {
    EIB_ACTOR_COL_ACTIVE,
    EIB_ACTOR_COL_NAME,
    EIB_ACTOR_COL_ADDRESS,
    EIB_ACTOR_COL_TRIGGER,
    EIB_ACTOR_COL_FUNCTION,
    EIB_ACTOR_COL_PARAM,
    EIB_ACTOR_COLUMNS,
};
inline constexpr int EIB_ACTORS = 16;

// The actors 79/0/a, one row each.
class eib_actor_list : public eib_record_list {
  public:
    explicit eib_actor_list(cfg_pool* pool);
    const nv::class_desc& class_info() const override;

    std::unique_ptr<nv::s_variant> header_data(int orientation, int section, int role) override;
    int record_of(int row) override { return row >= 0 && row < EIB_ACTORS ? row : -1; }
    int sub_of(int column) const override;
    int module() const override { return 79; }

  protected:
    bool text_column(int column) const override {
        return column == EIB_ACTOR_COL_NAME || column == EIB_ACTOR_COL_ADDRESS;
    }
    cfg_sub_get_fn getter() const override { return eib_actor_cell_get; }
    cfg_sub_set_fn setter() const override { return eib_actor_cell_set; }
};

// The models of a page, kept by the form's navigator: a page built anew
// and its ajax requests share them.
eib_scene_list* eib_scene_list_new(nv::web_form* form, cfg_pool* pool, int scene);
eib_actor_list* eib_actor_list_new(nv::web_form* form, cfg_pool* pool);

int page_eib_available(nv::navigator_page* page);
extern const cfg_page_hooks page_eib_settings;
extern const cfg_page_hooks page_eib_objects;
extern const cfg_page_hooks page_eib_scenes;
extern const cfg_page_hooks page_eib_actors;
