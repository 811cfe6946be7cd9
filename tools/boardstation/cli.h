#pragma once
// The command line of the board station (kUsage in cli.cpp is its --help).

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace joinbul3::boardstation {

// `args` without the program name; `today` is the default join date of new users (days since
// 1 January 1900); `in` holds the updates of --serve. Returns the exit code: 0 done, 1 an
// operation or the board failed, 2 bad usage.
int RunBoardStation(const std::vector<std::string>& args, std::uint16_t today, std::istream& in,
                    std::ostream& out, std::ostream& err);

}  // namespace joinbul3::boardstation
