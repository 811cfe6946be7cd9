#pragma once
// A bulletin is recognised by its first line, the heading: centred in 78 columns (and in the
// .SCR in the heading colour). A file that starts so must end as every bulletin ends, with the
// centred banner line (and in the .SCR the reset of the attributes after it); one that does not
// was cut short: copied in part, or written to a full disk by some other program. An input that
// holds only the start of a heading line is a bulletin cut short too.
//
// Other text (ANSI art, say) has no such shape to check; ansi_reader.h refuses what is cut short
// inside an escape sequence.

#include <optional>
#include <string_view>

#include "render/ansi_reader.h"

namespace joinbul3::render {

// Nothing for a whole bulletin and for text that is no bulletin.
std::optional<InputFault> CheckBulletinWhole(std::string_view bytes);

}  // namespace joinbul3::render
