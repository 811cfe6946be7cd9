#pragma once
// What the scan does on the console for one user: the progress text, then the cursor back where
// it was, so whatever comes next covers it.

#include <string>
#include <string_view>

#include "screen/console.h"

namespace joinbul3::screen {

inline void WriteProgress(Console& console, std::string_view name) {
  const CursorPosition where = console.WindowWhereXY();
  console.Write("Reading UserName = ");
  console.WriteBoardText(name);
  console.Write(std::string(13, ' '));
  console.WindowGotoXY(where.column, where.row);
}

}  // namespace joinbul3::screen
