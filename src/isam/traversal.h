#pragma once
// Searching and walking one index of a set through the page buffer.

#include <cstdint>
#include <string>
#include <string_view>

#include "isam/isam.h"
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

// Up to `most` StepNext steps, each entry handed to `sink` (false: stop after it). The entries of
// a leaf are taken one after the other from the page fetched once, checked as StepNext checks
// them. `taken` counts the entries handed; key and reference hold the last. The code is the
// step's that ended the walk (10250 at its end), kNone after `most` steps or when `sink`
// stopped it.
IsamCode StepAlong(PageBuffer& buffers, IsamFileSet& set, int k, std::int32_t most,
                   EntrySink& sink, std::int32_t& reference, std::string& key,
                   std::int32_t& taken);

// Goes on with the walk over every page of index k (from its root, when none is under way), for
// up to `most_pages` pages: the references of each page's entries go to `sink` as the page is
// met. kNoNextKey once every page was met; a page met twice or more often than the file holds
// pages, a path deeper than kMaxTreeDepth, or a page that is no page end it with kDamagedIndex.
IsamCode WalkReferences(PageBuffer& buffers, IsamFileSet& set, int k, std::int32_t most_pages,
                        ReferenceSink& sink, std::int32_t& pages);

}  // namespace joinbul3::isam
