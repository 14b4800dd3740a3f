// The batch-dial page: four lists (module 85) of up to eight destinations
// each, taken from one pool of 32 entries (module 86), edited as a model
// table per list.
#pragma once

#include <memory>

#include "server/cfgpages/cfg_page_hooks.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/cfg_model.h"
#include "server/webui/navigator.h"

inline constexpr int BD_LISTS = 4, BD_ROWS = 8, BD_ENTRIES = 32, BD_RECORD = 12;

enum : int {
    BD_COL_ACTIVE,
    BD_COL_FORCE,
    BD_COL_NAME,
    BD_COL_NUMBER,
    BD_COL_SERVICE,
    BD_COL_ATTEMPTS,
    BD_COL_TIME,
    BD_COL_PIN,
    BD_COL_MOVE,
    BD_COLUMNS,
};

// One batch-dial list: its rows are the used slots of 85/2 (entry numbers,
// 0xFF free, used ones packed at the front) with their flags in 85/3
// (bit 0 active, bit 1 force).
class bd_list_model : public nv::cfg_model {
  public:
    bd_list_model(cfg_pool* pool, int list);
    const nv::class_desc& class_info() const override;
    // item_model's table, then the slots "add_entry", "move_up" and
    // "move_down" (a model_index of the row).
    static const nv::signal_table& list_signals();

    std::unique_ptr<nv::s_variant> header_data(int orientation, int section, int role) override;
    std::unique_ptr<nv::s_variant> data(const nv::model_index& index, int role) override;
    void set_data(const nv::model_index& index, int role, std::unique_ptr<nv::s_variant> value) override;
    void remove_rows(int first, int count) override;
    int row_count() override;
    int can_insert() override;

    // Takes the first free entry into the first free slot: its row, or -1
    // when the list is full or all 32 entries are in use.
    int add_entry();
    void move_up(int row);
    void move_down(int row);
    // The entry number of a row (-1 outside the rows).
    int entry_of(int row);
    int list() const { return list_; }

  private:
    void read(uint8_t (&slots)[BD_ROWS], uint8_t (&flags)[BD_ROWS]) const;
    void write(const uint8_t (&slots)[BD_ROWS], const uint8_t (&flags)[BD_ROWS]);
    void swap_rows(int a, int b);
    int list_;
};

extern const cfg_page_hooks page_profi_batch_dial;
