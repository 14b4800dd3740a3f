/*
 * Reports the row and column counts held in plain fields as the size of the table and builds
 * positions that refer back to this model; index passes its row and column on unchecked.
 */
#include "server/webui/cfg_model.h"

namespace nv {

namespace {
const class_desc cfg_model_desc{"cfg_model", sizeof(cfg_model), &item_model::model_class()};
}

cfg_model::cfg_model(object* parent, cfg_pool* p) : item_model(parent), pool(p) {}

const class_desc& cfg_model::cfg_model_class() { return cfg_model_desc; }
const class_desc& cfg_model::class_info() const { return cfg_model_desc; }

int cfg_model::row_count() { return rows; }
int cfg_model::column_count() { return columns; }

void cfg_model::index(model_index* destination, int row, int column) {
  model_index_init(destination, this, row, column);
}

}  // namespace nv
