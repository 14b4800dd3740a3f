/*
 * Holds the fixed table of item types and answers two questions about a type: which image shows it
 * in a given role, and which class it belongs to. The image look-up walks the table from the top,
 * while the class comes from a switch of its own, so a new type has to be entered in both.
 */
#include "server/cfgpages/vio_types.h"

#include <cstdint>

namespace {
// The null image keeps separator rows out of the image look-up.
constexpr vio_type_row separator{nullptr, VIO_TYPE_SEPARATOR, 0, 0, false, nullptr};
constexpr const char* ctl = "vio_ctl_func";
}  // namespace

// Row order counts, as the first match wins. The declared size must grow with the table: a surplus
// row does not compile.
const vio_type_row vio_type_table[VIO_TYPE_ROWS] = {
    {"images/io_0005.png", 1, 1, 0, true, nullptr},
    {"images/io_0002.png", 2, 1, 0, true, nullptr},
    {"images/io_0003.png", 3, 1, 0, true, nullptr},
    {"images/io_0004.png", 4, 1, 0, true, nullptr},
    {"images/io_0009.png", 5, 2, 0, true, nullptr},
    {"images/io_0010.png", 6, 2, 0, true, nullptr},
    separator,
    {"images/io_0028.png", 9, 1, 0, true, "vio_mod_outlet"},
    {"images/io_0026.png", 9, 4, 0, true, "vio_mod_outlet"},
    {"images/io_0027.png", 9, 3, 0, true, "vio_mod_outlet"},
    {"images/io_0025.png", 9, 5, 0, true, "vio_mod_outlet"},
    {"images/io_0021.png", 9, 2, 0, true, "vio_mod_outlet"},
    separator,
    {"images/io_0012.png", 7, 1, 0, true, nullptr},
    {"images/io_0013.png", 7, 4, 0, true, nullptr},
    {"images/io_0014.png", 7, 3, 0, true, nullptr},
    {"images/io_0023.png", 7, 5, 0, true, ctl},
    {"images/io_0011.png", 7, 2, 0, true, nullptr},
    separator,
    {"images/io_0008.png", 8, 1, 8, true, nullptr},
    {"images/io_0006.png", 8, 4, 8, true, nullptr},
    {"images/io_0007.png", 8, 3, 8, true, nullptr},
    {"images/io_0022.png", 8, 5, 8, true, ctl},
    separator,
    {"images/io_0016.png", 32, 1, 32, false, nullptr},
    {"images/io_0017.png", 32, 4, 32, false, nullptr},
    {"images/io_0018.png", 32, 3, 32, false, nullptr},
    {"images/io_0024.png", 32, 5, 32, false, ctl},
    {"images/io_0015.png", 32, 2, 32, false, nullptr},
    separator,
    {"images/io_0012.png", 16, 1, 16, false, nullptr},
    {"images/io_0013.png", 16, 4, 16, false, nullptr},
    {"images/io_0014.png", 16, 3, 16, false, nullptr},
    {"images/io_0023.png", 16, 5, 16, false, nullptr},
    {"images/io_0011.png", 17, 2, 17, false, nullptr},
    {"images/io_0009.png", 18, 2, 18, false, nullptr},
};

const char* vio_status_image(int type, int role) {
    // Only the low byte counts, so type 264 is looked up as 8.
    const auto t = static_cast<uint8_t>(type), r = static_cast<uint8_t>(role);
    for (const vio_type_row& row : vio_type_table)
        if (row.image && static_cast<uint8_t>(row.type) == t && static_cast<uint8_t>(row.role) == r)
            return row.image;
    // Reached, for example, by type 8 with role 2, which has no row.
    return t == 8 ? "/images/io_0019.png" : t == 32 ? "/images/io_0020.png" : "images/io_0001.png";
}

int vio_type_class(int type) {
    // Compares the whole int, unlike the image look-up: 264 is class 0 here.
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 4: return 1;
    case 5:
    case 18: return 2;
    case 6:
    case 7:
    case 9:
    case 16:
    case 17: return 3;
    case 8: return 4;
    case 32: return 5;
    default: return 0;
    }
}
