// The ASCII table window: page contents, scrolling by console bytes, and closing.
#include "tools/ascii_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/tool_fixture.h"

namespace {

// Interior origin of the window at (65, 1) inside its frame: 13 columns, 21 rows.
constexpr int kLeft = 66;
constexpr int kTop = 2;
constexpr uint16_t kEsc = 27;

class AsciiTable : public ToolWindowTest {
 protected:
  void Run() {
    VioScreen before = vioScreen;
    AccAsciiTable();
    EXPECT_EQ(vioScreen.cells, before.cells) << "closing restores the screen";
    ExpectScriptUsedUp();
  }
  static std::string Row(const VioScreen& s, int r) { return Text(s, kLeft, kTop + r, 11); }
  // The first code shown, read back from the number in the page's first row.
  static int Top(const VioScreen& s) { return std::stoi(Text(s, kLeft + 8, kTop, 3)); }
  // Every row r of the page shows code top + r with its "=" and its number.
  static void ExpectPage(const VioScreen& s, int top) {
    for (int r = 0; r < 21; ++r) {
      int code = top + r;
      std::string number = std::to_string(code);
      std::string row = Row(s, r);
      EXPECT_EQ(row.substr(6), "= " + number + std::string(3 - number.size(), ' ')) << code;
      if (code >= 32) {
        EXPECT_EQ(static_cast<uint8_t>(row[0]), code);
        EXPECT_EQ(row.substr(1, 5), "     ") << code;
      }
    }
  }
};

TEST_F(AsciiTable, FirstPageShowsCodes0To20ByName) {
  Key(kEsc);
  Run();
  const VioScreen& s = Last();
  // The title is as wide as the whole window; the kit keeps what fits between the corners.
  EXPECT_NE(Text(s, 65, 1, 15).find(" ASCII Tabel"), std::string::npos) << Text(s, 65, 1, 15);
  ExpectPage(s, 0);
  EXPECT_EQ(Row(s, 0), "<NUL> = 0  ");
  EXPECT_EQ(Row(s, 7), "<BEL> = 7  ");
  EXPECT_EQ(Row(s, 10), "<LF > = 10 ");
  EXPECT_EQ(Row(s, 20), "<DC4> = 20 ");
  EXPECT_EQ(s.cells[kTop * 80 + kLeft].attr, ClrWindow);
}

TEST_F(AsciiTable, PrintableCodesShowTheirCharacter) {
  for (int i = 0; i < 3; ++i) Key(KBD_PGDN);
  Key(kEsc);
  Run();
  const VioScreen& s = Last();
  ExpectPage(s, 60);
  EXPECT_EQ(Row(s, 5), "A     = 65 ");
}

struct Scroll {
  const char* name;
  std::vector<uint16_t> keys;
  int top;
};

std::vector<uint16_t> Repeat(uint16_t key, int n, std::vector<uint16_t> then = {}) {
  std::vector<uint16_t> keys(n, key);
  keys.insert(keys.end(), then.begin(), then.end());
  return keys;
}

TEST_F(AsciiTable, CursorAndPageKeysScrollWithinTheCodes) {
  const Scroll cases[] = {
      {"page down from 0", {KBD_PGDN}, 20},
      {"page down from 230", Repeat(KBD_PGDN, 11, Repeat(KBD_DOWN, 10, {KBD_PGDN})), 235},
      {"page up from 10", Repeat(KBD_DOWN, 10, {KBD_PGUP}), 0},
      {"cursor down and up", {KBD_DOWN, KBD_DOWN, KBD_UP}, 1},
      {"cursor up on the first page", {KBD_UP}, 0},
      {"page up on the first page", {KBD_PGUP}, 0},
      {"cursor down on the last page", Repeat(KBD_PGDN, 12, {KBD_DOWN}), 235},
      {"letters as scan codes", {'Q', 'Q', 'P', 'H', 'H', 'I'}, 19},
      {"letter P", {'P'}, 1},
      {"other keys", {'a', 'h', ' ', 13, 9, KbdF(1), KBD_HOME, KBD_END}, 0},
  };
  for (const Scroll& c : cases) {
    SCOPED_TRACE(c.name);
    NewScript();
    for (uint16_t k : c.keys) Key(k);
    Key(kEsc);
    Run();
    EXPECT_EQ(Top(Last()), c.top);
    ExpectPage(Last(), c.top);
  }
}

TEST_F(AsciiTable, LastPageEndsAtCode255) {
  for (int i = 0; i < 13; ++i) Key(KBD_PGDN);
  Key(kEsc);
  Run();
  ExpectPage(Last(), 235);
  EXPECT_EQ(Row(Last(), 20), "\xFF     = 255");
}

}  // namespace
