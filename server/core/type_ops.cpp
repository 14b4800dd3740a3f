/*
 * Supplies the function tables through which one machine word can stand for a number or an owned
 * pointer, and the s_variant holder built on them. Each table lists how its type is destroyed,
 * compared, hashed, copied and turned into text, with null for what the type does not offer.
 * s_variant keeps a table pointer beside the word and calls through it, so it can copy, free or
 * print a value without knowing the type. The table's address also serves as the type's identity:
 * the typed getters check it before they read the word directly.
 */
#include "server/core/type_ops.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/core/pairs.h"
#include "server/core/safe_string.h"
#include "server/core/values.h"

namespace nv {

namespace {

// The cast is unchecked: the word must be 0 or come from as_word with the same T.
template <class T>
T* ptr(word w) {
  return reinterpret_cast<T*>(w);
}
template <class T>
word as_word(T* p) {
  return reinterpret_cast<word>(p);
}
// Compares instead of subtracting, because a difference such as INT32_MIN - 1 would overflow.
template <class N>
int order(N a, N b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The whole word counts, so values of the narrower unsigned types must be stored with zero upper
// bits to compare equal.
int cmp_unsigned(word a, word b) { return order(a, b); }
// Cut to 32 bits before the sign is applied: the word 0xFFFFFFFF is -1 and sorts before 0,
// whatever the upper half of a 64-bit word holds.
int cmp_int32(word a, word b) {
  return order(static_cast<std::int32_t>(static_cast<std::uint32_t>(a)),
               static_cast<std::int32_t>(static_cast<std::uint32_t>(b)));
}
int cmp_int16(word a, word b) {
  return order(static_cast<std::int16_t>(static_cast<std::uint16_t>(a)),
               static_cast<std::int16_t>(static_cast<std::uint16_t>(b)));
}
// Where words have 64 bits the upper half is dropped, so words that differ only there share a
// hash.
std::uint32_t hash_word(word w) { return static_cast<std::uint32_t>(w); }
word copy_word(word w) { return w; }

// f must hold exactly one conversion for a long long. The longest such number has 20 characters,
// well within the buffer.
std::string fmt(const char* f, long long v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}
// The word is cut to the type's width and then widened to fit "%lld": 0xFFFFFFFF gives "-1" here
// and "4294967295" in text_uint32.
std::string text_int32(word w) { return fmt("%lld", static_cast<std::int32_t>(static_cast<std::uint32_t>(w))); }
std::string text_uint32(word w) { return fmt("%lld", static_cast<std::uint32_t>(w)); }
std::string text_int16(word w) { return fmt("%lld", static_cast<std::int16_t>(static_cast<std::uint16_t>(w))); }
std::string text_uint16(word w) { return fmt("%lld", static_cast<std::uint16_t>(w)); }
std::string text_byte(word w) { return fmt("%lld", static_cast<std::uint8_t>(w)); }
std::string text_char(word w) { return std::string(1, static_cast<char>(w)); }

// cstring: std::string*
void str_destroy(word w) { delete ptr<std::string>(w); }
// Null is treated as an empty string, so the two compare as equal.
int str_compare(word a, word b) {
  std::string_view x = ptr<std::string>(a) ? std::string_view(*ptr<std::string>(a)) : std::string_view();
  std::string_view y = ptr<std::string>(b) ? std::string_view(*ptr<std::string>(b)) : std::string_view();
  return bytes_compare(x, y);
}
std::uint32_t str_hash(word w) { return ptr<std::string>(w) ? string_hash(*ptr<std::string>(w)) : 0; }
// Makes a new string, since each holder deletes its own; a null word stays null.
word str_copy(word w) { return ptr<std::string>(w) ? as_word(new std::string(*ptr<std::string>(w))) : 0; }
std::string str_text(word w) { return ptr<std::string>(w) ? *ptr<std::string>(w) : std::string(); }

// safe_string*
void ss_destroy(word w) { delete ptr<safe_string>(w); }
int ss_compare(word a, word b) { return safe_string_compare(ptr<safe_string>(a), ptr<safe_string>(b)); }
std::uint32_t ss_hash(word w) { return ptr<safe_string>(w) ? safe_string_hash(*ptr<safe_string>(w)) : 0; }
word ss_copy(word w) { return ptr<safe_string>(w) ? as_word(new safe_string(*ptr<safe_string>(w))) : 0; }
std::string ss_text(word w) { return ptr<safe_string>(w) ? std::string(ptr<safe_string>(w)->text()) : std::string(); }

// safe_buf*
void sb_destroy(word w) { delete ptr<safe_buf>(w); }
word sb_copy(word w) { return ptr<safe_buf>(w) ? as_word(new safe_buf(*ptr<safe_buf>(w))) : 0; }

// kv*, kvc*, kvg*
void kv_destroy(word w) { delete ptr<kv>(w); }
// Only the name counts: two entries with the same name are equal whatever else they hold, and the
// hash follows the same rule. Unlike the string functions, these read through the pointer
// unchecked, so the word must not be null.
int kv_compare(word a, word b) { return bytes_compare(ptr<kv>(a)->name, ptr<kv>(b)->name); }
std::uint32_t kv_hash(word w) { return string_hash(ptr<kv>(w)->name); }
std::string kv_text(word w) { return ptr<kv>(w)->to_text(); }
void kvg_destroy(word w) { delete ptr<kvg>(w); }
int kvg_compare(word a, word b) { return bytes_compare(ptr<kvg>(a)->name, ptr<kvg>(b)->name); }
std::uint32_t kvg_hash(word w) { return string_hash(ptr<kvg>(w)->name); }
void kvc_destroy(word w) { delete ptr<kvc>(w); }
int kvc_compare(word a, word b) { return bytes_compare(ptr<kvc>(a)->name, ptr<kvc>(b)->name); }
std::uint32_t kvc_hash(word w) { return string_hash(ptr<kvc>(w)->name); }
std::string kvc_text(word w) { return ptr<kvc>(w)->to_text(); }
// Comparison and hash must ignore case together; if only one did, "Name" and "NAME" would be equal
// but have different hashes.
int kvci_compare(word a, word b) { return nocase_compare(ptr<kvc>(a)->name, ptr<kvc>(b)->name); }
std::uint32_t kvci_hash(word w) { return string_hash_nocase(ptr<kvc>(w)->name); }

// s_variant*
void var_destroy(word w) { delete ptr<s_variant>(w); }
int var_compare(word a, word b) { return s_variant_compare(ptr<s_variant>(a), ptr<s_variant>(b)); }
std::uint32_t var_hash(word w) { return ptr<s_variant>(w) ? ptr<s_variant>(w)->hash() : 0; }
word var_copy(word w) { return ptr<s_variant>(w) ? as_word(new s_variant(*ptr<s_variant>(w))) : 0; }
std::string var_text(word w) { return ptr<s_variant>(w) ? ptr<s_variant>(w)->to_text() : std::string(); }

// s_datetime*
void dt_destroy(word w) { delete ptr<s_datetime>(w); }
// Null sorts before any value and equals another null. The date decides first, then the time;
// extra takes no part, so values that differ only there are equal.
int dt_compare(word a, word b) {
  const s_datetime* x = ptr<s_datetime>(a);
  const s_datetime* y = ptr<s_datetime>(b);
  if (!x || !y) return order(x != nullptr, y != nullptr);
  if (int r = order(x->date, y->date)) return r;
  return order(x->time, y->time);
}
word dt_copy(word w) { return ptr<s_datetime>(w) ? as_word(new s_datetime(*ptr<s_datetime>(w))) : 0; }

}  // namespace

// The entries stand in the order destroy, compare, hash, copy, to_text, name, size. For the number
// types destroy is null, because the word is the value and nothing has to be freed.
const type_ops cint32_type{nullptr, cmp_int32, hash_word, copy_word, text_int32, "cint32", sizeof(std::int32_t)};
const type_ops cuint32_type{nullptr, cmp_unsigned, hash_word, copy_word, text_uint32, "cuint32", sizeof(std::uint32_t)};
const type_ops cint16_type{nullptr, cmp_int16, hash_word, copy_word, text_int16, "cint16", sizeof(std::int16_t)};
const type_ops cuint16_type{nullptr, cmp_unsigned, hash_word, copy_word, text_uint16, "cuint16", sizeof(std::uint16_t)};
const type_ops cbyte_type{nullptr, cmp_unsigned, hash_word, copy_word, text_byte, "cbyte", 1};
const type_ops cchar_type{nullptr, cmp_unsigned, hash_word, copy_word, text_char, "cchar", 1};
const type_ops cstring_type{str_destroy, str_compare, str_hash, str_copy, str_text, "cstring", sizeof(std::string)};
const type_ops safe_string_type{ss_destroy, ss_compare, ss_hash, ss_copy, ss_text, "safe_string", sizeof(safe_string)};
// Without a compare function, two different variants of this type are never reported as equal.
const type_ops safe_buf_type{sb_destroy, nullptr, nullptr, sb_copy, nullptr, "safe_buf", sizeof(safe_buf)};
// It has a destroy but no copy function, so copying a variant that holds a kv gives an empty
// variant.
const type_ops kv_type{kv_destroy, kv_compare, kv_hash, nullptr, kv_text, "kv", sizeof(kv)};
const type_ops kvg_type{kvg_destroy, kvg_compare, kvg_hash, nullptr, nullptr, "kvg", sizeof(kvg)};
const type_ops kvc_type{kvc_destroy, kvc_compare, kvc_hash, nullptr, kvc_text, "kvc", sizeof(kvc)};
// Same record and same destroy as kvc_type; only comparison and hash differ, which makes names
// match without regard to case.
const type_ops kvci_type{kvc_destroy, kvci_compare, kvci_hash, nullptr, kvc_text, "kvci", sizeof(kvc)};
const type_ops s_variant_type{var_destroy, var_compare, var_hash, var_copy, var_text, "s_variant", sizeof(s_variant)};
// Dates and times order as numbers: yyyymmdd and hhmmsscc sort by time.
const type_ops s_date_type{nullptr, cmp_unsigned, nullptr, copy_word, nullptr, "s_date", sizeof(std::uint32_t)};
const type_ops s_time_type{nullptr, cmp_unsigned, nullptr, copy_word, nullptr, "s_time", sizeof(std::uint32_t)};
const type_ops s_datetime_type{dt_destroy, dt_compare, nullptr, dt_copy, nullptr, "s_datetime", sizeof(s_datetime)};

// s_variant

s_variant::s_variant(const s_variant& other) {
  // A word that needs no destroy may be duplicated as it is. A value that is owned but has no copy
  // function leaves the new variant empty, because sharing the pointer would free it twice.
  if (other.type_ && other.type_->copy) {
    value_ = other.type_->copy(other.value_);
    type_ = other.type_;
  } else if (other.type_ && !other.type_->destroy) {
    value_ = other.value_;
    type_ = other.type_;
  }
}

s_variant& s_variant::operator=(const s_variant& other) {
  if (this != &other) {
    // The copy is complete before the old value is given up, so an exception while copying leaves
    // this variant unchanged.
    s_variant c(other);
    *this = std::move(c);
  }
  return *this;
}

s_variant& s_variant::operator=(s_variant&& other) noexcept {
  if (this != &other) {
    // The old value has to go before the new one overwrites the word, or it would leak. Emptying
    // the source afterwards leaves one owner for the pointer.
    clear();
    type_ = std::exchange(other.type_, nullptr);
    value_ = std::exchange(other.value_, 0);
  }
  return *this;
}

s_variant s_variant::cstring(std::string_view text) { return {&cstring_type, as_word(new std::string(text))}; }
s_variant s_variant::of_safe_string(const safe_string& s) { return {&safe_string_type, as_word(new safe_string(s))}; }

void s_variant::clear() {
  // A pointer type may hold a null word, and then nothing is destroyed. Resetting both fields
  // makes a second clear() do nothing.
  if (type_ && type_->destroy && value_) type_->destroy(value_);
  type_ = nullptr;
  value_ = 0;
}

std::uint32_t s_variant::hash() const { return type_ && type_->hash ? type_->hash(value_) : 0; }

std::string s_variant::to_text() const { return type_ && type_->to_text ? type_->to_text(value_) : std::string(); }

// Goes through the text form and reads the leading number of its first 31 characters: "12abc"
// gives 12, while a text without digits or a type without a text form gives 0.
std::int64_t s_variant::text_number() const { return std::atoi(to_text().substr(0, 31).c_str()); }

// Only the exact type is read from the word; others are converted through their text, so a cstring
// "42" gives 42.
std::int32_t s_variant::get_int32() const {
  return type_ == &cint32_type ? static_cast<std::int32_t>(static_cast<std::uint32_t>(value_))
                               : static_cast<std::int32_t>(text_number());
}
std::uint32_t s_variant::get_uint32() const {
  return type_ == &cuint32_type ? static_cast<std::uint32_t>(value_) : static_cast<std::uint32_t>(text_number());
}
// A number from text is narrowed to the low 16 bits: "70000" becomes 4464.
std::int16_t s_variant::get_int16() const {
  return type_ == &cint16_type ? static_cast<std::int16_t>(static_cast<std::uint16_t>(value_))
                               : static_cast<std::int16_t>(text_number());
}
std::uint16_t s_variant::get_uint16() const {
  return type_ == &cuint16_type ? static_cast<std::uint16_t>(value_) : static_cast<std::uint16_t>(text_number());
}
std::uint8_t s_variant::get_byte() const {
  return type_ == &cbyte_type ? static_cast<std::uint8_t>(value_) : static_cast<std::uint8_t>(text_number());
}
// No conversion here: other types give null. The pointer belongs to the variant and ends with its
// value, so it must not be freed or kept beyond a change.
const char* s_variant::get_cstring() const {
  return type_ == &cstring_type && value_ ? ptr<std::string>(value_)->c_str() : nullptr;
}
// The variant keeps ownership; the caller only borrows the object.
safe_string* s_variant::get_safe_string() const {
  return type_ == &safe_string_type ? ptr<safe_string>(value_) : nullptr;
}
safe_buf* s_variant::get_safe_buf() const { return type_ == &safe_buf_type ? ptr<safe_buf>(value_) : nullptr; }

int s_variant_compare(const s_variant* a, const s_variant* b) {
  if (a == b) return 0;
  // A null pointer sorts after a variant, the reverse of dt_compare, where null comes first.
  if (!a) return 1;
  if (!b) return -1;
  if (!a->type() && !b->type()) return 0;
  // The compare functions have to match, not the tables, so a cbyte and a cuint32 compare by
  // number, while cint32 and cuint32 do not, nor do kvc and kvci.
  if (a->type() && b->type() && a->type()->compare && a->type()->compare == b->type()->compare)
    return a->type()->compare(a->value(), b->value());
  // Variants that cannot be compared give -1 in both directions, so here the result means "not
  // equal" and no order.
  return -1;
}

// The caller gives up the value in either case: the new variant owns it, or it is destroyed here
// when none could be made.
std::unique_ptr<s_variant> s_variant_new(const type_ops* type, word value) {
  auto v = make_or_null<s_variant>(type, value);
  if (!v && type && type->destroy && value) type->destroy(value);  // the value is ours to free
  return v;
}

}  // namespace nv
