#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_host_files.h"
#include "render/render_command.h"

int main(int argc, char** argv) {
  joinbul3::platform::HostPlatform host;
  joinbul3::platform::Platform& platform = host.platform();
  joinbul3::platform::PosixHostFiles files(platform.signals);
  platform.signals->SetMessage("joinbul3-render: ended by signal", "; no page was written",
                               "; the page had been written");
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return joinbul3::render::RunRender(
      arguments, {files, platform.env, platform.errors, platform.console.IsTerminal()});
}
