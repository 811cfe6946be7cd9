#pragma once
// What the program puts right when a fatal signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends it: the
// terminal bytes it was given are written, the files it tracks are removed, and the signal is
// raised again so that the exit status still says which one it was.
//
// A signal handler reaches only static storage, so one SignalCleanup lives at a time (asserted)
// and keeps its paths and bytes there. A signal the shell made the program ignore (a background
// job's SIGINT) stays ignored.

#include <signal.h>

#include <cstddef>
#include <string_view>

namespace joinbul3::platform {

class SignalCleanup {
 public:
  static constexpr std::size_t kMaxPaths = 16;
  static constexpr std::size_t kMaxPathLength = 4095;
  static constexpr std::size_t kMaxNameLength = 255;
  static constexpr std::size_t kMaxRestoreBytes = 64;
  static constexpr std::size_t kMaxMessageBytes = 256;

  SignalCleanup();   // installs the handlers
  ~SignalCleanup();  // puts the handlers it replaced back
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;

  // Written whole to standard output before anything else; empty: nothing.
  void SetTerminalRestore(std::string_view bytes);
  // Standard error then gets "<lead> <signal number><note>" and a line end, so an ending by
  // signal is said like every other one; once MarkCommitted has been called, the note is
  // `committed_note`. Empty lead: nothing.
  void SetMessage(std::string_view lead, std::string_view note, std::string_view committed_note);
  // The run's result is in place (the bulletins published): a signal now ends a run that did its
  // work. Called while signals are held, right after the last step of the commit.
  void MarkCommitted();

  // The entry `name` of the directory open as `dir` is removed if a signal ends the process while
  // it is tracked: through a descriptor of that directory, kept until it is untracked, so that
  // a directory on the way renamed and replaced (by a link, say) since cannot send the removal
  // elsewhere. `host_path` names the entry for Untrack. False when the path or name is too long,
  // no descriptor is left or every place is taken: the file is then left for the next run.
  bool Track(int dir, std::string_view name, std::string_view host_path);
  // Stops tracking `host_path` (every place that holds it). Untrack before a file is deleted or
  // renamed, so a signal in between cannot remove a file of the same name made by someone else.
  void Untrack(std::string_view host_path);
};

// Holds the ending signals back while it lives; one that arrives meanwhile takes effect when the
// hold ends. For the few system calls that must not be parted by a signal.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t saved_;  // the signal mask before the hold
};

}  // namespace joinbul3::platform
