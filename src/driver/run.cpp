#include "driver/run.h"

#include <memory>
#include <optional>

#include "bulletin/bulletin_writer.h"
#include "driver/cutoff.h"
#include "driver/information.h"
#include "driver/run_failure.h"
#include "isam/file_names.h"
#include "isam/user_record.h"
#include "newcomer/date_order.h"
#include "newcomer/work_file.h"
#include "platform/buffered_writer.h"
#include "scan/scan.h"
#include "sort/sort_sizing.h"
#include "screen/console.h"
#include "userdb/config.h"
#include "userdb/error_log.h"
#include "userdb/user_database.h"
#include "util/counted_string.h"
#include "util/dates.h"
#include "util/text.h"

namespace joinbul3::driver {

namespace {

constexpr std::uint8_t kSummaryWidth = 76;
// Another run in the same directory (or writing the same bulletins) is waited for this long,
// looking again at every pause.
constexpr unsigned kBusyPauseMilliseconds = 250;
constexpr unsigned kBusyWaitMilliseconds = 120'000;

// A lock retry can wait for half a minute: whatever the console holds is shown before.
class ConsoleFlushingPause final : public platform::Pause {
 public:
  ConsoleFlushingPause(platform::Pause& inner, screen::Console& console)
      : inner_(inner), console_(console) {}
  void Milliseconds(unsigned milliseconds) override {
    console_.Flush();
    inner_.Milliseconds(milliseconds);
  }

 private:
  platform::Pause& inner_;
  screen::Console& console_;
};

DateDefaults TodayFrom(platform::Clock& clock) {
  const platform::LocalDateTime now = clock.Now();
  return DateDefaults{static_cast<std::int16_t>(now.month), static_cast<std::int16_t>(now.year)};
}

// A bulletin name names a file: "" or a name ending in a separator would give ".BBS" files.
bool NamesAFile(std::string_view name) {
  return !name.empty() && name.back() != '\\' && name.back() != '/' && name.back() != ':';
}

// One run of the program, from the command line to the clean-up; each step a method, called in
// the order Run gives. A step that fails ends the run with its failure: nothing is published,
// the previous bulletins stay, and what the run made goes.
class RunSequence {
 public:
  RunSequence(std::span<const std::string> arguments, platform::Platform& platform)
      : arguments_(arguments),
        platform_(platform),
        console_(screen::MakeConsole(platform.console, platform.env, platform.signals)),
        pause_(platform.pause, *console_),
        today_(TodayFrom(platform.clock)),
        error_log_(platform.files, platform.errors) {
    if (platform_.signals != nullptr) {
      platform_.signals->SetMessage("joinbul3: ended by signal",
                                    "; the bulletins were left as they were",
                                    "; the new bulletins had been written");
    }
  }

  int Run() {
    if (const std::optional<int> early_end = CheckCommandLine()) return EndWith(*early_end);
    if (!SetUpConsole()) {
      return FailWith({kExitNoWindows, "the console windows cannot be set up on this terminal"});
    }
    if (std::optional<RunFailure> failure = ReadConfiguration()) return FailWith(*failure);
    using Step = std::optional<RunFailure> (RunSequence::*)();
    static constexpr Step kSteps[] = {
        &RunSequence::CreateWorkFile, &RunSequence::PrepareBulletins,
        &RunSequence::StartDatabase,  &RunSequence::OpenDatabase,
        &RunSequence::ScanNewUsers,   &RunSequence::SortNewUsers,
        &RunSequence::WriteBulletins,
    };
    for (const Step step : kSteps) {
      if (std::optional<RunFailure> failure = (this->*step)()) return FailWith(*failure);
    }
    CleanUp();
    return EndWith(kExitComplete);
  }

 private:
  int EndWith(int exit_status) {
    console_->Flush();
    return exit_status;
  }

  // What the run made goes (the new bulletins unpublished, the work file, the sorted file), the
  // database is closed, and the line on standard error says why.
  int FailWith(RunFailure failure) {
    // A date sort that could not work may be where the trouble began (a full disk, say).
    if (!date_sort_failure_.empty()) failure.what += "; before that, " + date_sort_failure_;
    replacement_.reset();
    date_order_.reset();
    work_file_.reset();
    if (database_) userdb::CloseUserDatabase(*database_);
    console_->ScreenGotoXY(1, 24);
    console_->Flush();
    platform_.errors.Write(FailureLine(failure));
    platform_.errors.Flush();
    return failure.exit_status;
  }

