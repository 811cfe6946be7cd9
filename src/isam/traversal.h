#pragma once
// Searching and walking one index of a set through the page buffer.

#include <cstdint>
#include <string>
#include <string_view>

#include "isam/isam_codes.h"

namespace joinbul3::isam {

class IsamFileSet;
class PageBuffer;

// Positions the cursor of index k at (key, reference): on the entry when found, else before the
// smallest greater entry. A page fetch failure leaves the cursor invalid.
IsamCode SearchIndex(PageBuffer& buffers, IsamFileSet& set, int k, std::string_view key,
                     std::int32_t reference, bool& found, std::int32_t& found_reference);

// Moves the cursor of index k to the next entry and returns it; 10250 at the end (key and
// reference unchanged, cursor valid before the smallest entry).
IsamCode StepNext(PageBuffer& buffers, IsamFileSet& set, int k, std::int32_t& reference,
                  std::string& key);

}  // namespace joinbul3::isam
