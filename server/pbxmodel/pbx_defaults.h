// Factory default settings of a pool's model, driven by the feature flags
// and counts that pbx_set_features derived for the pool.
#pragma once

#include "server/pbxlink/cfg_pool.h"

// only_missing: existing elements are left alone; blank: every element gets
// its empty form; clear_marks: the written defaults count as no change (the
// pool has nothing to send afterwards).
void pbx_set_defaults(cfg_pool* pool, int only_missing, int blank, int clear_marks);

void pbx_clear_acl(cfg_pool* pool, int index, int only_missing);
void pbx_default_lcr(cfg_pool* pool, int only_missing, int blank);
void pbx_default_vio(cfg_pool* pool, int only_missing);
void pbx_default_line(cfg_pool* pool, int line, int only_missing, int blank);
void pbx_default_port_keys(cfg_pool* pool, int port, int only_missing);
void pbx_default_keybox_keys(cfg_pool* pool, int keybox, int only_missing);
