#pragma once
// A tmux server of a test's own (its socket in the test's directory), killed at the end: real
// programs in a real terminal, whose screen the test reads back.

#include <filesystem>
#include <string>

#include "support/shell.h"
#include "support/shell_quote.h"

namespace joinbul3::testing {

class Tmux {
 public:
  explicit Tmux(const std::filesystem::path& dir)
      : socket_(ShellQuote((dir / "tmux.sock").string())) {}
  ~Tmux() { Shell("tmux -S " + socket_ + " kill-server 2>/dev/null"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Starts `command` in a detached session; with no client attached the pane is `columns` x
  // `rows`. The server outlives its sessions (the destructor ends it): one that exited as Kill
  // ended its last session could still take the next Start's connection and drop it.
  bool Start(const std::string& command, int columns = 80, int rows = 25) {
    int status = 0;
    Shell("tmux -S " + socket_ + " -f /dev/null new-session -d -x " + std::to_string(columns) +
              " -y " + std::to_string(rows) + " -s run " + ShellQuote(command) +
              " \\; set-option -s exit-empty off",
          &status);
    return status == 0;
  }
  std::string Capture(bool colours) {
    return Shell("tmux -S " + socket_ + " capture-pane -p -t run" + (colours ? " -e" : ""));
  }
  // The whole pane, its history included, each wrapped line joined into one.
  std::string CaptureJoinedLines() {
    return Shell("tmux -S " + socket_ + " capture-pane -p -J -S - -t run");
  }
  // From now on every byte the pane's program writes is appended to `file`.
  bool RecordOutput(const std::filesystem::path& file) {
    int status = 0;
    Shell("tmux -S " + socket_ + " pipe-pane -t run " +
              ShellQuote("cat >> " + ShellQuote(file.string())),
          &status);
    return status == 0;
  }
  // A format of tmux for the pane, such as "#{cursor_x}", its first line.
  std::string Display(const std::string& format) {
    std::string shown = Shell("tmux -S " + socket_ + " display -p -t run " + ShellQuote(format));
    shown = shown.substr(0, shown.find('\n'));
    return shown.erase(shown.find_last_not_of(' ') + 1);
  }
  void Kill() { Shell("tmux -S " + socket_ + " kill-session -t run 2>/dev/null"); }
  void SendKeys(const std::string& keys) {
    Shell("tmux -S " + socket_ + " send-keys -t run " + keys);
  }

 private:
  std::string socket_;
};

}  // namespace joinbul3::testing
