/*
 * Runs the command from its arguments to its exit status. The arguments are parsed into a request,
 * and a wrong command line ends there, before any file is opened. Otherwise the input is read
 * whole, played onto a canvas, checked for a bulletin cut short, turned into the wanted form in
 * memory, and only then written, so input that is refused never touches the output. Help, version
 * and stylesheet skip the reading but go out by the same write step. Each failure ends in one
 * escaped line on standard error and a status that tells input, output and command-line trouble
 * apart.
 */
#include "render/render_command.h"

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/os_error.h"
#include "render/ansi_reader.h"
#include "render/bulletin_whole.h"
#include "render/html_page.h"
#include "render/terminal_text.h"
#include "util/text.h"

namespace joinbul3::render {

namespace {

constexpr std::string_view kLead = "joinbul3-render: ";

// JOINBUL3_VERSION comes from the project() line of CMakeLists.txt, the one place it is set.
constexpr std::string_view kVersionText =
    "joinbul3-render " JOINBUL3_VERSION
    "\n"
    "Copyright (c) 2026 the joinbul3 developers\n"
    "MIT License: the software is provided \"as is\", without warranty of any kind.\n";

// This text repeats facts held elsewhere: the options Parse accepts, the limit kMaxInputBytes and
// the status constants in the header. A change to one of them needs the same change here.
constexpr std::string_view kHelpText =
    "Usage: joinbul3-render --html [--fragment] [--title TEXT] [-o FILE] [INPUT]\n"
    "       joinbul3-render --utf8 [-o FILE] [INPUT]\n"
    "       joinbul3-render --stylesheet [-o FILE]\n"
    "       joinbul3-render --help | --version\n"
    "\n"
    "Shows a bulletin of joinbul3 (the .SCR with its colours, or the .BBS), or any\n"
    "ANSI art in code page 437, on a web page or a UTF-8 terminal, as an 80-column\n"
    "terminal shows it. INPUT missing or \"-\" is standard input.\n"
    "\n"
    "Options:\n"
    "  --html        a standalone UTF-8 HTML page; the heading is its title\n"
    "  --fragment    with --html: only the <pre class=\"joinbul3-screen\"> block, for a\n"
    "                board's own page, which takes its colours from --stylesheet\n"
    "  --title TEXT  with --html: the page's title instead of the first line of text\n"
    "  --utf8        UTF-8 text with ANSI colours; plain text when standard output is\n"
    "                no terminal, with -o, or when NO_COLOR is set and not empty\n"
    "  --stylesheet  the CSS of the page's colour classes\n"
    "  -o, --output FILE  write FILE whole or not at all (written beside it, flushed\n"
    "                and renamed over it) instead of standard output\n"
    "\n"
    "Exit status:\n"
    "  0      the page was written\n"
    "  2      the input cannot be read, is not text (a binary file), is cut short,\n"
    "         or is larger than 32 MiB\n"
    "  3      the page could not be written (FILE was left as it was)\n"
    "  4      the command line is wrong\n"
    "  128+N  ended by signal N (FILE was left as it was)\n"
    "Every status but 0 comes with one line on standard error that says why.\n"
    "\n"
    "The manual page joinbul3-render(1) says more.\n";

// kNone means that no form was chosen yet; Parse lets it through only together with help or
// version.
enum class Form { kNone, kHtml, kUtf8, kStylesheet };

// The optional fields keep "not given" apart from "given but empty". An empty output or input name
// is refused, while an empty title is accepted and gives way to the first row of text.
struct Request {
  Form form = Form::kNone;
  bool fragment = false;
  std::optional<std::string> title;
  std::optional<std::string> output;
  std::optional<std::string> input;
  bool help = false;
  bool version = false;
};

std::string InputName(const Request& request) {
  if (!request.input || *request.input == "-") return "standard input";
  return *request.input;
}

// Why the page could not be put in place, in words: another process publishing it (named where
// its lock says), or the failure with whose link or file stands behind it.
std::string PublishReason(platform::OsError error, long holder, const platform::Culprit& culprit) {
  // A holder of 0 or less means the process is not known: 4321 gives "process 4321 is writing it",
  // 0 gives "another process is writing it".
  if (error == platform::OsError::kLockViolation) {
    return (holder > 0 ? "process " + std::to_string(holder) : std::string("another process")) +
           " is writing it";
  }
  return platform::OsReason(error) + platform::CulpritWords(culprit);
}

// The request, or the reason the command line is wrong.
std::optional<std::string> Parse(std::span<const std::string> arguments, Request& request) {
  // Naming the same form twice is accepted; only two different forms conflict.
  const auto choose = [&](Form form) -> std::optional<std::string> {
    if (request.form != Form::kNone && request.form != form) {
      return "choose one of --html, --utf8 and --stylesheet";
    }
    request.form = form;
    return std::nullopt;
  };
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // The value of an option: the rest of "--name=VALUE", or the next argument.
    const auto value = [&](std::string_view name,
                           std::optional<std::string>& into) -> std::optional<std::string> {
      // Only this spelling can carry an empty value within the argument itself: "--title=" sets an
      // empty title.
      if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
        into = a.substr(name.size() + 1);
      } else if (i + 1 < arguments.size()) {
        // Stepping the loop's own index keeps the value from being read again as an option or as
        // the input. The value is taken as it stands, even when it begins with a dash.
        into = arguments[++i];
      } else {
        return std::string(name) + " needs a value";
      }
      return std::nullopt;
    };
    // Asks for the exact name or the name followed by "=", so "--titles" is not taken for
    // "--title" and is reported as unknown.
    const auto is = [&](std::string_view name) {
      return a == name || (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=');
    };
    std::optional<std::string> wrong;
    // This test comes first so that everything after "--" is an input name, dashes or not. A lone
    // "-" is standard input, and an empty argument also lands here, to be refused by the checks
    // after the loop.
    if (options_ended || a == "-" || !a.starts_with("-")) {
      if (request.input) return "give one input file, not several";
      request.input = a;
    } else if (a == "--") {
      options_ended = true;
    } else if (a == "--help") {
      request.help = true;
    } else if (a == "--version") {
      request.version = true;
    } else if (a == "--html") {
      wrong = choose(Form::kHtml);
    } else if (a == "--utf8") {
      wrong = choose(Form::kUtf8);
    } else if (a == "--stylesheet") {
      wrong = choose(Form::kStylesheet);
    } else if (a == "--fragment") {
      request.fragment = true;
    } else if (is("--title")) {
      wrong = value("--title", request.title);
    } else if (a == "-o") {
      // The short option takes its value from the next argument only; "-o=page.html" is an unknown
      // option.
      wrong = value("-o", request.output);
    } else if (is("--output")) {
      wrong = value("--output", request.output);
    } else {
      wrong = "unknown option \"" + a + "\"";
    }
    if (wrong) return wrong;
  }
  // Help and version need no form and skip the checks below, but an unknown option or a missing
  // value anywhere on the line has already been reported by now.
  if (request.help || request.version) return std::nullopt;
  if (request.form == Form::kNone) return "say what to write: --html, --utf8 or --stylesheet";
  // These checks wait until all arguments are read, so the options may come in any order: "--title
  // X --html" is as good as the reverse.
  if (request.form != Form::kHtml && (request.fragment || request.title)) {
    return "--fragment and --title go with --html";
  }
  if (request.form == Form::kStylesheet && request.input) return "--stylesheet reads no input";
  if (request.output && request.output->empty()) return "-o needs a file name";
  if (request.input && request.input->empty()) return "the input file name is empty";
  return std::nullopt;
}

// Carries out one parsed request. It relies on the checks in Parse, such as a form being chosen,
// and does not repeat them.
class Render {
 public:
  Render(const Request& request, RenderServices services)
      : request_(request), services_(services) {}

