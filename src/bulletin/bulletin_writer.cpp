#include "bulletin/bulletin_writer.h"

#include <span>
#include <string_view>
#include <vector>

#include "bulletin/colour_random.h"
#include "platform/buffered_writer.h"
#include "platform/record_reader.h"
#include "sort/newcomer_entry.h"
#include "util/text.h"

namespace joinbul3::bulletin {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadingColour = "\x1B[1;36;40m";
constexpr std::string_view kNoNewUsersColour = "\x1B[1;31;40m";
constexpr std::string_view kCountColour = "\x1B[1;37;40m";
constexpr std::string_view kBannerColour = "\x1B[1;32;40m";
constexpr std::string_view kResetAttributes = "\x1B[0m";
constexpr std::uint8_t kFileWidth = 78;
constexpr std::uint8_t kConsoleWidth = 76;
constexpr std::int16_t kThreePerLineWidth = 29;
constexpr std::int16_t kNameWidth = 30;
constexpr std::int16_t kDetailWidth = 35;

// A bulletin that cannot be created or written loses its text and the run goes on: the writer
// reports nothing, as designed.
struct Bulletins {
  platform::BufferedWriter& bbs;
  platform::BufferedWriter& scr;
  void Both(std::string_view text) {
    bbs += text;
    scr += text;
  }
};

// ESC "[" intensity ";3" colour ";40m": the two draws come colour first.
std::string NameColourSequence(ColourRandom& random) {
  const std::uint32_t colour = random.Random(7) + 1;
  const std::uint32_t intensity = random.Random(2);
  std::string s = "\x1B[";
  s += static_cast<char>('0' + intensity);
  s += ";3";
  s += static_cast<char>('0' + colour);
  s += ";40m";
  return s;
}

std::int16_t Length(const std::string& text) { return static_cast<std::int16_t>(text.size()); }

void WriteListEntry(std::int32_t screen_type, const sort::NewcomerEntry& e, ColourRandom& random,
                    int& per_line, Bulletins& out) {
  if (e.name.empty()) return;  // no output and no draws: the line counter keeps its value
  const std::string colour = NameColourSequence(random);
  out.bbs += e.name;
  out.scr += colour;
  out.scr += e.name;
  if (screen_type == 1) {
    if (++per_line == 3) {
      out.Both(kLineEnd);
      per_line = 0;
    } else {
      out.Both(PadToWidth(Length(e.name), kThreePerLineWidth));
    }
  } else {
    out.Both(PadToWidth(Length(e.name), kNameWidth));
    out.Both(e.detail);
    out.Both(PadToWidth(Length(e.detail), kDetailWidth));
    out.Both(e.join_date_text);
    out.Both(kLineEnd);
  }
}

// Lists the work file's records in file order. Only whole 78-byte records count (a partial tail
// is ignored), and a work file that cannot be opened holds none, so nothing waits for an end of
// file that never comes.
void WriteList(std::int32_t screen_type, platform::FileSystem& files, ColourRandom& random,
               Bulletins& out) {
  platform::OpenResult opened = files.Open(sort::kWorkFileName, platform::Access::kRead,
                                           platform::Sharing::kCompatibility);
  if (!opened.file) return;
  int per_line = 0;
  platform::ForEachWholeRecord(*opened.file, sort::kNewcomerEntrySize,
                               [&](std::span<const std::uint8_t> record) {
                                 WriteListEntry(screen_type,
                                                sort::DecodeNewcomerEntry(
                                                    record.first<sort::kNewcomerEntrySize>()),
                                                random, per_line, out);
                                 return true;
                               });
}

}  // namespace

std::string PadToWidth(std::int16_t length, std::int16_t width) {
  const int blanks = width - length;
  return blanks > 0 ? std::string(static_cast<std::size_t>(blanks), ' ') : std::string();
}

void WriteBulletin(const BulletinInputs& in, platform::FileSystem& files, platform::Clock& clock,
                   screen::Console& console) {
  const std::string count = LongToText(in.newcomer_count);
  platform::BufferedWriter bbs(files.Create(in.bulletin_base_name + ".BBS").file);
  platform::BufferedWriter scr(files.Create(in.bulletin_base_name + ".SCR").file);
  Bulletins out{bbs, scr};

  const std::string heading = CentreText(
      "The Following NewUsers have been added to the system Since " + in.cutoff_text, kFileWidth);
  bbs += heading;
  scr += kHeadingColour;
  scr += heading;
  out.Both(kLineEnd);
  out.Both(kLineEnd);

  if (in.newcomer_count != 0) {
    if (in.screen_type == 2) {
      console.WriteLine("Sorting New Users in Date Order");
      console.Flush();  // a large sort takes a while: show why
      if (in.sort_by_date) in.sort_by_date();
    } else {
      // Types 1 and 3 keep the index order, which the board keeps by name.
      console.WriteLine("Sorting New Users in Alphabetical Order");
    }
  }

  // Seeded whatever the count.
  ColourRandom random(ColourRandom::SeedFromTimeOfDay(clock.Now()));
  if (in.newcomer_count != 0) {
    WriteList(in.screen_type, files, random, out);
  } else {
    const std::string none = CentreText(
        "No NewUsers have been added to the system Since " + in.cutoff_text, kFileWidth);
    bbs += none;
    scr += kNoNewUsersColour;
    scr += none;
    out.Both(kLineEnd);
    out.Both(kLineEnd);
  }

  // Ends an unfinished line of names, or stands as an empty line.
  out.Both(kLineEnd);
  if (in.newcomer_count != 0) {
    const std::string count_line =
        CentreText("There have been " + count + " New Users added to this System", kFileWidth);
    bbs += count_line;
    bbs += kLineEnd;
    bbs += kLineEnd;
    scr += kCountColour;
    scr += count_line;
    scr += kLineEnd;
  }
  scr += kBannerColour;
  scr += kLineEnd;
  out.Both(CentreText(kBanner, kFileWidth));
  out.Both(kLineEnd);
  scr += kResetAttributes;
  bbs.Close();
  scr.Close();

  console.LineEnd();
  console.WriteLine(CentreText(
      "There have been " + count + " Newusers added to the system since " + in.cutoff_text,
      kConsoleWidth));
}

}  // namespace joinbul3::bulletin
