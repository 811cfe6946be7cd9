#pragma once
// A console that records what the program writes, for tests of the parts that talk to the
// console without caring how it is shown.

#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"

namespace joinbul3::testing {

class RecordingConsole : public screen::Console {
 public:
  void Write(std::string_view text) override { current_ += text; }
  void WriteBoardText(std::string_view bytes) override { current_ += bytes; }
  void LineEnd() override {
    lines_.push_back(current_);
    current_.clear();
  }
  screen::CursorPosition WindowWhereXY() override { return {1, 1}; }
  void WindowGotoXY(int, int) override {
    // The status text is covered by whatever comes next: keep it apart as the latest status.
    status_.push_back(current_);
    current_.clear();
  }
  void ScreenGotoXY(int column, int row) override { screen_goto_ = {column, row}; }
  bool SetUpWindows(std::string_view) override { return true; }
  bool ShowsStatusText() const override { return shows_status_; }
  void SetShowsStatusText(bool shows) { shows_status_ = shows; }
  void Flush() override { ++flushes_; }

  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<std::string>& status_texts() const { return status_; }
  const std::string& pending() const { return current_; }
  screen::CursorPosition screen_goto() const { return screen_goto_; }
  int flushes() const { return flushes_; }

 private:
  std::string current_;
  std::vector<std::string> lines_;
  std::vector<std::string> status_;
  screen::CursorPosition screen_goto_{0, 0};
  int flushes_ = 0;
  bool shows_status_ = true;
};

}  // namespace joinbul3::testing
