#pragma once
// Read-only views of POSIX files (mapped_range.h), safe against the file being cut short under
// them.

#include <cstdint>

#include "platform/mapped_range.h"

namespace joinbul3::platform {

// Maps up to `length` bytes of `fd` from `offset` (a multiple of the page size), cut to the
// file's size. The view borrows `fd` (it measures the file through it): it must end before the
// file is closed.
MapResult MapPosixRange(int fd, std::uint64_t offset, std::size_t length);

}  // namespace joinbul3::platform
