#pragma once
// The line run_meter writes once its child has ended:
//   "STATUS WALL_SECONDS CPU_SECONDS PEAK_RSS_KIB\n"
// STATUS is the child's status as wait4 gives it; PEAK_RSS_KIB its own ru_maxrss.

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <string>

namespace joinbul3::meter {

struct MeterReport {
  int status = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_rss_kib = 0;
};

// The report in `text`, or nothing when the meter wrote none (it could not start the child).
inline std::optional<MeterReport> ParseMeterReport(const std::string& text) {
  std::istringstream fields(text);
  MeterReport report;
  if (!(fields >> report.status >> report.seconds >> report.cpu_seconds >> report.peak_rss_kib)) {
    return std::nullopt;
  }
  return report;
}

// Reads the meter's report from `fd` (the read end of its RESULT_FD) to its end, and closes it.
inline std::optional<MeterReport> ReadMeterReport(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return ParseMeterReport(text);
}

}  // namespace joinbul3::meter
