#pragma once
// Bulletins to render, made by the bulletin writer itself from a fixed list of new users: the
// names a board's callers give (accented letters, box bytes, control bytes, markup, names long
// enough to pass column 80 three to a line), in the colours of a fixed time of day, so every
// run makes the same bytes.

#include <string>
#include <vector>

#include "newcomer/newcomer_entry.h"

namespace joinbul3::render::testing {

struct Bulletin {
  std::string bbs;
  std::string scr;
};

std::vector<newcomer::NewcomerEntry> SampleEntries();

// The .BBS and .SCR of `entries` (in bulletin order) in layout `screen_type`, for the month of
// March 1991; no entries give the bulletin of a month without new users.
Bulletin MakeBulletin(int screen_type, const std::vector<newcomer::NewcomerEntry>& entries);

}  // namespace joinbul3::render::testing
