#pragma once
// The command line of the board writer:
//   boardwriter demo DIR [--year Y --month M]
//   boardwriter generate DIR --users N --new M [--year Y --month M] [--key-length KL]
// The month defaults to `this_year`/`this_month` (the caller reads the clock, and gives the day
// too: a demo board never has a user who joined after today).

#include <ostream>
#include <string>
#include <vector>

namespace joinbul3::boardwriter {

// `args` without the program name. Returns the exit code: 0 done, 2 bad usage, 1 failure.
int RunBoardWriter(const std::vector<std::string>& args, int this_year, unsigned this_month,
                   unsigned this_day, std::ostream& out, std::ostream& err);

}  // namespace joinbul3::boardwriter
