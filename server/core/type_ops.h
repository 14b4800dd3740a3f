// Type descriptors for values held as one word (s_variant): the primitive
// numbers are the word itself, the other types a pointer the holder owns.
#pragma once

#include <cstdint>
#include <string>

namespace nv {

using word = std::uintptr_t;

struct type_ops {
  void (*destroy)(word value);     // null: the holder does not own the value
  int (*compare)(word a, word b);  // <0, 0 (equal), >0
  std::uint32_t (*hash)(word value);
  word (*copy)(word value);            // null: not copyable
  std::string (*to_text)(word value);  // null: no text form
  const char* name;
  std::size_t size;  // record size of the type
};

// Date, time and a third word, held by the "s_datetime" type.
struct s_datetime {
  std::uint32_t date = 0;  // yyyymmdd
  std::uint32_t time = 0;  // hhmmsscc
  std::uint32_t extra = 0;
};

// Words: "cint32" (signed), "cuint32", "cint16" (signed), "cuint16", "cbyte",
// "cchar". Pointers: "cstring" (std::string*), "safe_string"
// (nv::safe_string*), "safe_buf" (nv::safe_buf*), "kv" (nv::kv*), "kvc" and
// "kvci" (nv::kvc*), "kvg" (nv::kvg*), "s_variant" (nv::s_variant*),
// "s_datetime" (nv::s_datetime*). "s_date" and "s_time" are words.
extern const type_ops cint32_type, cuint32_type, cint16_type, cuint16_type, cbyte_type, cchar_type;
extern const type_ops cstring_type, safe_string_type, safe_buf_type, kv_type, kvg_type, kvc_type, kvci_type,
    s_variant_type, s_date_type, s_time_type, s_datetime_type;

}  // namespace nv
