/*
 * Runs a command under strace and replays the log line by line to add up the bytes asked of one
 * file and the bytes written to unnamed temporary files. Opens and duplications put descriptors
 * into a set and closes take them out, so a read, mapping or write counts by what its descriptor
 * stands for at that point in the log. The sizes are those in the call's arguments, not its
 * results.
 */
#include "scan/traced_io.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "scan/child_run.h"

namespace joinbul3::bench {

std::optional<TracedIo> TraceIo(const std::filesystem::path& dir,
                                const std::vector<std::string>& args,
                                const std::string& file_name) {
  const std::filesystem::path log = dir / ".traced-io.txt";
  std::vector<std::string> command = {
      "strace", "-f", "-qq", "-e", "trace=openat,fcntl,pread64,read,mmap,pwrite64,write,close",
      "-o", log.string()};
  command.insert(command.end(), args.begin(), args.end());
  const ChildRun run = RunChild(dir, command);
  std::ifstream in(log);
  if (!run.Succeeded() || !in) return std::nullopt;
  // One process: the descriptors it has open on the file, and on temporary files.
  std::set<long> traced;
  std::set<long> temporary;
  TracedIo io;
  const std::regex open_call(R"re(openat\([^,]*, "([^"]*)", ([^)]*)\)\s*= (\d+))re");
  // The count is the last argument of read and write, the one before the offset of the others.
  const std::regex positioned(R"re((pread64|pwrite64)\((\d+), .*, (\d+), \d+\)\s*= )re");
  // From `read(3, "ab"..., 4096) = 100` this takes descriptor 3 and 4096 bytes; the 100 is
  // ignored.
  const std::regex sequential(R"re((read|write)\((\d+), .*, (\d+)\)\s*= )re");
  // An anonymous mapping has descriptor -1, which the digits here do not match.
  const std::regex map_call(R"re(mmap\([^,]*, (\d+), [^,]*, [^,]*, (\d+), )re");
  const std::regex close_call(R"re(close\((\d+)\))re");
  const std::regex duplicate(R"re(fcntl\((\d+), F_DUPFD[A-Z_]*, \d+\)\s*= (\d+))re");
  // The temporary directory, where a spill goes (the bulletins are made unnamed too, beside
  // themselves).
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string temporary_dir = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, open_call)) {
      const long fd = std::atol(m[3].str().c_str());
      const std::string path = m[1].str();
      // The length is compared first, since the subtraction would wrap round for a path shorter
      // than the name.
      if (path.size() >= file_name.size() &&
          path.compare(path.size() - file_name.size(), file_name.size(), file_name) == 0) {
        traced.insert(fd);
      }
      // An O_TMPFILE open names the directory rather than a file, so the path is compared whole.
      if (m[2].str().find("O_TMPFILE") != std::string::npos && path == temporary_dir) {
        temporary.insert(fd);
      }
    } else if (std::regex_search(line, m, positioned) || std::regex_search(line, m, sequential)) {
      const long fd = std::atol(m[2].str().c_str());
      const std::uint64_t bytes = std::strtoull(m[3].str().c_str(), nullptr, 10);
      const bool reads = m[1].str().find("read") != std::string::npos;
      if (reads && traced.count(fd) != 0) io.requested += bytes;
      if (!reads && temporary.count(fd) != 0) io.temporary_written += bytes;
    } else if (std::regex_search(line, m, map_call)) {
      if (traced.count(std::atol(m[2].str().c_str())) != 0) {
        // A mapping counts with its full length, however few of its pages are touched.
        io.requested += std::strtoull(m[1].str().c_str(), nullptr, 10);
      }
    } else if (std::regex_search(line, m, duplicate)) {
      if (traced.count(std::atol(m[1].str().c_str())) != 0) {
        traced.insert(std::atol(m[2].str().c_str()));
      }
    } else if (std::regex_search(line, m, close_call)) {
      const long fd = std::atol(m[1].str().c_str());
      // The kernel hands out closed numbers again, so a number left in the set would charge
      // another file's bytes to this one.
      traced.erase(fd);
      temporary.erase(fd);
    }
  }
  std::filesystem::remove(log);
  return io;
}

}  // namespace joinbul3::bench
