#pragma once
// Boards for end-to-end runs, built with the board writer, and the expected bulletin text built
// from the documented layout so whole files can be compared.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"

namespace joinbul3::testing {

// Days since 1 January 1900, the board's date, from the civil calendar.
inline std::uint16_t BoardDate(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  const auto days = sys_days{std::chrono::year{year} / month / day} -
                    sys_days{std::chrono::year{1900} / 1 / 1};
  return static_cast<std::uint16_t>(days.count());
}

struct Listed {
  std::string name;
  std::string detail;  // as in the work file: at most 30 characters
  std::string date;    // mm/dd/yy
};

// A previous pair of bulletins, which a run that does not complete must leave as it is.
inline const std::string kOldBbs = "the old .BBS\r\n";
inline const std::string kOldScr = "the old .SCR\r\n";
void WriteOldBulletins(const std::filesystem::path& dir);

// The .BBS file for the users in `listed` (in bulletin order), `count` being NewcomerCount.
std::string ExpectedBbs(int screen_type, const std::string& cutoff_text,
                        const std::vector<Listed>& listed, int count);
// The .SCR file with every name colour sequence replaced by "<C>".
std::string ExpectedScrPattern(int screen_type, const std::string& cutoff_text,
                               const std::vector<Listed>& listed, int count);
// Replaces every ESC "[" d ";3" d ";40m" whose digits are in range by "<C>"; counts them.
std::string MaskNameColours(const std::string& scr, int* masked = nullptr);

}  // namespace joinbul3::testing
