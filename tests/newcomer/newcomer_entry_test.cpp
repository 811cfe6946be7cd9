#include "newcomer/newcomer_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "newcomer/listing.h"

namespace joinbul3::newcomer {
namespace {

TEST(NewcomerEntry, FieldsAreCutToTheirCapacities) {
  const EntryRecord r = EncodeNewcomerEntry({std::string(40, 'n'), std::string(35, 'd'),
                                             "03/05/91"});
  EXPECT_EQ(r[0], 37);
  EXPECT_EQ(r[38], 30);
  EXPECT_EQ(r[69], 8);
  const NewcomerEntry e = DecodeNewcomerEntry(r);
  EXPECT_EQ(e.name, std::string(37, 'n'));
  EXPECT_EQ(e.detail, std::string(30, 'd'));
  EXPECT_EQ(e.join_date_text, "03/05/91");
  EntryRecord damaged = r;
  damaged[38] = 255;  // a count beyond the field is clamped to its capacity
  EXPECT_EQ(DecodeNewcomerEntry(damaged).detail.size(), 30u);
}

TEST(NewcomerEntry, TheDateTextIsTheJoinDayInThePicture) {
  static const struct {
    DayNumber day;
    const char* text;
  } kCases[] = {
      {143969, "03/05/94"},                        // 5 March 1994
      {BoardDateToDayNumber(0), "01/01/00"},       // 1 January 1900
      {BoardDateToDayNumber(65535), "06/06/79"},   // 6 June 2079
      {146097 + 365 * 5 + 2 + 347, "12/14/05"},    // 14 December 2005
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NewcomerFromUser("N", "D", c.day).join_date_text, c.text);
  }
}

// The date order reads every date text the scan can write as the text names it: two-digit years
// are 19yy, so every board date from 1900 to 2079 lands on the day of the same month and day in
// 19yy, and the one day of 1900 that does not exist (29 February of a year 00) names no date.
TEST(NewcomerEntry, DateOrderDayOfEveryBoardDate) {
  const DateDefaults today{6, 1994};
  for (std::uint32_t board = 0; board <= 65535; ++board) {
    const DayNumber joined = BoardDateToDayNumber(static_cast<std::uint16_t>(board));
    const DateParts parts = PartsFromDayNumber(joined);
    const std::string text = NewcomerFromUser("N", "", joined).join_date_text;
    const DayNumber expected =
        parts.month == 2 && parts.day == 29 && parts.year % 100 == 0
            ? kInvalidDayNumber
            : DayNumberFromParts(parts.day, parts.month,
                                 static_cast<std::int16_t>(1900 + parts.year % 100));
    ASSERT_EQ(DateOrderDay(text, today), expected) << text;
  }
}

TEST(Listing, PadToWidthNeverCuts) {
  EXPECT_EQ(PadToWidth(5, 30), std::string(25, ' '));
  EXPECT_EQ(PadToWidth(30, 30), "");
  EXPECT_EQ(PadToWidth(37, 30), "");
  EXPECT_EQ(PadToWidth(0, 29), std::string(29, ' '));
  EXPECT_EQ(PadToWidth(5, -1), "");
}

}  // namespace
}  // namespace joinbul3::newcomer
