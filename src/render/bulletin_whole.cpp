/*
 * Tells a bulletin that lost its end from a whole one and from other text, by its first and last
 * bytes alone; the middle is not examined.
 */
#include "render/bulletin_whole.h"

#include <string>

#include "bulletin/bulletin_writer.h"
#include "util/text.h"

namespace joinbul3::render {

std::optional<InputFault> CheckBulletinWhole(std::string_view bytes) {
  const bool coloured = bytes.starts_with(bulletin::kHeadingColour);
  std::string_view heading = coloured ? bytes.substr(bulletin::kHeadingColour.size()) : bytes;
  const std::size_t text = heading.find_first_not_of(' ');
  heading = text == std::string_view::npos ? std::string_view{} : heading.substr(text);
  const InputFault cut_short{InputFault::Kind::kBulletinCutShort, bytes.size()};
  // Input shorter than the lead can only match in part, so the comparison turns round. With
  // nothing but blanks the rest is empty, a prefix of anything, and counts as cut short.
  if (heading.size() < bulletin::kHeadingLead.size()) {
    return bulletin::kHeadingLead.starts_with(heading) ? std::optional(cut_short) : std::nullopt;
  }
  if (!heading.starts_with(bulletin::kHeadingLead)) return std::nullopt;
  std::string ending = CentreText(bulletin::kBanner, bulletin::kFileWidth) + "\r\n";
  if (coloured) ending += bulletin::kResetAttributes;
  if (!bytes.ends_with(ending)) return cut_short;
  return std::nullopt;
}

}  // namespace joinbul3::render
