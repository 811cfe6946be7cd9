#pragma once
// src/driver owns the run: its steps in order from the command line to the clean-up (run), the
// line and exit status of each way it can end (run_failure), --help and --version (information)
// and the cutoff day (cutoff). It calls every other folder and none calls it. A new step of the
// run goes here; the work the step does goes into the folder that owns that kind of work.
//
// The whole run of joinbul3: command line, console, configuration, database, scan, bulletin.

#include <span>
#include <string>

#include "platform/platform.h"

namespace joinbul3::driver {

// Carries out the run for the arguments after the program name; returns the exit code.
int Run(std::span<const std::string> arguments, platform::Platform& platform);

}  // namespace joinbul3::driver
