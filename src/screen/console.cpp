/*
 * Decides once, when the console is made, whether the run draws windows or writes plain lines.
 * Both kinds get the same locale-based charset.
 */
#include "screen/console.h"

#include <optional>
#include <string>

#include "screen/charset.h"
#include "screen/line_console.h"
#include "screen/window_console.h"

namespace joinbul3::screen {

namespace {

constexpr int kMinimumColumns = 80;
constexpr int kMinimumRows = 24;

bool NonEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

std::unique_ptr<Console> MakeConsole(platform::ConsoleDevice& device,
                                     const platform::Environment& env,
                                     platform::SignalCleanup* signals) {
  const bool terminal = device.IsTerminal();
  const Charset charset = ChooseCharset(env);
  const std::optional<std::string> term = env.Get("TERM");
  // Only a terminal is asked for its size; one that cannot tell it gets line mode.
  const std::optional<platform::TerminalSize> size =
      terminal ? device.Size() : std::optional<platform::TerminalSize>{};
  // The order matters: size and term are dereferenced only after the tests before them have shown
  // that they hold a value.
  if (!terminal || !size || size->columns < kMinimumColumns || size->rows < kMinimumRows ||
      !NonEmpty(term) || *term == "dumb") {
    return std::make_unique<LineConsole>(device, charset);
  }
  WindowConsoleSetup setup;
  setup.columns = size->columns;
  setup.rows = size->rows;
  // Any non-empty value counts, so NO_COLOR=0 also turns colours off.
  setup.monochrome = NonEmpty(env.Get("NO_COLOR"));
  setup.charset = charset;
  setup.signals = signals;
  return std::make_unique<WindowConsole>(device, std::move(setup));
}

}  // namespace joinbul3::screen
