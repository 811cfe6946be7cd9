#pragma once
// src/bulletin owns the two files the board shows its callers, .BBS and .SCR: their layout, their
// colours and the heading and summary around the list. What a bulletin looks like goes here; the
// order of the users is src/newcomer's, putting the files in place src/platform's.
//
// The two bulletins the board shows its callers, formatted from the new users in bulletin order:
// BulletinBaseName + ".BBS" (plain text) and + ".SCR" (the same text with ANSI colours).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "newcomer/newcomer_entry.h"
#include "platform/buffered_writer.h"
#include "platform/clock.h"

namespace joinbul3::bulletin {

inline constexpr std::string_view kBanner = "JOINBUL3 New User Bulletin Generator";
// The heading, centred in kFileWidth with the cut-off date after it, opens every bulletin; in
// the .SCR it comes in kHeadingColour, and the file ends with kResetAttributes. A reader of the
// bulletins (the page renderer) recognises them by these.
inline constexpr std::string_view kHeadingLead =
    "The Following NewUsers have been added to the system Since ";
inline constexpr std::string_view kHeadingColour = "\x1B[1;36;40m";
inline constexpr std::string_view kResetAttributes = "\x1B[0m";
inline constexpr std::uint8_t kFileWidth = 78;

struct BulletinLayout {
  std::int32_t screen_type = 1;  // 1 three names a line; 2 and 3 one user a line
  std::int32_t newcomer_count = 0;
  std::string cutoff_text;
};

// Hands every entry, in bulletin order, to `visit` (which returns false to stop); false when the
// entries could not all be read.
using EntrySource =
    std::function<bool(const std::function<bool(const newcomer::NewcomerEntry&)>& visit)>;

// Writes both files whole. The colour generator is seeded from the clock's time of day once the
// heading is written, whatever the count; the entries are read only when the count is not 0.
// False when the entry source failed (the files then hold what came before the failure).
bool WriteBulletins(const BulletinLayout& layout, const EntrySource& entries,
                    platform::Clock& clock, platform::BufferedWriter& bbs,
                    platform::BufferedWriter& scr);

}  // namespace joinbul3::bulletin
