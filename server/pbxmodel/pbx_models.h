// The PBX model family: model codes, display names, family pictures and
// firmware releases, with their look-ups.  The tables are static and the
// look-ups keep no state; what they can see depends only on the variant
// switches below, which start-up sets before the first look-up.
//
// Texts returned here point into the static tables and are never freed.
#pragma once

#include <cstdint>

// Brand codes.  A look-up that takes a brand compares it for equality with
// the row's brand; PBX_BRAND_ANY matches every row.  Callers pass the OEM
// variant number as the brand, so a variant that is no brand finds nothing.
inline constexpr uint32_t PBX_BRAND_OWN = 1;
inline constexpr uint32_t PBX_BRAND_PRAVEL = 2;
inline constexpr uint32_t PBX_BRAND_KELVO = 4;
inline constexpr uint32_t PBX_BRAND_TESSARO = 8;
inline constexpr uint32_t PBX_BRAND_LUXET = 16;
inline constexpr uint32_t PBX_BRAND_ANY = 255;

// End markers of the tables.
inline constexpr uint32_t PBX_MODEL_END = 65535;  // model id of the last name/firmware row

// Row counts (without the end row).
inline constexpr int PBX_MODEL_ROWS = 68;
inline constexpr int PBX_MODEL_NAME_ROWS = 66;
inline constexpr int PBX_FAMILY_IMAGE_ROWS = 6;
inline constexpr int PBX_FIRMWARE_ROWS = 251;

struct pbx_model_entry {
    const char* code;           // model code as the PBX reports it, at most 8 characters; null ends
    uint32_t model_id;          // 1..301, unique in the table
    uint32_t family_id;         // 1..4 own families, 10 and 20 partner families
    uint32_t brand;             // brand code
    uint32_t legacy;            // seen only while the legacy switch is on
    uint32_t extended_edition;  // seen only in the extended edition
};

struct pbx_model_name_entry {
    uint32_t model_id;  // PBX_MODEL_END ends the table
    const char* name;
    uint32_t brand;
    uint32_t hidden;  // offered for selection only in test mode
};

struct pbx_family_image_entry {
    uint32_t family_id;  // 0 ends the table
    const char* image;   // GIF under "/images/"
};

struct pbx_firmware_entry {
    uint32_t model_id;      // PBX_MODEL_END ends the table
    const char* label;      // release label, at most 8 characters
    uint32_t version;       // pool format version, 31..70
    uint32_t sub_revision;  // 0..2
    uint32_t brand;
    uint32_t hidden;  // counts only in test mode or when hidden rows are asked for
};

extern const pbx_model_entry pbx_model_table[];
extern const pbx_model_name_entry pbx_model_name_table[];
extern const pbx_family_image_entry pbx_family_image_table[];
extern const pbx_firmware_entry pbx_firmware_table[];

// ---- Variant switches -------------------------------------------------
// Start-up fills them from the settings ("variant:oem" / oem.cfg, the file
// testlook or "variant:dev", "variant:legacy"); the edition is fixed when
// the server is built (NV_EXTENDED_EDITION) and only tests change it.
struct pbx_variant_state {
    int oem_number = 1;    // OEM variant; 255 in test mode
    int test_mode = 0;     // test look: hidden rows and all brands are shown
    int legacy_mode = 0;   // legacy switch: non-zero shows the legacy model rows
    int extended_edition;  // 1 in the extended edition
    pbx_variant_state();
};

const pbx_variant_state& pbx_variant();
void pbx_variant_set(const pbx_variant_state& state);
// The edition the server was built as.
int pbx_variant_built_extended();
// The running value of "variant:legacy" that the model tables consult.
int legacy_switch();

// ---- Look-ups ---------------------------------------------------------
// Model code -> id of the first visible row with exactly that code; -1 if none.
int pbx_info_model_id(const char* code);
// Model id -> code / family / brand of the first visible row; null or -1 if none.
const char* pbx_info_model_code(int model_id);
int pbx_info_model_family(int model_id);
int pbx_info_model_brand(int model_id);
// Family id -> image path, null if none.
const char* pbx_info_family_image(int family_id);
// The display-name table, walked by the caller to its end row.
const pbx_model_name_entry* pbx_info_model_names();
// First not hidden (test mode: any) name row of the brand; else the first
// row's model id; PBX_MODEL_END when the table is empty.
int pbx_info_first_model_of_brand(int brand);
// Display name of the first row with that model and brand (hidden rows too).
const char* pbx_info_model_name(int brand, int model_id);
const pbx_firmware_entry* pbx_info_firmware_table();
// Highest pool format version of the model's firmware rows of the brand;
// hidden rows count with include_hidden or in test mode; 0 if none.
int pbx_info_latest_pool_version(int brand, int model_id, int include_hidden);
// Highest sub-revision among the rows of that latest version, counted by
// the same rule; 0 if none.
int pbx_info_latest_subrevision(int brand, int model_id, int include_hidden);
// Lowest pool format version, hidden rows included; 255 if none.
int pbx_info_oldest_pool_version(int brand, int model_id);
// Label of the first row with model, brand, version and sub-revision
// (255: any); hidden rows count; "?" if none.
const char* pbx_info_firmware_label(int brand, int model_id, int version, int sub_revision);
// 1 when a pool made for model a may be used for model b.
int pbx_info_models_compatible(int a, int b);
