#pragma once
// The page cache state a timed run starts from, made the same for every run of the benchmark:
// how the kernel holds a file in memory changes what reading it costs (a file read in large
// pieces is held in large folios, which a mapping maps a few at a time; one read in small
// pieces, or through a mapping after it was evicted, in 4 KiB pages), so every board is put into
// the cache the way a first read with large pieces leaves it.

#include <filesystem>
#include <vector>

namespace joinbul3::bench {

// Drops the files from the page cache (what is dirty is written first).
void EvictFromPageCache(const std::vector<std::filesystem::path>& files);

// Drops them, then reads each once from start to end in 1 MiB pieces.
void ReadIntoPageCache(const std::vector<std::filesystem::path>& files);

// The data and index files of the board in `dir`.
std::vector<std::filesystem::path> BoardFiles(const std::filesystem::path& dir);

}  // namespace joinbul3::bench