  // Fewer than two arguments, a first one that is not a screen type, or a second one that names
  // no file end the run here, with status 4: an unattended job must not take a command line
  // that names no bulletin for a run that wrote one. The usage lines still go to the console.
  std::optional<int> CheckCommandLine() {
    if (arguments_.size() < 2) {
      console_->WriteLine("Command Line should read");
      console_->WriteLine("JOINBUL3 x filename");
      console_->WriteLine("Where x is the Screen Type (1, 2 or 3)");
      console_->WriteLine("Example :");
      console_->WriteLine("JOINBUL3 2 C:\\WC30\\BULL\\BULL1");
      return FailWith({kExitConfigurationUnusable,
                       "the command line names no bulletin: it needs the screen type and the "
                       "bulletin name",
                       std::string(kNothingReadOrWritten)});
    }
    if (!TextToLong(arguments_[0], screen_type_) || screen_type_ < 1 || screen_type_ > 3) {
      console_->WriteLine("Invalid Screen Type");
      console_->WriteLine("Screen Type should be 1, 2 or 3");
      console_->WriteLine("JOINBUL3 x filename");
      console_->WriteLine("Where x is the Screen Type (1, 2 or 3)");
      return FailWith({kExitConfigurationUnusable,
                       "the screen type \"" + arguments_[0] +
                           "\" is not 1, 2 or 3, so the command line names no bulletin",
                       std::string(kNothingReadOrWritten)});
    }
    if (!NamesAFile(arguments_[1])) {
      return FailWith({kExitConfigurationUnusable,
                       "the bulletin name \"" + arguments_[1] + "\" names no file"});
    }
    return std::nullopt;
  }

  bool SetUpConsole() { return console_->SetUpWindows(bulletin::kBanner); }

  // MAKEWILD.DAT, and the values the rest of the run takes from the command line and the clock.
  std::optional<RunFailure> ReadConfiguration() {
    console_->WriteLine("Reading MAKEWILD.DAT...");
    bulletin_base_name_ = CountedString<255>(UpcaseText(arguments_[1])).str();
    cutoff_ = WorkOutCutoff(today_);
    platform::OsError error = platform::OsError::kNone;
    config_ = userdb::ReadConfigRec(platform_.files, error, &config_missing_);
    if (error != platform::OsError::kNone) {
      return FileFailure(kExitConfigurationUnusable, "cannot read the configuration",
                         platform_.files, userdb::kConfigFileName, error);
    }
    return std::nullopt;
  }

  // Waits for another run that holds what this one needs: `attempt` is tried until it stops
  // answering kLockViolation, at most two minutes; the console says once why the run waits, and
  // which process it waits for where the lock says it (`holder`, set by each attempt).
  template <typename Attempt>
  platform::OsError WaitWhileBusy(Attempt attempt, std::string_view waiting_for,
                                  const long& holder) {
    platform::OsError error = attempt();
    for (unsigned waited = 0;
         error == platform::OsError::kLockViolation && waited < kBusyWaitMilliseconds;
         waited += kBusyPauseMilliseconds) {
      if (waited == 0) {
        console_->WriteLine("Waiting for another JOINBUL3 run" + ProcessWords(holder) +
                            " to finish with " + std::string(waiting_for) + "...");
      }
      pause_.Milliseconds(kBusyPauseMilliseconds);
      error = attempt();
    }
    return error;
  }

  static std::string ProcessWords(long holder) {
    return holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string();
  }

  std::optional<RunFailure> CreateWorkFile() {
    std::unique_ptr<platform::File> file;
    long holder = 0;
    const platform::OsError error = WaitWhileBusy(
        [&] {
          platform::OpenResult created = platform_.files.CreateLockedScratch(
              newcomer::kWorkFileName);
          file = std::move(created.file);
          holder = created.lock_holder;
          return created.error;
        },
        newcomer::kWorkFileName, holder);
    if (!file) {
      return FileFailure(kExitFilesUnwritten, "cannot create the work file", platform_.files,
                         newcomer::kWorkFileName,
                         ReasonAfterWaiting(platform_.files, newcomer::kWorkFileName, error,
                                            "another run" + ProcessWords(holder) +
                                                " has held it for two minutes"));
    }
    work_file_.emplace(platform_.files, std::move(file));
    return std::nullopt;
  }

  // The new bulletins are written beside the old ones and replace them only at the end of a
  // complete run; made now, so an unwritable place ends the run before the database is read.
  std::optional<RunFailure> PrepareBulletins() {
    bulletin_names_ = {bulletin_base_name_ + ".BBS", bulletin_base_name_ + ".SCR"};
    platform::ReplacementResult begun = platform_.files.BeginReplacement(bulletin_names_);
    if (!begun.replacement) {
      const std::string& name = bulletin_names_[begun.failed];
      return FileFailure(kExitFilesUnwritten, "cannot write the bulletin", platform_.files, name,
                         BulletinReason(name, begun.error, begun.culprit));
    }
    replacement_ = std::move(begun.replacement);
    return std::nullopt;
  }

