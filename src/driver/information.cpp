/*
 * Answers the two command lines that ask about the program instead of running it. Run in run.cpp
 * calls InformationRequested before it builds a RunSequence, so a request prints its text and
 * returns without setting up the console or touching the board's files. With no text returned, the
 * arguments go on unchanged to the ordinary command line check.
 */
#include "driver/information.h"

namespace joinbul3::driver {

namespace {

// JOINBUL3_VERSION comes from the project() line of CMakeLists.txt, the one place it is set.
constexpr const char* kVersionText =
    "joinbul3 " JOINBUL3_VERSION "\n"
    "Copyright (c) 2026 the joinbul3 developers\n"
    "MIT License: the software is provided \"as is\", without warranty of any kind.\n";

// The pieces join into one string, so each line needs its own \n, and a doubled backslash prints
// as one. Screen types, the two-argument minimum and exit statuses are restated by hand from what
// run.cpp does; a change there must be repeated here.
constexpr const char* kHelpText =
    "Usage: joinbul3 TYPE NAME\n"
    "       joinbul3 --help | --version\n"
    "\n"
    "Writes the \"new users\" bulletin of a WC 3.0 bulletin board. It reads the\n"
    "board's configuration MAKEWILD.DAT and its user database (ALLUSERS.DAT with its\n"
    "index ALLUSERS.IX and, on a network, the save file ALLUSERS.DIA), picks every\n"
    "user who joined since the first of the current month, and writes the bulletin\n"
    "twice: NAME.BBS as plain text and NAME.SCR with ANSI colours. Run it in the\n"
    "board's directory, the one that holds MAKEWILD.DAT.\n"
    "\n"
    "Arguments:\n"
    "  TYPE  the screen type: 1 the names, three to a line, in index order;\n"
    "        2 one user per line (name, second text, join date) by join date;\n"
    "        3 one user per line in index order\n"
    "  NAME  the bulletin's DOS path and base name without extension, such as\n"
    "        'C:\\WC30\\BULL\\BULL1' (quoted for the shell; '/' works as '\\');\n"
    "        it is upper-cased first, as DOS does\n"
    "\n"
    "Environment:\n"
    "  JOINBUL3_DRIVE_<letter>  the host directory a DOS drive letter stands for,\n"
    "                           e.g. JOINBUL3_DRIVE_C=/srv/bbs maps C:\\ to /srv/bbs/\n"
    "  TERM                     set and not \"dumb\", on a terminal of at least 80x24:\n"
    "                           the run shows two windows; otherwise plain lines\n"
    "  NO_COLOR                 set and not empty: monochrome windows\n"
    "  LC_ALL, LC_CTYPE, LANG   the first one set chooses the character set: with a\n"
    "                           UTF-8 codeset code page 437 is shown as UTF-8\n"
    "  TMPDIR                   an absolute path: where a large scan keeps new users\n"
    "                           in a file of no name (default /tmp)\n"
    "\n"
    "Files:\n"
    "  ERROR.LOG in the current directory: database failures are appended to it.\n"
    "\n"
    "Exit status:\n"
    "  0      a complete run, --help and --version\n"
    "  1      the console windows cannot be set up\n"
    "  2      the user database could not be read\n"
    "  3      the bulletins or the work file JOINBUL3.DAT could not be written, or\n"
    "         the new users could not be read back from it or from JOINBUL3.$$$\n"
    "  4      the configuration cannot be used, or the command line names no\n"
    "         bulletin: fewer than two arguments (the usage lines), a screen type\n"
    "         other than 1, 2 or 3, or a bulletin name that names no file\n"
    "  128+N  ended by signal N (SIGINT, SIGTERM, SIGHUP or SIGQUIT)\n"
    "On 2, 3 and 4 the previous bulletins are left as they were, and one line on\n"
    "standard error says what failed.\n"
    "\n"
    "The manual page joinbul3(1) says more.\n";

}  // namespace

// Matching is exact, including case. "--help" with a second argument returns nothing and is then
// judged as a screen type, ending with status 4; a lone "--Help" gets the usage lines for too few
// arguments.
std::optional<std::string> InformationRequested(std::span<const std::string> arguments) {
  // This test must come before arguments[0] is read, because the span is empty when the program is
  // started with no arguments.
  if (arguments.size() != 1) return std::nullopt;
  if (arguments[0] == "--help") return std::string(kHelpText);
  if (arguments[0] == "--version") return std::string(kVersionText);
  return std::nullopt;
}

}  // namespace joinbul3::driver
