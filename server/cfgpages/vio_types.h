// The item types of the virtual I/O controller that the configuration
// pages know: the fixed table of types with the image that shows an
// item's state by its I/O role, and the look-up of that image.
#pragma once

inline constexpr int VIO_TYPE_ROWS = 36;
inline constexpr int VIO_TYPE_SEPARATOR = 255;  // a row that separates groups of the list

struct vio_type_row {
    const char* image;  // null for separators
    int type;
    int role;
    int alternative_type;
    bool selectable;
    const char* feature;  // null: always
};

extern const vio_type_row vio_type_table[VIO_TYPE_ROWS];

// The image of the first row with the type and role (compared as bytes);
// without one "/images/io_0019.png" for type 8, "/images/io_0020.png" for
// type 32, "images/io_0001.png" otherwise.
const char* vio_status_image(int type, int role);

// The class of a type: 1 for types 1-4, 2 for 5 and 18, 3 for 6, 7, 9, 16
// and 17, 4 for 8, 5 for 32, 0 for any other.  Items of classes 3 and 4
// can be duplicated.
int vio_type_class(int type);
// Types 16..18 are the built-in items.
inline bool vio_type_fixed(int type) { return type >= 16 && type <= 18; }
