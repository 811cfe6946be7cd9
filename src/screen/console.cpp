#include "screen/console.h"

#include "screen/charset.h"
#include "screen/line_console.h"

namespace joinbul3::screen {

std::unique_ptr<Console> MakeConsole(platform::ConsoleDevice& device,
                                     const platform::Environment& env) {
  const Charset charset = ChooseCharset(env, device.IsTerminal());
  return std::make_unique<LineConsole>(device, charset);
}

}  // namespace joinbul3::screen