  // Where the platform named what stands behind the failure, that; else what the file system
  // can tell of the bulletin's own name.
  std::string BulletinReason(const std::string& name, platform::OsError error,
                             const platform::Culprit& culprit) {
    if (!culprit.path.empty()) return platform::OsReason(error) + platform::CulpritWords(culprit);
    return platform::FileReason(platform_.files, name, error);
  }

  std::optional<RunFailure> StartDatabase() {
    console_->Write("Reading ");
    console_->WriteBoardText(config_.database_dir);
    console_->WriteLine("ALLUSERS.DAT...");
    userdb::DatabaseStart start =
        userdb::StartUserDatabase(*console_, platform_.files, pause_, config_);
    if (start.node_out_of_range) {
      return RunFailure{kExitConfigurationUnusable,
                        "the node number " + LongToText(config_.node_number) +
                            " in MAKEWILD.DAT is above 250"};
    }
    if (!start.database) {
      return DatabaseFailure(kExitConfigurationUnusable,
                             "the database layer cannot start with network type " +
                                 LongToText(config_.network_type) + " and node number " +
                                 LongToText(config_.node_number) + " from MAKEWILD.DAT",
                             start.code, platform::OsError::kNone);
    }
    database_ = std::move(start.database);
    return std::nullopt;
  }

  // The database's name, and where on this host the file of it that failed lies (the data file
  // where the layer noted none), where messages point at it: "ALLUSERS (/srv/bbs/ALLUSERS.IX)".
  std::string UserDatabasePlace(std::string_view failed_file = {}) {
    const std::string name = userdb::UserDatabaseName(config_);
    const std::string file =
        failed_file.empty() ? isam::DeriveFileNames(name).data : std::string(failed_file);
    const std::string place = NameAndPlace(platform_.files, file);
    return name + place.substr(file.size());
  }

  // The file a database failure is about: the one the layer noted, else the one the code names.
  std::string FailedDatabaseFile(std::uint16_t code, const std::string& noted) {
    if (!noted.empty()) return noted;
    const isam::SetFileNames names = isam::DeriveFileNames(userdb::UserDatabaseName(config_));
    switch (code) {
      case 10120: case 10121: case 10190: return names.index;
      case 10180: return names.save;
      default: return {};
    }
  }

  // The file system's account of a failure on one of the database's files (the data file
  // where none is named).
  platform::Culprit ExplainDatabase(const std::string& file, platform::OsError error) {
    return platform_.files.Explain(
        file.empty() ? isam::DeriveFileNames(userdb::UserDatabaseName(config_)).data : file,
        error);
  }

  // A failure to read the database: when MAKEWILD.DAT was missing, it was looked for in the
  // current directory, which is the first thing to check.
  RunFailure WithConfigHint(RunFailure failure) {
    if (config_missing_) {
      failure.what += "; no " + std::string(userdb::kConfigFileName) + " in " +
                      platform_.files.HostPath(".") + ": the database was looked for there";
    }
    return failure;
  }

  // "970 (870 + 4 x 25)": the length the check compares with, and where it comes from. The
  // board keeps the length in 16 bits, so a large N wraps, and the text says so.
  std::string ExpectedLengthText() const {
    const std::uint16_t extra = config_.user_rec_extra_count;
    const bool wraps = isam::kUserRecBaseLength + 4u * extra > 0xFFFFu;
    return LongToText(isam::ExpectedUserRecordLength(extra)) + " (870 + 4 x " +
           LongToText(extra) + (wraps ? ", in 16 bits)" : ")");
  }

  std::optional<RunFailure> OpenDatabase() {
    const userdb::DatabaseOpening opening =
        userdb::OpenUserDatabase(*database_, error_log_, pause_, platform_.random, config_);
    if (!opening.opened) {
      const std::string file = FailedDatabaseFile(opening.code, opening.failed_file);
      RunFailure failure = DatabaseFailure(
          kExitDatabaseUnread, "cannot open the user database " + UserDatabasePlace(file),
          opening.code, opening.os_error, opening.lock_retries_used_up);
      failure.what += platform::CulpritWords(ExplainDatabase(file, opening.os_error));
      return WithConfigHint(std::move(failure));
    }
    if (!opening.record_length_matches) {
      return WithConfigHint(RunFailure{
          kExitDatabaseUnread, "the user database " + UserDatabasePlace() + " holds records of " +
                                   LongToText(opening.record_length) + " bytes, not the " +
                                   ExpectedLengthText() + " that MAKEWILD.DAT gives (code 888)"});
    }
    return std::nullopt;
  }

