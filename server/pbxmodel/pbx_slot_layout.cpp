// The first model switch: the slot layout of each model group.  Models on
// the same hardware share a row: the number of slots, the module codes a
// pool without hardware data gets, the module list of each changeable slot
// (-1: fixed), the slot shown in each display row and each slot's label
// position and board.
#include "server/pbxmodel/pbx_derive.h"

#include <cstring>

namespace {

constexpr uint8_t M = 0x20;  // slot on the master board
constexpr uint8_t S = 0x40;  // slot on the slave board
constexpr uint8_t N = 255;   // no slot in this row
constexpr uint16_t E = PBX_MODULE_EMPTY;

struct slot_layout {
    int ids[7];  // model ids, ended by 0
    int module_count;
    uint16_t defaults[PBX_SLOTS];
    int8_t lists[PBX_SLOTS];
    uint8_t row_slot[PBX_SLOTS];
    uint8_t slot_flags[PBX_SLOTS];
};

// Rows beyond the slot count are not shown.
constexpr slot_layout layouts[] = {
    // M760 line
    {{1, 208}, 5, {82, E, E, E, E}, {0, 1, 1, 1, 1}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
    // M740 line
    {{2, 209}, 5, {162, E, E, E, E}, {2, 3, 3, 3, 3}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
    // M745 line
    {{4, 211}, 5, {166, E, E, E, E}, {4, 5, 5, 5, 5}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
    // laboratory unit on M745 hardware
    {{50}, 5, {165, 176, E, E, E}, {4, 5, 5, 5, 5}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
    // M780 line: master and slave board
    {{3, 210},
     10,
     {82, E, E, E, E, 144, E, E, E, E},
     {7, 1, 1, 1, 1, 6, 6, 6, 6, 6},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
     {M | 0, M | 1, M | 2, M | 3, M | 4, S | 0, S | 1, S | 2, S | 3, S | 4}},
    // M785 line: master and slave board
    {{5, 212},
     10,
     {166, E, E, E, E, 144, E, E, E, E},
     {4, 5, 5, 5, 5, 6, 6, 6, 6, 6},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
     {M | 0, M | 1, M | 2, M | 3, M | 4, S | 0, S | 1, S | 2, S | 3, S | 4}},
    // M770 rack
    {{7, 214}, 6, {2656, E, E, E, E, E}, {8, 9, 9, 9, 9, 9}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
    // M775 rack
    {{9, 213}, 4, {2656, E, E, E}, {8, 9, 9, 9}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    // M790 rack: eight module slots and four network slots
    {{8, 215},
     12,
     {2656, E, E, E, E, E, E, E, 176, E, E, E},
     {8, 9, 9, 9, 9, 9, 9, 9, 10, 10, 10, 10},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
     {M | 0, M | 1, M | 2, M | 3, M | 4, M | 5, M | 6, M | 7, S | 0, S | 1, S | 2, S | 3}},
    // M510 line; slot 2 (the UP0 slot) and slot 5 depend on the variant, see below
    {{10, 207}, 6, {213, E, E, E, E, 132}, {11, 12, 12, 12, 12, 12}, {0, 1, 3, 4, 5, N}, {0, 1, 5, 2, 3, 4}},
    // M520 line
    {{11, 206}, 6, {214, E, E, E, E, E}, {11, 14, 14, 14, 14, 14}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
    // M530 line
    {{12, 205}, 6, {227, E, E, E, E, E}, {13, 14, 14, 14, 14, 14}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
    // M540
    {{13}, 6, {228, E, E, E, E, E}, {13, 14, 14, 14, 14, 14}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
    // M550
    {{14}, 6, {229, E, E, E, E, E}, {13, 14, 14, 14, 14, 14}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
    // M560
    {{17}, 6, {225, E, E, E, E, E}, {15, 14, 14, 14, 14, 14}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
    // M570 line: slot 5 takes the radio module
    {{18, 19}, 6, {226, E, E, E, E, 59}, {15, 14, 14, 14, 14, 16}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
    // M580 line
    {{16, 223, 301}, 4, {230, E, E, E}, {13, 14, 14, 14}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    // ISDN basic systems
    {{20, 21, 24, 25}, 4, {96, E, E, E}, {17, 18, 18, 18}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    // ISDN systems with four analogue ports
    {{22, 23, 26, 27, 202, 203}, 4, {97, 32, E, E}, {17, 18, 18, 18}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    // office systems: the on-board S0 in slot 1 is fixed and not shown
    {{30, 38, 201}, 4, {101, 98, E, E}, {19, -1, 18, 18}, {0, 2, 3, N}, {0, 0, 1, 2}},
    {{31}, 4, {102, 96, E, E}, {19, -1, 18, 18}, {0, 2, 3, N}, {0, 0, 1, 2}},
    // M301 mini: fixed hardware, written always
    {{32}, 4, {117, 85, 118, 120}, {-1, -1, -1, -1}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    // office systems with system-phone base
    {{33, 34, 101, 102, 103, 150}, 4, {119, E, E, E}, {19, 18, 18, 18}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    {{35, 36}, 4, {121, 97, E, E}, {-1, 17, 18, 18}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    // M360 duo
    {{37, 220}, 3, {133, E, E}, {-1, 18, 18}, {0, 1, 2}, {0, 1, 2}},
    // net systems
    {{41}, 4, {60931, E, E, E}, {20, 21, 21, 21}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    {{42}, 4, {60944, 60624, E, E}, {20, 21, 21, 21}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    {{43, 204}, 4, {60931, 60736, E, E}, {20, 21, 21, 21}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    {{44}, 4, {60944, 2736, E, E}, {20, 21, 21, 21}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    {{51, 222}, 3, {60420, E, E}, {22, 21, 21}, {0, 1, 2}, {0, 1, 2}},
    {{52, 221}, 4, {60421, 60720, E, E}, {22, 21, 21, 21}, {0, 1, 2, 3}, {0, 1, 2, 3}},
    {{60, 61}, 4, {60421, 60736, 2736, E}, {22, 21, 21, 21}, {0, 1, 2, 3}, {0, 1, 2, 3}},
};

}  // namespace

void pbx_slot_layout(pbx_derive_ctx& c) {
    const slot_layout* l = pbx_group_of(layouts, c.info->model_id);
    if (!l)
        return;  // unknown model: the slot data stay as they are
    cfg_pool* pool = c.pool;
    pbx_info_block* info = c.info;
    const int id = info->model_id;

    uint16_t defaults[PBX_SLOTS];
    std::memcpy(defaults, l->defaults, sizeof defaults);
    uint8_t rows[PBX_SLOTS];
    std::memcpy(rows, l->row_slot, sizeof rows);
    if (id == 10 || id == 207) {
        defaults[2] = c.test_mode ? 231 : E;
        defaults[5] = c.oem == 4 ? E : 132;
        rows[5] = c.test_mode ? 2 : N;
    }

    if (pool->module_count == -1 || id == 32)
        for (int s = 0; s < PBX_SLOTS; ++s)
            pool->slot_modules[s] = s < l->module_count ? defaults[s] : CFGP_EMPTY_SLOT;
    pool->module_count = static_cast<int16_t>(l->module_count);

    for (int s = 0; s < l->module_count; ++s) {
        if (l->lists[s] >= 0)
            info->slot_module_lists[s] = pbx_module_list(l->lists[s]);
        info->slot_flags[s] = l->slot_flags[s];
    }
    for (int r = 0; r < PBX_SLOTS; ++r) {
        info->row_slot[r] = r < l->module_count ? rows[r] : N;
        if (info->row_slot[r] == N)
            info->row_shown[r] = 0;
    }
}
