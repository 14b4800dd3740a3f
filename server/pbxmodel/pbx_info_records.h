// Record types of the PBX information block's hardware sections.  Each
// section has a fixed bound; the builder of a section clears and refills it
// completely and writes an end mark after the last record it produced.
#pragma once

#include <cstdint>

inline constexpr int PBX_SLOTS = 15;
inline constexpr int PBX_EXTENSION_SLOTS = 125;
inline constexpr int PBX_PHONE_PORTS = 116;
inline constexpr int PBX_IO_PORTS = 100;
inline constexpr int PBX_S0_PORTS = 82;
inline constexpr int PBX_ISDN_DEVICES = 82;
inline constexpr int PBX_PORT_UNITS = 40;
inline constexpr int PBX_LINE_GROUPS = 82;
inline constexpr int PBX_LINES = 64;
inline constexpr int PBX_SLOT_PORTS = 12;  // per-slot S0 and phone port lists
inline constexpr int PBX_KEYBOXES_PER_PORT = 4;
inline constexpr uint16_t PBX_MODULE_LIST_END = 0xFFFF;
inline constexpr uint16_t PBX_MODULE_EMPTY = 63;  // module code of an empty slot

// Door intercom, relay, alarm, sensor, VIO and building-bus item; slot 255
// ends the table.
struct pbx_io_port_record {
    uint16_t code;
    uint8_t slot;
    uint8_t position;
    uint16_t number;  // 0xFFFF none
    const char* label;
    uint8_t relay_number;
    uint8_t type_id;
    uint8_t item_type;
    uint16_t kind;  // assigned use bit; 1 = not assigned
    uint8_t numbers[4];
    uint8_t numbers2[4];
    uint8_t flag18[4];
    uint8_t group5_9[4][5];
    uint8_t group11_15[4][5];
    uint8_t setting10[4];
    uint16_t uses;
    uint8_t range_min[16];
    uint8_t range_max[16];
    uint8_t setting19[4];
    uint8_t setting20[4];
    uint8_t setting21[4];
    uint8_t setting22[4];
    uint16_t words23[8];
    uint8_t setting25[4];
    uint8_t setting24[4];
    uint8_t setting27[4];
    uint8_t setting28[4];
    uint8_t setting29[4];
    uint8_t setting30[4];
};

// S0 bus port; slot 255 ends the table.
struct pbx_s0_port_record {
    uint8_t number;
    uint8_t slot;
    uint8_t position;
    uint8_t position2;  // 255 none
    uint16_t flags;
};

// Internal ISDN device; slot 255 ends the table.
struct pbx_isdn_device_record {
    uint8_t slot;
    uint8_t position;
    uint8_t position2;
    uint8_t s0_index;
    uint8_t numbers[80];
    uint8_t setting4[80];
    uint8_t setting3[80];
    uint8_t setting2[80];
};

// Phone port unit; slot 255 ends the table.
struct pbx_port_unit_record {
    uint8_t slot;
    uint8_t position;
    uint8_t position2;
    uint16_t unit_kind;
    uint8_t analogue_caps;
    uint16_t first_port;
    uint8_t port_count;
    uint32_t port_kind[16];
    uint8_t extension[16];
    uint8_t extension2[16];
    uint16_t phone_type[16];
    uint8_t setting14[16];
    uint8_t setting7[16];
    uint8_t setting6[16];
    uint8_t setting4[16];
    uint8_t setting3[16];
    uint8_t setting19[16];
    uint8_t handset_port[16];
    uint8_t not_registered;
};

// Line group; slot 255 ends the table.
struct pbx_line_group_record {
    uint8_t slot;
    uint8_t position;
    uint8_t position2;
    uint8_t s0_index;
    uint8_t kind;
    uint8_t line_bits[8];
    uint8_t main_line;  // 255 none
};

// External line l, at position l.
struct pbx_line_record {
    char number[26];
    char suffix[26];  // rest of a direct-dial-in number after the base, whole
    char name[17];
    uint8_t used;
    uint8_t bit;
    uint8_t group;
    uint8_t duplicate;
    uint8_t duplicates[8];
    uint8_t settings11_15[5];
    uint8_t settings16_20[5];
    uint8_t settings21_25[5];
    uint8_t setting4;
    uint8_t setting5;
    uint8_t setting26;
    uint8_t setting6;
    uint8_t setting27;
    uint8_t setting29;
};