  std::optional<RunFailure> ScanNewUsers() {
    userdb::LockRetry retry(*database_, error_log_, pause_, platform_.random);
    const scan::ScanOutcome outcome = scan::ScanNewcomers({.database = database_->isam,
                                                           .users = database_->users,
                                                           .shared = config_.network_type != 0,
                                                           .temporary_files = &platform_.files,
                                                           .cutoff_day = cutoff_.cutoff_day,
                                                           .work_file = *work_file_,
                                                           .console = *console_,
                                                           .retry = retry});
    newcomer_count_ = outcome.newcomer_count;
    const std::string where =
        UserDatabasePlace(FailedDatabaseFile(outcome.failure, outcome.failure_file));
    if (outcome.unreadable > 0) {
      error_log_.Append("Unreadable user records skipped: " + LongToText(static_cast<std::int32_t>(
                                                                 outcome.unreadable)),
                        static_cast<std::int16_t>(outcome.first_unreadable_code));
    }
    if (outcome.failure != 0) {
      error_log_.Append("Unable to read user database", static_cast<std::int16_t>(outcome.failure));
      return WithConfigHint(DatabaseFailure(
          kExitDatabaseUnread, "cannot read the user database " + where + " to its end",
          outcome.failure, outcome.failure_os_error, outcome.lock_retries_used_up));
    }
    if (outcome.unreadable > 0) {
      return WithConfigHint(DatabaseFailure(
          kExitDatabaseUnread,
          LongToText(static_cast<std::int32_t>(outcome.unreadable)) + " user records of " +
              UserDatabasePlace() + " could not be read",
          outcome.first_unreadable_code, platform::OsError::kNone));
    }
    if (!work_file_->Finish()) {
      return FileFailure(kExitFilesUnwritten, "cannot write the work file", platform_.files,
                         newcomer::kWorkFileName, work_file_->error());
    }
    return std::nullopt;
  }

  // Types 2 and 3 list the new users one a line, type 2 by join date; types 1 and 3 keep the
  // index order, which the board keeps by name. A date order that fails leaves the scan's order,
  // which still lists everyone; the run says so once the bulletins are published.
  std::optional<RunFailure> SortNewUsers() {
    if (newcomer_count_ == 0) return std::nullopt;
    if (screen_type_ != 2) {
      console_->WriteLine("Sorting New Users in Alphabetical Order");
      return std::nullopt;
    }
    console_->WriteLine("Sorting New Users in Date Order");
    console_->Flush();  // a large sort takes a while: show why
    // The sort would take the first kMaxSortRecords entries, spill most of them to disk and
    // then refuse the next one: it is not begun.
    if (newcomer_count_ > sort::kMaxSortRecords) {
      date_sort_failure_ = DateSortFailure(
          {std::string(), platform::OsError::kNone, sort::SortStatus::kTooManyRecords});
      return std::nullopt;
    }
    date_order_.emplace(platform_.files, today_, work_file_->file());
    date_order_->Run();
    if (!date_order_->sorted()) date_sort_failure_ = DateSortFailure(date_order_->failure());
    return std::nullopt;
  }

  // "the date sort could not use SOWRK.$$$ (/srv/bbs/SOWRK.$$$): no space left on the device"
  std::string DateSortFailure(const newcomer::DateOrderFailure& failure) {
    if (!failure.file.empty()) {
      return "the date sort could not use " + NameAndPlace(platform_.files, failure.file) + ": " +
             platform::FileReason(platform_.files, failure.file, failure.error);
    }
    switch (failure.status) {
      case sort::SortStatus::kNoMemory: return "the date sort could not have the memory it needs";
      case sort::SortStatus::kTooManyRecords: return "the date sort cannot hold so many new users";
      default: return "the date sort could not work";
    }
  }

