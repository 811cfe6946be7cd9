#pragma once
// The one place where operating-system failures become database codes.

#include <cstdint>

#include "isam/isam_codes.h"
#include "platform/os_error.h"

namespace joinbul3::isam {

enum class OsCall : std::uint8_t { kOpen, kOther };

// Opening: missing file or path 9903, too many open files 9901, invalid access 9908. Every call:
// invalid handle 9904, drive not ready 10110, anything else 10140.
IsamCode CodeForOsError(platform::OsError error, OsCall call);

}  // namespace joinbul3::isam
