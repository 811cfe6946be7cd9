#pragma once
// The whole run of joinbul3: command line, console, configuration, database, scan, bulletin.

#include <span>
#include <string>

#include "platform/platform.h"

namespace joinbul3::driver {

// Carries out the run for the arguments after the program name; returns the exit code.
int Run(std::span<const std::string> arguments, platform::Platform& platform);

}  // namespace joinbul3::driver