  // Writes both bulletins from the sorted file or the work file, checks that every new user
  // came back, and publishes the pair; the summary follows only a published pair.
  std::optional<RunFailure> WriteBulletins() {
    // Every entry handed to the bulletins is counted, to check that all of them came back.
    std::int64_t listed = 0;
    const bool from_sorted = date_order_ && date_order_->sorted();
    const bulletin::EntrySource entries = [&](const newcomer::EntryVisit& visit) {
      const newcomer::EntryVisit counted = [&](const newcomer::NewcomerEntry& entry) {
        ++listed;
        return visit(entry);
      };
      return from_sorted ? date_order_->ForEachSorted(counted) : work_file_->ForEach(counted);
    };
    platform::BufferedWriter bbs(replacement_->file(0));
    platform::BufferedWriter scr(replacement_->file(1));
    const bulletin::BulletinLayout layout{screen_type_, newcomer_count_, cutoff_.cutoff_text};
    const bool read_back = bulletin::WriteBulletins(layout, entries, platform_.clock, bbs, scr);
    if (newcomer_count_ != 0 && (!read_back || listed != newcomer_count_)) {
      const std::string& file =
          from_sorted ? date_order_->sorted_file_name() : std::string(newcomer::kWorkFileName);
      return FileFailure(kExitFilesUnwritten, "cannot read back the new users from",
                         platform_.files, file,
                         LongToText(static_cast<std::int32_t>(listed)) + " of " +
                             LongToText(newcomer_count_) + " came back");
    }
    for (std::size_t member = 0; member < 2; ++member) {
      platform::BufferedWriter& writer = member == 0 ? bbs : scr;
      if (!writer.Close()) {
        return FileFailure(kExitFilesUnwritten, "cannot write the bulletin", platform_.files,
                           bulletin_names_[member], writer.error());
      }
    }
    // Another run may be publishing this bulletin: it holds the lock for its renames alone.
    std::size_t failed = 0;
    long holder = 0;
    const platform::OsError error = WaitWhileBusy(
        [&] {
          const platform::OsError published = replacement_->Publish(failed);
          holder = replacement_->lock_holder();
          return published;
        },
        bulletin_base_name_, holder);
    if (error != platform::OsError::kNone) {
      const std::string& name = bulletin_names_[failed];
      RunFailure failure = FileFailure(
          kExitFilesUnwritten, "cannot put the new bulletin", platform_.files, name,
          error == platform::OsError::kLockViolation
              ? "another run" + ProcessWords(holder) + " has been writing it for two minutes"
              : BulletinReason(name, error, replacement_->culprit()),
          " in place");
      // The first bulletin goes back when the second cannot follow it; only where that failed
      // too is it new, and the next run completes the pair before it writes its own.
      if (replacement_->placed() > 0) {
        failure.consequence = "; the new " + bulletin_names_[0] +
                              " is already in place, and the next run completes the pair";
      }
      return failure;
    }
    replacement_.reset();
    if (!date_sort_failure_.empty()) {
      platform_.errors.Write(
          StderrLine(date_sort_failure_ + "; the bulletins list the new users in index order"));
      platform_.errors.Flush();
    }
    console_->LineEnd();
    console_->WriteLine(CentreText("There have been " + LongToText(newcomer_count_) +
                                       " Newusers added to the system since " +
                                       cutoff_.cutoff_text,
                                   kSummaryWidth));
    return std::nullopt;
  }

  // The work file and the sorted file go, the cursor rests on the bottom frame row, the
  // database is closed; the results of the close and the shut-down are not examined.
  void CleanUp() {
    date_order_.reset();
    work_file_.reset();
    console_->LineEnd();
    console_->ScreenGotoXY(1, 24);
    userdb::CloseUserDatabase(*database_);
  }

  std::span<const std::string> arguments_;
  platform::Platform& platform_;
  std::unique_ptr<screen::Console> console_;
  ConsoleFlushingPause pause_;
  const DateDefaults today_;
  userdb::ErrorLog error_log_;

  std::string date_sort_failure_;  // why the date sort did not work (empty: it did, or none ran)
  bool config_missing_ = false;    // no MAKEWILD.DAT: its fields counted as zeros
  std::int32_t screen_type_ = 0;
  std::int32_t newcomer_count_ = 0;
  std::string bulletin_base_name_;
  std::vector<std::string> bulletin_names_;
  Cutoff cutoff_;
  userdb::ConfigRec config_;
  std::optional<newcomer::WorkFile> work_file_;
  std::unique_ptr<platform::Replacement> replacement_;
  std::unique_ptr<userdb::UserDatabase> database_;
  std::optional<newcomer::NewcomerDateOrder> date_order_;
};

}  // namespace

int Run(std::span<const std::string> arguments, platform::Platform& platform) {
  if (const std::optional<std::string> text = InformationRequested(arguments)) {
    platform.console.Write(*text);
    platform.console.Flush();
    return kExitComplete;
  }
  RunSequence run(arguments, platform);
  return run.Run();
}

}  // namespace joinbul3::driver
