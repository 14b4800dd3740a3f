// The job agent "job_cfgpool": one command on configuration pools as a step
// of a job (create, load, save, copy, merge, synchronise, convert ...).
//
// The agent needs a few services of the PBX model (table sync, default
// settings, format conversion, load fix-ups); the model registers them here
// so that this library does not depend on it. Feature derivation goes
// through cfgp_apply_features, the model tables through job_models().
#pragma once

#include <string>
#include <vector>

#include "server/pbxlink/cfg_pool.h"

struct cfgpool_model_hooks {
  // Writes the derived tables back into the pool.
  void (*sync_pool_tables)(cfg_pool* pool) = nullptr;
  // Factory defaults: only_missing, blank values, clear marks.
  void (*set_defaults)(cfg_pool* pool, int only_missing, int blank, int clear_marks) = nullptr;
  // Converts the pool to another format version: 1, or 0 when it cannot.
  int (*convert)(cfg_pool* pool, int version) = nullptr;
  // The fix-ups after a pool was loaded.
  void (*loaded_fixups)(cfg_pool* pool) = nullptr;
};
void job_cfgpool_set_model_hooks(const cfgpool_model_hooks& hooks);
const cfgpool_model_hooks& job_cfgpool_model_hooks();

// A pool file is saved under its name with this ending first and renamed
// when it is whole, so its name may be that much shorter than a folder
// entry's.
inline constexpr const char* JOB_CFGPOOL_TEMP_SUFFIX = ".tmp~";

// Declares the agent (0 also when it exists, -1 on failure).
int job_cfgpool_init();

// The argument words: split at blanks, double quotes group a word (inside
// them a backslash takes the next character as it is, the form
// job_script_quote writes); at most six words (the rest of the text is
// dropped).
std::vector<std::string> job_cfgpool_words(const std::string& text);
