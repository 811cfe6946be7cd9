// boardwriter: writes demo and benchmark boards (see cli.h for the command line).

#include <iostream>
#include <string>
#include <vector>

#include "boardwriter/cli.h"
#include "platform/host_services.h"

int main(int argc, char** argv) {
  const joinbul3::platform::LocalDateTime now = joinbul3::platform::HostClock().Now();
  return joinbul3::boardwriter::RunBoardWriter(std::vector<std::string>(argv + 1, argv + argc),
                                               now.year, static_cast<unsigned>(now.month),
                                               static_cast<unsigned>(now.day), std::cout,
                                               std::cerr);
}
