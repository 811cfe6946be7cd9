/*
 * Turns the argument list into one call of WriteDemoBoard or WriteGeneratedBoard, and its outcome
 * into an exit code. Options are first gathered as name and number pairs in a map, then defaults
 * and combinations are checked, and only then is the directory created, so a return of 2 leaves
 * the disk untouched. Today's date and both streams come from the caller.
 */
#include "boardwriter/cli.h"

#include <charconv>
#include <exception>
#include <map>
#include <optional>

#include "boardwriter/demo_board.h"

namespace joinbul3::boardwriter {
namespace {

constexpr const char* kUsage =
    "usage: boardwriter demo DIR [--year Y --month M]\n"
    "       boardwriter generate DIR --users N --new M [--year Y --month M] [--key-length KL]\n"
    "                  [--deleted D [--leave-out-deleted 1]]   (D deleted users in every ten)\n";

// The whole text must be one decimal number: "12x" stops at the x and is refused, as are empty
// text and values beyond 64 bits. "-5" parses, so ranges are left to later checks.
std::optional<std::int64_t> ParseNumber(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

int RunBoardWriter(const std::vector<std::string>& args, int this_year, unsigned this_month,
                   unsigned this_day, std::ostream& out, std::ostream& err) {
  if (args.size() < 2 || (args[0] != "demo" && args[0] != "generate")) {
    err << kUsage;
    return 2;
  }
  const bool demo = args[0] == "demo";
  const std::filesystem::path dir = args[1];
  std::map<std::string, std::int64_t> options;
  for (std::size_t i = 2; i < args.size(); i += 2) {
    static const char* const kKnown[] = {"--year",       "--month",   "--users",
                                         "--new",        "--deleted", "--leave-out-deleted",
                                         "--key-length"};
    bool known = false;
    for (const char* name : kKnown) known = known || args[i] == name;
    // A name at the end of the list has no value and is refused like an unknown option.
    const std::optional<std::int64_t> value =
        i + 1 < args.size() ? ParseNumber(args[i + 1]) : std::nullopt;
    if (!known || !value) {
      err << "boardwriter: bad option " << args[i] << "\n" << kUsage;
      return 2;
    }
    // A repeated option overwrites the earlier value, so the last one counts.
    options[args[i]] = *value;
  }
  auto get = [&](const char* name, std::int64_t fallback) {
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  };
  const int year = static_cast<int>(get("--year", this_year));
  // Stays 64 bits wide until the range check; narrowed first, 4294967297 would become 1 and pass.
  const std::int64_t month = get("--month", this_month);
  if (month < 1 || month > 12) {
    err << "boardwriter: month must be 1..12\n";
    return 2;
  }
  if (demo && (options.count("--users") || options.count("--new") || options.count("--key-length"))) {
    err << kUsage;
    return 2;
  }
  if (!demo && (!options.count("--users") || !options.count("--new"))) {
    err << kUsage;
    return 2;
  }
  // Only demo boards are held to today's date; generate accepts later months.
  if (demo && (year > this_year || (year == this_year && month > this_month))) {
    err << "boardwriter: a demo board's users cannot have joined after today\n";
    return 2;
  }
  const std::int64_t key_length = get("--key-length", 25);
  if (key_length < 1 || key_length > 30) {
    err << "boardwriter: key length must be 1..30\n";
    return 2;
  }
  try {
    std::filesystem::create_directories(dir);
    if (demo) {
      // A day of 0 means the whole month. On 10 May, a demo for that May spreads its new users
      // over days 1 to 10, while one for April uses all 30.
      WriteDemoBoard(dir, year, static_cast<unsigned>(month),
                     year == this_year && month == this_month ? this_day : 0);
      out << "boardwriter: demo board for " << month << "/" << year << " in " << dir.string()
          << "\n";
    } else {
      GenerateOptions generate;
      generate.users = get("--users", 0);
      generate.new_users = get("--new", 0);
      generate.year = year;
      generate.month = static_cast<unsigned>(month);
      generate.key_length = static_cast<int>(key_length);
      generate.deleted_per_ten = static_cast<int>(get("--deleted", 0));
      generate.leave_out_deleted = get("--leave-out-deleted", 0) != 0;
      WriteGeneratedBoard(dir, generate);
      out << "boardwriter: " << generate.users << " users, " << generate.new_users << " new in "
          << month << "/" << year << ", in " << dir.string() << "\n";
    }
  } catch (const std::exception& e) {
    // User counts that WriteGeneratedBoard rejects also arrive here, so they exit with 1 rather
    // than 2.
    err << "boardwriter: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace joinbul3::boardwriter
