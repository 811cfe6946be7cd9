/*
 * Supplies compile-time tables of first names, last names and towns, from which the users of
 * made-up boards can be put together. The entries are views of string literals, so they stay valid
 * for the whole run and need no allocation. Each accented letter is one byte, so size() equals the
 * number of characters, unlike in UTF-8.
 */
#pragma once
// Names and towns for made-up users, in code page 437 (0x81 u-umlaut, 0x82 e-acute, 0x87
// c-cedilla, 0x94 o-umlaut, 0xA1 i-acute, 0xA4 n-tilde, 0x8A e-grave, 0x84 a-umlaut).

#include <array>
#include <string_view>

namespace joinbul3::boardwriter {

// A hex escape takes in every hex digit after it, so a literal is split where a letter from a to f
// follows: "\xA1a" would be read as one oversized value, while "\x82l" needs no split.
inline constexpr std::array<std::string_view, 40> kFirstNames = {
    "James",  "Mary",    "John",  "Patricia", "Robert", "Linda",  "Michael", "Barbara",
    "William", "Susan",  "David", "Karen",    "Richard", "Nancy", "Thomas",  "Lisa",
    "Charles", "Betty",  "Mark",  "Sandra",   "Steven", "Donna",  "Paul",    "Carol",
    "J\x81rgen", "Ren\x82", "Fran\x87ois", "Bj\x94rn", "Jos\x82", "Ang\x82lique", "Mar\xA1" "a",
    "Zo\x82", "Nu\xA4o", "H\x82l\x8Ane", "G\x94ran", "K\x84the", "Sigr\xA1" "d", "Ra\xA3l", "No\x89l",
    "Ingrid"};

// Both name lists hold 40 entries, so stepping through them with one shared index gives only 40
// different pairs out of 1600. 0xA0 is a-acute and 0xE1 is sharp s.
inline constexpr std::array<std::string_view, 40> kLastNames = {
    "Smith",   "Johnson", "Williams", "Brown",  "Jones",   "Miller",  "Davis",  "Wilson",
    "Anderson", "Taylor", "Thomas",   "Moore",  "Jackson", "Martin",  "Lee",    "Thompson",
    "White",   "Harris",  "Clark",    "Lewis",  "Walker",  "Hall",    "Allen",  "Young",
    "M\x81ller", "Dupr\x82", "Sch\x94n", "Garc\xA1" "a", "Nu\xA4" "ez", "Lef\x8Avre", "B\x84" "cker",
    "Fran\x87" "ais", "Gonz\xA0lez", "Str\x94m", "L\x94" "fgren", "Ch\x82vrier", "K\x81hn",
    "Ib\xA0\xA4" "ez", "Wei\xE1", "O'Brien"};

// The size is fixed by hand: an extra town fails to compile, but a removed one leaves an empty
// view at the end. The longest entry has 32 bytes.
inline constexpr std::array<std::string_view, 24> kTowns = {
    "Springfield, IL",  "Portland, OR",     "Austin, TX",        "Madison, WI",
    "Burlington, VT",   "Tucson, AZ",       "Boulder, CO",       "Raleigh, NC",
    "Savannah, GA",     "Duluth, MN",       "Fresno, CA",        "Albany, NY",
    "M\x81nchen, Germany", "Montr\x82" "al, QC", "Z\x81rich, Switzerland", "G\x94teborg, Sweden",
    "Qu\x82" "bec, QC",  "Malm\x94, Sweden",  "Orl\x82" "ans, France", "Le\xA2n, Spain",
    "Saint-Jean-sur-Richelieu, Quebec", "Anchorage, AK", "Honolulu, HI", "Key West, FL"};

}  // namespace joinbul3::boardwriter
