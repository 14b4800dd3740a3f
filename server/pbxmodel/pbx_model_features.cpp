// The second model switch: model-specific features and counts on top of the
// base and version values.  Its groups follow what the models can do, not
// their slot hardware, so they differ from the slot layout groups.  Each
// group is one row of settings; a setting with a format version applies
// from that version on, so "#port" can carry one value below 48 and
// another from 48 on.  Three groups also read the pool itself.
#include "server/pbxmodel/pbx_derive.h"

#include <string>

#include "server/pbxlink/cfgp_access.h"

namespace {

// Sets the flags and counts of one PBX model, held in the derive context, from a constant table
// and then from a few values in the configuration pool. The function finds the row that lists the
// model id, walks its settings in order and hands each one that applies to pbx_flag or pbx_cnt.
// The pool checks run after the row because one of them takes back a flag the row has set. The
// context must already hold the model id, format version, sub-revision and DECT station count,
// since all four are read here.
enum kind : char { F = 'F', C = 'C', DECT = 'D' };  // DECT: "#dect_station" := the version's count

// The table fills this type by position, so the member order is part of the table format. Since
// value and from_version are both int, swapping them would still compile and would turn every
// value into a version limit.
struct setting {
    // Selects the call and the source of the number: F goes to pbx_flag and C to pbx_cnt, both
    // with value, while DECT goes to pbx_cnt with the count from the context and ignores value.
    kind dict;
    const char* name;
    int value;
    // Lowest format version that gets the setting, the limit itself included. A versioned entry
    // stands after the plain entry of the same name, because at a high enough version both are
    // applied, in row order.
    int from_version;  // 0: always
};

// Models in one row share all its settings, and no id stands in two rows. What differs for a
// single model inside a row is handled by the pool checks after the loop.
struct model_group {
    // Unfilled places are zero, which supplies the end mark. The longest rows hold eight ids, so a
    // ninth would leave no room for the 0 and needs a larger array.
    int ids[9];  // ended by 0
    // Unfilled entries have a null name, and that ends the walk. The longest row, the compact
    // systems with DECT, uses 27 of the 40 places.
    setting settings[40];
};

// clang-format off
constexpr model_group groups[] = {
    // M760, M740, M780 and their partner twins
    {{1, 2, 3, 208, 209, 210},
     {{F, "no_usb", 1, 0},        {F, "am", 1, 48},          {F, "pbx_modules", 1, 0},    {F, "moh_ext", 1, 0},
      {F, "dect_station", 1, 48}, {F, "can_swap_modules", 1, 0}, {F, "legacy_buttons", 1, 0},
      {C, "#systel", 32, 0},      {C, "#port", 76, 0},       {C, "#port", 92, 48},        {C, "#init_port", 3, 0},
      {C, "dect_station_port_offset", 76, 0}, {DECT, "#dect_station", 0, 0}, {C, "#dect_station_singlecell", 2, 0},
      {C, "#vio_groups", 4, 0},   {C, "baby_slot", 4, 0}}},
    // M745, M785, the laboratory unit and the partner twins
    {{4, 5, 50, 211, 212},
     {{F, "no_usb", 1, 0},        {F, "am", 1, 0},           {F, "pbx_modules", 1, 0},    {F, "moh_ext", 1, 0},
      {F, "dect_station", 1, 0},  {F, "can_swap_modules", 1, 0}, {F, "lan_on_pbx", 1, 55},
      {C, "#systel", 48, 0},      {C, "#port", 92, 0},       {C, "#port", 108, 48},       {C, "#init_port", 3, 0},
      {C, "dect_station_port_offset", 92, 0}, {DECT, "#dect_station", 0, 0}, {C, "#dect_station_singlecell", 2, 0},
      {C, "#vio_groups", 8, 0},   {C, "baby_slot", 4, 0}}},
    // rack systems
    {{7, 8, 9, 213, 214, 215},
     {{F, "am", 1, 0},            {F, "pbx_modules", 2, 0},  {F, "moh_ext", 1, 0},        {F, "dect_station", 1, 0},
      {F, "can_swap_modules", 1, 0}, {F, "module_up0", 1, 0}, {F, "up0", 1, 0},           {F, "wlan", 1, 61},
      {F, "lan_on_pbx", 1, 0},    {F, "use_capi_app_type", 1, 0}, {F, "sensor_hw", 1, 0},
      {C, "#systel", 64, 0},      {C, "#port", 100, 0},      {C, "#port", 116, 48},       {C, "#init_port", 4, 0},
      {C, "up0_port_offset", 96, 0}, {C, "dect_station_port_offset", 100, 0}, {DECT, "#dect_station", 0, 0},
      {C, "#dect_station_singlecell", 2, 0}, {C, "#vio_groups", 12, 0}, {C, "baby_slot", 8, 0},
      {C, "#master_slots", 8, 0}}},
    // small compact systems (M510 to M550 and the partner twins)
    {{10, 11, 12, 13, 14, 205, 206, 207},
     {{F, "simple_pbx", 1, 0},    {F, "hw", 0, 0},           {F, "lcr", 0, 0},            {F, "cti", 0, 0},
      {F, "x31", 0, 0},           {F, "vio", 0, 0},          {F, "dekade", 0, 0},         {F, "bell", 1, 0},
      {F, "can_clip", 1, 0},      {F, "can_flash", 1, 0},    {F, "time_limit", 1, 0},     {F, "switchbox_init", 1, 0},
      {F, "anlg_clip_on_board", 1, 0}, {F, "basic_analogue_types", 1, 0}, {F, "div_internal_only", 1, 0},
      {F, "reset_bug", 1, 0},     {C, "#lines", 12, 0},      {C, "#pb", 200, 0},          {C, "#keybox", 0, 0},
      {C, "#systel", 4, 0},       {C, "#port", 8, 0},        {C, "#init_port", 2, 0},     {C, "tfe_voice_port", 3, 0},
      {C, "tfe_voice_port_dip", 1, 0}, {C, "moh_port", 7, 0}, {C, "up0_port_offset", 12, 0}}},
    // compact systems with DECT (M560, M570, M580 and their twins)
    {{16, 17, 18, 19, 223, 301},
     {{F, "bell", 1, 0},          {F, "can_clip", 1, 0},     {F, "can_flash", 1, 0},      {F, "can_alarm", 1, 0},
      {F, "anlg_clip_on_board", 1, 0}, {F, "am", 1, 0},      {F, "am_on_board", 1, 0},    {F, "ext_speaker_on_board", 1, 0},
      {F, "dect_station", 1, 0},  {F, "combine_ava", 1, 0},  {F, "freq", 1, 0},           {F, "vio", 0, 0},
      {C, "#lines", 12, 0},       {C, "#pb", 300, 0},        {C, "#keybox", 0, 0},        {C, "#systel", 8, 0},
      {C, "#port", 12, 0},        {C, "#port", 16, 48},      {C, "#init_port", 2, 0},     {C, "tfe_voice_port", 3, 0},
      {C, "moh_port", 7, 0},      {C, "dect_station_port_offset", 12, 0}, {DECT, "#dect_station", 0, 0},
      {C, "#dect_station_singlecell", 1, 0}, {C, "#port_offset_2", 8, 0}, {C, "#port_init_2", 4, 0},
      {C, "#port_ext_base_2", 31, 0}}},
    // ISDN basic systems: point-to-multipoint only
    {{20, 21, 24, 25},
     {{F, "analogue_only", 1, 0}, {F, "one_line_pbx", 1, 0}, {F, "ptmp_only", 1, 0},      {F, "simple_phone_opt", 1, 0},
      {F, "skip_def_0", 1, 0},    {F, "hw", 0, 0},           {F, "cti", 0, 0},            {F, "x31", 0, 0},
      {F, "vio", 0, 0},           {F, "lcr", 0, 0},          {F, "can_clip", 1, 0},       {C, "#lines", 12, 0},
      {C, "#pb", 200, 0},         {C, "#keybox", 0, 0},      {C, "#port", 4, 0},          {C, "#port", 8, 48},
      {C, "#init_port", 1, 0}}},
    // ISDN systems with analogue ports
    {{22, 23, 26, 27, 202, 203},
     {{F, "simple_phone_opt", 1, 0}, {F, "can_clip", 1, 0}, {F, "can_flash", 1, 0},      {F, "vst_makeln", 1, 0},
      {F, "vio", 0, 0},           {F, "x31", 0, 0},          {C, "#lines", 12, 0},        {C, "#pb", 300, 0},
      {C, "#keybox", 0, 0},       {C, "#port", 8, 0},        {C, "#port", 12, 48},        {C, "#init_port", 2, 0}}},
    // office systems
    {{30, 31, 38, 201},
     {{F, "am", 1, 0},            {F, "am_on_board", 1, 0},  {F, "rm6xxx_door", 1, 0},    {F, "can_alarm", 1, 0},
      {F, "bell", 1, 0},          {F, "can_clip", 1, 0},     {F, "ab_audio", 1, 0},       {C, "#systel", 8, 0},
      {C, "#port", 12, 0},        {C, "#init_port", 2, 0},   {C, "#lines", 32, 0},        {C, "#vio_groups", 4, 0}}},
    // M301 mini: fixed hardware
    {{32},
     {{F, "analogue_only", 1, 0}, {F, "one_line_pbx", 1, 0}, {F, "simple_pbx", 1, 0},     {F, "hw", 0, 0},
      {F, "lcr", 0, 0},           {F, "cti", 0, 0},          {F, "dekade", 0, 0},         {F, "vio", 0, 0},
      {F, "x31", 0, 0},           {F, "can_clip", 1, 0},     {F, "can_flash", 1, 0},      {C, "#lines", 12, 0},
      {C, "#pb", 200, 0},         {C, "#keybox", 0, 0},      {C, "#systel", 2, 0},        {C, "#port", 6, 0},
      {C, "#init_port", 2, 0}}},
    // office systems with system-phone base and the Tessaro line
    {{33, 34, 35, 36, 101, 102, 103, 150},
     {{F, "ptmp_only", 1, 0},     {F, "am", 1, 0},           {F, "am_on_board", 1, 0},    {F, "anlg_clip_on_board", 1, 0},
      {F, "ext_speaker_on_board", 1, 0}, {F, "bell", 1, 0},  {F, "can_clip", 1, 0},       {F, "can_flash", 1, 0},
      {C, "#systel", 12, 0},      {C, "#port", 12, 0},       {C, "#port", 16, 48},        {C, "#init_port", 2, 0},
      {C, "#lines", 32, 0},       {C, "#vio_groups", 4, 0}}},
    // M360 duo
    {{37, 220},
     {{F, "simple_pbx", 1, 0},    {F, "one_line_pbx", 1, 0}, {F, "lcr", 0, 0},            {F, "vio", 0, 0},
      {F, "can_clip", 1, 0},      {C, "#lines", 12, 0},      {C, "#pb", 300, 0},          {C, "#keybox", 0, 0},
      {C, "#systel", 2, 0},       {C, "#port", 6, 0},        {C, "#init_port", 2, 0}}},
    // net systems, first generation
    {{41, 42, 43, 44, 204},
     {{F, "lan_on_pbx", 1, 0},    {F, "module_lan_760", 1, 0}, {F, "use_capi_app_type", 1, 0}, {F, "lan_restrict_78", 1, 0},
      {F, "am", 1, 0},            {F, "am_on_board", 1, 0},  {F, "can_clip", 1, 0},       {F, "can_flash", 1, 0},
      {F, "dect_station", 1, 0},  {F, "dect_station_inofficial", 1, 0}, {F, "wlan", 1, 0}, {F, "sensor_hw", 1, 0},
      {C, "#systel", 16, 0},      {C, "#port", 24, 0},       {C, "#init_port", 3, 0},     {C, "tfe_voice_port", 11, 0},
      {C, "moh_port", 10, 0},     {C, "dect_station_port_offset", 16, 0}, {DECT, "#dect_station", 0, 0},
      {C, "#dect_station_singlecell", 2, 0}, {C, "#vio_groups", 8, 0}}},
    // net systems, second generation
    {{51, 52, 60, 61, 221, 222},
     {{F, "lan_on_pbx", 1, 0},    {F, "use_capi_app_type", 1, 0}, {F, "am", 1, 0},         {F, "am_on_board", 1, 0},
      {F, "can_clip", 1, 0},      {F, "can_flash", 1, 0},    {F, "can_swap_modules", 1, 0}, {F, "dect_station", 1, 0},
      {F, "wlan", 1, 0},          {F, "sensor_hw", 1, 0},    {F, "combine_ava", 1, 0},    {F, "pbx_modules", 1, 0},
      {C, "#systel", 32, 0},      {C, "#port", 40, 0},       {C, "#init_port", 4, 0},     {C, "#init_port_offset", 8, 0},
      {C, "tfe_voice_port", 7, 0}, {C, "moh_port", 6, 0},    {C, "dect_station_port_offset", 32, 0},
      {DECT, "#dect_station", 0, 0}, {C, "#dect_station_singlecell", 4, 0}, {C, "#vio_groups", 12, 0}}},
};

}  // namespace

