/*
 * Formats the two bulletins in one pass. WriteBulletins sends shared text through Bulletins, which
 * writes it to both files, and sends colour sequences straight to scr, so the .BBS stays free of
 * them. Each entry handed over by the source goes through WriteListEntry, which shares one
 * generator and one names-per-line counter across the whole list. The order of the writes is the
 * layout, since nothing is rearranged afterwards.
 */
#include "bulletin/bulletin_writer.h"

#include "bulletin/colour_random.h"
#include "newcomer/listing.h"
#include "util/text.h"

namespace joinbul3::bulletin {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kNoNewUsersColour = "\x1B[1;31;40m";
constexpr std::string_view kCountColour = "\x1B[1;37;40m";
constexpr std::string_view kBannerColour = "\x1B[1;32;40m";

struct Bulletins {
  platform::BufferedWriter& bbs;
  platform::BufferedWriter& scr;
  void ToBoth(std::string_view text) {
    bbs += text;
    scr += text;
  }
  // The listing layout's pieces: every byte goes to both files unchanged.
  void BoardText(std::string_view bytes) { ToBoth(bytes); }
  void OwnText(std::string_view text) { ToBoth(text); }
};

// ESC "[" intensity ";3" colour ";40m": the two draws come colour first.
std::string NameColourSequence(ColourRandom& random) {
  // The + 1 keeps the colour in 1 to 7, so a name is not drawn black on the black background.
  // Draws of 2 and then 1 give colour 3 and intensity 1: ESC[1;33;40m. Swapping the draws would
  // change the colours a seed yields.
  const std::uint32_t colour = random.Random(7) + 1;
  const std::uint32_t intensity = random.Random(2);
  std::string s = "\x1B[";
  s += static_cast<char>('0' + intensity);
  s += ";3";
  s += static_cast<char>('0' + colour);
  s += ";40m";
  return s;
}

void WriteListEntry(std::int32_t screen_type, const newcomer::NewcomerEntry& e,
                    ColourRandom& random, int& per_line, Bulletins& out) {
  if (e.name.empty()) return;  // no output and no draws: the line counter keeps its value
  out.scr += NameColourSequence(random);
  if (screen_type == 1) {
    out.ToBoth(e.name);
    // The third name ends its line unpadded. After four names per_line is 1, and the line end
    // WriteBulletins writes after the list closes that line.
    if (++per_line == 3) {
      out.ToBoth(kLineEnd);
      per_line = 0;
    } else {
      out.ToBoth(newcomer::PadToWidth(newcomer::FieldLength(e.name), newcomer::kThreePerLineWidth));
    }
    return;
  }
  newcomer::LayOutListingLine(out, e.name, e.detail, e.join_date_text,
                              newcomer::kBulletinDetailWidth);
  out.ToBoth(kLineEnd);
}

}  // namespace

bool WriteBulletins(const BulletinLayout& layout, const EntrySource& entries,
                    platform::Clock& clock, platform::BufferedWriter& bbs,
                    platform::BufferedWriter& scr) {
  Bulletins out{bbs, scr};
  const std::string count = LongToText(layout.newcomer_count);

  const std::string heading =
      CentreText(std::string(kHeadingLead) + layout.cutoff_text, kFileWidth);
  scr += kHeadingColour;
  out.ToBoth(heading);
  out.ToBoth(kLineEnd);
  out.ToBoth(kLineEnd);

  // Seeded whatever the count.
  ColourRandom random(ColourRandom::SeedFromTimeOfDay(clock.Now()));
  bool listed = true;
  if (layout.newcomer_count != 0) {
    int per_line = 0;
    // The visitor returns true for every entry, so a false result means the source failed, not
    // that the list was stopped.
    listed = entries([&](const newcomer::NewcomerEntry& entry) {
      WriteListEntry(layout.screen_type, entry, random, per_line, out);
      return true;
    });
  } else {
    const std::string none = CentreText(
        "No NewUsers have been added to the system Since " + layout.cutoff_text, kFileWidth);
    scr += kNoNewUsersColour;
    out.ToBoth(none);
    out.ToBoth(kLineEnd);
    out.ToBoth(kLineEnd);
  }

  // Ends an unfinished line of names, or stands as an empty line.
  out.ToBoth(kLineEnd);
  if (layout.newcomer_count != 0) {
    const std::string count_line =
        CentreText("There have been " + count + " New Users added to this System", kFileWidth);
    // The .SCR gets its second line end after the banner colour, so the two files take separate
    // writes here.
    bbs += count_line;
    bbs += kLineEnd;
    bbs += kLineEnd;
    scr += kCountColour;
    scr += count_line;
    scr += kLineEnd;
  }
  scr += kBannerColour;
  scr += kLineEnd;
  out.ToBoth(CentreText(kBanner, kFileWidth));
  out.ToBoth(kLineEnd);
  scr += kResetAttributes;
  return listed;
}

}  // namespace joinbul3::bulletin
