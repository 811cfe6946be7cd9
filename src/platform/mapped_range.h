#pragma once
// A read-only view of a range of a file: its bytes are read where the operating system holds
// them, not copied, so a part of the range that is never looked at costs nothing.
//
// Another program may cut the file short while it is mapped. Reading a mapped page that the file
// no longer holds would end the process with SIGBUS on this host; a view instead reads such a
// page as zeros and remembers that it happened, so the reader only has to ask Intact() once it is
// done with the bytes and throw away what it took from them when the answer is no.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/os_error.h"

namespace joinbul3::platform {

class MappedRange {
 public:
  virtual ~MappedRange() = default;  // unmaps
  // The range as far as the file held it when it was mapped.
  virtual std::span<const std::uint8_t> bytes() const = 0;
  // Reads `length` bytes of the range from `offset` into memory now, so that looking at them
  // later takes no waiting for the disk (a reader that must be quick while it holds a lock).
  virtual void Prefetch(std::size_t offset, std::size_t length) = 0;
  // Lets go of the memory of the pages from the one holding byte `offset` up to, not with, the
  // one holding byte `offset + length`: the reader is done with those bytes (the last page may
  // hold bytes of what it reads next). Looking at them again reads them from the file again.
  virtual void Release(std::size_t offset, std::size_t length) = 0;
  // True while every byte looked at so far was the file's own: no page of the range was cut off
  // the file while it was mapped, and the file still holds the range's first `length` bytes.
  virtual bool Intact(std::size_t length) = 0;
  bool Intact() { return Intact(bytes().size()); }
};

struct MapResult {
  std::unique_ptr<MappedRange> range;  // null on failure
  OsError error = OsError::kNone;
};

}  // namespace joinbul3::platform
