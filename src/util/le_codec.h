#pragma once
// Little-endian loads and stores built from bytes, so no host byte order leaks anywhere, and a
// bounds-checked reader for decoding records field by field.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace joinbul3 {

inline std::uint8_t LoadU8(const std::uint8_t* p) { return p[0]; }
inline std::int8_t LoadI8(const std::uint8_t* p) { return static_cast<std::int8_t>(p[0]); }
inline std::uint16_t LoadU16LE(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadU32LE(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t LoadI32LE(const std::uint8_t* p) {
  return static_cast<std::int32_t>(LoadU32LE(p));
}

inline void StoreU8(std::uint8_t* p, std::uint8_t v) { p[0] = v; }
inline void StoreU16LE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreU32LE(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void StoreI32LE(std::uint8_t* p, std::int32_t v) {
  StoreU32LE(p, static_cast<std::uint32_t>(v));
}

// Reads fields in order from a byte span; every Get fails (empty optional) instead of reading past
// the end, and a failed read leaves the position where it was.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  // Cannot wrap below zero, because the position advances solely after a length check.
  std::size_t remaining() const { return bytes_.size() - pos_; }

  std::optional<std::uint8_t> GetU8() { return Get<std::uint8_t>(1, LoadU8); }
  std::optional<std::uint16_t> GetU16() { return Get<std::uint16_t>(2, LoadU16LE); }
  std::optional<std::int32_t> GetI32() { return Get<std::int32_t>(4, LoadI32LE); }
  std::optional<std::span<const std::uint8_t>> GetBytes(std::size_t n) {
    if (remaining() < n) return std::nullopt;
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  bool Skip(std::size_t n) {
    if (remaining() < n) return false;
    pos_ += n;
    return true;
  }

 private:
  // The length test compares against what remains instead of adding to the position, so a large
  // width cannot overflow it.
  template <typename T, typename F>
  std::optional<T> Get(std::size_t width, F load) {
    if (remaining() < width) return std::nullopt;
    T v = load(bytes_.data() + pos_);
    pos_ += width;
    return v;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace joinbul3
