// The two ways the scan reads the records, run by the real binary on the same boards: on a
// terminal (every user's name shown, every record read at its visit) and into a pipe (the
// referenced records read ahead). Both must publish the same bulletins, write the same ERROR.LOG
// and end the same way; the console lines are the same but for the progress texts the terminal
// shows.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "boardwriter/board_writer.h"
#include "boardwriter/demo_board.h"
#include "e2e/run_binary.h"
#include "support/temp_dir.h"

namespace joinbul3::testing {
namespace {

namespace bw = boardwriter;
namespace fs = std::filesystem;

// What the terminal got, without its progress texts: each stands before a CR and is covered by
// what follows.
std::string WithoutProgressTexts(const std::string& output) {
  std::string out;
  const std::string lead = "Reading UserName = ";
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t cr = output.find('\r', at);
    if (output.compare(at, lead.size(), lead) == 0 && cr != std::string::npos &&
        output.find('\n', at) > cr) {
      at = cr + 1;
      continue;
    }
    const std::size_t line_end = output.find_first_of("\r\n", at);
    const std::size_t next = line_end == std::string::npos ? output.size() : line_end + 1;
    out += output.substr(at, next - at);
    at = next;
  }
  return out;
}

// 20,000 users, 3,000 of them new in March 1991, `deleted` in ten of them deleted since.
void WriteMarch1991Board(const fs::path& dir, int deleted) {
  bw::GenerateOptions options;
  options.users = 20000;
  options.new_users = 3000;
  options.year = 1991;
  options.month = 3;
  options.deleted_per_ten = deleted;
  bw::WriteGeneratedBoard(dir, options);
}

struct Board {
  const char* what;
  std::function<void(const fs::path&)> write;
};

struct Outcome {
  RunResult run;
  std::string bbs, scr, log;
};

Outcome RunOn(const Board& board, const char* type, bool on_terminal) {
  ScopedTempDir dir;
  board.write(dir.path());
  RunOptions options = At("1991-03-15 10:00:00");
  options.frozen_time = true;
  options.env["LANG"] = "C.UTF-8";  // the board's bytes shown alike on the terminal and the pipe
  if (on_terminal) options.terminal_columns = 200;  // wide: no progress text is cut
  Outcome outcome;
  outcome.run = RunJoinbul3(dir.path(), {type, "BULL1"}, options);
  for (std::size_t at; (at = outcome.run.errors.find(dir.path().string())) != std::string::npos;) {
    outcome.run.errors.replace(at, dir.path().string().size(), "<dir>");
  }
  const auto read = [&](const char* name) {
    return fs::exists(dir.path() / name) ? ReadFileBytes(dir.path() / name) : "<none>";
  };
  outcome.bbs = read("BULL1.BBS");
  outcome.scr = read("BULL1.SCR");
  outcome.log = read("ERROR.LOG");
  return outcome;
}

TEST(ScanDesigns, TerminalAndPipeGiveTheSameBulletins) {
  const Board kBoards[] = {
      {"demo board",
       [](const fs::path& dir) { bw::WriteDemoBoard(dir, 1991, 3); }},
      {"a generated board", [](const fs::path& dir) { WriteMarch1991Board(dir, 0); }},
      {"a data file cut short",
       [](const fs::path& dir) {
         bw::WriteDemoBoard(dir, 1991, 3);
         fs::resize_file(dir / "ALLUSERS.DAT", fs::file_size(dir / "ALLUSERS.DAT") - 2000);
       }},
      {"a data file with a hole of 2 GiB after its users",
       [](const fs::path& dir) {
         bw::WriteDemoBoard(dir, 1991, 3);
         fs::resize_file(dir / "ALLUSERS.DAT", fs::file_size(dir / "ALLUSERS.DAT") + (2ull << 30));
       }},
      {"nine users in ten deleted", [](const fs::path& dir) { WriteMarch1991Board(dir, 9); }},
  };
  for (const Board& board : kBoards) {
    for (const char* type : {"1", "2"}) {
      SCOPED_TRACE(std::string(board.what) + ", type " + type);
      const Outcome terminal = RunOn(board, type, true);
      const Outcome pipe = RunOn(board, type, false);
      EXPECT_EQ(terminal.run.exit_code, pipe.run.exit_code);
      EXPECT_EQ(terminal.run.errors, pipe.run.errors);
      EXPECT_NE(terminal.run.output.find("Reading UserName = "), std::string::npos);
      EXPECT_EQ(pipe.run.output.find("Reading UserName = "), std::string::npos);
      EXPECT_EQ(WithoutProgressTexts(terminal.run.output), pipe.run.output);
      EXPECT_EQ(terminal.bbs, pipe.bbs);
      EXPECT_EQ(terminal.scr, pipe.scr);
      EXPECT_EQ(terminal.log, pipe.log);
    }
  }
}

}  // namespace
}  // namespace joinbul3::testing
