/*
 * Checks the lookups on virtual I/O types directly, without a PBX or a page: the status image for
 * a type and role, the layout of the type table, and the class and fixed range of a type.
 */
#include "server/cfgpages/vio_types.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VioTypes, StatusImageByTypeAndRole) {
    struct row {
        int type, role;
        const char* image;
    } rows[] = {
        {7, 1, "images/io_0012.png"}, {16, 1, "images/io_0012.png"},  {9, 2, "images/io_0021.png"},
        {8, 5, "images/io_0022.png"}, {8, 2, "/images/io_0019.png"},  {32, 9, "/images/io_0020.png"},
        {5, 1, "images/io_0001.png"}, {255, 0, "images/io_0001.png"}, {0x107, 0x101, "images/io_0012.png"},
    };
    // The row 0x107, 0x101 expects the image of 7, 1: only the low byte of each argument counts.
    for (const row& r : rows)
        EXPECT_EQ(std::string(vio_status_image(r.type, r.role)), r.image) << r.type << " " << r.role;
}

TEST(VioTypes, TableGroupsAndSeparators) {
    int separators = 0;
    // Separators are rows of the same array, so the fixed indexes below count them too.
    for (const vio_type_row& r : vio_type_table)
        separators += r.type == VIO_TYPE_SEPARATOR;
    EXPECT_EQ(separators, 5);
    EXPECT_EQ(vio_type_table[35].type, 18);
    EXPECT_FALSE(vio_type_table[24].selectable) << "type 32 is not offered";
}

TEST(VioTypes, ClassesByType) {
    const std::pair<int, int> classes[] = {{1, 1},  {4, 1},  {5, 2}, {18, 2}, {6, 3}, {7, 3},  {9, 3},
                                           {16, 3}, {17, 3}, {8, 4}, {32, 5}, {0, 0}, {10, 0}, {243, 0}};
    for (const auto& [type, cls] : classes)
        EXPECT_EQ(vio_type_class(type), cls) << type;
    // Both sides of the range are probed: 16 and 18 are inside, 15 and 19 outside.
    EXPECT_TRUE(vio_type_fixed(16) && vio_type_fixed(18));
    EXPECT_FALSE(vio_type_fixed(15) || vio_type_fixed(19));
}

}  // namespace
