#pragma once
// Puts the terminal back when the program is ended by a signal (Ctrl-C, SIGTERM, a hang-up):
// while a guard lives, such a signal first writes the guard's bytes to standard output and then
// ends the process by the same signal, so the exit status still tells which one it was.

#include <string_view>

namespace joinbul3::platform {

class TerminalRestoreGuard {
 public:
  // `restore` (at most 64 bytes) is written whole; only one guard may live at a time (asserted).
  explicit TerminalRestoreGuard(std::string_view restore);
  ~TerminalRestoreGuard();
  TerminalRestoreGuard(const TerminalRestoreGuard&) = delete;
  TerminalRestoreGuard& operator=(const TerminalRestoreGuard&) = delete;
};

}  // namespace joinbul3::platform
