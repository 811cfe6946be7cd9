#include "render/ansi_reader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "util/pc_colours.h"

namespace joinbul3::render {

namespace {

constexpr unsigned char kNul = 0x00;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kBs = 0x08;
constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kSub = 0x1A;
constexpr unsigned char kEsc = 0x1B;

// SAUCE, the metadata record of ANSI art: 128 bytes at the very end of the file.
//   Offset  Width  Meaning
//   0       5      "SAUCE"
//   5       2      version, "00"
//   7       97     title, author, group, date, size, type and the type's information
//   104     1      number of comment lines, in a block before the record:
//                  "COMNT" and 64 bytes per line
//   105     23     flags and the font name
constexpr std::size_t kSauceSize = 5 + 2 + 97 + 1 + 23;
constexpr std::size_t kSauceCommentCount = 104;
constexpr std::string_view kSauceId = "SAUCE00";
constexpr std::string_view kCommentId = "COMNT";
constexpr std::size_t kCommentLineSize = 64;

// A sequence's numbers are clamped, and only the first few kept: enough for every sequence
// honoured here, and bounded work for any input.
constexpr std::size_t kMaxParameters = 16;
constexpr int kMaxParameterValue = 9999;

constexpr int kLastColumn = kColumns - 1;
constexpr int kTabWidth = 8;

// The input without a SAUCE record (and its comment block) at its end.
std::string_view WithoutSauce(std::string_view bytes) {
  if (bytes.size() < kSauceSize) return bytes;
  const std::string_view record = bytes.substr(bytes.size() - kSauceSize);
  if (!record.starts_with(kSauceId)) return bytes;
  std::string_view rest = bytes.substr(0, bytes.size() - kSauceSize);
  const std::size_t lines = static_cast<unsigned char>(record[kSauceCommentCount]);
  const std::size_t block = kCommentId.size() + lines * kCommentLineSize;
  if (lines > 0 && rest.size() >= block &&
      rest.substr(rest.size() - block, kCommentId.size()) == kCommentId) {
    rest = rest.substr(0, rest.size() - block);
  }
  return rest;
}

struct Sequence {
  std::array<int, kMaxParameters> parameters{};  // -1: not given
  std::size_t count = 0;
  // The first parameter, or `fallback` when it is missing (or 0 and `zero_is_missing`).
  int First(int fallback, bool zero_is_missing = true) const {
    return At(0, fallback, zero_is_missing);
  }
  int At(std::size_t i, int fallback, bool zero_is_missing = true) const {
    if (i >= count || parameters[i] < 0) return fallback;
    if (zero_is_missing && parameters[i] == 0) return fallback;
    return parameters[i];
  }
};

class Player {
 public:
  explicit Player(TextCanvas& canvas) : canvas_(canvas) {}

  // Plays `text`, whose first byte is at `base` in the input.
  std::optional<InputFault> Play(std::string_view text, std::size_t base) {
    std::size_t i = 0;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      switch (c) {
        case kNul:
          return InputFault{InputFault::Kind::kNulByte, base + i};
        case kEsc: {
          const std::optional<std::size_t> next = Escape(text, i);
          if (!next) return InputFault{InputFault::Kind::kCutInSequence, base + i};
          if (overflow_) return InputFault{InputFault::Kind::kTooManyRows, base + i};
          i = *next;
          continue;
        }
        case kCr:
          MoveTo(row_, 0);
          break;
        case kLf:
          MoveTo(row_ + 1, 0);
          break;
        case kTab:
          MoveTo(row_, std::min(kLastColumn, (column_ / kTabWidth + 1) * kTabWidth));
          break;
        case kBs:
          MoveTo(row_, std::max(0, column_ - 1));
          break;
        case kBel:
          break;
        default:
          if (!Glyph(c)) return InputFault{InputFault::Kind::kTooManyRows, base + i};
          break;
      }
      ++i;
    }
    return std::nullopt;
  }

 private:
  Attribute Current() const {
    int foreground = foreground_;
    int background = background_;
    if (reverse_) std::swap(foreground, background);
    return Attribute::Of(foreground | (bright_ ? 8 : 0), background, blink_);
  }

  // What an erase leaves: blanks in the current background.
  Attribute Blank() const { return Attribute::Of(7, Current().background(), false); }

  // Rows run from 0 to kMaxRows; a cell can be written only below it.
  void MoveTo(std::size_t row, int column) {
    row_ = std::min(row, kMaxRows);
    column_ = std::clamp(column, 0, kLastColumn);
    wrap_pending_ = false;
  }
  void MoveBy(long long rows, int columns) {
    const long long row = static_cast<long long>(row_) + rows;
    MoveTo(row < 0 ? 0 : static_cast<std::size_t>(row), column_ + columns);
  }

