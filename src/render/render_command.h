#pragma once
// src/render owns joinbul3-render, the command that shows a bulletin (or any piece of ANSI art
// in code page 437) on a web page or a UTF-8 terminal. Its pieces, in the order a page is made:
//   text_canvas     the 80-column screen the input draws on
//   ansi_reader     plays the input's bytes onto a canvas, and refuses input that is not text
//   bulletin_whole  tells a bulletin cut short from a whole one
//   html_page, terminal_text   turn a canvas into a page, a fragment or terminal text
//   render_command  the command line, the input and output files, the messages
// Code that reads another input format goes beside ansi_reader; another output beside
// html_page. The operating system is reached only through platform/host_files.h.
//
// joinbul3-render: the command line, the input read whole, the page made, the output written
// (standard output, or a file replaced whole or not at all), and the one line on standard
// error that says why when it could not.
//
//   joinbul3-render --html [--fragment] [--title TEXT] [-o FILE] [INPUT]
//   joinbul3-render --utf8 [-o FILE] [INPUT]
//   joinbul3-render --stylesheet [-o FILE]
//   joinbul3-render --help | --version
// INPUT missing or "-" is standard input.

#include <string>
#include <vector>

#include "platform/console_device.h"
#include "platform/environment.h"
#include "platform/host_files.h"

namespace joinbul3::render {

inline constexpr int kRenderDone = 0;
inline constexpr int kInputUnusable = 2;    // missing, unreadable, not text, cut short, too large
inline constexpr int kOutputUnwritten = 3;  // the page could not be written
inline constexpr int kCommandLineWrong = 4;

// The input is read whole and held with its canvas: more than any bulletin or piece of ANSI
// art holds.
inline constexpr std::size_t kMaxInputBytes = 32u << 20;

struct RenderServices {
  platform::HostFiles& files;
  const platform::Environment& env;
  platform::ConsoleDevice& errors;  // standard error
  bool output_is_terminal = false;  // standard output
};

int RunRender(const std::vector<std::string>& arguments, RenderServices services);

}  // namespace joinbul3::render
