// boardstation: a writing station of a shared board (see cli.cpp for the command line).

#include <iostream>
#include <string>
#include <vector>

#include "boardstation/cli.h"
#include "platform/host_services.h"
#include "util/dates.h"

int main(int argc, char** argv) {
  const joinbul3::platform::LocalDateTime now = joinbul3::platform::HostClock().Now();
  const joinbul3::DayNumber today = joinbul3::DayNumberFromParts(
      static_cast<std::int16_t>(now.day), static_cast<std::int16_t>(now.month),
      static_cast<std::int16_t>(now.year));
  return joinbul3::boardstation::RunBoardStation(
      std::vector<std::string>(argv + 1, argv + argc),
      static_cast<std::uint16_t>(today - joinbul3::kDayNumberOf1900), std::cin, std::cout,
      std::cerr);
}
