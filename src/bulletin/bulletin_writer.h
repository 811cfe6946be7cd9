#pragma once
// The two bulletins the board shows its callers: BulletinBaseName + ".BBS" (plain text) and
// + ".SCR" (the same text with ANSI colours), written from the work file of new users.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "screen/console.h"

namespace joinbul3::bulletin {

inline constexpr const char* kBanner = "JOINBUL3 New User Bulletin Generator";

struct BulletinInputs {
  std::string bulletin_base_name;  // already upper-cased
  std::int32_t screen_type = 1;    // 1, 2 or 3
  std::int32_t newcomer_count = 0;
  std::string cutoff_text;
  // Sorts the work file by join date in place (screen type 2 with new users only).
  std::function<void()> sort_by_date;
};

void WriteBulletin(const BulletinInputs& inputs, platform::FileSystem& files,
                   platform::Clock& clock, screen::Console& console);

// The blanks that pad a field of `length` characters to `width`; none when it is already as
// wide, so a field is never cut.
std::string PadToWidth(std::int16_t length, std::int16_t width);

}  // namespace joinbul3::bulletin
