#include "driver/run.h"

#include <memory>

#include "bulletin/bulletin_writer.h"
#include "driver/config.h"
#include "driver/cutoff.h"
#include "driver/information.h"
#include "driver/scan.h"
#include "driver/user_database.h"
#include "driver/work_file.h"
#include "screen/console.h"
#include "sort/newcomer_date_order.h"
#include "util/counted_string.h"
#include "util/dates.h"
#include "util/text.h"

namespace joinbul3::driver {

namespace {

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

void WriteUsage(screen::Console& console) {
  console.WriteLine("Command Line should read");
  console.WriteLine("JOINBUL3 x filename");
  console.WriteLine("Where x is the Screen Type (1, 2 or 3)");
  console.WriteLine("Example :");
  console.WriteLine("JOINBUL3 2 C:\\WC30\\BULL\\BULL1");
}

void WriteInvalidScreenType(screen::Console& console) {
  console.WriteLine("Invalid Screen Type");
  console.WriteLine("Screen Type should be 1, 2 or 3");
  console.WriteLine("JOINBUL3 x filename");
  console.WriteLine("Where x is the Screen Type (1, 2 or 3)");
}

DateDefaults TodayFrom(platform::Clock& clock) {
  const platform::LocalDateTime now = clock.Now();
  return DateDefaults{static_cast<std::int16_t>(now.month), static_cast<std::int16_t>(now.year)};
}

}  // namespace

int Run(std::span<const std::string> arguments, platform::Platform& platform) {
  if (const std::optional<std::string> text = InformationRequested(arguments)) {
    platform.console.Write(*text);
    platform.console.Flush();
    return 0;
  }
  // Start-up of the shared facilities: the console and today's month and year. The database
  // layer comes to life at its start-up step; its destructor is the end-of-program step.
  std::unique_ptr<screen::Console> console = screen::MakeConsole(platform.console, platform.env);
  ConsoleFlushingPause pause(platform.pause, *console);
  const DateDefaults today = TodayFrom(platform.clock);

  // 1-2: the command line.
  if (arguments.size() < 2) {
    WriteUsage(*console);
    console->Flush();
    return 0;
  }
  std::int32_t newcomer_count = 0;
  std::int32_t screen_type = 0;
  if (!TextToLong(arguments[0], screen_type) || screen_type < 1 || screen_type > 3) {
    WriteInvalidScreenType(*console);
    console->Flush();
    return 0;
  }

  // 3: the windows.
  if (!console->SetUpWindows(bulletin::kBanner)) {
    console->Flush();
    return 1;
  }

  // 4-8: configuration, cutoff and the empty work file.
  console->WriteLine("Reading MAKEWILD.DAT...");
  const CountedString<255> bulletin_base_name(UpcaseText(arguments[1]));
  const Cutoff cutoff = WorkOutCutoff(today);
  const ConfigRec config = ReadConfigRec(platform.files);
  WorkFileWriter work_file(platform.files);

  // 9-11: the user database.
  console->Write("Reading ");
  console->WriteBoardText(config.database_dir);
  console->WriteLine("ALLUSERS.DAT...");
  std::unique_ptr<UserDatabase> database =
      StartUserDatabase(*console, platform.files, pause, config);
  if (!database) {
    console->Flush();
    return 0;  // the empty work file stays behind
  }
  OpenUserDatabase(*database, platform.files, pause, platform.random, config);

  // 12-13: scan and bulletin.
  newcomer_count =
      ScanNewcomers(database->isam, database->users, cutoff.cutoff_day, work_file, *console);
  work_file.Close();
  bulletin::BulletinInputs inputs;
  inputs.bulletin_base_name = bulletin_base_name.str();
  inputs.screen_type = screen_type;
  inputs.newcomer_count = newcomer_count;
  inputs.cutoff_text = cutoff.cutoff_text;
  inputs.sort_by_date = [&] { sort::SortNewcomersByDate(platform.files, today); };
  bulletin::WriteBulletin(inputs, platform.files, platform.clock, *console);

  // 14-18: clean-up; the results of the close and the shut-down are not examined.
  DeleteWorkFile(platform.files);
  console->LineEnd();
  console->ScreenGotoXY(1, 24);
  CloseUserDatabase(*database);
  console->Flush();
  return 0;
}

}  // namespace joinbul3::driver
