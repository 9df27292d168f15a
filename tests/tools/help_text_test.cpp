// The help text's form: line count and width, paragraph layout, and the phrases that must
// stand in it word for word.
#include "tools/help_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/kit/kbd.h"
#include "platform/kit/kbd_script.h"
#include "platform/kit/std.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"

namespace {

using Paragraph = std::vector<std::string>;

std::vector<std::string> Lines() {
  std::vector<std::string> lines;
  for (int i = 0; HlpLines[i] != nullptr && i < 1000; ++i) lines.emplace_back(HlpLines[i]);
  return lines;
}

std::vector<Paragraph> Paragraphs() {
  std::vector<Paragraph> paragraphs(1);
  for (const std::string& line : Lines()) {
    if (line.empty())
      paragraphs.emplace_back();
    else
      paragraphs.back().push_back(line);
  }
  return paragraphs;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(HelpText, HasTitleAnd104LinesOfAtMost52Characters) {
  EXPECT_STREQ(HlpTitle, "Hilfetext für Ke-Mir"_cp);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 104u);
  EXPECT_EQ(HlpLines[104], nullptr);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 52u) << "line " << i << ": " << lines[i];
    EXPECT_FALSE(EndsWith(lines[i], " ")) << "line " << i;
  }
}

TEST(HelpText, NineParagraphsSeparatedByEightEmptyLines) {
  int empty = 0;
  for (const std::string& line : Lines()) empty += line.empty();
  EXPECT_EQ(empty, 8);

  const std::vector<size_t> expected = {2, 1, 6, 11, 4, 14, 29, 22, 7};
  std::vector<Paragraph> paragraphs = Paragraphs();
  ASSERT_EQ(paragraphs.size(), expected.size());
  for (size_t p = 0; p < expected.size(); ++p)
    EXPECT_EQ(paragraphs[p].size(), expected[p]) << "paragraph " << p + 1;
}

enum class Where { Anywhere, WholeLine, LineStart, LineEnd };

struct Phrase {
  int paragraph;  // 1-based
  int line;       // 0-based within the paragraph, or -1 for any line
  Where where;
  const char* text;
};

bool Matches(const std::string& line, const Phrase& ph) {
  switch (ph.where) {
    case Where::WholeLine:
      return line == ph.text;
    case Where::LineStart:
      return StartsWith(line, ph.text);
    case Where::LineEnd:
      return EndsWith(line, ph.text);
    case Where::Anywhere:
      return line.find(ph.text) != std::string::npos;
  }
  return false;
}

const Phrase kPhrases[] = {
    {1, -1, Where::Anywhere, "Schnittstellen COM1 und COM2 'abgehört' werden."_cp},
    {2, 0, Where::WholeLine, "Das Programm beinhaltet keine Mausunterstützung!!!"_cp},
    {3, -1, Where::Anywhere, "Im Aufzeichnungsmodus"_cp},
    {3, -1, Where::Anywhere, "(128 KByte)"_cp},
    {4, -1, Where::Anywhere, "'BR'"_cp},
    {6, 0, Where::WholeLine, "In den beiden Fenstern des Menüpunkts 'Option' gilt"_cp},
    {6, 1, Where::WholeLine, "folgende Bedienung:"_cp},
    {6, -1, Where::Anywhere, "mit Übernahme der eingestellten Werte"_cp},
    {6, -1, Where::LineStart, "    ohne Übernahme."_cp},
    {7, -1, Where::WholeLine, "geben werden. Zur Editierung steht nur BACKSPACE zur"_cp},
    {7, -1, Where::WholeLine, "einem 'X' markiert, Wahl durch CURSOR AUF, AB oder"_cp},
    {7, -1, Where::Anywhere, "'Triggerung freigegeben'"_cp},
    {8, 0, Where::WholeLine, "Fast alle der Menüpunkte sind auch über einen Hotkey"_cp},
    {8, 1, Where::WholeLine, "erreichbar:"_cp},
    {9, 6, Where::WholeLine, "mindert sich somit mit zunehmeder Aufzeichnung."_cp},
};

TEST(HelpText, QuotedPhrasesStandInTheirParagraphs) {
  std::vector<Paragraph> paragraphs = Paragraphs();
  ASSERT_EQ(paragraphs.size(), 9u);
  for (const Phrase& ph : kPhrases) {
    const Paragraph& para = paragraphs[ph.paragraph - 1];
    bool found = false;
    if (ph.line >= 0) {
      ASSERT_LT(static_cast<size_t>(ph.line), para.size());
      found = Matches(para[ph.line], ph);
    } else {
      for (const std::string& line : para) found = found || Matches(line, ph);
    }
    EXPECT_TRUE(found) << "paragraph " << ph.paragraph << ": " << ph.text;
  }
}

