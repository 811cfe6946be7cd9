#pragma once
// `joinbul3 --help` and `joinbul3 --version`: what a sysop reads before running the program on a
// board. Only a command line of exactly that one argument asks for them; every other command
// line is the board's, with its usage lines and screen types.

#include <optional>
#include <span>
#include <string>

namespace joinbul3::driver {

// The text to print on standard output (exit status 0), or nothing when the arguments after the
// program name are not exactly "--help" or "--version".
std::optional<std::string> InformationRequested(std::span<const std::string> arguments);

}  // namespace joinbul3::driver
