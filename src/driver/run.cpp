#include "driver/run.h"

#include <memory>
#include <optional>

#include "bulletin/bulletin_writer.h"
#include "driver/config.h"
#include "driver/cutoff.h"
#include "driver/scan.h"
#include "driver/user_database.h"
#include "newcomer/date_order.h"
#include "newcomer/work_file.h"
#include "platform/buffered_writer.h"
#include "screen/console.h"
#include "util/counted_string.h"
#include "util/dates.h"
#include "util/text.h"

namespace joinbul3::driver {

namespace {

constexpr std::uint8_t kSummaryWidth = 76;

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

// One run of the program, from the command line to the clean-up; each step a method, called in
// the order Run gives.
class RunSequence {
 public:
  RunSequence(std::span<const std::string> arguments, platform::Platform& platform)
      : arguments_(arguments),
        platform_(platform),
        console_(screen::MakeConsole(platform.console, platform.env, platform.signals)),
        pause_(platform.pause, *console_),
        today_(TodayFrom(platform.clock)) {}

  int Run() {
    if (const std::optional<int> early_end = CheckCommandLine()) return EndWith(*early_end);
    if (!SetUpConsole()) return EndWith(1);
    ReadConfiguration();
    CreateWorkFile();
    if (!StartDatabase()) return EndWith(0);  // the empty work file stays behind
    OpenDatabase();
    ScanNewUsers();
    WriteBulletins();
    CleanUp();
    return EndWith(0);
  }

 private:
  int EndWith(int exit_code) {
    console_->Flush();
    return exit_code;
  }

  // Fewer than two arguments, or a first one that is not a screen type, end the run here.
  std::optional<int> CheckCommandLine() {
    if (arguments_.size() < 2) {
      console_->WriteLine("Command Line should read");
      console_->WriteLine("JOINBUL3 x filename");
      console_->WriteLine("Where x is the Screen Type (1, 2 or 3)");
      console_->WriteLine("Example :");
      console_->WriteLine("JOINBUL3 2 C:\\WC30\\BULL\\BULL1");
      return 0;
    }
    newcomer_count_ = 0;
    if (!TextToLong(arguments_[0], screen_type_) || screen_type_ < 1 || screen_type_ > 3) {
      console_->WriteLine("Invalid Screen Type");
      console_->WriteLine("Screen Type should be 1, 2 or 3");
      console_->WriteLine("JOINBUL3 x filename");
      console_->WriteLine("Where x is the Screen Type (1, 2 or 3)");
      return 0;
    }
    return std::nullopt;
  }

  bool SetUpConsole() { return console_->SetUpWindows(bulletin::kBanner); }

  // MAKEWILD.DAT, and the values the rest of the run takes from the command line and the clock.
  void ReadConfiguration() {
    console_->WriteLine("Reading MAKEWILD.DAT...");
    bulletin_base_name_ = CountedString<255>(UpcaseText(arguments_[1])).str();
    cutoff_ = WorkOutCutoff(today_);
    config_ = ReadConfigRec(platform_.files);
  }

  void CreateWorkFile() { work_file_.emplace(platform_.files); }

  bool StartDatabase() {
    console_->Write("Reading ");
    console_->WriteBoardText(config_.database_dir);
    console_->WriteLine("ALLUSERS.DAT...");
    database_ = StartUserDatabase(*console_, platform_.files, pause_, config_);
    return database_ != nullptr;
  }

  void OpenDatabase() {
    OpenUserDatabase(*database_, platform_.files, pause_, platform_.random, config_);
  }

  void ScanNewUsers() {
    newcomer_count_ = ScanNewcomers(database_->isam, database_->users, cutoff_.cutoff_day,
                                    *work_file_, *console_);
    work_file_->Close();
  }

  // Types 2 and 3 list the new users one a line, type 2 by join date; types 1 and 3 keep the
  // index order, which the board keeps by name.
  void SortNewUsers() {
    if (newcomer_count_ == 0) return;
    if (screen_type_ != 2) {
      console_->WriteLine("Sorting New Users in Alphabetical Order");
      return;
    }
    console_->WriteLine("Sorting New Users in Date Order");
    console_->Flush();  // a large sort takes a while: show why
    newcomer::SortNewcomersByDate(platform_.files, today_);
  }

  // A bulletin that cannot be created or written loses its text and the run goes on.
  void WriteBulletins() {
    platform::BufferedWriter bbs(platform_.files.Create(bulletin_base_name_ + ".BBS").file);
    platform::BufferedWriter scr(platform_.files.Create(bulletin_base_name_ + ".SCR").file);
    SortNewUsers();
    const bulletin::BulletinLayout layout{screen_type_, newcomer_count_, cutoff_.cutoff_text};
    bulletin::WriteBulletins(
        layout,
        [this](const auto& visit) {
          return newcomer::ForEachNewcomer(platform_.files, newcomer::kWorkFileName, visit);
        },
        platform_.clock, bbs, scr);
    bbs.Close();
    scr.Close();
    console_->LineEnd();
    console_->WriteLine(CentreText("There have been " + LongToText(newcomer_count_) +
                                       " Newusers added to the system since " +
                                       cutoff_.cutoff_text,
                                   kSummaryWidth));
  }

  // The work file goes, the cursor rests on the bottom frame row, the database is closed; the
  // results of the close and the shut-down are not examined.
  void CleanUp() {
    newcomer::DeleteWorkFile(platform_.files);
    console_->LineEnd();
    console_->ScreenGotoXY(1, 24);
    CloseUserDatabase(*database_);
  }

  std::span<const std::string> arguments_;
  platform::Platform& platform_;
  std::unique_ptr<screen::Console> console_;
  ConsoleFlushingPause pause_;
  const DateDefaults today_;

  std::int32_t screen_type_ = 0;
  std::int32_t newcomer_count_ = 0;
  std::string bulletin_base_name_;
  Cutoff cutoff_;
  ConfigRec config_;
  std::optional<newcomer::WorkFileWriter> work_file_;
  std::unique_ptr<UserDatabase> database_;
};

}  // namespace

int Run(std::span<const std::string> arguments, platform::Platform& platform) {
  RunSequence run(arguments, platform);
  return run.Run();
}

}  // namespace joinbul3::driver
