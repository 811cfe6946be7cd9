/*
 * Builds the host platform, hands it to the driver with the command-line arguments, and returns
 * the driver's result.
 */
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  joinbul3::platform::HostPlatform host;
  // Skips the program name; with argc 0 the range is empty.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return joinbul3::driver::Run(arguments, host.platform());
}
