#pragma once
// What a run asks of its files, counted from a trace of its system calls (strace): the bytes it
// asked to read or to map from one file (through any descriptor duplicated from it), and the
// bytes it wrote to unnamed files in $TMPDIR (or /tmp). For
// "bytes requested" beside the bytes a board's referenced records take.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace joinbul3::bench {

struct TracedIo {
  std::uint64_t requested = 0;          // read or mapped from the file named
  std::uint64_t temporary_written = 0;  // written to unnamed files in the temporary directory
};

// Runs `args` in `dir` under strace and counts; nothing when strace does not run here.
std::optional<TracedIo> TraceIo(const std::filesystem::path& dir,
                                const std::vector<std::string>& args,
                                const std::string& file_name);

}  // namespace joinbul3::bench
