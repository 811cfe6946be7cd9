/*
 * Builds the bulletin text that end-to-end tests expect, from a list of users and not from the
 * program's own output. ExpectedBbs and ExpectedScrPattern both go through Build, which lays out
 * the heading, the user lines, the count line and the banner, and adds the colour sequences for
 * the screen variant. Name colours are matched by pattern and not by value: Build writes the mark
 * <C> before a name, MaskNameColours puts the same mark into the real .SCR text, and the two
 * strings can then be compared whole.
 */
#include "e2e/board_fixture.h"

#include "support/colour_sequence.h"
#include "support/temp_dir.h"

namespace joinbul3::testing {

namespace {

const std::string kCrLf = "\r\n";

// An odd spare blank goes to the right: 75 characters in a width of 78 get one blank in front and
// two behind. Text at or over the width comes back uncut.
std::string Centre(const std::string& text, std::size_t width) {
  if (text.size() >= width) return text;
  const std::size_t front = (width - text.size()) / 2;
  return std::string(front, ' ') + text + std::string(width - text.size() - front, ' ');
}

// Gives the filler alone, without the text. The size is tested first because the unsigned
// subtraction would wrap for a text longer than its column.
std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? std::string() : std::string(width - text.size(), ' ');
}

std::string Build(int type, const std::string& cutoff, const std::vector<Listed>& listed,
                  int count, bool scr) {
  const std::string banner = Centre("JOINBUL3 New User Bulletin Generator", 78);
  std::string out;
  if (scr) out += "\x1B[1;36;40m";
  out += Centre("The Following NewUsers have been added to the system Since " + cutoff, 78) +
         kCrLf + kCrLf;
  if (count == 0) {
    if (scr) out += "\x1B[1;31;40m";
    out += Centre("No NewUsers have been added to the system Since " + cutoff, 78) + kCrLf + kCrLf;
  } else {
    // The third name ends its line unpadded. A last line of one or two names gets no CR LF in the
    // loop, so the one after the loop ends it; after full lines that same CR LF makes a blank
    // line.
    int on_line = 0;
    for (const Listed& u : listed) {
      // A nameless user takes no place on the line, though count may include it.
      if (u.name.empty()) continue;
      if (scr) out += "<C>";  // a name colour, checked by pattern
      out += u.name;
      if (type == 1) {
        if (++on_line == 3) {
          out += kCrLf;
          on_line = 0;
        } else {
          out += Pad(u.name, 29);
        }
      } else {
        out += Pad(u.name, 30) + u.detail + Pad(u.detail, 35) + u.date + kCrLf;
      }
    }
  }
  out += kCrLf;
  const std::string count_line =
      Centre("There have been " + std::to_string(count) + " New Users added to this System", 78);
  if (scr) {
    if (count != 0) out += "\x1B[1;37;40m" + count_line + kCrLf;
    out += "\x1B[1;32;40m" + kCrLf + banner + kCrLf + "\x1B[0m";
  } else {
    if (count != 0) out += count_line + kCrLf + kCrLf;
    out += banner + kCrLf;
  }
  return out;
}

}  // namespace

void WriteOldBulletins(const std::filesystem::path& dir) {
  WriteFileBytes(dir / "BULL1.BBS", kOldBbs);
  WriteFileBytes(dir / "BULL1.SCR", kOldScr);
}

std::string ExpectedBbs(int screen_type, const std::string& cutoff_text,
                        const std::vector<Listed>& listed, int count) {
  return Build(screen_type, cutoff_text, listed, count, false);
}

std::string ExpectedScrPattern(int screen_type, const std::string& cutoff_text,
                               const std::vector<Listed>& listed, int count) {
  return Build(screen_type, cutoff_text, listed, count, true);
}

std::string MaskNameColours(const std::string& scr, int* masked) {
  // The fixed sequences have the same shape but are followed by a centred line (blanks first)
  // or stand alone before CR LF; a name's sequence is followed by the name.
  std::string out;
  int count = 0;
  for (std::size_t at = 0; at < scr.size();) {
    const std::size_t after = at + kNameColourSize;
    if (IsNameColourAt(scr, at) && after < scr.size() && scr[after] != ' ' && scr[after] != '\r') {
      out += "<C>";
      ++count;
      at = after;
    } else {
      out += scr[at++];
    }
  }
  if (masked) *masked = count;
  return out;
}

}  // namespace joinbul3::testing
