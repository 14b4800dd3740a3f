// Records of the phone book with several numbers per name: a name with its
// numbers, loaded from and stored into a configuration pool. Where the
// phone book lies comes from the pool's phone-book layout (names module and
// element, numbers module and element, split flag); without a derived
// layout the plain phone book (names 30/0, numbers 30/1) is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_page_services.h"

inline constexpr int PB2_ENTRIES = PBX_PHONEBOOK_ENTRIES;
inline constexpr uint16_t PB2_FREE_NUMBER = 0xFFFF;

struct pb2_number {
    cfg_pool* pool = nullptr;
    uint16_t index = 0;
    uint16_t owner = PB2_FREE_NUMBER;  // owning name index
    uint8_t kind = 0;
    uint8_t is_default = 0;
    std::string text;  // Latin-1
};

struct pb2_name {
    cfg_pool* pool = nullptr;
    uint16_t index = 0;
    std::string text;                  // Latin-1
    std::vector<pb2_number*> numbers;  // owned
    uint16_t owner_extension = 0;
    uint8_t extra = 0;  // the name record's further byte, written back as read
};

pb2_name* pb2_name_new(cfg_pool* pool, int index);
pb2_number* pb2_number_new(cfg_pool* pool, int index);
void pb2_number_set_text(pb2_number* number, const char* text);
void pb2_name_set_text(pb2_name* name, const char* text);
void pb2_number_set_kind(pb2_number* number, int kind);
void pb2_number_set_default(pb2_number* number, int flag);
// The name owns the number from then on.
void pb2_name_add_number(pb2_name* name, pb2_number* number);
// Reads the name with its numbers (null for an index outside 0..499).
pb2_name* pb2_name_load(cfg_pool* pool, int index);
// Writes the name and its numbers; elements whose bytes are unchanged are
// not marked changed.
void pb2_name_store(pb2_name* name);
// Writes one number's text and (split phone book) its record as it stands,
// its owner included: a freed number (owner PB2_FREE_NUMBER) is written so.
void pb2_number_store(pb2_number* number);
// The first number record no name owns (missing or owner PB2_FREE_NUMBER)
// of the split phone book; -1 for the plain one or when every one is used.
int pb2_first_free_number(const cfg_pool* pool);
// Whether the pool's phone book has a name record and numbers of their own.
bool pb2_is_split(const cfg_pool* pool);
// Where the names lie: module and element.
void pb2_name_element(const cfg_pool* pool, int& module, int& element);
void pb2_name_free(pb2_name* name);
