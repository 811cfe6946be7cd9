/*
 * Turns a command line into one action on a board, and the outcome into printed lines and an exit
 * status. RunBoardStation parses the arguments into Options; Run checks them, builds the Station
 * and either enters the loop of RunRandom or makes a single station call. The OperationResult that
 * comes back goes to Reporter, which prints it and decides whether the command must end. NamePool
 * holds the state the random loop carries from one update to the next: the names it may delete or
 * update and the next number to use. Bad arguments travel as UsageError and are caught apart from
 * board failures.
 */
#include "boardstation/cli.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <random>

#include "boardstation/station.h"
#include "isam/save_format.h"
#include "platform/host_services.h"
#include "util/text.h"

namespace joinbul3::boardstation {

namespace {

// The text repeats limits that are set elsewhere in the code, such as the 50 retries of
// kLockRetries, the node range and the default gap and weights, so a change to one of those needs
// a change here too.
constexpr const char* kUsage =
    "usage: boardstation DIR --node N [options] ACTION\n"
    "Changes the board in DIR (ALLUSERS.DAT, .IX, .DIA) as station N (1..50) of a network\n"
    "would, under the shared mode's locks, one update at a time.\n"
    "\n"
    "Actions (exactly one):\n"
    "  --run SECONDS         random updates until SECONDS (decimals allowed) have passed\n"
    "  --count N             random updates, N of them (with --run: whichever ends first)\n"
    "  --insert-user NAME    insert one user (--detail, --join-date)\n"
    "  --delete-user KEY     delete the user whose key in index 1 is KEY\n"
    "  --update-user KEY     rewrite that user's Detail with --detail\n"
    "  --replay              replay an interrupted update, if the save file holds one\n"
    "  --list                print 'entry KEY REF' for every entry of index 1, in key order\n"
    "  --hold WHAT MS        take a lock, print 'held WHAT', keep it MS milliseconds, release\n"
    "                        it and print 'released WHAT'; WHAT is byte (the lock byte), area\n"
    "                        (the slot area), set (both) or slot:S (station S's slot, 0..50)\n"
    "\n"
    "Random updates:\n"
    "  --seed S              seed of the choices (default 1)\n"
    "  --insert P            weight of inserts (default 1)\n"
    "  --delete P            weight of deletes (default 1)\n"
    "  --update P            weight of Detail updates (default 1)\n"
    "  --prefix NAME         new users are NAME followed by six digits, counting on from the\n"
    "                        largest such user on the board (default N<node>-); deletes and\n"
    "                        updates pick among the users whose key is the upper-cased prefix\n"
    "                        and six digits, so stations that run at once need distinct prefixes\n"
    "  --gap-ms MS           pause between updates, so readers get the set (default 20)\n"
    "  --stop-file FILE      end, after the update in progress, once FILE exists\n"
    "\n"
    "Options:\n"
    "  --detail TEXT         Detail of an inserted or updated user\n"
    "  --join-date DAYS      join date of inserted users, days since 1 January 1900 (default\n"
    "                        today)\n"
    "  --crash-after K       the first update stops right after its K-th write to the three\n"
    "                        files, as a crash there would, and the command ends\n"
    "  --help                this text\n"
    "\n"
    "Output: one line per finished update, 'insert NAME', 'delete NAME' or 'update NAME' (the\n"
    "key for --delete-user and --update-user); a stopped one prints 'stopped after write K: ',\n"
    "the update's line, and ', board before' (a replay undoes it) or ', board after' (the board\n"
    "holds it). In random updates a set the station cannot lock is tried again after the gap,\n"
    "up to 50 times in a row; one it had the lock byte of but not the slot area (readers held\n"
    "their slots through all 41 attempts) prints 'slot area refused 41 times'.\n"
    "Exit status: 0 done (a stop included), 1 an update or the board failed, 2 bad usage; a\n"
    "failure says what failed in one line on stderr.\n";

// Options that take a value, and those that take none (--hold takes two).
const char* const kWithValue[] = {"--node",        "--run",         "--count",      "--insert-user",
                                  "--delete-user", "--update-user", "--seed",       "--insert",
                                  "--delete",      "--update",      "--prefix",     "--gap-ms",
                                  "--detail",      "--join-date",   "--crash-after",
                                  "--stop-file"};
// An option has to be in one of these two tables, or be --hold, for the parser to accept it. A new
// action must also be added to kActions in Run.
const char* const kFlags[] = {"--replay", "--list", "--help"};
// Lock failures in a row that random updates wait out before they give up.
constexpr int kLockRetries = 50;

// Not derived from std::exception, so the handler in RunBoardStation can give it exit status 2
// while other exceptions give 1.
struct UsageError {
  std::string why;
};

// Accepts a decimal integer only if it fills the whole text. A leading minus is allowed, but
// "12x", "+5", " 5", an empty text and a value beyond 64 bits all give nullopt.
std::optional<std::int64_t> ParseInteger(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// Splits the arguments into option texts without judging the values; Number and the callers check
// those when they ask for them. An option given twice keeps its last value.
class Options {
 public:
  explicit Options(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError{"no board directory"};
    std::size_t i = 0;
    // The directory is taken by position, so it has to come before the options. Only --help may
    // stand in its place, and then i stays 0 so that the loop records the flag.
    if (args[0] != "--help") dir_ = args[i++];
    while (i < args.size()) {
      const std::string& name = args[i];
      if (name == "--hold") {
        // Both operands must exist: with --hold at position i, the last one read is i + 2.
        if (i + 2 >= args.size()) throw UsageError{"--hold needs WHAT and MS"};
        values_[name] = args[i + 1];
        hold_ms_ = args[i + 2];
        i += 3;
        continue;
      }
      if (std::find(std::begin(kFlags), std::end(kFlags), name) != std::end(kFlags)) {
        // A flag is stored with an empty text, so that Has answers for flags and valued options
        // from the same map.
        values_[name] = "";
        ++i;
        continue;
      }
      if (std::find(std::begin(kWithValue), std::end(kWithValue), name) == std::end(kWithValue)) {
        throw UsageError{"unknown option " + name};
      }
      if (i + 1 >= args.size()) throw UsageError{name + " needs a value"};
      // The next argument is taken as the value whatever it looks like, even if it starts with two
      // dashes.
      values_[name] = args[i + 1];
      i += 2;
    }
  }

  const std::string& dir() const { return dir_; }
  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  std::string Text(const std::string& name, const std::string& fallback = {}) const {
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
  }
  // The range applies only to a value that was given. The fallback is returned unchecked, which
  // lets a caller use one outside the range as a mark for "not given", as RunRandom does with -1
  // for --count.
  std::int64_t Number(const std::string& name, std::int64_t fallback, std::int64_t low,
                      std::int64_t high) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    const std::optional<std::int64_t> value = ParseInteger(it->second);
    if (!value || *value < low || *value > high) {
      throw UsageError{name + " must be a number from " + std::to_string(low) + " to " +
                       std::to_string(high)};
    }
    return *value;
  }
  const std::string& hold_ms() const { return hold_ms_; }

 private:
  std::string dir_;
  std::map<std::string, std::string> values_;
  // The second operand of --hold, kept apart because the map has room for one text per option. It
  // stays unparsed until Run checks it.
  std::string hold_ms_;
};

// What one finished (or stopped) update prints.
class Reporter {
 public:
  Reporter(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  // Returns the exit code when the command must end now, nullopt to go on.
  std::optional<int> Report(const OperationResult& result, const std::string& line) {
    // Only kDone lets the command go on. A requested stop ends it with status 0, since the stop is
    // what was asked for, and the remaining outcomes share the error line and status 1 below.
    switch (result.outcome) {
      case Outcome::kDone:
        out_ << line << std::endl;
        return std::nullopt;
      case Outcome::kStopped:
        out_ << "stopped after write " << result.writes << ": " << line << ", board "
             << (result.committed ? "after" : "before") << std::endl;
        return 0;
      case Outcome::kNotFound:
      case Outcome::kExists:
      case Outcome::kLockFailed:
      case Outcome::kFailed:
        break;
    }
    err_ << "boardstation: " << line << ": " << OutcomeName(result.outcome)
         << (result.message.empty() ? "" : ": ") << result.message << std::endl;
    return 1;
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
};

// Names NAME + six digits; the users of this station are those whose key is the upper-cased
// prefix and six digits.
class NamePool {
 public:
  explicit NamePool(std::string prefix)
      : prefix_(std::move(prefix)), key_prefix_(UpcaseText(prefix_)) {}

  // Takes over matching users already on the board. With prefix "n3-" the key "N3-000042" matches
  // "N3-", is kept as "n3-000042" and moves next_ to 43. Names keep the prefix as it was typed, so
  // callers upper-case them again to get the key.
  void Adopt(const std::vector<IndexEntry>& entries) {
    for (const IndexEntry& entry : entries) {
      if (entry.key.size() != key_prefix_.size() + 6 ||
          entry.key.compare(0, key_prefix_.size(), key_prefix_) != 0) {
        continue;
      }
      const std::optional<std::int64_t> number = ParseInteger(entry.key.substr(key_prefix_.size()));
      if (!number) continue;
      names_.push_back(prefix_ + entry.key.substr(key_prefix_.size()));
      next_ = std::max(next_, *number + 1);
    }
  }

  // Number 7 becomes "000007". The min keeps the unsigned subtraction from wrapping once a number
  // has more than six digits. The number is used up even if the insert then fails, so gaps can
  // appear in the sequence.
  std::string NewName() {
    std::string digits = std::to_string(next_++);
    digits.insert(0, 6 - std::min<std::size_t>(6, digits.size()), '0');
    return prefix_ + digits;
  }
  std::size_t longest_name() const { return prefix_.size() + 6; }
  std::vector<std::string>& names() { return names_; }

 private:
  std::string prefix_;
  std::string key_prefix_;
  std::vector<std::string> names_;
  std::int64_t next_ = 1;
};

int RunRandom(Station& station, const Options& options, std::uint16_t join_date, std::ostream& out,
              std::ostream& err) {
  // -1 stands for no limit, while an explicit 0 makes no updates at all.
  const std::int64_t count = options.Number("--count", -1, 0, 1'000'000'000);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.Has("--run")) {
    double seconds = 0;
    try {
      std::size_t used = 0;
      seconds = std::stod(options.Text("--run"), &used);
      // stod stops at the first character it cannot use, so the length comparison rejects "5s".
      // The negated comparison also rejects NaN. The exception thrown here only reaches the catch
      // below, which supplies the message.
      if (used != options.Text("--run").size() || !(seconds >= 0)) throw UsageError{};
    } catch (...) {
      throw UsageError{"--run must be a number of seconds"};
    }
    deadline = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
  }
  const std::int64_t weights[] = {options.Number("--insert", 1, 0, 1'000'000),
                                  options.Number("--delete", 1, 0, 1'000'000),
                                  options.Number("--update", 1, 0, 1'000'000)};
  // With a sum of 0 the distribution in the loop would get the range 0 to -1, which is not a valid
  // one.
  if (weights[0] + weights[1] + weights[2] == 0) throw UsageError{"every weight is 0"};
  const unsigned gap = static_cast<unsigned>(options.Number("--gap-ms", 20, 0, 60'000));
  NamePool pool(options.Text("--prefix", "N" + std::to_string(station.node()) + "-"));
  // Six digits follow the prefix, so a limit of 25 for the name leaves 19 for the prefix.
  if (pool.longest_name() > 25) throw UsageError{"--prefix is longer than 19 characters"};
  for (int key_length : station.key_lengths()) {
    if (pool.longest_name() > static_cast<std::size_t>(key_length)) {
      throw UsageError{"names of " + std::to_string(pool.longest_name()) +
                       " characters do not fit a key of " + std::to_string(key_length)};
    }
  }

  Reporter reporter(out, err);
  platform::HostPause pause;
  int lock_failures = 0;
  // A set held by others is tried again after the gap, a bounded number of times in a row.
  // Kept out of the slot area after the lock byte was had, the station was starved by readers
  // (only a station in an operation holds its slot): said, so a test can tell.
  auto locked_out = [&](const OperationResult& result) {
    if (result.outcome == Outcome::kLockFailed && result.slot_area_attempts > 0) {
      out << "slot area refused " << result.slot_area_attempts << " times" << std::endl;
    }
    // The counter grows only on a lock failure, because the first test ends the expression
    // otherwise. The first 50 failures in a row pause and return true; the 51st returns false, and
    // the caller then reports it as an error.
    if (result.outcome != Outcome::kLockFailed || ++lock_failures > kLockRetries) return false;
    // At least one millisecond, so that --gap-ms 0 does not turn the retries into a busy loop.
    pause.Milliseconds(std::max(gap, 1u));
    return true;
  };
  std::vector<IndexEntry> entries;
  OperationResult listed;
  do {
    listed = station.ListEntries(entries);
  } while (locked_out(listed));
  // Report gives nullopt only for kDone, which is excluded here, so the 1 merely completes the
  // expression.
  if (listed.outcome != Outcome::kDone) return reporter.Report(listed, "list").value_or(1);
  // The updates start with the full number of retries, whatever the listing used up.
  lock_failures = 0;
  pool.Adopt(entries);

  std::mt19937 random(static_cast<std::uint32_t>(options.Number("--seed", 1, 0, 0xFFFFFFFF)));
  // Set only after the listing, so that the stop applies to the updates and not to the listing.
  // The default 0 means no stop.
  station.StopAfterWrite(static_cast<int>(options.Number("--crash-after", 0, 0, 1'000'000)));
  std::int64_t done = 0;
  std::int64_t updates = 0;
  // A test that does not know how long its readers take ends the updates with a file: a signal
  // could come in the middle of an update, and leave its log behind.
  const std::optional<std::filesystem::path> stop_file =
      options.Has("--stop-file") ? std::optional<std::filesystem::path>(options.Text("--stop-file"))
                                 : std::nullopt;
  const auto stopped = [&] {
    // The error_code overload keeps a failing lookup from throwing in the middle of a run; such a
    // failure counts as "no stop file yet".
    std::error_code ignored;
    return stop_file && std::filesystem::exists(*stop_file, ignored);
  };
  // The limits are looked at between updates only, so an update that has begun is finished even if
  // the deadline passes meanwhile.
  while ((count < 0 || done < count) &&
         (!deadline || std::chrono::steady_clock::now() < *deadline) && !stopped()) {
    std::vector<std::string>& names = pool.names();
    std::int64_t pick = std::uniform_int_distribution<std::int64_t>(
        0, weights[0] + weights[1] + weights[2] - 1)(random);
    // The weights cut the range of pick into three stretches. With weights 2, 1 and 1, pick is 0
    // to 3: 0 and 1 insert, 2 deletes and 3 updates. An empty pool has nobody to delete or update,
    // so it turns the choice into an insert.
    int kind = pick < weights[0] ? 0 : pick < weights[0] + weights[1] ? 1 : 2;
    if (names.empty()) kind = 0;
    std::size_t victim =
        names.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, names.size() - 1)(random);
    OperationResult result;
    std::string line;
    std::string name;
    if (kind == 0) {
      boardwriter::User user;
      user.name = pool.NewName();
      user.detail = "Joined at station " + std::to_string(station.node());
      user.join_date = join_date;
      result = station.InsertUser(user);
      name = user.name;
      line = "insert " + name;
    } else {
      name = names[victim];
      if (kind == 1) {
        // The pool holds names but the station looks users up by key, hence the upper-casing here
        // and in the update below.
        result = station.DeleteUser(UpcaseText(name));
        line = "delete " + name;
      } else {
        result = station.UpdateDetail(UpcaseText(name), "Update " + std::to_string(++updates) +
                                                            " at station " +
                                                            std::to_string(station.node()));
        line = "update " + name;
      }
    }
    // A retry goes back to the loop's head, so the limits are tested again and a new kind and
    // victim are drawn. The failed attempt does not count in done.
    if (locked_out(result)) continue;
    lock_failures = 0;
    if (const auto code = reporter.Report(result, line)) return *code;
    // The pool changes only after Report has let a finished update through, so it never lists a
    // user whose insert failed. victim is still a valid position, because names has not changed
    // since it was drawn.
    if (kind == 0) names.push_back(name);
    if (kind == 1) names.erase(names.begin() + static_cast<std::ptrdiff_t>(victim));
    ++done;
    if (gap > 0) pause.Milliseconds(gap);
  }
  return 0;
}

// The number in the pair matters only for a slot; the other targets carry 0. Slot 0 is accepted
// here although --node starts at 1. An unknown word or a slot outside 0..50 gives nullopt.
std::optional<std::pair<LockTarget, int>> ParseHoldTarget(const std::string& what) {
  if (what == "byte") return std::make_pair(LockTarget::kLockByte, 0);
  if (what == "area") return std::make_pair(LockTarget::kSlotArea, 0);
  if (what == "set") return std::make_pair(LockTarget::kSet, 0);
  if (what.rfind("slot:", 0) == 0) {
    const std::optional<std::int64_t> station = ParseInteger(what.substr(5));
    if (station && *station >= 0 && *station <= isam::kLargestNodeCount) {
      return std::make_pair(LockTarget::kStationSlot, static_cast<int>(*station));
    }
  }
  return std::nullopt;
}

int Run(const Options& options, std::uint16_t today, std::ostream& out, std::ostream& err) {
  static const char* const kActions[] = {"--run",         "--count",       "--insert-user",
                                         "--delete-user", "--update-user", "--replay",
                                         "--list",        "--hold"};
  int actions = 0;
  for (const char* action : kActions) actions += options.Has(action) ? 1 : 0;
  // --run and --count together are one action with two limits, so the pair is counted once. Adding
  // --list to them still gives 2 and is refused.
  if (options.Has("--run") && options.Has("--count")) --actions;
  if (actions != 1) throw UsageError{"give exactly one action"};
  if (!options.Has("--node")) throw UsageError{"--node is needed"};
  const int node = static_cast<int>(options.Number("--node", 0, 1, isam::kLargestNodeCount));
  const std::uint16_t join_date =
      static_cast<std::uint16_t>(options.Number("--join-date", today, 0, 65535));
  std::optional<std::pair<LockTarget, int>> hold;
  unsigned hold_ms = 0;
  // Checked before the Station is built, so a mistyped target or time is reported without opening
  // the board.
  if (options.Has("--hold")) {
    hold = ParseHoldTarget(options.Text("--hold"));
    const std::optional<std::int64_t> ms = ParseInteger(options.hold_ms());
    if (!hold || !ms || *ms < 0 || *ms > 3'600'000)
      throw UsageError{"--hold takes byte, area, set or slot:S and milliseconds"};
    hold_ms = static_cast<unsigned>(*ms);
  }
  if (options.Has("--update-user") && !options.Has("--detail"))
    throw UsageError{"--update-user needs --detail"};

  Station station(options.dir(), node);
  Reporter reporter(out, err);
  if (options.Has("--run") || options.Has("--count"))
    return RunRandom(station, options, join_date, out, err);
  // RunRandom sets its own stop after its listing; this one serves the single actions below.
  station.StopAfterWrite(static_cast<int>(options.Number("--crash-after", 0, 0, 1'000'000)));
  if (hold) {
    const std::string what = options.Text("--hold");
    // The callback prints from inside HoldLock, while the "released" line comes from Report after
    // HoldLock has returned. endl flushes both, so a process reading the output can wait for
    // either line.
    const OperationResult result = station.HoldLock(hold->first, hold_ms, hold->second,
                                                    [&] { out << "held " << what << std::endl; });
    if (const auto code = reporter.Report(result, "released " + what)) return *code;
    return 0;
  }
  if (options.Has("--list")) {
    std::vector<IndexEntry> entries;
    const OperationResult result = station.ListEntries(entries);
    // Nothing is printed from entries unless the whole listing succeeded.
    if (result.outcome != Outcome::kDone) return reporter.Report(result, "list").value_or(1);
    for (const IndexEntry& entry : entries)
      out << "entry " << entry.key << " " << entry.ref << "\n";
    out << std::flush;
    return 0;
  }
  OperationResult result;
  std::string line;
  if (options.Has("--insert-user")) {
    boardwriter::User user;
    user.name = options.Text("--insert-user");
    user.detail = options.Text("--detail");
    user.join_date = join_date;
    result = station.InsertUser(user);
    line = "insert " + user.name;
  } else if (options.Has("--delete-user")) {
    // The key is passed on exactly as typed, here and for --update-user; unlike in random updates,
    // nothing upper-cases it.
    result = station.DeleteUser(options.Text("--delete-user"));
    line = "delete " + options.Text("--delete-user");
  } else if (options.Has("--update-user")) {
    result = station.UpdateDetail(options.Text("--update-user"), options.Text("--detail"));
    line = "update " + options.Text("--update-user");
  } else {
    // The checks above leave --replay as the only action that can get here. The line is chosen
    // afterwards, because only the result tells whether there was a log to replay.
    result = station.Recover();
    line = result.replayed ? "replay" : "replay nothing";
  }
  // nullopt means the action finished, which for a single action is exit status 0.
  return reporter.Report(result, line).value_or(0);
}

}  // namespace

int RunBoardStation(const std::vector<std::string>& args, std::uint16_t today, std::ostream& out,
                    std::ostream& err) {
  try {
    const Options options(args);
    // Help is answered after parsing, so an unknown option beside --help is still a usage error,
    // but before Run, so no board is needed.
    if (options.Has("--help") || (!args.empty() && args[0] == "--help")) {
      out << kUsage;
      return 0;
    }
    return Run(options, today, out, err);
  } catch (const UsageError& e) {
    err << "boardstation: " << e.why << " (see boardstation --help)" << std::endl;
    // The two handlers keep a wrong command line (2) apart from a board that failed (1).
    // StationError is a std::runtime_error and so ends in the second.
    return 2;
  } catch (const std::exception& e) {
    err << "boardstation: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace joinbul3::boardstation
