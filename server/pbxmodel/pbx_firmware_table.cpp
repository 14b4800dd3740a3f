#include "server/pbxmodel/pbx_models.h"

// Firmware releases per model: label, the pool format version the release
// writes, its sub-revision, the brand it ships under, and whether it is a
// hidden (pre-release or laboratory) row.  Model id 65535 ends the table.
// clang-format off
const pbx_firmware_entry pbx_firmware_table[] = {
    // M760 Modular
    {   1, "4.00",   40, 0, PBX_BRAND_OWN,     0 },
    {   1, "4.50a",  45, 1, PBX_BRAND_OWN,     0 },
    {   1, "4.60b",  46, 2, PBX_BRAND_OWN,     0 },
    {   1, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {   1, "4.80a",  48, 1, PBX_BRAND_OWN,     0 },
    {   1, "5.00a",  50, 1, PBX_BRAND_OWN,     0 },
    {   1, "5.50",   55, 0, PBX_BRAND_OWN,     0 },
    {   1, "6.10",   61, 0, PBX_BRAND_OWN,     0 },
    {   1, "6.10a",  61, 1, PBX_BRAND_OWN,     0 },
    {   1, "6.70",   67, 0, PBX_BRAND_OWN,     0 },
    {   1, "6.70a",  67, 1, PBX_BRAND_OWN,     0 },
    {   1, "6.90",   69, 0, PBX_BRAND_OWN,     1 },
    {   1, "7.00",   70, 0, PBX_BRAND_OWN,     1 },
    // M740 Modular
    {   2, "4.00",   40, 0, PBX_BRAND_OWN,     0 },
    {   2, "4.50a",  45, 1, PBX_BRAND_OWN,     0 },
    {   2, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {   2, "5.50",   55, 0, PBX_BRAND_OWN,     0 },
    {   2, "6.10",   61, 0, PBX_BRAND_OWN,     0 },
    {   2, "6.70",   67, 0, PBX_BRAND_OWN,     0 },
    {   2, "7.00",   70, 0, PBX_BRAND_OWN,     1 },
    // M780 Modular
    {   3, "4.10",   41, 0, PBX_BRAND_OWN,     0 },
    {   3, "4.50",   45, 0, PBX_BRAND_OWN,     0 },
    {   3, "4.60b",  46, 2, PBX_BRAND_OWN,     0 },
    {   3, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {   3, "5.50",   55, 0, PBX_BRAND_OWN,     0 },
    {   3, "6.10",   61, 0, PBX_BRAND_OWN,     0 },
    {   3, "6.70",   67, 0, PBX_BRAND_OWN,     0 },
    {   3, "6.90",   69, 0, PBX_BRAND_OWN,     1 },
    {   3, "7.00",   70, 0, PBX_BRAND_OWN,     1 },
    // M745 Modular
    {   4, "4.50",   45, 0, PBX_BRAND_OWN,     0 },
    {   4, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {   4, "5.00a",  50, 1, PBX_BRAND_OWN,     0 },
    {   4, "5.50",   55, 0, PBX_BRAND_OWN,     0 },
    {   4, "6.70",   67, 0, PBX_BRAND_OWN,     0 },
    {   4, "6.70b",  67, 2, PBX_BRAND_OWN,     1 },
    // M785 Modular
    {   5, "4.50",   45, 0, PBX_BRAND_OWN,     0 },
    {   5, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {   5, "4.90a",  49, 1, PBX_BRAND_OWN,     0 },
    {   5, "5.50",   55, 0, PBX_BRAND_OWN,     0 },
    {   5, "6.70",   67, 0, PBX_BRAND_OWN,     0 },
    {   5, "7.00",   70, 0, PBX_BRAND_OWN,     1 },
    // M770 Rack
    {   7, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {   7, "5.10a",  51, 1, PBX_BRAND_OWN,     0 },
    {   7, "5.50",   55, 0, PBX_BRAND_OWN,     0 },
    {   7, "6.10",   61, 0, PBX_BRAND_OWN,     0 },
    {   7, "6.70",   67, 0, PBX_BRAND_OWN,     0 },
    {   7, "6.90",   69, 0, PBX_BRAND_OWN,     1 },
    // M790 Rack
    {   8, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {   8, "5.10a",  51, 1, PBX_BRAND_OWN,     0 },
    {   8, "5.60",   56, 0, PBX_BRAND_OWN,     0 },
    {   8, "6.10a",  61, 1, PBX_BRAND_OWN,     0 },
    {   8, "6.70",   67, 0, PBX_BRAND_OWN,     0 },
    {   8, "6.90",   69, 0, PBX_BRAND_OWN,     1 },
    // M775 Rack
    {   9, "4.90",   49, 0, PBX_BRAND_OWN,     0 },
    {   9, "5.30",   53, 0, PBX_BRAND_OWN,     0 },
    {   9, "6.10",   61, 0, PBX_BRAND_OWN,     0 },
    {   9, "6.70",   67, 0, PBX_BRAND_OWN,     0 },
    {   9, "6.90",   69, 0, PBX_BRAND_OWN,     1 },
    {   9, "6.90a",  69, 1, PBX_BRAND_OWN,     1 },
    {   9, "7.00",   70, 0, PBX_BRAND_OWN,     1 },
    // M510
    {  10, "3.10",   31, 0, PBX_BRAND_OWN,     0 },
    {  10, "3.20",   32, 0, PBX_BRAND_OWN,     0 },
    {  10, "3.30",   33, 0, PBX_BRAND_OWN,     1 },
    // M520
    {  11, "3.10",   31, 0, PBX_BRAND_OWN,     0 },
    {  11, "3.30",   33, 0, PBX_BRAND_OWN,     0 },
    // M530
    {  12, "3.20",   32, 0, PBX_BRAND_OWN,     0 },
    {  12, "3.40",   34, 0, PBX_BRAND_OWN,     0 },
    {  12, "3.70",   37, 0, PBX_BRAND_OWN,     1 },
    // M540
    {  13, "3.50",   35, 0, PBX_BRAND_OWN,     0 },
    {  13, "3.70",   37, 0, PBX_BRAND_OWN,     0 },
    // M550
    {  14, "3.60",   36, 0, PBX_BRAND_OWN,     0 },
    {  14, "4.00",   40, 0, PBX_BRAND_OWN,     0 },
    {  14, "4.10",   41, 0, PBX_BRAND_OWN,     1 },
    // M580 Compact
    {  16, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {  16, "6.10",   61, 0, PBX_BRAND_OWN,     0 },
    {  16, "6.70",   67, 0, PBX_BRAND_OWN,     0 },
    {  16, "6.70a",  67, 1, PBX_BRAND_OWN,     0 },
    {  16, "7.00",   70, 0, PBX_BRAND_OWN,     1 },
    // M560
    {  17, "3.80",   38, 0, PBX_BRAND_OWN,     0 },
    {  17, "4.00",   40, 0, PBX_BRAND_OWN,     0 },
    {  17, "4.20",   42, 0, PBX_BRAND_OWN,     0 },
    // M570
    {  18, "4.00",   40, 0, PBX_BRAND_OWN,     0 },
    {  18, "4.20",   42, 0, PBX_BRAND_OWN,     0 },
    {  18, "4.30",   43, 0, PBX_BRAND_OWN,     0 },
    {  18, "4.30a",  43, 1, PBX_BRAND_OWN,     1 },
    // M570 DECT
    {  19, "4.10",   41, 0, PBX_BRAND_OWN,     0 },
    {  19, "4.30",   43, 0, PBX_BRAND_OWN,     0 },
    {  19, "4.30a",  43, 1, PBX_BRAND_OWN,     1 },
    // M310 Basic
    {  20, "4.30",   43, 0, PBX_BRAND_OWN,     0 },
    {  20, "4.50",   45, 0, PBX_BRAND_OWN,     0 },
    {  20, "4.60b",  46, 2, PBX_BRAND_OWN,     0 },
    // M320 Basic
    {  21, "4.40",   44, 0, PBX_BRAND_OWN,     0 },
    {  21, "4.50a",  45, 1, PBX_BRAND_OWN,     0 },
    {  21, "4.70",   47, 0, PBX_BRAND_OWN,     0 },
    // M330 ISDN
    {  22, "4.50",   45, 0, PBX_BRAND_OWN,     0 },
    {  22, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {  22, "5.00",   50, 0, PBX_BRAND_OWN,     0 },
    // M340 ISDN
    {  23, "4.70",   47, 0, PBX_BRAND_OWN,     0 },
    {  23, "4.90a",  49, 1, PBX_BRAND_OWN,     0 },
    {  23, "5.10",   51, 0, PBX_BRAND_OWN,     0 },
    // M315 Basic
    {  24, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {  24, "5.10",   51, 0, PBX_BRAND_OWN,     0 },
    {  24, "5.30",   53, 0, PBX_BRAND_OWN,     0 },
    // M325 Basic
    {  25, "4.90",   49, 0, PBX_BRAND_OWN,     0 },
    {  25, "5.30",   53, 0, PBX_BRAND_OWN,     0 },
    {  25, "5.50",   55, 0, PBX_BRAND_OWN,     0 },
    // M335 ISDN
    {  26, "5.30",   53, 0, PBX_BRAND_OWN,     0 },
    {  26, "6.10",   61, 0, PBX_BRAND_OWN,     0 },
    // M345 ISDN
    {  27, "5.50",   55, 0, PBX_BRAND_OWN,     0 },
    {  27, "6.10",   61, 0, PBX_BRAND_OWN,     0 },
    {  27, "6.70",   67, 0, PBX_BRAND_OWN,     0 },
    {  27, "6.90",   69, 0, PBX_BRAND_OWN,     1 },
    // M350 Office
    {  30, "4.40",   44, 0, PBX_BRAND_OWN,     0 },
    {  30, "4.70",   47, 0, PBX_BRAND_OWN,     0 },
    {  30, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {  30, "4.90",   49, 0, PBX_BRAND_OWN,     1 },
    // M352 Office
    {  31, "4.40",   44, 0, PBX_BRAND_OWN,     0 },
    {  31, "4.50",   45, 0, PBX_BRAND_OWN,     0 },
    // M301 Mini
    {  32, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {  32, "5.10",   51, 0, PBX_BRAND_OWN,     0 },
    {  32, "5.50",   55, 0, PBX_BRAND_OWN,     0 },
    {  32, "5.60",   56, 0, PBX_BRAND_OWN,     1 },
    // M354 Office
    {  33, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {  33, "4.90a",  49, 1, PBX_BRAND_OWN,     0 },
    {  33, "5.10a",  51, 1, PBX_BRAND_OWN,     0 },
    // M356 Office
    {  34, "4.90",   49, 0, PBX_BRAND_OWN,     0 },
    {  34, "5.00a",  50, 1, PBX_BRAND_OWN,     0 },
    {  34, "5.10",   51, 0, PBX_BRAND_OWN,     0 },
    {  34, "5.50",   55, 0, PBX_BRAND_OWN,     0 },
    {  34, "5.60",   56, 0, PBX_BRAND_OWN,     1 },
    // M358 Office
    {  35, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {  35, "5.00",   50, 0, PBX_BRAND_OWN,     0 },
    {  35, "5.10",   51, 0, PBX_BRAND_OWN,     0 },
    // M359 Office
    {  36, "4.90",   49, 0, PBX_BRAND_OWN,     0 },
    {  36, "5.10",   51, 0, PBX_BRAND_OWN,     0 },
    {  36, "5.30",   53, 0, PBX_BRAND_OWN,     0 },
    // M360 Duo
    {  37, "5.10",   51, 0, PBX_BRAND_OWN,     0 },
    {  37, "5.30",   53, 0, PBX_BRAND_OWN,     0 },
    {  37, "5.50",   55, 0, PBX_BRAND_OWN,     0 },
    // M362 Office
    {  38, "4.50",   45, 0, PBX_BRAND_OWN,     0 },
    {  38, "4.80",   48, 0, PBX_BRAND_OWN,     0 },
    {  38, "4.80a",  48, 1, PBX_BRAND_OWN,     0 },
    // M9SVC (no display name)
    {  40, "3.10",   31, 0, PBX_BRAND_OWN,     1 },
    {  40, "3.50",   35, 0, PBX_BRAND_OWN,     1 },
    {  40, "4.00",   40, 0, PBX_BRAND_OWN,     1 },
    // M910 Net
    {  41, "5.50",   55, 0, PBX_BRAND_OWN,     0 },
    {  41, "6.10a",  61, 1, PBX_BRAND_OWN,     0 },
    {  41, "6.70",   67, 0, PBX_BRAND_OWN,     0 },
    // M920 Net
    {  42, "5.60",   56, 0, PBX_BRAND_OWN,     0 },
    {  42, "6.10",   61, 0, PBX_BRAND_OWN,     0 },
    {  42, "6.70a",  67, 1, PBX_BRAND_OWN,     0 },
    // M930 Net
    {  43, "6.10",   61, 0, PBX_BRAND_OWN,     0 },
    {  43, "6.10a",  61, 1, PBX_BRAND_OWN,     0 },
    {  43, "6.90",   69, 0, PBX_BRAND_OWN,     1 },
    // M940 Net
    {  44, "6.50",   65, 0, PBX_BRAND_OWN,     0 },
    {  44, "6.70",   67, 0, PBX_BRAND_OWN,     1 },
    {  44, "6.70a",  67, 1, PBX_BRAND_OWN,     1 },
    {  44, "6.90",   69, 0, PBX_BRAND_OWN,     1 },
    // M9LAB (no display name)
    {  50, "4.80",   48, 0, PBX_BRAND_OWN,     1 },
    {  50, "5.50",   55, 0, PBX_BRAND_OWN,     1 },
    {  50, "6.10",   61, 0, PBX_BRAND_OWN,     1 },
    {  50, "6.70",   67, 0, PBX_BRAND_OWN,     1 },
    {  50, "7.00",   70, 0, PBX_BRAND_OWN,     1 },
    // M950 Net
    {  51, "6.10",   61, 0, PBX_BRAND_OWN,     0 },
    {  51, "6.70",   67, 0, PBX_BRAND_OWN,     0 },
    {  51, "7.00",   70, 0, PBX_BRAND_OWN,     1 },
    // M960 Net
    {  52, "6.50",   65, 0, PBX_BRAND_OWN,     0 },
    {  52, "6.70a",  67, 1, PBX_BRAND_OWN,     0 },
    {  52, "6.90",   69, 0, PBX_BRAND_OWN,     0 },
    {  52, "7.00",   70, 0, PBX_BRAND_OWN,     0 },
    {  52, "7.00a",  70, 1, PBX_BRAND_OWN,     1 },
    // M970 Net
    {  60, "6.70",   67, 0, PBX_BRAND_OWN,     1 },
    {  60, "6.90",   69, 0, PBX_BRAND_OWN,     1 },
    {  60, "7.00",   70, 0, PBX_BRAND_OWN,     1 },
    {  60, "7.00a",  70, 1, PBX_BRAND_OWN,     1 },
    {  60, "7.00b",  70, 2, PBX_BRAND_OWN,     1 },
    // M980 Net
    {  61, "6.90",   69, 0, PBX_BRAND_OWN,     1 },
    {  61, "7.00",   70, 0, PBX_BRAND_OWN,     1 },
    {  61, "7.00a",  70, 1, PBX_BRAND_OWN,     1 },
    // Tessaro 100
    { 101, "1.10",   45, 0, PBX_BRAND_TESSARO, 0 },
    { 101, "1.20",   47, 0, PBX_BRAND_TESSARO, 0 },
    { 101, "1.21",   48, 0, PBX_BRAND_TESSARO, 0 },
    // Tessaro 200
    { 102, "1.20",   47, 0, PBX_BRAND_TESSARO, 0 },
    { 102, "1.21",   48, 0, PBX_BRAND_TESSARO, 0 },
    { 102, "1.30",   49, 0, PBX_BRAND_TESSARO, 0 },
    // Tessaro 300
    { 103, "1.21",   48, 0, PBX_BRAND_TESSARO, 0 },
    { 103, "1.30",   49, 0, PBX_BRAND_TESSARO, 0 },
    { 103, "1.40",   51, 0, PBX_BRAND_TESSARO, 0 },
    { 103, "1.50",   53, 0, PBX_BRAND_TESSARO, 1 },
    // Tessaro 150
    { 150, "1.30",   49, 0, PBX_BRAND_TESSARO, 0 },
    { 150, "1.40",   51, 0, PBX_BRAND_TESSARO, 0 },
    { 150, "1.50",   53, 0, PBX_BRAND_TESSARO, 0 },
    // Pravel 350
    { 201, "P4.50",  45, 0, PBX_BRAND_PRAVEL,  0 },
    { 201, "P4.70",  47, 0, PBX_BRAND_PRAVEL,  0 },
    { 201, "P4.80",  48, 0, PBX_BRAND_PRAVEL,  0 },
    // Pravel 330
    { 202, "P4.70",  47, 0, PBX_BRAND_PRAVEL,  0 },
    { 202, "P4.80",  48, 0, PBX_BRAND_PRAVEL,  0 },
    { 202, "P5.00",  50, 0, PBX_BRAND_PRAVEL,  0 },
    // Pravel 340
    { 203, "P4.90",  49, 0, PBX_BRAND_PRAVEL,  0 },
    { 203, "P5.00",  50, 0, PBX_BRAND_PRAVEL,  0 },
    { 203, "P5.10",  51, 0, PBX_BRAND_PRAVEL,  0 },
    // Pravel 930
    { 204, "P6.10",  61, 0, PBX_BRAND_PRAVEL,  0 },
    { 204, "P6.70",  67, 0, PBX_BRAND_PRAVEL,  0 },
    // Pravel 530
    { 205, "P3.20",  32, 0, PBX_BRAND_PRAVEL,  0 },
    { 205, "P3.40",  34, 0, PBX_BRAND_PRAVEL,  0 },
    // Pravel 520
    { 206, "P3.10",  31, 0, PBX_BRAND_PRAVEL,  0 },
    { 206, "P3.30",  33, 0, PBX_BRAND_PRAVEL,  0 },
    // Pravel 510
    { 207, "P3.10",  31, 0, PBX_BRAND_PRAVEL,  0 },
    { 207, "P3.20",  32, 0, PBX_BRAND_PRAVEL,  0 },
    // Kelvo 760
    { 208, "K4.40",  44, 0, PBX_BRAND_KELVO,   0 },
    { 208, "K4.80",  48, 0, PBX_BRAND_KELVO,   0 },
    { 208, "K5.00",  50, 0, PBX_BRAND_KELVO,   0 },
    { 208, "K6.70",  67, 0, PBX_BRAND_KELVO,   0 },
    // Kelvo 740
    { 209, "K4.50",  45, 0, PBX_BRAND_KELVO,   0 },
    { 209, "K4.80",  48, 0, PBX_BRAND_KELVO,   0 },
    { 209, "K6.10",  61, 0, PBX_BRAND_KELVO,   0 },
    // Kelvo 780
    { 210, "K4.50",  45, 0, PBX_BRAND_KELVO,   0 },
    { 210, "K4.80",  48, 0, PBX_BRAND_KELVO,   0 },
    { 210, "K6.70",  67, 0, PBX_BRAND_KELVO,   0 },
    // Kelvo 745
    { 211, "K4.80",  48, 0, PBX_BRAND_KELVO,   0 },
    { 211, "K5.00",  50, 0, PBX_BRAND_KELVO,   0 },
    { 211, "K6.10",  61, 0, PBX_BRAND_KELVO,   1 },
    // Kelvo 785
    { 212, "K4.80",  48, 0, PBX_BRAND_KELVO,   0 },
    { 212, "K5.50",  55, 0, PBX_BRAND_KELVO,   0 },
    { 212, "K6.10",  61, 0, PBX_BRAND_KELVO,   0 },
    // Kelvo 775
    { 213, "K5.10",  51, 0, PBX_BRAND_KELVO,   0 },
    { 213, "K5.50",  55, 0, PBX_BRAND_KELVO,   0 },
    { 213, "K6.70",  67, 0, PBX_BRAND_KELVO,   1 },
    // Kelvo 770
    { 214, "K4.80",  48, 0, PBX_BRAND_KELVO,   0 },
    { 214, "K5.10",  51, 0, PBX_BRAND_KELVO,   0 },
    { 214, "K5.50",  55, 0, PBX_BRAND_KELVO,   0 },
    // Kelvo 790
    { 215, "K5.10",  51, 0, PBX_BRAND_KELVO,   0 },
    { 215, "K6.10",  61, 0, PBX_BRAND_KELVO,   0 },
    { 215, "K6.70",  67, 0, PBX_BRAND_KELVO,   0 },
    // Luxet 360
    { 220, "L5.30",  53, 0, PBX_BRAND_LUXET,   0 },
    { 220, "L5.50",  55, 0, PBX_BRAND_LUXET,   0 },
    { 220, "L5.60",  56, 0, PBX_BRAND_LUXET,   1 },
    // Luxet 960
    { 221, "L6.70",  67, 0, PBX_BRAND_LUXET,   0 },
    { 221, "L6.90",  69, 0, PBX_BRAND_LUXET,   0 },
    { 221, "L7.00",  70, 0, PBX_BRAND_LUXET,   1 },
    // Luxet 950
    { 222, "L6.50",  65, 0, PBX_BRAND_LUXET,   0 },
    { 222, "L6.70",  67, 0, PBX_BRAND_LUXET,   0 },
    { 222, "L6.90",  69, 0, PBX_BRAND_LUXET,   1 },
    // Luxet 580
    { 223, "L5.50",  55, 0, PBX_BRAND_LUXET,   0 },
    { 223, "L6.10",  61, 0, PBX_BRAND_LUXET,   0 },
    { 223, "L6.70",  67, 0, PBX_BRAND_LUXET,   1 },
    // M580 Remote
    { 301, "6.10",   61, 0, PBX_BRAND_OWN,     0 },
    { 301, "6.50",   65, 0, PBX_BRAND_OWN,     0 },
    { 301, "6.70",   67, 0, PBX_BRAND_OWN,     0 },
    { 301, "6.70a",  67, 1, PBX_BRAND_OWN,     0 },
    { 301, "7.00",   70, 0, PBX_BRAND_OWN,     1 },
    { 65535, nullptr,  0, 0, 0,                  0 },
};
// clang-format on
