#pragma once
// Counted strings as the board's record files hold them: a length byte followed by up to
// `capacity` characters in a field of capacity + 1 bytes. The bytes behind the count carry no
// meaning. In memory, texts are std::string holding code page 437 bytes unchanged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace joinbul3 {

// The text of a counted-string field. The length byte is hostile: it is clamped to the field's
// capacity and to the bytes actually present, so the result never leaves `field`.
inline std::string_view CountedView(std::span<const std::uint8_t> field, std::size_t capacity) {
  if (field.empty()) return {};
  std::size_t length = field[0];
  length = std::min({length, capacity, field.size() - 1});
  return {reinterpret_cast<const char*>(field.data() + 1), length};
}

// Stores `text` into a counted-string field of field.size() - 1 characters' capacity, cutting it
// to that capacity; the unused bytes are zeroed so nothing stale is written to a file.
inline void StoreCounted(std::span<std::uint8_t> field, std::string_view text) {
  if (field.empty()) return;
  const std::size_t capacity = std::min<std::size_t>(field.size() - 1, 255);
  const std::size_t length = std::min(text.size(), capacity);
  field[0] = static_cast<std::uint8_t>(length);
  std::copy_n(reinterpret_cast<const std::uint8_t*>(text.data()), length, field.begin() + 1);
  std::fill(field.begin() + 1 + static_cast<std::ptrdiff_t>(length), field.end(), 0);
}

// A counted string of fixed capacity (at most 255), for the run's values that have one (the
// bulletin name, the cutoff text).
template <std::size_t Capacity>
class CountedString {
  static_assert(Capacity <= 255, "a counted string holds at most 255 characters");

 public:
  CountedString() = default;
  CountedString(std::string_view text) { Assign(text); }  // NOLINT: cut like an assignment

  // Cuts to the capacity, as assigning a longer text to a counted string does.
  void Assign(std::string_view text) { text_.assign(text.substr(0, Capacity)); }
  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  static constexpr std::size_t capacity() { return Capacity; }

  friend bool operator==(const CountedString&, const CountedString&) = default;

 private:
  std::string text_;
};

}  // namespace joinbul3
