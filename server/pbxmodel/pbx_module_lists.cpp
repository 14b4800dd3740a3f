// The static lists of module codes that each changeable slot may take.
// pbx_features_init fills them once: every list is first set to 0xFFFF,
// then its codes are written from the start, leaving out what OEM variant 4
// does not sell and adding what only test mode offers.  Blocks point into
// these lists, so a block made before the lists are filled sees them later.
#include "server/pbxmodel/pbx_derive.h"

#include <cstring>

namespace {

constexpr uint16_t E = PBX_MODULE_EMPTY;

struct list_source {
    uint16_t codes[14];
    int count;
    const char* holds;  // what the slot is, for the reader
};

// Where a list holds code 255, it is the last one.
constexpr list_source sources[PBX_MODULE_LISTS] = {
    /*  0 */ {{81, 255}, 2, "base board of the M760 line"},
    /*  1 */ {{E, 50, 144, 49, 58, 56, 59, 52, 53}, 9, "module slots of the M760 line"},
    /*  2 */ {{161, 255}, 2, "base board of the M740 line"},
    /*  3 */ {{E, 50, 144, 49, 56, 59, 53}, 7, "module slots of the M740 line"},
    /*  4 */ {{165, 255}, 2, "base board of the M745/M785 lines"},
    /*  5 */ {{E, 50, 144, 49, 56, 58, 59, 132, 52, 53, 176, 2736}, 12, "module slots of the M745/M785 lines"},
    /*  6 */ {{E, 144, 49, 56, 59, 38, 2768}, 7, "slave board slots"},
    /*  7 */ {{82, 255}, 2, "base board of the M780 line"},
    /*  8 */ {{2656, 255}, 2, "base board of the rack systems"},
    /*  9 */ {{E, 2768, 144, 49, 56, 58, 59, 2601, 2604, 2617, 52, 53}, 12, "module slots of the rack systems"},
    /* 10 */ {{E, 176, 2736, 60736}, 4, "network slots of the M790 line"},
    /* 11 */ {{213, 225, 255}, 3, "base board of the small compact systems"},
    /* 12 */ {{E, 32, 24, 48, 231, 34, 132}, 7, "module slots of the M510 line"},
    /* 13 */ {{227, 229, 255}, 3, "base board of the compact systems"},
    /* 14 */ {{E, 32, 24, 49, 34, 132, 52}, 7, "module slots of the compact systems"},
    /* 15 */ {{225, 255}, 2, "base board of the M560/M570 lines"},
    /* 16 */ {{E, 59, 32, 24}, 4, "radio slot of the M570 line"},
    /* 17 */ {{96, 97, 98, 255}, 4, "on-board S0 of the ISDN systems"},
    /* 18 */ {{E, 48, 49, 32, 56, 34, 35, 52}, 8, "module slots of the ISDN systems"},
    /* 19 */ {{101, 102, 119, 255}, 4, "base board of the office systems"},
    /* 20 */ {{60931, 60944, 255}, 3, "base board of the M910 line"},
    /* 21 */ {{E, 60624, 60720, 60736, 61064, 61136, 2736, 176, 60929, 60930}, 10, "module slots of the net systems"},
    /* 22 */ {{60420, 60421, 255}, 3, "base board of the M950 line"},
};

// The list OEM variant 4 also loses its network modules in, and the list
// test mode offers the primary-rate test modules in.
constexpr int oem4_network_list = 5;
constexpr int test_mode_list = 10;
constexpr uint16_t test_mode_codes[] = {2792, 2793};

uint16_t lists[PBX_MODULE_LISTS][PBX_MODULE_LIST_LEN];

bool left_out(int list, uint16_t code, int oem) {
    if (oem != 4)
        return false;
    if (code == 53)
        return true;
    return list == oem4_network_list && (code == 176 || code == 2736);
}

}  // namespace

void pbx_module_lists_build(int oem, int test_mode) {
    std::memset(lists, 0xFF, sizeof lists);
    for (int l = 0; l < PBX_MODULE_LISTS; ++l) {
        int n = 0;
        for (int i = 0; i < sources[l].count; ++i)
            if (!left_out(l, sources[l].codes[i], oem))
                lists[l][n++] = sources[l].codes[i];
        if (test_mode && l == test_mode_list)
            for (uint16_t code : test_mode_codes)
                lists[l][n++] = code;
    }
}

const uint16_t* pbx_module_list(int list) {
    if (list < 0 || list >= PBX_MODULE_LISTS)
        return nullptr;
    return lists[list];
}