  int Run() {
    // Help wins when version is asked for as well. Both honour -o, since they go through Write.
    if (request_.help) return Write(kHelpText);
    if (request_.version) return Write(kVersionText);
    if (request_.form == Form::kStylesheet) return Write(Stylesheet());
    const std::string input = request_.input.value_or("-");
    const platform::WholeFile file = services_.files.ReadWhole(input, kMaxInputBytes);
    if (file.is_directory)
      return Fail(kInputUnusable, "cannot read " + InputName(request_) + ": it is a directory");
    // An oversized input is let past this test, whatever ok() says of it, so that it gets the
    // message below that names the limit.
    if (!file.ok() && !file.too_large) {
      return Fail(kInputUnusable,
                  "cannot read " + InputName(request_) + ": " + platform::OsReason(file.error));
    }
    if (file.too_large) {
      return Fail(kInputUnusable, "cannot render " + InputName(request_) +
                                      ": it holds more than 32 MiB, more than any bulletin or "
                                      "ANSI art");
    }
    AnsiResult played = ReadAnsi(file.bytes);
    std::optional<InputFault> fault;
    if (!played.ok) fault = played.fault;
    // The reader's verdict comes first because it names a more exact place. The bulletin check
    // sees the raw bytes, not the canvas, as it compares line ends and colour sequences that the
    // canvas no longer holds.
    if (!fault) fault = CheckBulletinWhole(file.bytes);
    if (fault) {
      return Fail(kInputUnusable, "cannot render " + InputName(request_) + ": " +
                                      FaultWords(*fault) + "; nothing was written");
    }
    return Write(Made(played.canvas));
  }

