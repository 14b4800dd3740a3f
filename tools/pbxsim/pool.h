// The PBX's element table: configuration elements keyed by module, element and
// index, as read from and written to pool files, plus the PBX identity that a
// pool file's header carries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tools/pbxsim/codec.h"

namespace pbxsim {

struct ElementKey {
    std::uint8_t module = 0;
    std::uint8_t element = 0;
    std::uint16_t index = 0;
    auto operator<=>(const ElementKey&) const = default;
};

struct ElementTable {
    std::string model_code;
    int version = 0;  // pool format version
    int sub_revision = 0;
    std::vector<std::uint16_t> module_codes;
    std::string remote_number;
    std::map<ElementKey, Bytes> elements;

    void set(std::uint8_t module, std::uint8_t element, std::uint16_t index, Bytes data) {
        elements[ElementKey{module, element, index}] = std::move(data);
    }
    const Bytes* find(std::uint8_t module, std::uint8_t element, std::uint16_t index) const {
        auto it = elements.find(ElementKey{module, element, index});
        return it == elements.end() ? nullptr : &it->second;
    }
};

// Reads a pool file (format versions 10 to 13). On failure returns false and
// says why in error; table is then unchanged.
bool read_pool_file(const std::string& path, ElementTable& table, std::string& error);
// Writes a pool file of format version 13. Returns false when the file cannot
// be written (error says why).
bool write_pool_file(const std::string& path, const ElementTable& table, std::string& error);

// The demo configuration: a small PBX with a few extensions, lines and keys.
ElementTable demo_table();

}  // namespace pbxsim