  bool Glyph(unsigned char c) {
    if (wrap_pending_) MoveTo(row_ + 1, 0);
    if (row_ >= kMaxRows) return false;
    canvas_.Put(row_, column_, Cell{c, Current()});
    if (column_ == kLastColumn) {
      wrap_pending_ = true;
    } else {
      ++column_;
    }
    return true;
  }

  // The escape sequence at text[at] (an ESC): returns where the text goes on, or nothing when
  // the text ends inside the sequence. A sequence broken off by a byte that cannot be part of it
  // is dropped, and that byte is read as text again.
  std::optional<std::size_t> Escape(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    if (i >= text.size()) return std::nullopt;
    const auto kind = static_cast<unsigned char>(text[i]);
    if (kind == '[') return ControlSequence(text, i + 1);
    if (kind >= 0x20 && kind <= 0x2F) {  // intermediates, then a final byte: ESC ( B
      while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
             static_cast<unsigned char>(text[i]) <= 0x2F) {
        ++i;
      }
      if (i >= text.size()) return std::nullopt;
      const auto final_byte = static_cast<unsigned char>(text[i]);
      return final_byte >= 0x30 && final_byte <= 0x7E ? i + 1 : i;
    }
    if (kind >= 0x30 && kind <= 0x7E) {
      TwoByteSequence(kind);
      return i + 1;
    }
    return i;  // ESC before a control byte or a byte above 0x7E: the ESC alone is dropped
  }

  void TwoByteSequence(unsigned char kind) {
    switch (kind) {
      case '7':
        Save();
        break;
      case '8':
        Restore();
        break;
      case 'D':
        MoveTo(row_ + 1, column_);
        break;
      case 'E':
        MoveTo(row_ + 1, 0);
        break;
      case 'M':
        MoveBy(-1, 0);
        break;
      case 'c':  // reset: an empty screen, the cursor home, the default attribute
        canvas_.Clear();
        MoveTo(0, 0);
        ResetAttribute();
        saved_row_ = 0;
        saved_column_ = 0;
        break;
      default:
        break;
    }
  }

  // ESC [ parameters intermediates final; `i` is just past the '['.
  std::optional<std::size_t> ControlSequence(std::string_view text, std::size_t i) {
    Sequence s;
    bool honoured = true;  // no private marker, no intermediate, no sub-parameter
    int current = -1;
    auto end_parameter = [&] {
      if (s.count < kMaxParameters) s.parameters[s.count++] = current;
      current = -1;
    };
    for (; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= '0' && c <= '9') {
        current = std::min(kMaxParameterValue, (current < 0 ? 0 : current * 10) + (c - '0'));
      } else if (c == ';') {
        end_parameter();
      } else if (c >= 0x3A && c <= 0x3F) {  // ':' and the private markers < = > ?
        honoured = false;
      } else if (c >= 0x20 && c <= 0x2F) {
        honoured = false;
      } else if (c >= 0x40 && c <= 0x7E) {
        end_parameter();
        if (honoured) Execute(c, s);
        return i + 1;
      } else {
        return i;  // not part of a sequence
      }
    }
    return std::nullopt;
  }

  void Execute(unsigned char final_byte, const Sequence& s) {
    const int n = s.First(1);
    switch (final_byte) {
      case 'A':
        MoveBy(-n, 0);
        break;
      case 'B':
        MoveBy(n, 0);
        break;
      case 'C':
        MoveBy(0, n);
        break;
      case 'D':
        MoveBy(0, -n);
        break;
      case 'E':
        MoveBy(n, -column_);
        break;
      case 'F':
        MoveBy(-n, -column_);
        break;
      case 'G':
        MoveTo(row_, n - 1);
        break;
      case 'd':
        MoveTo(static_cast<std::size_t>(n - 1), column_);
        break;
      case 'H':
      case 'f':
        MoveTo(static_cast<std::size_t>(s.At(0, 1) - 1), s.At(1, 1) - 1);
        break;
      case 'J':
        EraseInDisplay(s.First(0, false));
        break;
      case 'K':
        EraseInLine(s.First(0, false));
        break;
      case 'm':
        SelectGraphicRendition(s);
        break;
      case 's':
        Save();
        break;
      case 'u':
        Restore();
        break;
      default:
        break;  // dropped
    }
  }

  void EraseInDisplay(int mode) {
    if (mode == 0) {
      EraseInLine(0);
      canvas_.DropRowsFrom(row_ + 1);
    } else if (mode == 1) {
      for (std::size_t row = 0; row < row_ && !overflow_; ++row) EraseRow(row, 0, kColumns);
      EraseInLine(1);
    } else if (mode == 2) {
      // As on a PC: the screen is cleared and the cursor goes home.
      canvas_.Clear();
      MoveTo(0, 0);
    }
  }

  void EraseInLine(int mode) {
    if (mode == 0) EraseRow(row_, column_, kColumns);
    if (mode == 1) EraseRow(row_, 0, column_ + 1);
    if (mode == 2) EraseRow(row_, 0, kColumns);
  }

  void EraseRow(std::size_t row, int from, int to) {
    const Attribute blank = Blank();
    if (row >= kMaxRows) {
      // A blank in the default attribute changes nothing; any other would grow the canvas.
      overflow_ = !(blank == Attribute{});
      return;
    }
    canvas_.EraseInRow(row, from, to, blank);
  }

  void SelectGraphicRendition(const Sequence& s) {
    const std::size_t count = std::max<std::size_t>(s.count, 1);
    for (std::size_t i = 0; i < count; ++i) {
      const int p = s.At(i, 0, false);
      if (p == 0) {
        ResetAttribute();
      } else if (p == 1) {
        bright_ = true;
      } else if (p == 22) {
        bright_ = false;
      } else if (p == 5) {
        blink_ = true;
      } else if (p == 25) {
        blink_ = false;
      } else if (p == 7) {
        reverse_ = true;
      } else if (p == 27) {
        reverse_ = false;
      } else if (p >= 30 && p <= 37) {
        foreground_ = joinbul3::kAnsiToPc[static_cast<std::size_t>(p - 30)];
      } else if (p == 39) {
        foreground_ = 7;
      } else if (p >= 40 && p <= 47) {
        background_ = joinbul3::kAnsiToPc[static_cast<std::size_t>(p - 40)];
      } else if (p == 49) {
        background_ = 0;
      } else if (p >= 90 && p <= 97) {
        foreground_ = joinbul3::kAnsiToPc[static_cast<std::size_t>(p - 90)];
        bright_ = true;
      } else if (p >= 100 && p <= 107) {
        background_ = joinbul3::kAnsiToPc[static_cast<std::size_t>(p - 100)];
      } else if (p == 38 || p == 48) {
        // An indexed (5;n) or direct (2;r;g;b) colour, which a PC attribute cannot hold: its
        // numbers are passed over, not read as attributes of their own (5 is no blink here).
        const int form = s.At(i + 1, -1, false);
        if (form == 5) i += 2;
        if (form == 2) i += 4;
      }
    }
  }

  void ResetAttribute() {
    foreground_ = 7;
    background_ = 0;
    bright_ = blink_ = reverse_ = false;
  }

  void Save() {
    saved_row_ = row_;
    saved_column_ = column_;
  }
  void Restore() { MoveTo(saved_row_, saved_column_); }

  TextCanvas& canvas_;
  std::size_t row_ = 0;
  int column_ = 0;
  bool wrap_pending_ = false;
  std::size_t saved_row_ = 0;
  int saved_column_ = 0;
  int foreground_ = 7;  // PC colour 0 to 7; `bright_` adds 8
  int background_ = 0;
  bool bright_ = false;
  bool blink_ = false;
  bool reverse_ = false;
  bool overflow_ = false;  // an erase would have reached beyond kMaxRows
};

}  // namespace

