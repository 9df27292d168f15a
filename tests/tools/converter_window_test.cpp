// The converter window driven by console keys: typing, TAB, RETURN, results and refusals.
#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"
#include "tests/tools/tool_fixture.h"
#include "tools/base_converter.h"

namespace {

// Interior origin of the window at (50, 3) inside its frame; input areas from column 12,
// fields on interior rows 2, 4, 6, 8.
constexpr int kLeft = 51;
constexpr int kTop = 4;
constexpr uint16_t kTab = 9;
constexpr uint16_t kReturn = 13;
constexpr uint16_t kEsc = 27;

class ConverterWindow : public ToolWindowTest {
 protected:
  // Runs the window over the script, which must end with ESC.
  void Run() {
    VioScreen before = vioScreen;
    ToolBaseConverter();
    EXPECT_EQ(vioScreen.cells, before.cells) << "closing restores the screen";
    ExpectScriptUsedUp();
  }
  static std::string Field(const VioScreen& s, int field) {
    return Text(s, kLeft + 12, kTop + 2 + 2 * field, 16);
  }
  static std::string Left(const std::string& t) { return t + std::string(16 - t.size(), ' '); }
  static std::string Right(const std::string& t) { return std::string(16 - t.size(), ' ') + t; }
  static std::string Blank() { return std::string(16, ' '); }
  void ExpectFields(const VioScreen& s, const std::string& bin, const std::string& oct,
                    const std::string& dec, const std::string& hex) {
    EXPECT_EQ(Field(s, 0), bin);
    EXPECT_EQ(Field(s, 1), oct);
    EXPECT_EQ(Field(s, 2), dec);
    EXPECT_EQ(Field(s, 3), hex);
  }
};

TEST_F(ConverterWindow, OpensWithTitleLabelsAndEmptyInputAreas) {
  Key(kEsc);
  Run();
  const VioScreen& s = Last();
  EXPECT_NE(Text(s, 50, 3, 30).find(" Zahlenbasenumrechner "), std::string::npos);
  EXPECT_EQ(Text(s, kLeft + 2, kTop + 2, 9), "dual    :");
  EXPECT_EQ(Text(s, kLeft + 2, kTop + 4, 9), "oktal   :");
  EXPECT_EQ(Text(s, kLeft + 2, kTop + 6, 9), "dezimal :");
  EXPECT_EQ(Text(s, kLeft + 2, kTop + 8, 9), "hex     :");
  ExpectFields(s, Blank(), Blank(), Blank(), Blank());
  for (int f = 0; f < 4; ++f)
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(s.cells[(kTop + 2 + 2 * f) * 80 + kLeft + 12 + i].attr, ClrInput);
  EXPECT_EQ(s.cells[(kTop + 2) * 80 + kLeft + 11].attr, ClrWindow);
  EXPECT_TRUE(s.cursorVisible);
  EXPECT_EQ(s.cursorCol, kLeft + 12);
  EXPECT_EQ(s.cursorRow, kTop + 2);
  EXPECT_FALSE(vioScreen.cursorVisible) << "hidden again after closing";
}

struct Conversion {
  const char* name;
  int tabs;  // TABs before typing: the field typed into
  const char* typed;
  std::string bin, oct, dec, hex;
};

TEST_F(ConverterWindow, ReturnShowsTheValueInAllFourFields) {
  const Conversion cases[] = {
      {"binary 11111111", 0, "11111111", "11111111", "377", "255", "FF"},
      {"hex ffff", 3, "ffff", "1111111111111111", "177777", "65535", "FFFF"},
      {"decimal 255", 2, "255", "        11111111", "377", "255", "FF"},
      {"decimal 5", 2, "5", "             101", "5", "5", "5"},
      {"empty binary", 0, "", "", "0", "0", "0"},
      {"empty decimal", 2, "", "               0", "0", "", "0"},
      {"invalid octal digits ignored", 1, "1928", "            1010", "12", "10", "A"},
      {"invalid binary digit ignored", 0, "1210", "110", "6", "6", "6"},
      {"TAB from hex back to binary", 4, "101", "101", "5", "5", "5"},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.name);
    NewScript();
    for (int i = 0; i < c.tabs; ++i) Key(kTab);
    Keys(c.typed);
    Key(kReturn);
    Key(kEsc);
    Run();
    auto pad = [](const std::string& t) { return t.size() == 16 ? t : Left(t); };
    ExpectFields(Last(), pad(c.bin), pad(c.oct), pad(c.dec), pad(c.hex));
  }
}

TEST_F(ConverterWindow, DigitsShowAsTypedWithTheCursorOnTheLastOne) {
  Key(kTab), Key(kTab), Key(kTab);
  Keys("ffG");
  Keys("f");
  Key(kEsc);
  Run();
  const VioScreen& typing = seen[6];  // after "ffG"
  EXPECT_EQ(Field(typing, 3), Left("FF"));
  EXPECT_EQ(typing.cursorCol, kLeft + 12 + 1);
  EXPECT_EQ(Field(Last(), 3), Left("FFF"));
  EXPECT_EQ(Last().cursorCol, kLeft + 12 + 2);
  EXPECT_EQ(Last().cursorRow, kTop + 8);
}

