#pragma once
// Standard output as the console layer needs it: raw bytes out, and the facts that choose between
// the terminal windows and line mode.

#include <optional>
#include <string_view>

namespace joinbul3::platform {

struct TerminalSize {
  int columns = 0;
  int rows = 0;
};

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  virtual void Write(std::string_view bytes) = 0;  // buffered
  virtual void Flush() = 0;
  virtual bool IsTerminal() const = 0;
  virtual std::optional<TerminalSize> Size() const = 0;  // only for a terminal
};

}  // namespace joinbul3::platform
