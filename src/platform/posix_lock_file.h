#pragma once
// A file that one process at a time holds, named in a directory that several runs share.

#include <string>

#include "platform/os_error.h"

namespace joinbul3::platform {

// Opens or creates `path` and takes an exclusive open-file-description lock over the whole
// file; returns the descriptor, or -1 with `error` (kLockViolation while another process holds
// it). The name is never followed as a link, and a name that is a second link to another file is
// replaced, so the caller never writes into some other file. The holder deletes the name before
// it lets go; a process that waited finds the name gone or made anew and starts over, so two
// processes never hold one name at once.
int OpenLockedFile(const std::string& path, OsError& error);

}  // namespace joinbul3::platform
