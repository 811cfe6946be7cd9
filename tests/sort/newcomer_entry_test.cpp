/*
 * Checks that encoding cuts over-long fields and that decoding returns the cut text, even when a
 * stored count is too large.
 */
#include "sort/newcomer_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace joinbul3::sort {
namespace {

TEST(NewcomerEntry, FieldsAreCutToTheirCapacities) {
  const NewcomerRecord r = EncodeNewcomerEntry({std::string(40, 'n'), std::string(35, 'd'),
                                                "03/05/91"});
  // Each field is a count byte followed by its full capacity, so the counts sit at 0, 1 + 37 = 38
  // and 38 + 1 + 30 = 69.
  EXPECT_EQ(r[0], 37);
  EXPECT_EQ(r[38], 30);
  EXPECT_EQ(r[69], 8);
  const NewcomerEntry e = DecodeNewcomerEntry(r);
  EXPECT_EQ(e.name, std::string(37, 'n'));
  EXPECT_EQ(e.detail, std::string(30, 'd'));
  EXPECT_EQ(e.join_date_text, "03/05/91");
  NewcomerRecord damaged = r;
  damaged[38] = 255;  // a count beyond the field is clamped to its capacity
  EXPECT_EQ(DecodeNewcomerEntry(damaged).detail.size(), 30u);
}

}  // namespace
}  // namespace joinbul3::sort
