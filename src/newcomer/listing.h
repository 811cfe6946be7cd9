#pragma once
// How a new user is laid out on a line, on the console and in the bulletins alike: fields padded
// with blanks to their widths, never cut.

#include <cstdint>
#include <string>
#include <string_view>

namespace joinbul3::newcomer {

inline constexpr std::int16_t kListingNameWidth = 30;
inline constexpr std::int16_t kConsoleDetailWidth = 30;   // the scan's listing line
inline constexpr std::int16_t kBulletinDetailWidth = 35;  // the one-per-line bulletin
inline constexpr std::int16_t kThreePerLineWidth = 29;    // a name that does not end its line

// The blanks that pad a field of `length` characters to `width`; none when it is already as
// wide, so a field is never cut. Both are 16-bit values, as the layout counts them.
std::string PadToWidth(std::int16_t length, std::int16_t width);

inline std::int16_t FieldLength(std::string_view text) {
  return static_cast<std::int16_t>(text.size());
}

// The one-per-line layout: Name, blanks up to 30, Detail, blanks up to `detail_width`, the date
// text. The pieces go to `out` in order: out.BoardText(bytes) for the texts that come from the
// board's files, out.OwnText(text) for the blanks and the date, so a console can show board bytes
// in its own way.
template <typename Out>
void LayOutListingLine(Out& out, std::string_view name, std::string_view detail,
                       std::string_view join_date_text, std::int16_t detail_width) {
  out.BoardText(name);
  out.OwnText(PadToWidth(FieldLength(name), kListingNameWidth));
  out.BoardText(detail);
  out.OwnText(PadToWidth(FieldLength(detail), detail_width));
  out.OwnText(join_date_text);
}

}  // namespace joinbul3::newcomer
