// The phone book with several numbers per name ("profi_phonebook2"): the
// name model (index, name, keypad code, owner, numbers) over the pool's
// phone-book records, one number model per name (kind, number, default),
// and the page that shows them as nested model tables. On a PBX without
// the split phone book the same models show the plain phone book, number i
// belonging to name i.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/cfgpages/cfg_page_hooks.h"
#include "server/cfgpages/pb2_records.h"
#include "server/webui/cfg_model.h"
#include "server/webui/navigator.h"

inline constexpr int PB2_MAX_NUMBERS = 10;

enum { PB2_COL_INDEX, PB2_COL_NAME, PB2_COL_KEYPAD, PB2_COL_OWNER, PB2_COL_NUMBERS };
enum { PB2_NCOL_KIND, PB2_NCOL_NUMBER, PB2_NCOL_DEFAULT };

class pb2_number_model;

// Whether a name (Latin-1) passes the filter as the name model applies it
// ("#" all, "#n" index n only, else case ignored with "?" one character and
// "*" any rest).
bool pb2_filter_match(const std::string& pattern, int index, const std::string& name);

class pb2_name_model : public nv::cfg_model {
  public:
    explicit pb2_name_model(cfg_pool* pool);
    ~pb2_name_model() override;
    const nv::class_desc& class_info() const override;
    // cfg_model's table, then the slots "add_entry" and "set_filter" (text)
    // and the signal "added_entry" (text).
    static const nv::signal_table& name_model_signals();

    std::unique_ptr<nv::s_variant> header_data(int orientation, int section, int role) override;
    std::unique_ptr<nv::s_variant> data(const nv::model_index& index, int role) override;
    void set_data(const nv::model_index& index, int role, std::unique_ptr<nv::s_variant> value) override;
    void remove_rows(int first, int count) override;
    int row_count() override;
    int can_insert() override;

    // The model over this pool; the cached names go when it is another pool
    // or its elements were replaced since they were loaded.
    void attach(cfg_pool* pool);
    // Drops every cached name (a page build reads the pool anew).
    void drop_cache();
    // The cached record of a name index, loaded on first use; null outside
    // 0..499.
    pb2_name* name(int index);
    // The name index of a row, -1 outside the rows.
    int name_index(int row);
    // The number model of a name index (made on first use, owned here).
    pb2_number_model* numbers_of(int index);
    // Adds a name with one number; the new name index, or -1 when no name
    // (or, split, no number) is free.
    int add_entry();
    void set_filter(const std::string& text);
    const std::string& filter() const { return filter_; }
    bool split() const;
    // Writes a name and its numbers (the rows stay until a reset).
    void store(pb2_name* name);

  private:
    void sync();
    void rebuild_rows();

    std::unordered_map<int, pb2_name*> cache_;
    std::unordered_map<int, std::unique_ptr<pb2_number_model>> number_models_;
    std::vector<int> rows_;
    std::string filter_;   // as the user typed it
    std::string pattern_;  // what the rows are chosen by
    bool rows_dirty_ = true;
    uint32_t reload_count_ = 0;
};

class pb2_number_model : public nv::cfg_model {
  public:
    pb2_number_model(pb2_name_model* names, int name_index);
    const nv::class_desc& class_info() const override;
    // cfg_model's table, then the slots "add_entry" and "set_default"
    // (a model_index of the row).
    static const nv::signal_table& number_model_signals();

    std::unique_ptr<nv::s_variant> header_data(int orientation, int section, int role) override;
    std::unique_ptr<nv::s_variant> data(const nv::model_index& index, int role) override;
    void set_data(const nv::model_index& index, int role, std::unique_ptr<nv::s_variant> value) override;
    void remove_rows(int first, int count) override;
    int row_count() override;
    int can_insert() override;
    int can_remove(int row) override;

    // Appends a free number (kind 0, not the default); 0 when none is free
    // or the name holds its most.
    int add_entry();
    void set_default(int row);
    int name_index() const { return index_; }

  private:
    pb2_name* record();
    pb2_name_model* names_;
    int index_;
};

extern const cfg_page_hooks page_profi_phonebook2;
