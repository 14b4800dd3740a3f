/*
 * Holds text in a buffer that can grow in steps, and raw bytes in a second kind of fixed size. set
 * and the append calls end in append_bytes, which asks reserve_for for room, moves the bytes in
 * and writes the closing NUL. data_ points at heap storage held by own_, at a caller's array, or
 * after a move at a shared empty text, so reads work alike for all three. A failed allocation sets
 * alloc_failed, and growth reports it as false.
 */
#include "server/core/safe_string.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace nv {

std::uint32_t string_hash(std::string_view text) {
  std::uint32_t h = 0;
  // The cast to unsigned char keeps bytes above 127 from being sign-extended. For "ab" the sum is
  // 97 + (98 << 1) = 293.
  for (std::size_t i = 0; i < text.size(); ++i)
    h += static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << (i & 31);
  return h;
}

void safe_string::allocate(std::size_t capacity) {
  // The new block exists before the old one is released, so a bad_alloc leaves the buffer as it
  // was.
  auto fresh = std::make_unique<char[]>(capacity + 2);
  own_ = std::move(fresh);
  data_ = own_.get();
  capacity_ = capacity;
  length_ = 0;
  data_[0] = 0;
  data_[capacity_ + 1] = 'D';
}

safe_string::safe_string(std::size_t initial_capacity, std::size_t grow_step)
    : grow_step_(grow_step), initial_capacity_(static_cast<long>(initial_capacity)) {
  try {
    allocate(initial_capacity);
    alloc_failed = 0;
  } catch (const std::bad_alloc&) {
    alloc_failed = 1;
    throw;
  }
}

safe_string::safe_string(std::string_view text, std::size_t grow_step) : safe_string(text.size() + 1, grow_step) {
  if (!text.empty()) std::memcpy(data_, text.data(), text.size());
  length_ = text.size();
  data_[length_] = 0;
}

// A size of 10 gives capacity 8 and puts the guard in the last byte, index 9. own_ stays null, so
// the destructor does not free the caller's array.
safe_string::safe_string(wrap_tag, char* storage, std::size_t size)
    : capacity_(size >= 2 ? size - 2 : 0), grow_step_(0), initial_capacity_(-1), data_(storage) {
  if (size < 2) {  // too small to wrap: use a private empty buffer
    allocate(0);
    grow_step_ = 0;
    initial_capacity_ = -1;
    return;
  }
  data_[0] = 0;
  data_[capacity_ + 1] = 'D';
}

safe_string safe_string::wrap(char* storage, std::size_t size) { return safe_string(wrap_tag{}, storage, size); }

// A copy of a wrapping buffer owns its storage, so its initial capacity is the source's capacity
// and not -1. The grow step of 0 is copied too, so such a copy still cannot grow.
safe_string::safe_string(const safe_string& other)
    : grow_step_(other.grow_step_),
      initial_capacity_(other.initial_capacity_ < 0 ? static_cast<long>(other.capacity_) : other.initial_capacity_) {
  allocate(other.capacity_);
  if (other.length_) std::memcpy(data_, other.data_, other.length_);
  length_ = other.length_;
  data_[length_] = 0;
}

safe_string& safe_string::operator=(const safe_string& other) {
  if (this != &other) set(other.view());
  return *this;
}

namespace {
// What a moved-from buffer points at: an empty text of capacity 0 with its
// guard byte. It is never written (every write first allocates storage).
char empty_storage[2] = {0, 'D'};
}  // namespace

