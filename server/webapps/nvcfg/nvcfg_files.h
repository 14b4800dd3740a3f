// The rules of the configuration application's file pages that need no
// request: the name a "save as" may write, the name proposed from the
// file-name pattern, the list of remembered remote numbers and the pair
// (type, version) a new pool may be made of.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

struct cfg_pool;

namespace nv {

// The file name "save as" writes in the files folder: the typed name with
// ".nvf" appended unless it ends with it (any case). Empty when the name
// is no plain base name (empty, holding "/", "\" or control characters,
// or the folder names "." and ".."; "v1..2" is a name).
std::string nvcfg_save_name(const std::string& typed);
// The longest name, in bytes on the disk, that a save can write in the
// files folder (its temporary file's name is longer).
std::size_t nvcfg_save_name_max();

// The largest configuration file an upload may bring. A pool file holds
// one record per element (at most 391 bytes: key, 255 data bytes, 127
// extra bytes); the largest configuration of any model stays well below
// 4 MB, so a larger file is no configuration.
inline constexpr std::size_t nvcfg_upload_max = std::size_t{4} << 20;

// File names on disk are UTF-8; the pages hold Latin-9. The name a page
// shows for a file of the folder, in Latin-9 with the numeric character
// references of the characters Latin-9 lacks ("&#321;"; a name that is no
// UTF-8, such as one an older server wrote in Latin-1, is shown as it
// stands), and the file a
// name the page shows or a user typed stands for in the folder (its UTF-8
// form, or the name as it stands when only that file exists).
std::string nvcfg_shown_name(const std::string& on_disk);
std::string nvcfg_disk_name(const std::string& dir, const std::string& shown);

// The name proposed from the pattern: "#A" the pool's model name, "#B" the
// PBX's own name (element 6 of module 19), "#D", "#M", "#Y" the date, "#N"
// the pool's remote number, "#" and any other character that character, a
// "#" at the end dropped. A "/" or "\" that a field brings becomes "_".
std::string nvcfg_propose_name(const std::string& pattern, const cfg_pool* pool, std::time_t now);

// The remembered remote numbers with the number put first: the old
// entries that differ from it follow, at most nine, joined by ";".
std::string nvcfg_remember_number(const std::string& numbers, const std::string& number);
// The list without the entry.
std::string nvcfg_forget_number(const std::string& numbers, const std::string& number);

// "pbx_gv": the pool format version in bits 24..31, the sub-revision in
// bits 16..23.
inline int nvcfg_pack_gv(int version, int sub_revision) { return (version << 24) | (sub_revision << 16); }
// The newest "pbx_gv" of the model for the variant's brand.
int nvcfg_latest_gv(int model_id);
// True when (model, gv) is a visible row of the model's firmware table for
// the variant's brand (hidden rows only in test mode).
bool nvcfg_gv_offered(int model_id, int gv);
// True when the model is offered on the new-pool page.
bool nvcfg_model_offered(int model_id);

}  // namespace nv
