#pragma once
// A file that one process at a time holds, named in a directory that several runs share.

#include <sys/types.h>

#include <string>

#include "platform/os_error.h"
#include "platform/system_calls.h"

namespace joinbul3::platform {

// The permissions of a scratch file whose contents the run reads back (the work file, the
// sorted and spill files): its own user's alone, whatever the umask, since anything another
// user could write into it would reach a bulletin.
inline constexpr mode_t kScratchFileMode = 0600;

enum class LockedFileOwners : std::uint8_t {
  kAny,      // any user's file of the name is a lock to wait for (the bulletins' lock file)
  kOwnOnly,  // made with kScratchFileMode; another user's file, or one that others may write,
             // is removed and a new one made (the work file, whose contents are read back: a
             // file another user can write must never be)
};

// Opens or creates `name` in the directory `dir` and takes an exclusive open-file-description
// lock over it; returns the descriptor, or -1 with `error`. kLockViolation only while another
// process holds the lock, with `holder` its process where the lock says it (else 0); a shared
// lock in the way is no holder's (anyone who may read the file can take one). The name is never
// followed as a link: a link, a second name of another file, a FIFO, a file under a shared lock
// or (kOwnOnly) another user's file or one that others may write is removed first, and
// kOwnedByOther said where it may not be. Any other failure (a directory that may not be written, a read-only or full file system,
// a directory of that name) is said at once: it is no lock to wait for. The holder deletes the
// name before it lets go; a process that waited finds the name gone or made anew and starts
// over, so two processes never hold one name at once (kAlreadyExists when the name changed
// every time).
int OpenLockedFile(SystemCalls& calls, int dir, const std::string& name, LockedFileOwners owners,
                   OsError& error, pid_t& holder);

}  // namespace joinbul3::platform