// The source is left as an empty text that can be used again: its grow step of 32 lets reserve_for
// allocate at the next append.
void safe_string::take(safe_string& other) noexcept {
  length_ = std::exchange(other.length_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  grow_step_ = std::exchange(other.grow_step_, 32);
  initial_capacity_ = std::exchange(other.initial_capacity_, 0);
  own_ = std::move(other.own_);
  data_ = std::exchange(other.data_, empty_storage);
}

safe_string::safe_string(safe_string&& other) noexcept { take(other); }

safe_string& safe_string::operator=(safe_string&& other) noexcept {
  if (this != &other) take(other);
  return *this;
}

void safe_string::clear() {
  // A buffer that grew goes back to a block of its initial size. If that allocation fails, the
  // larger block is kept and just emptied below.
  if (initial_capacity_ >= 0 && capacity_ != static_cast<std::size_t>(initial_capacity_)) {
    try {
      allocate(static_cast<std::size_t>(initial_capacity_));
      return;
    } catch (const std::bad_alloc&) {
      alloc_failed = 1;
    }
  }
  if (length_ == 0) return;
  length_ = 0;
  data_[0] = 0;
}

bool safe_string::reserve_for(std::size_t extra) {
  if (length_ + extra <= capacity_) return true;
  if (grow_step_ == 0 || initial_capacity_ < 0) return false;
  // Rounds up to whole steps: capacity 10, length 8, extra 5 and step 32 give need 3, so one step
  // and a capacity of 42. need is at least 1 here, so need - 1 cannot wrap.
  std::size_t need = length_ + extra - capacity_;
  std::size_t cap = capacity_ + grow_step_ * ((need - 1) / grow_step_ + 1);
  try {
    auto fresh = std::make_unique<char[]>(cap + 2);
    std::memcpy(fresh.get(), data_, length_ + 1);
    own_ = std::move(fresh);
    data_ = own_.get();
    capacity_ = cap;
    data_[capacity_ + 1] = 'D';
    return true;
  } catch (const std::bad_alloc&) {
    alloc_failed = 1;
    return false;
  }
}

bool safe_string::set(std::string_view text) {
  if (text.size() > capacity_ && (grow_step_ == 0 || initial_capacity_ < 0)) return false;
  std::string keep;
  // Emptying the buffer overwrites its first byte and growth frees the block, so a view into our
  // own storage is copied out first.
  if (text.data() >= data_ && text.data() < data_ + capacity_ + 2) {  // a view of our own text
    keep.assign(text);
    text = keep;
  }
  if (length_) {
    length_ = 0;
    data_[0] = 0;
  }
  return append_bytes(text.data(), text.size());
}

bool safe_string::append_bytes(const void* bytes, std::size_t count) {
  if (count == 0) return true;
  const char* src = static_cast<const char*>(bytes);
  std::string keep;
  if (src >= data_ && src < data_ + capacity_ + 2 && length_ + count > capacity_) {
    keep.assign(src, count);  // appending part of ourselves across a reallocation
    src = keep.data();
  }
  if (!reserve_for(count)) return false;
  // A source inside this buffer may overlap the target when no growth was needed, hence memmove.
  std::memmove(data_ + length_, src, count);
  length_ += count;
  data_[length_] = 0;
  return true;
}

bool safe_string::append_char(char c) { return append_bytes(&c, 1); }

bool safe_string::append_int(long long n) {
  char buf[32];
  int len = std::snprintf(buf, sizeof buf, "%lld", n);
  return append_bytes(buf, static_cast<std::size_t>(len));
}

// With quote, a'b% is stored as 'a''b%%', and a null text gives just the two apostrophes.
bool safe_string::append_sql(const char* text, long count, bool quote) {
  if (quote && !append_char('\'')) return false;
  if (text) {
    std::size_t n = count < 0 ? std::strlen(text) : static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < n; ++i) {
      char c = text[i];
      if ((c == '\'' || c == '%') && !append_char(c)) return false;
      if (!append_char(c)) return false;
    }
  }
  if (quote && !append_char('\'')) return false;
  return true;
}

bool safe_string::set_char(std::size_t position, char c) {
  if (position >= length_) return false;
  data_[position] = c;
  return true;
}

void safe_string::copy_to(char* array, std::size_t size) const {
  if (!array || size == 0) return;
  std::memset(array, 0, size);
  // The fill has already supplied the closing NUL: "hello" into 4 bytes gives "hel" and a 0.
  std::memcpy(array, data_, std::min(size - 1, length_));
}

std::string safe_string::detach() {
  // The copy comes before clear, which may free the block the view points at.
  std::string out(view());
  clear();
  return out;
}

int safe_string_compare(const safe_string* a, const safe_string* b) {
  if (!a && !b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  return safe_string_compare(*a, *b);
}

int safe_string_compare(const safe_string& a, const safe_string& b) {
  std::size_t n = std::min(a.length(), b.length());
  int r = n ? std::memcmp(a.text(), b.text(), n) : 0;
  if (r) return r < 0 ? -1 : 1;
  if (a.length() == b.length()) return 0;
  return a.length() < b.length() ? -1 : 1;
}

// safe_buf

void safe_buf::clear() {
  std::fill(data_.begin(), data_.end(), 0);
  used_ = 0;
}

bool safe_buf::write(std::size_t position, const void* bytes, std::size_t count) {
  if (count == 0 || !bytes || position + count >= data_.size()) return false;
  std::memcpy(data_.data() + position, bytes, count);
  // used_ is the end of the latest write, not the furthest one: 4 bytes at 10 give 14, then 2
  // bytes at 0 give 2.
  used_ = position + count;
  return true;
}

bool safe_buf::write_substr(std::size_t position, std::string_view text, std::size_t offset, std::size_t count) {
  // The offset test comes first so that the subtraction cannot wrap.
  if (offset >= text.size() || count > text.size() - offset) return false;
  return write(position, text.data() + offset, count);
}

bool safe_buf::write_from(std::size_t position, std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return false;
  return write(position, text.data() + offset, text.size() - offset);
}

bool safe_buf::copy_out(void* target, std::size_t size) const {
  if (!target || used_ > size) return false;
  std::memcpy(target, data_.data(), used_);
  return true;
}

bool safe_buf::get_text(char* target, std::size_t size) const {
  if (!target || used_ + 1 > size) return false;
  std::memcpy(target, data_.data(), used_);
  target[used_] = 0;
  return true;
}

std::unique_ptr<safe_buf> safe_buf_new(std::size_t size) { return size ? make_or_null<safe_buf>(size) : nullptr; }

}  // namespace nv