 private:
  // Colour needs all three conditions: no -o, a terminal on standard output, and NO_COLOR unset or
  // empty. So NO_COLOR=0 turns colour off too, as any text in it does.
  std::string Made(const TextCanvas& canvas) const {
    if (request_.form == Form::kUtf8) {
      const std::optional<std::string> no_color = services_.env.Get("NO_COLOR");
      const bool colour =
          !request_.output && services_.output_is_terminal && !(no_color && !no_color->empty());
      return TerminalText(canvas, colour);
    }
    if (request_.fragment) return HtmlFragment(canvas);
    return HtmlPage(canvas, request_.title.value_or(""));
  }

  // Puts the finished bytes out and returns the exit status. Without -o they go to standard
  // output, where a failure may come after part of them was sent; with -o they go into a
  // replacement that takes the file's place only when published.
  int Write(std::string_view bytes) {
    if (!request_.output) {
      if (const platform::OsError e = services_.files.WriteStandardOutput(bytes);
          e != platform::OsError::kNone) {
        return Fail(kOutputUnwritten,
                    std::string("cannot write to standard output: ") + platform::OsReason(e));
      }
      return kRenderDone;
    }
    const std::string& name = *request_.output;
    platform::ReplacementResult begun = services_.files.BeginReplacement(name);
    // No replacement means it could not even be begun. There is no object to ask for a lock holder
    // then, so 0 is passed and the message speaks of another process.
    if (!begun.replacement) {
      return Fail(kOutputUnwritten, "cannot write " + name + ": " +
                                        PublishReason(begun.error, 0, begun.culprit) +
                                        "; it was left as it was");
    }
    platform::File& file = begun.replacement->file(0);
    const platform::IoResult written =
        file.Write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    platform::OsError error = written.error;
    // A short count without an error would otherwise pass as success and publish a page with its
    // end missing; it is reported as a full disk.
    if (error == platform::OsError::kNone && written.count != bytes.size()) {
      error = platform::OsError::kDiskFull;
    }
    std::size_t failed = 0;
    if (error != platform::OsError::kNone) {
      return Fail(kOutputUnwritten, "cannot write " + name + ": " + platform::OsReason(error) +
                                        "; it was left as it was");
    }
    // Must come last: a failed or short write has returned above, so incomplete bytes are not
    // published. On failure the replacement still exists and is asked who holds the lock and which
    // file stands in the way.
    error = begun.replacement->Publish(failed);
    if (error != platform::OsError::kNone) {
      return Fail(kOutputUnwritten, "cannot write " + name + ": " +
                                        PublishReason(error, begun.replacement->lock_holder(),
                                                      begun.replacement->culprit()) +
                                        "; it was left as it was");
    }
    return kRenderDone;
  }

  // One line whatever the names in it hold: their control bytes are escaped (\x1b, \n).
  int Fail(int status, const std::string& what) {
    // The line feed is added after the escaping; added before, it would itself be escaped and the
    // line would not end.
    services_.errors.Write(std::string(kLead) + EscapeControlBytes(what) + "\n");
    services_.errors.Flush();
    return status;
  }

  // A reference, so the request must outlive this object; RunRender keeps it as a local for the
  // whole run.
  const Request& request_;
  RenderServices services_;
};

}  // namespace

// Command-line errors are written here and not through Fail, because they add a pointer to the
// help. The help text itself goes to the normal output with status 0, as asking for it is no
// error.
int RunRender(const std::vector<std::string>& arguments, RenderServices services) {
  Request request;
  if (const std::optional<std::string> wrong = Parse(arguments, request)) {
    services.errors.Write(std::string(kLead) + EscapeControlBytes(*wrong) +
                          "; see joinbul3-render --help\n");
    services.errors.Flush();
    return kCommandLineWrong;
  }
  return Render(request, services).Run();
}

}  // namespace joinbul3::render
