// Pool files: a configuration pool saved to and loaded from the binary pool
// file format (format versions 10 to 13 are read, 13 is written), and the
// element extra data kept in a file of its own.
//
// Readers check every length against the bytes that are there; a file that
// is refused leaves the pool exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "server/pbxlink/cfg_pool.h"

inline constexpr int CFGP_FILE_VERSION = 13;
inline constexpr int CFGP_FILE_OLDEST = 10;
inline constexpr const char* CFGP_SOURCE_NAME = "NV-Cfg web";
inline constexpr const char* CFGP_WRITER_VERSION = "3.3.20";
inline constexpr const char* CFGP_LOCAL_FILE = "local.lnvf";
inline constexpr const char* CFGP_LOCAL_EXTRA_FILE = "local.ed";

// Writes the pool file to an open binary file: 1, or 0 when writing failed.
int cfgp_write(const cfg_pool* pool, FILE* file);

// Reads the header up to the first element record.
// 0 ok; -1 read or format error; -2 source name not "NV-Cfg..."; -3 format
// version above 13; -4 below 10. Null text outputs skip their block.
// header_line receives line 1 (cut to header_size - 1); model_code is
// filled only when the model code line fits (see the format).
int cfgp_read_header(FILE* file, int* file_version, uint8_t* version, uint8_t* sub_revision, char* header_line,
                     size_t header_size, char* model_code, size_t model_size, std::string* note_block,
                     std::string* remote_number, int* module_count, uint16_t* modules, int capacity, int* element_count,
                     std::string* description, std::string* writer);

// Reads a pool file into the pool: 1, or 0 with pool->error set (20 bad or
// unreadable file, 26 format version too new) and the pool unchanged.
int cfgp_read(cfg_pool* pool, FILE* file);

// The extra-data file ("NV-Cfg web\tFV1\textra-data").
int cfgp_write_extra(const cfg_pool* pool, FILE* file);
// 1, or 0 (pool unchanged) on any fault.
int cfgp_read_extra(cfg_pool* pool, FILE* file);

// Whole-file helpers: the file is written under a temporary name beside the
// target and renamed over it, so the target is never left half-written.
int cfgp_save_file(const cfg_pool* pool, const char* path);
int cfgp_load_file(cfg_pool* pool, const char* path);  // 0 also when it cannot be opened
int cfgp_save_extra_file(const cfg_pool* pool, const char* path);
int cfgp_load_extra_file(cfg_pool* pool, const char* path);

// The PBX description text written into the file (the PBX model registers
// it); without one the block is empty.
using cfgp_description_fn = std::string (*)(const cfg_pool* pool);
void cfgp_set_description_hook(cfgp_description_fn fn);
