// The common base of the configuration pages' table models: an item_model
// that knows the configuration pool it reads from and holds its own row
// and column counts, so that each page model only supplies its data and
// editing slots. The counts are plain fields that the page sets; views
// read them on every update.
#pragma once

#include "server/webui/item_model.h"

struct cfg_pool;

namespace nv {

class cfg_model : public item_model {
 public:
  cfg_model(object* parent, cfg_pool* pool);
  const class_desc& class_info() const override;
  static const class_desc& cfg_model_class();

  int row_count() override;                                            // cfg_model_row_count
  int column_count() override;                                         // cfg_model_column_count
  void index(model_index* destination, int row, int column) override;  // cfg_model_index

  cfg_pool* pool = nullptr;  // not owned
  int columns = 0;
  int rows = 0;
};

}  // namespace nv
