#include "tools/pbxsim/pool.h"

#include <algorithm>
#include <memory>

#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfg_pool_file.h"
#include "tools/pbxsim/defaults.h"

namespace pbxsim {

namespace {
struct PoolDeleter {
    void operator()(cfg_pool* p) const { cfgp_free(p); }
};
using PoolPtr = std::unique_ptr<cfg_pool, PoolDeleter>;
}  // namespace

// Pool files go through the server's own reader and writer, so that the
// simulated PBX serves what the server would load from the same file.
bool read_pool_file(const std::string& path, ElementTable& table, std::string& error) {
    PoolPtr pool(cfgp_new("pbxsim", "pbxsim"));
    if (!pool) {
        error = "out of memory";
        return false;
    }
    if (!cfgp_load_file(pool.get(), path.c_str())) {
        error =
            pool->error == CFGP_ERR_VERSION ? "file format version too new: " + path : "cannot read pool file " + path;
        return false;
    }
    table.model_code = pool->model_code;
    table.version = pool->version;
    table.sub_revision = pool->sub_revision;
    table.module_codes.clear();
    for (int i = 0; i < pool->module_count && i < CFGP_SLOTS; ++i) table.module_codes.push_back(pool->slot_modules[i]);
    table.remote_number = pool->remote_number;
    table.elements.clear();
    auto it = cfgp_iter_new(pool.get());
    while (cfg_data* e = it->next())
        table.set(e->module, e->element, e->index, Bytes(e->data(), e->data() + e->length));
    return true;
}

bool write_pool_file(const std::string& path, const ElementTable& table, std::string& error) {
    PoolPtr pool(cfgp_new("pbxsim", "pbxsim"));
    if (!pool) {
        error = "out of memory";
        return false;
    }
    cfgp_set_model_code(pool.get(), table.model_code.c_str());
    pool->version = static_cast<std::uint8_t>(table.version);
    pool->sub_revision = static_cast<std::uint8_t>(table.sub_revision);
    const std::size_t count = std::min<std::size_t>(table.module_codes.size(), CFGP_SLOTS);
    for (std::size_t i = 0; i < count; ++i) pool->slot_modules[i] = table.module_codes[i];
    pool->module_count = static_cast<std::int16_t>(count);
    pool->remote_number = table.remote_number;
    for (const auto& [key, data] : table.elements) {
        if (data.size() > 255) continue;
        cfgp_set_data(pool.get(), key.module, key.element, key.index, static_cast<int>(data.size()), data.data());
    }
    if (!cfgp_save_file(pool.get(), path.c_str())) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

namespace {
Bytes text_bytes(const std::string& s, std::size_t width) {
    Bytes b(s.begin(), s.end());
    b.resize(width, 0);
    return b;
}
// A text as the server's pool stores it: the characters and a zero byte.
Bytes pool_text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}
}  // namespace

ElementTable demo_table() {
    ElementTable t;
    t.model_code = defaults::model_code();
    t.version = defaults::pool_version();
    t.sub_revision = defaults::sub_revision();
    t.module_codes = defaults::module_codes();
    // System settings: country, language and a few switches.
    t.set(0, 0, 0, Bytes{0x31, 0x00, 0x01});
    t.set(0, 1, 0, text_bytes("Norvia demo PBX", 20));
    t.set(0, 2, 0, Bytes{0x02, 0x03, 0x0C, 0x0D, 0xF0});  // bytes the codec escapes
    // Lines: four external lines with their names.
    for (std::uint16_t i = 0; i < 4; ++i) {
        t.set(5, 0, i, Bytes{static_cast<std::uint8_t>(i + 1), 0x01});
        t.set(5, 1, i, text_bytes("Line " + std::to_string(i + 1), 12));
    }
    // Extensions 11..26: phone ports, names and number plan.
    for (std::uint16_t i = 0; i < 16; ++i) {
        t.set(10, 0, i, Bytes{static_cast<std::uint8_t>(i), 0x01, 0x00});
        t.set(15, 0, i, text_bytes("Ext " + std::to_string(11 + i), 16));
        t.set(15, 1, i, text_bytes(std::to_string(11 + i), 6));
    }
    // Phone keys of the first two phones.
    for (std::uint16_t i = 0; i < 20; ++i)
        t.set(40, static_cast<std::uint8_t>(i), 0, Bytes{0x01, static_cast<std::uint8_t>(i)});
    // A long element (timer table) that fills most of a frame on its own.
    Bytes timers(64);
    for (std::size_t i = 0; i < timers.size(); ++i) timers[i] = static_cast<std::uint8_t>(i);
    t.set(42, 0, 0, timers);
    // The phone book: every entry a name (30, 0, i) and a number (30, 1, i);
    // the first three in use, the others empty.
    const char* book[][2] = {
        {"Anna Mueller", "0301234567"}, {"Bert Service", "089765432"}, {"Carla Hotline", "0401112233"}};
    for (int i = 0; i < defaults::kPhonebookEntries; ++i) {
        const bool used = i < 3;
        const auto index = static_cast<std::uint16_t>(i);
        t.set(30, 0, index, pool_text(used ? book[i][0] : ""));
        t.set(30, 1, index, pool_text(used ? book[i][1] : ""));
    }
    return t;
}

}  // namespace pbxsim
