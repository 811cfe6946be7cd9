// The boardstation command, run as its own process: its usage, its random updates (whose printed
// lines must say exactly which users the board holds), a stop as a crash would leave it, lock
// holding against a station in this process, and two commands changing one board at once.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boardstation/station_fixture.h"

namespace joinbul3::boardstation::test {
namespace {

namespace fs = std::filesystem;

// A running boardstation command with its standard output and error on pipes.
class Command {
 public:
  explicit Command(std::vector<std::string> args) {
    // By convention the first argument is the program's own path, which is also what is executed.
    args.insert(args.begin(), JOINBUL3_BOARDSTATION);
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // Once the pipes stand in for descriptors 1 and 2, the four originals are surplus. Closing
      // them leaves the child no other handle on its pipes.
      for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
      // The pointers lead into the strings of `args`, which live until the program is replaced,
      // and the list must end with a null pointer. If the program cannot be started the child
      // leaves with code 127, through `_exit` so that it does not run the test process's exit
      // handlers.
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Only the read ends are kept. The parent had to close its write ends, or it would never see
    // the end of the pipes after the child exits.
    out_ = out[0];
    err_ = err[0];
  }
  ~Command() {
    // Collects a child whose test ended early. `Wait` sets `pid_` to -1, so a command that was
    // waited for is not waited for twice.
    if (pid_ > 0) Wait();
  }
  // The object owns a process and two descriptors, and a copy would close and wait for them a
  // second time.
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The next line of standard output, without its line end ("" at the end).
  std::string ReadLine() {
    // Reads byte by byte, so nothing after the line end is taken from the pipe and `Wait` can
    // still collect the rest.
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // Reads both pipes to their end and waits for the exit.
  int Wait() {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&out_text_, &err_text_};
    int open = 2;
    // Both pipes are watched together: reading one to its end first could leave the child blocked
    // on the other once that is full. The limit of 30 seconds applies to each poll, so it measures
    // silence, not the whole run.
    while (open > 0 && ::poll(fds, 2, 30'000) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        // 0 is the end of the pipe; an error is treated the same way.
        if (n <= 0) {
          ::close(fds[i].fd);
          // `poll` skips negative descriptors, so the finished pipe no longer wakes the loop.
          fds[i].fd = -1;
          --open;
        } else {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        }
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child killed by a signal gives 128 plus the signal's number, as in a shell: signal 9 gives
    // 137, which a test expecting 0, 1 or 2 will not accept.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Filled by `Wait`, and without the lines that `ReadLine` took before it.
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // The line end closing the text adds no empty line, so the number of lines equals the number of
  // printed updates.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps `names_` as the set of users the board should hold: it starts from the written board,
// follows the commands' printed lines, and is compared with what the index trees hold.
class CliTest : public StationTest {
 protected:
  void SetUp() override {
    WriteBoard(MakeDatabase(20, {MakeIndex(25, 4), MakeIndex(12, 4)}));
    for (const auto& [ref, user] : model_) names_.insert(user.name);
  }

  // The board directory always comes first, as the command's usage asks.
  std::vector<std::string> Args(std::initializer_list<std::string> rest) const {
    std::vector<std::string> args{dir().string()};
    args.insert(args.end(), rest);
    return args;
  }

  // Applies the printed lines to the names the board must hold.
  void Apply(const std::string& out) {
    for (const std::string& line : Lines(out)) {
      // Only the first space separates verb and name, because names may contain spaces, as "Zed
      // Zulu" does.
      const std::size_t space = line.find(' ');
      ASSERT_NE(space, std::string::npos) << line;
      const std::string verb = line.substr(0, space);
      const std::string name = line.substr(space + 1);
      if (verb == "insert") {
        EXPECT_TRUE(names_.insert(name).second) << "inserted twice: " << name;
      } else if (verb == "delete") {
        EXPECT_EQ(names_.erase(name), 1u) << "deleted but not there: " << name;
      } else {
        // A line with another verb, such as a report of refused locks, ends the check. That return
        // leaves only this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(verb, "update") << line;
        EXPECT_EQ(names_.count(name), 1u) << "updated but not there: " << name;
      }
    }
  }

  // The board holds exactly the names, in sound trees (details are the command's own).
  void ExpectBoardHoldsTheNames(std::uint16_t join_date_of_new) {
    const BoardImage image = Image();
    Model model;
    std::set<std::string> found;
    // The model is built from index 1 and the records it names, then checked against the whole
    // board, so an entry missing from index 2 is found as well.
    for (const auto& [key, ref] : IndexEntries(image, 1)) {
      const std::string name = RecordName(image, ref);
      found.insert(name);
      // Looked up by name, not by record number, since a slot freed by a delete can be taken by a
      // new user.
      const auto original = std::find_if(model_.begin(), model_.end(),
                                         [&](const auto& e) { return e.second.name == name; });
      const std::uint16_t joined =
          original != model_.end() ? original->second.join_date : join_date_of_new;
      model[ref] = ExpectedUser{name, "", joined, AsciiUpper(name)};
    }
    // Without this comparison a lost user would go unnoticed, because the model comes from the
    // board itself.
    EXPECT_EQ(found, names_);
    CheckOptions options;
    options.check_details = false;
    options.page_capacity = 62;
    EXPECT_TRUE(BoardMatches(image, model, options));
    EXPECT_TRUE(SaveFileConsistent(image.dia, 2));
  }

  std::set<std::string> names_;
};

TEST_F(CliTest, HelpNamesEveryFlag) {
  Command help({"--help"});
  ASSERT_EQ(help.Wait(), 0);
  // `rfind` with position 0 looks only at the start of the text, so this asks for a prefix.
  EXPECT_EQ(help.out().rfind("usage: boardstation DIR --node N", 0), 0u) << help.out();
  for (const char* flag :
       {"--run", "--count", "--insert-user", "--delete-user", "--update-user", "--replay", "--list",
        "--hold", "--seed", "--insert", "--delete", "--update", "--prefix", "--gap-ms", "--detail",
        "--join-date", "--crash-after", "--stop-file"}) {
    // The spaces on both sides keep "--insert" from being found within "--insert-user".
    EXPECT_NE(help.out().find(std::string("  ") + flag + " "), std::string::npos) << flag;
  }
}

// Code 2 stands for a command line that cannot be used, code 1 for an action that failed. Either
// way there is one line on standard error and nothing on standard output.
TEST_F(CliTest, BadCommandLinesAndFailuresSayWhyInOneLine) {
  const std::string d = dir().string();
  static const struct {
    std::vector<std::string> args;
    int code;
    const char* says;
  } kCases[] = {
      {{}, 2, "no board directory"},
      {{"DIR", "--count", "1"}, 2, "--node is needed"},
      {{"DIR", "--node", "51", "--count", "1"}, 2, "--node must be a number from 1 to 50"},
      {{"DIR", "--node", "3"}, 2, "give exactly one action"},
      {{"DIR", "--node", "3", "--count", "1", "--list"}, 2, "give exactly one action"},
      {{"DIR", "--node", "3", "--hold", "byte"}, 2, "--hold needs WHAT and MS"},
      {{"DIR", "--node", "3", "--hold", "wall", "10"}, 2, "--hold takes byte, area, set or slot:S"},
      {{"DIR", "--node", "3", "--update-user", "X"}, 2, "--update-user needs --detail"},
      {{"DIR", "--node", "3", "--list", "--bogus"}, 2, "unknown option --bogus"},
      {{"DIR", "--node", "3", "--count", "1", "--prefix", "A-VERY-LONG-PREFIX-INDEED"},
       2,
       "longer than 19"},
      {{"DIR", "--node", "3", "--count", "1", "--prefix", "ABCDEFGHIJK"},
       2,
       "do not fit a key of 12"},
      {{"DIR", "--node", "3", "--delete-user", "NOBODY"}, 1, "delete NOBODY: not found"},
      {{"DIR/missing", "--node", "3", "--list"}, 1, "opening ALLUSERS.DAT failed"},
  };
  // The prefix of 11 letters is within the limit of 19 but still refused: generated names add six
  // digits, as in S-000001, and 17 characters do not fit the 12 of the second index.
  for (const auto& c : kCases) {
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
      args.push_back(arg.rfind("DIR", 0) == 0 ? d + arg.substr(3) : arg);
    SCOPED_TRACE(args.empty() ? "(none)" : args.back());
    Command command(args);
    EXPECT_EQ(command.Wait(), c.code);
    EXPECT_EQ(Lines(command.err()).size(), 1u) << command.err();
    EXPECT_EQ(command.err().rfind("boardstation: ", 0), 0u) << command.err();
    EXPECT_NE(command.err().find(c.says), std::string::npos) << command.err();
    EXPECT_EQ(command.out(), "");
  }
}

TEST_F(CliTest, RandomUpdatesPrintWhatTheBoardThenHolds) {
  Command first(Args({"--node", "3", "--count", "80", "--seed", "7", "--gap-ms", "0", "--prefix",
                      "Ab-", "--join-date", "40000", "--insert", "2"}));
  ASSERT_EQ(first.Wait(), 0) << first.err();
  // One line for each update, so no line about refused locks came between them.
  EXPECT_EQ(Lines(first.out()).size(), 80u);
  ASSERT_NO_FATAL_FAILURE(Apply(first.out()));
  ExpectBoardHoldsTheNames(40000);
  // A second run with the prefix takes over the users the first left, and counts on (its count
  // ends it long before its time).
  Command second(Args({"--node", "4", "--run", "30", "--count", "40", "--seed", "8", "--gap-ms",
                       "0", "--prefix", "Ab-", "--join-date", "40000"}));
  ASSERT_EQ(second.Wait(), 0) << second.err();
  ASSERT_NO_FATAL_FAILURE(Apply(second.out()));
  ExpectBoardHoldsTheNames(40000);
  // Shows that the second run also works on users with its prefix, not only on the board's first
  // twenty.
  EXPECT_NE(second.out().find("delete Ab-"), std::string::npos);
}

TEST_F(CliTest, AStopLeavesABoardThatTheReplayRestores) {
  {
    // Without this the stopped command would create the save file itself, and the images would
    // differ below even if no part of the update had been written.
    Station station(dir(), 2);  // the save file exists, as any station's open makes it
  }
  const BoardImage before = Image();
  Command stopped(
      Args({"--node", "3", "--insert-user", "Zed Zulu", "--detail", "hi", "--crash-after", "4"}));
  ASSERT_EQ(stopped.Wait(), 0) << stopped.err();
  EXPECT_EQ(stopped.out(), "stopped after write 4: insert Zed Zulu, board before\n");
  // The four writes must have left a trace, or the replay would have nothing to undo.
  EXPECT_NE(Image(), before);
  Command replay(Args({"--node", "5", "--replay"}));
  ASSERT_EQ(replay.Wait(), 0) << replay.err();
  EXPECT_EQ(replay.out(), "replay\n");
  EXPECT_TRUE(SameMeaningfulBytes(before, Image()));

  // The insert needs far fewer than 1000 writes, so the stop is never reached and the command
  // reports a normal insert.
  Command done(Args(
      {"--node", "3", "--insert-user", "Zed Zulu", "--detail", "hi", "--crash-after", "1000"}));
  ASSERT_EQ(done.Wait(), 0) << done.err();
  EXPECT_EQ(done.out(), "insert Zed Zulu\n");
  names_.insert("Zed Zulu");
  Command list(Args({"--node", "5", "--list"}));
  ASSERT_EQ(list.Wait(), 0) << list.err();
  std::vector<std::string> expected;
  // The expected lines come from the independent reader, in the tree order of index 1, so the
  // order of the listing is checked too.
  for (const auto& [key, ref] : IndexEntries(Image(), 1))
    expected.push_back("entry " + key + " " + std::to_string(ref));
  EXPECT_EQ(Lines(list.out()), expected);
  // The 20 users of the set-up and Zed Zulu.
  EXPECT_EQ(expected.size(), 21u);
}

TEST_F(CliTest, AHeldSlotKeepsAStationOfAnotherProcessOut) {
  Command hold(Args({"--node", "9", "--hold", "slot:3", "300"}));
  // Waiting for this line makes sure the other process has the lock before the station tries for
  // it.
  ASSERT_EQ(hold.ReadLine(), "held slot:3");
  // The pauses are not slept through. Forty real ones of 50 ms would take 2 seconds, and the slot
  // held for 300 ms would be free long before the last attempt.
  testing::FakePause pause;
  StationOptions options;
  options.pause = &pause;
  Station station(dir(), 2, options);
  const OperationResult blocked = station.InsertUser(MakeUser(100, "New"));
  EXPECT_EQ(blocked.outcome, Outcome::kLockFailed);
  EXPECT_EQ(blocked.slot_area_attempts, 41);
  ASSERT_EQ(hold.Wait(), 0) << hold.err();
  // "held slot:3" is missing here because `ReadLine` has already taken it.
  EXPECT_EQ(hold.out(), "released slot:3\n");
  EXPECT_EQ(station.InsertUser(MakeUser(100, "New")).outcome, Outcome::kDone);
}

TEST_F(CliTest, RandomUpdatesEndOnceTheStopFileIsThere) {
  const fs::path stop = dir() / "STOP";
  Command station(Args({"--node", "2", "--run", "60", "--gap-ms", "5", "--prefix", "S-",
                        "--join-date", "40000", "--stop-file", stop.string()}));
  const std::string first = station.ReadLine();  // an update done: the command is under way
  EXPECT_FALSE(first.empty());
  // An empty file is enough: its presence ends the run, which could otherwise last its full 60
  // seconds.
  testing::WriteFileBytes(stop, "");
  ASSERT_EQ(station.Wait(), 0) << station.err();
  // The first line was read on its own and without its line end, so both are put back before the
  // lines are applied.
  ASSERT_NO_FATAL_FAILURE(Apply(first + "\n" + station.out()));
  ExpectBoardHoldsTheNames(40000);
}

// A reader that holds its slot through all 41 attempts at the slot area starves the station:
// random updates say so, then go on once the slot is free.
TEST_F(CliTest, RandomUpdatesSayWhenReadersKeptThemOutOfTheSlotArea) {
  // The command really sleeps between attempts: 40 pauses of 50 ms take 2000 ms, so the first
  // round of 41 attempts ends within the 2500 ms. The second round is still going when the slot is
  // freed, which leaves exactly one line about the refusal.
  Command hold(Args({"--node", "9", "--hold", "slot:3", "2500"}));
  ASSERT_EQ(hold.ReadLine(), "held slot:3");
  // With the shares of delete and update at 0, the single update has to be an insert, so the
  // output is known in full.
  Command station(Args({"--node", "2", "--count", "1", "--insert", "1", "--delete", "0",
                        "--update", "0", "--gap-ms", "1", "--prefix", "S-"}));
  ASSERT_EQ(station.Wait(), 0) << station.err();
  EXPECT_EQ(station.out(), "slot area refused 41 times\ninsert S-000001\n");
  EXPECT_EQ(hold.Wait(), 0) << hold.err();
}

TEST_F(CliTest, TwoCommandsChangeOneBoardAtOnce) {
  // The constructor returns as soon as the process is started, so both commands run side by side.
  Command a(Args({"--node", "3", "--count", "30", "--seed", "1", "--prefix", "A-", "--gap-ms", "2",
                  "--join-date", "1"}));
  Command b(Args({"--node", "4", "--count", "30", "--seed", "2", "--prefix", "B-", "--gap-ms", "2",
                  "--join-date", "1"}));
  ASSERT_EQ(a.Wait(), 0) << a.err();
  ASSERT_EQ(b.Wait(), 0) << b.err();
  EXPECT_EQ(Lines(a.out()).size(), 30u);
  EXPECT_EQ(Lines(b.out()).size(), 30u);
  // The real order of the two commands' updates is unknown. Applying one output after the other
  // still works because each command changes only users with its own prefix.
  ASSERT_NO_FATAL_FAILURE(Apply(a.out()));
  ASSERT_NO_FATAL_FAILURE(Apply(b.out()));
  const BoardImage image = Image();
  std::set<std::string> found;
  for (const auto& [key, ref] : IndexEntries(image, 1)) found.insert(RecordName(image, ref));
  // Compared here first, so a lost or extra user shows up before the full check of trees and
  // records.
  EXPECT_EQ(found, names_);
  // Both commands were given join date 1, so one value covers the new users of both.
  ExpectBoardHoldsTheNames(1);
}

}  // namespace
}  // namespace joinbul3::boardstation::test
