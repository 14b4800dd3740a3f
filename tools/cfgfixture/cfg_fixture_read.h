// Reads a fixture PBX from its text form: a header line
//   model <code> format <format> sub <sub-revision> [slots <code> ...]
// (the modules of the slots from the first; without them the model's
// default modules)
// then lines of the pool's ASCII dump ("%.3i %.3i %.4i [%.3i] =" and the
// data bytes in hex; blank lines and lines starting with "#" are skipped).
// The pool is made as a new configuration of that model (features,
// defaults), the dump lines are laid over it, the information is derived
// again and the pool counts as loaded, with no element marked changed.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_defaults.h"
#include "server/pbxmodel/pbx_info.h"

// False with the reason when the file cannot be read or a line is bad.
inline bool cfg_fixture_read(cfg_pool* pool, const std::string& path, std::string* error) {
    std::ifstream in(path);
    std::string line, word, code;
    if (!in || !std::getline(in, line)) {
        *error = "cannot read " + path;
        return false;
    }
    int format = 0, sub = 0;
    std::istringstream header(line);
    header >> word >> code >> word >> format >> word >> sub;
    std::vector<uint16_t> slots;
    if (header >> word && word == "slots") {
        unsigned slot_code = 0;
        while (header >> slot_code && slots.size() < CFGP_SLOTS)
            slots.push_back(static_cast<uint16_t>(slot_code));
    }
    cfgp_clear_elements(pool);
    cfgp_set_model_code(pool, code.c_str());
    pool->version = static_cast<uint8_t>(format);
    pool->sub_revision = static_cast<uint8_t>(sub);
    pool->module_count = -1;
    if (!slots.empty()) {
        // The model's layout first, then the fixture's modules over it.
        pbx_set_features(pool);
        for (size_t s = 0; s < slots.size(); ++s)
            pool->slot_modules[s] = slots[s];
    }
    pbx_set_features(pool);
    pbx_set_defaults(pool, 0, 0, 0);
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        int module = 0, element = 0, index = 0, length = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%d %d %d [%d] =%n", &module, &element, &index, &length, &used) != 4) {
            *error = path + ": " + line;
            return false;
        }
        std::vector<uint8_t> bytes;
        std::istringstream data(line.substr(static_cast<size_t>(used)));
        unsigned byte = 0;
        while (data >> std::hex >> byte)
            bytes.push_back(static_cast<uint8_t>(byte));
        if (static_cast<int>(bytes.size()) != length) {
            *error = path + ": length differs: " + line;
            return false;
        }
        cfgp_set_data(pool, module, element, index, length, bytes.data());
    }
    pool->loaded = 1;
    pbx_set_features(pool);
    cfgp_clear_flags(pool);
    return true;
}
