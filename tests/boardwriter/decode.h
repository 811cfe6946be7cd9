#pragma once
// Small decoders of the board files, written apart from the writer (and from the database layer)
// so that the tests check the bytes against the documented layouts, not against themselves.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace joinbul3::boardwriter::testing {

inline std::uint32_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at + 2 > b.size()) throw std::out_of_range("u16 past the end");
  return b[at] + 256u * b[at + 1];
}

inline std::int32_t I32(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (at + 4 > b.size()) throw std::out_of_range("i32 past the end");
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v * 256u + b[at + static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(v);
}

// The characters of a counted string whose length byte is at `at` (length not clamped: the
// caller checks it against the field).
inline std::string Counted(const std::vector<std::uint8_t>& b, std::size_t at) {
  const std::size_t n = b.at(at);
  if (at + 1 + n > b.size()) throw std::out_of_range("counted string past the end");
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at + 1),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
}

struct WalkedEntry {
  std::string key;
  std::int32_t ref = 0;
  bool operator==(const WalkedEntry&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const WalkedEntry& e) {
    return out << '"' << e.key << "\" " << e.ref;
  }
};

struct WalkResult {
  std::vector<WalkedEntry> entries;  // in-order traversal
  std::set<int> leaf_depths;         // depth of every leaf (root = 1)
  int pages = 0;
};

// Walks index `index_base`/`page_size` of an IX image (page records of `record_size` bytes) from
// its header's root. Throws std::runtime_error on anything that is not a sound B-tree page:
// item count above 62, a page outside the file or seen twice, a key length byte above the key
// length, a leaf with a right child or an internal page with a missing child.
class TreeWalker {
 public:
  TreeWalker(const std::vector<std::uint8_t>& ix, std::size_t record_size, std::size_t base,
             int key_length)
      : ix_(ix), record_size_(record_size), base_(base), key_length_(key_length) {}

  WalkResult Walk() {
    WalkResult result;
    const std::int32_t root = I32(ix_, base_ + 16);
    if (root != 0) Visit(root, 1, result);
    return result;
  }

 private:
  void Visit(std::int32_t page, int depth, WalkResult& out) {
    const std::size_t records = ix_.size() / record_size_;
    if (page < 1 || static_cast<std::size_t>(page) >= records)
      throw std::runtime_error("page " + std::to_string(page) + " outside the file");
    if (!seen_.insert(page).second) throw std::runtime_error("page visited twice");
    ++out.pages;
    const std::size_t at = static_cast<std::size_t>(page) * record_size_ + base_;
    const std::uint32_t count = U16(ix_, at);
    if (count > 62) throw std::runtime_error("more than 62 items");
    const std::int32_t leftmost = I32(ix_, at + 2);
    const bool leaf = leftmost == 0;
    if (leaf) out.leaf_depths.insert(depth);
    if (!leaf) Visit(leftmost, depth + 1, out);
    const std::size_t item_size = static_cast<std::size_t>(key_length_) + 9;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t item = at + 6 + i * item_size;
      const std::int32_t ref = I32(ix_, item);
      const std::int32_t right = I32(ix_, item + 4);
      if (ix_.at(item + 8) > key_length_) throw std::runtime_error("key length byte too big");
      out.entries.push_back({Counted(ix_, item + 8), ref});
      if (leaf != (right == 0)) throw std::runtime_error("child pointers of a mixed page");
      if (!leaf) Visit(right, depth + 1, out);
    }
  }

  const std::vector<std::uint8_t>& ix_;
  std::size_t record_size_;
  std::size_t base_;
  int key_length_;
  std::set<std::int32_t> seen_;
};

}  // namespace joinbul3::boardwriter::testing
