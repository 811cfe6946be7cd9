/*
 * Packs a newcomer's three texts into a fixed 78-byte record and unpacks them again, both
 * directions slicing the record by the same offset and capacity constants, so the two must change
 * together.
 */
#include "sort/newcomer_entry.h"

#include "util/counted_string.h"

namespace joinbul3::sort {

namespace {

std::span<std::uint8_t> Field(NewcomerRecord& r, std::size_t offset, std::size_t capacity) {
  // The extra byte is the length byte ahead of the characters: the name takes 37 + 1 = 38 bytes,
  // ending exactly where the detail field begins.
  return std::span<std::uint8_t>(r).subspan(offset, capacity + 1);
}

std::string Text(std::span<const std::uint8_t, kNewcomerEntrySize> r, std::size_t offset,
                 std::size_t capacity) {
  return std::string(CountedView(r.subspan(offset, capacity + 1), capacity));
}

}  // namespace

NewcomerRecord EncodeNewcomerEntry(const NewcomerEntry& entry) {
  NewcomerRecord r{};
  StoreCounted(Field(r, kEntryNameOffset, kEntryNameCapacity), entry.name);
  StoreCounted(Field(r, kEntryDetailOffset, kEntryDetailCapacity), entry.detail);
  StoreCounted(Field(r, kEntryDateOffset, kEntryDateCapacity), entry.join_date_text);
  return r;
}

NewcomerEntry DecodeNewcomerEntry(std::span<const std::uint8_t, kNewcomerEntrySize> record) {
  return {Text(record, kEntryNameOffset, kEntryNameCapacity),
          Text(record, kEntryDetailOffset, kEntryDetailCapacity),
          Text(record, kEntryDateOffset, kEntryDateCapacity)};
}

}  // namespace joinbul3::sort