std::string FaultWords(const InputFault& fault) {
  const std::string at = std::to_string(fault.offset);
  switch (fault.kind) {
    case InputFault::Kind::kEmpty:
      return "the file is empty";
    case InputFault::Kind::kNulByte:
      return "a NUL byte at offset " + at + ": a binary file, not a bulletin or ANSI art";
    case InputFault::Kind::kCutInSequence:
      return "it ends inside the escape sequence at offset " + at + ": the file is cut short";
    case InputFault::Kind::kBytesAfterEnd:
      return "bytes follow its end-of-file mark (^Z at offset " + at +
             ") that are no SAUCE record: a binary file, not a bulletin or ANSI art";
    case InputFault::Kind::kTooManyRows:
      return "it draws more than " + std::to_string(kMaxRows) + " rows (at offset " + at + ")";
    case InputFault::Kind::kBulletinCutShort:
      return "a bulletin cut short: it ends at offset " + at + ", before its closing banner line";
  }
  return "it cannot be shown";
}

AnsiResult ReadAnsi(std::string_view bytes) {
  AnsiResult result;
  auto fail = [&](InputFault fault) {
    result.ok = false;
    result.fault = fault;
    result.canvas.Clear();
    return std::move(result);
  };
  if (bytes.empty()) return fail({InputFault::Kind::kEmpty, 0});
  std::string_view text = WithoutSauce(bytes);
  // A NUL before the end-of-file mark tells a binary file best: most have one near the start.
  const std::size_t end = text.find(static_cast<char>(kSub));
  if (const std::size_t nul = text.find(static_cast<char>(kNul)); nul < end) {
    return fail({InputFault::Kind::kNulByte, nul});
  }
  if (end != std::string_view::npos) {
    const std::size_t other = text.find_first_not_of(static_cast<char>(kSub), end);
    if (other != std::string_view::npos) return fail({InputFault::Kind::kBytesAfterEnd, end});
    text = text.substr(0, end);
  }
  Player player(result.canvas);
  if (const std::optional<InputFault> fault = player.Play(text, 0)) return fail(*fault);
  return result;
}

}  // namespace joinbul3::render