// Applies the table row first and the pool-dependent corrections second. Entries with value 0,
// such as "hw" or "#keybox", are passed on as well, so a row can switch off a base value and must
// therefore run after the base values are set.
void pbx_features_by_model(pbx_derive_ctx& c) {
    const int id = c.info->model_id;
    // A model without a row gets no settings here and keeps what the earlier steps gave it.
    if (const model_group* g = pbx_group_of(groups, id)) {
        for (const setting& s : g->settings) {
            // The first null name marks the end of the filled entries; going on would pass null
            // names to the setters.
            if (!s.name)
                break;
            // For model 1 at version 47 the "#port" entry with limit 48 is skipped and the count
            // is 76. At version 48 the entry with 76 is applied first and the one with 92 after
            // it, so 92 is the final count.
            if (s.from_version && c.version < s.from_version)
                continue;
            // The last branch serves DECT entries, whose value in the table is just a 0 as filler.
            // The number comes from c.dect_stations, so one row fits versions with different
            // station counts.
            if (s.dict == F)
                pbx_flag(c, s.name, s.value);
            else if (s.dict == C)
                pbx_cnt(c, s.name, s.value);
            else
                pbx_cnt(c, s.name, c.dect_stations);
        }
    }

    // Groups that read the pool.
    if (id >= 101 && id <= 103) {
        // Starts empty, and the result of the read is not checked: if nothing is read, the search
        // below finds no match and the flag is left alone.
        std::string firmware;
        cfgp_get_string(c.pool, 19, 0, 0, firmware);
        // The text may stand anywhere in the firmware string, so "1.2" and "1.25" both match.
        if (firmware.find("1.2") != std::string::npos)
            pbx_flag(c, "reset_bug", 1);
    }
    // The two models come from different rows and share only the pool byte read here; each gives
    // it its own meaning below.
    if (id == 34 || id == 38) {
        // Zero is the neutral value: with it neither of the two conditions below holds, so the
        // settings from the row stay.
        uint8_t mode = 0;
        cfgp_get_byte(c.pool, 1, 3, 0, mode, 0);
        // The row of model 34 has just set this flag to 1, so the check has to follow the loop.
        // Sub-revision 1 with mode 6 clears it; sub-revision 0 with mode 6, or sub-revision 1 with
        // mode 5, leaves it set.
        if (id == 34 && c.sub_revision >= 1 && mode == 6)
            pbx_flag(c, "ptmp_only", 0);
        // Any mode other than 0 is enough here, and the sub-revision plays no part, unlike for
        // model 34.
        if (id == 38 && mode != 0)
            pbx_flag(c, "line_9", 1);
    }
}

// clang-format on
