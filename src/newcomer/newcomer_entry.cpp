/*
 * Turns a new user into a fixed-size record and back. Encoding goes through Field and decoding
 * through TextView; both take the same offset and capacity constants, so the two directions stay
 * in step. The date is stored as text, and DateOrderDay parses it with the picture that
 * JoinDateText formats with.
 */
#include "newcomer/newcomer_entry.h"

#include "util/counted_string.h"

namespace joinbul3::newcomer {

namespace {

std::span<std::uint8_t> Field(EntryRecord& r, std::size_t offset, std::size_t capacity) {
  // The extra byte is the count in front of the text: capacity 30 at offset 38 spans bytes 38 to
  // 68, and the date starts at 69.
  return std::span<std::uint8_t>(r).subspan(offset, capacity + 1);
}

std::string_view TextView(std::span<const std::uint8_t, kEntrySize> r, std::size_t offset,
                          std::size_t capacity) {
  return CountedView(r.subspan(offset, capacity + 1), capacity);
}

}  // namespace

std::string JoinDateText(DayNumber join_day) { return FormatDate(kJoinDatePicture, join_day); }

EntryRecord EncodeNewcomerEntry(std::string_view name, std::string_view detail,
                                std::string_view join_date_text) {
  // Zeroed first, so a byte StoreCounted leaves alone is zero and not whatever the stack held.
  EntryRecord r{};
  StoreCounted(Field(r, kEntryNameOffset, kEntryNameCapacity), name);
  StoreCounted(Field(r, kEntryDetailOffset, kEntryDetailCapacity), detail);
  StoreCounted(Field(r, kEntryDateOffset, kEntryDateCapacity), join_date_text);
  return r;
}

NewcomerEntry DecodeNewcomerEntry(std::span<const std::uint8_t, kEntrySize> record) {
  NewcomerEntry entry;
  DecodeNewcomerEntry(record, entry);
  return entry;
}

void DecodeNewcomerEntry(std::span<const std::uint8_t, kEntrySize> record, NewcomerEntry& entry) {
  entry.name = TextView(record, kEntryNameOffset, kEntryNameCapacity);
  entry.detail = TextView(record, kEntryDetailOffset, kEntryDetailCapacity);
  entry.join_date_text = TextView(record, kEntryDateOffset, kEntryDateCapacity);
}

// The view points into `record` and is good only while those bytes stay in place.
std::string_view EntryJoinDateText(std::span<const std::uint8_t, kEntrySize> record) {
  return TextView(record, kEntryDateOffset, kEntryDateCapacity);
}

DayNumber DateOrderDay(std::string_view join_date_text, const DateDefaults& today) {
  return ParseDate(kJoinDatePicture, join_date_text, today);
}

}  // namespace joinbul3::newcomer
