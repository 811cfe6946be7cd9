#pragma once
// How a fuzz target reports a broken property: one line on standard error, then abort, which
// libFuzzer (and the replay program) take for a crash and keep the input of.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace joinbul3::fuzz {

// Aborts with the message when `holds` is false. The arguments are plain numbers and C strings,
// so passing them costs nothing on the path where the property holds.
__attribute__((format(printf, 2, 3))) inline void Require(bool holds, const char* format, ...) {
  if (holds) return;
  std::fputs("fuzz property broken: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace joinbul3::fuzz