// The seventeenth digit takes the first cell; the number read is that digit followed by the
// second to sixteenth.
TEST_F(ConverterWindow, SeventeenthDigitReplacesTheFirst) {
  Keys("0000000000000001");
  Keys("1");
  Key(kReturn);
  Key(kEsc);
  Run();
  const VioScreen& typed = seen[17];
  EXPECT_EQ(Field(typed, 0), "1000000000000001");
  EXPECT_EQ(typed.cursorCol, kLeft + 12);
  ExpectFields(Last(), "1000000000000001", Left("100001"), Left("32769"), Left("8001"));
}

TEST_F(ConverterWindow, AnyKeyAfterAResultBlanksAllFields) {
  const uint16_t keys[] = {'x', '2', ' ', 8, KBD_UP, KbdF(7), KBD_SHIFT_TAB};
  for (uint16_t key : keys) {
    SCOPED_TRACE(key);
    NewScript();
    Keys("101");
    Key(kReturn);
    Key(key);
    Key(kEsc);
    Run();
    ExpectFields(seen[4], Left("101"), Left("5"), Left("5"), Left("5"));
    ExpectFields(Last(), Blank(), Blank(), Blank(), Blank());
  }
}

// After a result the input starts over at the first cell of the same field.
TEST_F(ConverterWindow, DigitAfterAResultStartsANewNumber) {
  Key(kTab), Key(kTab);
  Keys("123");
  Key(kReturn);
  Keys("7");
  Key(kReturn);
  Key(kEsc);
  Run();
  const VioScreen& typed = seen[7];
  ExpectFields(typed, Blank(), Blank(), Left("7"), Blank());
  ExpectFields(Last(), Right("111"), Left("7"), Left("7"), Left("7"));
}

// An extended key is one key: F7's scan code is the letter A, yet nothing is typed.
TEST_F(ConverterWindow, ExtendedKeysTypeNothing) {
  Key(kTab), Key(kTab), Key(kTab);
  Key(KbdF(7));
  Key(KbdF(9));
  Key(KBD_DEL);
  Keys("1");
  Key(kEsc);
  Run();
  EXPECT_EQ(Field(Last(), 3), Left("1"));
}

TEST_F(ConverterWindow, TabMovesOnClearsTheNewFieldAndBlanksTheAreas) {
  Keys("11");
  Key(kTab);
  Keys("7");
  Key(kTab), Key(kTab), Key(kTab);
  Key(kReturn);  // back in binary: an empty field gives 0
  Key(kEsc);
  Run();
  const VioScreen& afterTab = seen[3];
  ExpectFields(afterTab, Blank(), Blank(), Blank(), Blank());
  EXPECT_EQ(afterTab.cursorCol, kLeft + 12);
  EXPECT_EQ(afterTab.cursorRow, kTop + 4);
  ExpectFields(Last(), Blank(), Left("0"), Left("0"), Left("0"));
}

// Digits typed earlier into another field do not show behind a shorter result.
TEST_F(ConverterWindow, ShorterResultHidesEarlierDigits) {
  Key(kTab), Key(kTab);
  Keys("65535");
  Key(kTab);
  Keys("1");
  Key(kReturn);
  Key(kEsc);
  Run();
  ExpectFields(Last(), Right("1"), Left("1"), Left("1"), Left("1"));
}

struct Refusal {
  const char* name;
  int tabs;
  const char* typed;
};

TEST_F(ConverterWindow, RefusedNumbersShowTheErrorBox) {
  const Refusal cases[] = {
      {"decimal 65536", 2, "65536"}, {"hex 10000", 3, "10000"}, {"octal 200000", 1, "200000"},
      {"empty octal", 1, ""},        {"empty hex", 3, ""},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    NewScript();
    for (int i = 0; i < c.tabs; ++i) Key(kTab);
    Keys(c.typed);
    Key(kReturn);
    Key(' ');   // closes the error box
    Keys("1");  // the same field, from its first cell
    Key(kReturn);
    Key(kEsc);
    Run();
    size_t box = c.tabs + std::string(c.typed).size() + 1;
    const VioScreen& shown = seen[box];
    std::string message = "Fehler beim Umrechnen";
    EXPECT_EQ(Text(shown, 6 + 2, 19 + 1, message.size()), message);
    EXPECT_FALSE(shown.cursorVisible);
    const VioScreen& after = seen[box + 1];
    EXPECT_TRUE(after.cursorVisible);
    EXPECT_EQ(Field(after, c.tabs), Left(c.typed)) << "the field keeps what it showed";
    EXPECT_EQ(after.cursorCol, kLeft + 12);
    EXPECT_EQ(after.cursorRow, kTop + 2 + 2 * c.tabs);
    EXPECT_EQ(Field(Last(), 2), Left("1"));
  }
}

}  // namespace