TEST(HelpText, CancelItemBreaksBeforeItsLastLine) {
  Paragraph para = Paragraphs()[5];
  size_t i = 0;
  while (i < para.size() && !StartsWith(para[i], "    ohne Übernahme."_cp)) ++i;
  ASSERT_GT(i, 0u);
  ASSERT_LT(i, para.size());
  EXPECT_TRUE(EndsWith(para[i - 1], "beendet die Ein-")) << para[i - 1];
  EXPECT_NE(para[i - 1].find("ESC"), std::string::npos);
}

// Six dash items after the two opening lines; continuation lines indented by four blanks.
TEST(HelpText, OptionKeysAreSixDashItems) {
  Paragraph para = Paragraphs()[5];
  int items = 0;
  for (size_t i = 2; i < para.size(); ++i) {
    if (StartsWith(para[i], "  - "))
      ++items;
    else
      EXPECT_TRUE(StartsWith(para[i], "    ") && para[i][4] != ' ') << para[i];
  }
  EXPECT_EQ(items, 6);
  EXPECT_TRUE(StartsWith(para[2], "  - TAB oder CURSOR RECHTS"));
}

// One item per hotkey, in this order; continuation lines indented by seven blanks.
TEST(HelpText, HotkeyListNamesEachKeyOnce) {
  Paragraph para = Paragraphs()[7];
  const std::vector<std::string> keys = {"F1", "F2", "F3", "ALT-F4", "F5", "F6", "F7", "F8", "F9"};
  std::vector<std::string> seen;
  for (size_t i = 2; i < para.size(); ++i) {
    const std::string& line = para[i];
    if (StartsWith(line, "       ")) {
      EXPECT_NE(line[7], ' ') << line;
      continue;
    }
    ASSERT_TRUE(StartsWith(line, "  ")) << line;
    size_t dash = line.find(" - ");
    ASSERT_NE(dash, std::string::npos) << line;
    seen.push_back(line.substr(2, dash - 2));
  }
  EXPECT_EQ(seen, keys);
}

// The window shows the 104 lines, then the analysis paragraph of the same form, which names
// every key of the analysis menu.
TEST(HelpText, TheWindowAddsTheAnalysisParagraphWithItsKeys) {
  const char* const* shown = HlpWindowLines();
  for (int i = 0; i < 104; ++i) ASSERT_STREQ(shown[i], HlpLines[i]) << i;
  EXPECT_STREQ(shown[104], "");
  std::string paragraph;
  int n = 0;
  for (const char* const* l = shown + 105; *l; ++l, ++n) {
    EXPECT_STREQ(*l, HlpAnalysisLines[n]);
    std::string line = *l;
    EXPECT_LE(line.size(), 52u) << line;
    EXPECT_FALSE(line.empty() || EndsWith(line, " ")) << n;
    paragraph += line + "\n";
  }
  EXPECT_EQ(HlpAnalysisLines[n], nullptr);
  for (const char* key : {"  F11 - ", "  STRG-F5 - ", "  F12 - ", "  ALT-F12 - ", "  STRG-F12 - ",
                          "  ALT-F11 - ", "  STRG-F11 - ", "  ALT-N - ", "RETURN"})
    EXPECT_NE(paragraph.find(key), std::string::npos) << key;
}

// Paged through in the kit's help window, every line shows whole and in order, the empty
// ones as blank rows.
TEST(HelpText, ShowsWholeInTheHelpWindow) {
  VioInit(80, 25);
  WinInit();
  std::vector<std::string> shown;
  auto look = [&] {
    for (int row = 2; row < 22; ++row) shown.push_back(VioZeileText(row, 4, 52));
  };
  KbdScript keys;
  for (int page = 0; page < 5; ++page) keys.Then(look).Push(KBD_PGDN);
  keys.Then(look).Push(KBD_ESC);
  StdHilfe(HlpTitle, HlpLines);
  EXPECT_FALSE(keys.overrun());

  std::vector<std::string> lines = Lines();
  // Five full pages of 20 and then the last 20 lines.
  for (size_t i = 0; i < 100; ++i)
    EXPECT_EQ(shown[i], lines[i] + std::string(52 - lines[i].size(), ' ')) << "line " << i;
  for (size_t i = 0; i < 20; ++i)
    EXPECT_EQ(shown[100 + i], lines[84 + i] + std::string(52 - lines[84 + i].size(), ' '));
}

}  // namespace
