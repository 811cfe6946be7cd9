#include <gtest/gtest.h>

#include <map>
#include <string>

#include "screen/window_facility.h"
#include "screen_picture.h"

namespace joinbul3::screen {
namespace {

using testing::AttributePicture;
using testing::GlyphPicture;

const WindowColours kColours = {{0x70, 0x07}, {0x1D, 0x0F}, {0x07, 0x07}};
const std::map<std::uint8_t, char> kLegend = {{0x1D, 'F'}, {0x70, 'i'}, {0x07, 's'}};

// A small screen keeps the pictures readable: 4 x 1 interiors on a 10 x 7 screen that is full
// of text, so that the pictures show what windows and shadows cover and give back.
TEST(WindowFacilityTest, ShadowGoesAndInactiveFrameComesWithTheNextWindow) {
  ScreenModel model(10, 7);
  WindowFacility facility(model, false, 0x07);
  facility.ClearScreen();
  facility.WriteText("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!", true);
  Window* first = facility.OpenWindow(3, 2, 6, 2, kColours, WindowOptions{});
  ASSERT_NE(first, nullptr);
  facility.AddShadow(*first);
  facility.SetFrameChars(*first, kSingleLineFrame);
  facility.DrawWindow(*first);
  facility.WriteText("hi", true);
  EXPECT_EQ(GlyphPicture(model),
            "a┌────┐hij\n"
            "k│hi  │█st\n"
            "u└────┘█23\n"
            "45▀▀▀▀▀▀CD\n"
            "EFGHIJKLMN\n"
            "OPQRSTUVWX\n"
            "YZ!       \n");
  EXPECT_EQ(AttributePicture(model, kLegend),
            "sFFFFFFsss\n"
            "sFiiiiFsss\n"
            "sFFFFFFsss\n"
            "ssssssssss\n"
            "ssssssssss\n"
            "ssssssssss\n"
            "ssssssssss\n");

  Window* second = facility.OpenWindow(3, 6, 6, 6, kColours, WindowOptions{});
  ASSERT_NE(second, nullptr);
  facility.DrawWindow(*second);
  EXPECT_EQ(GlyphPicture(model),
            "a╒════╕hij\n"
            "k│hi  │rst\n"
            "u╘════╛123\n"
            "456789ABCD\n"
            "E╒════╕LMN\n"
            "O│    │VWX\n"
            "Y╘════╛   \n");
  EXPECT_EQ(AttributePicture(model, kLegend),
            "sFFFFFFsss\n"
            "sFiiiiFsss\n"
            "sFFFFFFsss\n"
            "ssssssssss\n"
            "sFFFFFFsss\n"
            "sFiiiiFsss\n"
            "sFFFFFFsss\n");
  EXPECT_EQ(model.cursor_column(), 3);
  EXPECT_EQ(model.cursor_row(), 6);
}

TEST(WindowFacilityTest, ClearScreenForgetsTheCellsWindowsKept) {
  ScreenModel model(10, 7);
  WindowFacility facility(model, false, 0x07);
  facility.WriteText(std::string(70, 'x'), true);
  Window* first = facility.OpenWindow(3, 2, 6, 2, kColours, WindowOptions{});
  Window* second = facility.OpenWindow(3, 6, 6, 6, kColours, WindowOptions{});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  facility.AddShadow(*first);
  facility.DrawWindow(*first);
  facility.ClearScreen();
  facility.DrawWindow(*first);
  facility.DrawWindow(*second);
  // The shadow gives back the cleared screen, not the text from before the clear.
  EXPECT_EQ(GlyphPicture(model),
            " ╒════╕   \n"
            " │    │   \n"
            " ╘════╛   \n"
            "          \n"
            " ╒════╕   \n"
            " │    │   \n"
            " ╘════╛   \n");
}

TEST(WindowFacilityTest, OpenWindowChecksThatFrameAndInteriorFit) {
  static const struct {
    const char* name;
    int left, top, right, bottom;
    bool framed;
    std::uint16_t status;
  } kCases[] = {
      {"fits to the edges", 2, 2, 9, 6, true, kWindowOk},
      {"frame off the left", 1, 2, 5, 3, true, kWindowDoesNotFit},
      {"frame off the top", 2, 1, 5, 3, true, kWindowDoesNotFit},
      {"frame off the right", 2, 2, 10, 3, true, kWindowDoesNotFit},
      {"frame off the bottom", 2, 2, 5, 7, true, kWindowDoesNotFit},
      {"no columns", 5, 2, 4, 3, true, kWindowDoesNotFit},
      {"no rows", 2, 4, 5, 3, true, kWindowDoesNotFit},
      {"unframed fills the screen", 1, 1, 10, 7, false, kWindowOk},
      {"unframed too wide", 1, 1, 11, 7, false, kWindowDoesNotFit},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScreenModel model(10, 7);
    WindowFacility facility(model, false, 0x07);
    WindowOptions options;
    options.framed = c.framed;
    Window* window = facility.OpenWindow(c.left, c.top, c.right, c.bottom, kColours, options);
    EXPECT_EQ(window != nullptr, c.status == kWindowOk);
    EXPECT_EQ(facility.WindowStatus(), c.status);
    // A failed open shows nothing.
    std::string blank;
    for (int i = 0; i < 7; ++i) blank += "          \n";
    EXPECT_EQ(GlyphPicture(model), blank);
  }
}

TEST(WindowFacilityTest, MemoryRunsOut) {
  ScreenModel model(10, 7);
  // A 4 x 1 window keeps 7 x 4 cells of two bytes (frame and shadow included): room for the
  // first but not for the second.
  WindowFacility facility(model, false, 0x07, 100);
  ASSERT_NE(facility.OpenWindow(3, 2, 6, 2, kColours, WindowOptions{}), nullptr);
  EXPECT_EQ(facility.WindowStatus(), kWindowOk);
  EXPECT_EQ(facility.OpenWindow(3, 2, 6, 2, kColours, WindowOptions{}), nullptr);
  EXPECT_EQ(facility.WindowStatus(), kWindowOutOfMemory);
}

TEST(WindowFacilityTest, CursorMovesStayInTheInterior) {
  ScreenModel model(10, 7);
  WindowFacility facility(model, false, 0x07);
  Window* window = facility.OpenWindow(3, 3, 6, 4, kColours, WindowOptions{});
  ASSERT_NE(window, nullptr);
  facility.DrawWindow(*window);
  static const struct {
    int column, row;
    int want_column, want_row;
  } kMoves[] = {
      {2, 2, 2, 2}, {4, 1, 4, 1}, {5, 1, 4, 1}, {1, 3, 4, 1}, {0, 1, 4, 1}, {1, 2, 1, 2},
  };
  for (const auto& m : kMoves) {
    SCOPED_TRACE(std::to_string(m.column) + "," + std::to_string(m.row));
    facility.WindowGotoXY(*window, m.column, m.row);
    EXPECT_EQ(facility.WindowWhereXY(*window).column, m.want_column);
    EXPECT_EQ(facility.WindowWhereXY(*window).row, m.want_row);
    EXPECT_EQ(model.cursor_column(), 2 + m.want_column);
    EXPECT_EQ(model.cursor_row(), 2 + m.want_row);
  }
  // Writing in the last column of the last row scrolls at once.
  facility.WriteText("abcdefghijk", true);
  EXPECT_EQ(GlyphPicture(model),
            "          \n"
            " ╒════╕   \n"
            " │efgh│   \n"
            " │ijk │   \n"
            " ╘════╛   \n"
            "          \n"
            "          \n");
  EXPECT_EQ(facility.WindowWhereXY(*window).column, 4);
  // CR to the first column, LF one row down (scrolling on the last) without a CR.
  facility.WriteText("\rX\nY", true);
  EXPECT_EQ(GlyphPicture(model),
            "          \n"
            " ╒════╕   \n"
            " │Xjk │   \n"
            " │ Y  │   \n"
            " ╘════╛   \n"
            "          \n"
            "          \n");
  // The screen cursor may leave the window; the next text starts at the nearest interior cell.
  facility.ScreenGotoXY(10, 7);
  EXPECT_EQ(model.cursor_column(), 10);
  EXPECT_EQ(model.cursor_row(), 7);
  // (It is the last cell, so the interior scrolls at once.)
  facility.WriteText("Z", true);
  EXPECT_EQ(model.At(6, 3).ch, 'Z');
  EXPECT_EQ(facility.WindowWhereXY(*window).column, 1);
  EXPECT_EQ(facility.WindowWhereXY(*window).row, 2);
}

}  // namespace
}  // namespace joinbul3::screen
