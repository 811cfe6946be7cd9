#include "newcomer/newcomer_entry.h"

#include "util/counted_string.h"

namespace joinbul3::newcomer {

namespace {

std::span<std::uint8_t> Field(EntryRecord& r, std::size_t offset, std::size_t capacity) {
  return std::span<std::uint8_t>(r).subspan(offset, capacity + 1);
}

std::string_view TextView(std::span<const std::uint8_t, kEntrySize> r, std::size_t offset,
                          std::size_t capacity) {
  return CountedView(r.subspan(offset, capacity + 1), capacity);
}

std::string Text(std::span<const std::uint8_t, kEntrySize> r, std::size_t offset,
                 std::size_t capacity) {
  return std::string(TextView(r, offset, capacity));
}

}  // namespace

NewcomerEntry NewcomerFromUser(std::string_view name, std::string_view detail, DayNumber join_day) {
  return {std::string(name), std::string(detail), FormatDate(kJoinDatePicture, join_day)};
}

EntryRecord EncodeNewcomerEntry(const NewcomerEntry& entry) {
  EntryRecord r{};
  StoreCounted(Field(r, kEntryNameOffset, kEntryNameCapacity), entry.name);
  StoreCounted(Field(r, kEntryDetailOffset, kEntryDetailCapacity), entry.detail);
  StoreCounted(Field(r, kEntryDateOffset, kEntryDateCapacity), entry.join_date_text);
  return r;
}

NewcomerEntry DecodeNewcomerEntry(std::span<const std::uint8_t, kEntrySize> record) {
  return {Text(record, kEntryNameOffset, kEntryNameCapacity),
          Text(record, kEntryDetailOffset, kEntryDetailCapacity),
          Text(record, kEntryDateOffset, kEntryDateCapacity)};
}

std::string_view EntryJoinDateText(std::span<const std::uint8_t, kEntrySize> record) {
  return TextView(record, kEntryDateOffset, kEntryDateCapacity);
}

DayNumber DateOrderDay(std::string_view join_date_text, const DateDefaults& today) {
  return ParseDate(kJoinDatePicture, join_date_text, today);
}

}  // namespace joinbul3::newcomer
