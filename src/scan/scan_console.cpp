#include "scan/scan_console.h"

#include "newcomer/listing.h"

namespace joinbul3::scan {

namespace {

constexpr std::string_view kProgressLead = "Reading UserName = ";
constexpr std::string_view kProgressTrail = "             ";  // 13 blanks

// The listing layout's pieces on the console: board bytes shown as the console shows them.
struct ConsoleListing {
  screen::Console& console;
  void BoardText(std::string_view bytes) { console.WriteBoardText(bytes); }
  void OwnText(std::string_view text) { console.Write(text); }
};

}  // namespace

void WriteProgressText(screen::Console& console, std::string_view name) {
  console.WriteStatus(kProgressLead, name, kProgressTrail);
}

void WriteListingLine(screen::Console& console, std::string_view name, std::string_view detail,
                      std::string_view join_date_text) {
  ConsoleListing out{console};
  newcomer::LayOutListingLine(out, name, detail, join_date_text, newcomer::kConsoleDetailWidth);
  console.LineEnd();
}

}  // namespace joinbul3::scan
