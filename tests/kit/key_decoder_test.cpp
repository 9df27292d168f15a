// The key table of the terminal decoder, as verified under tmux (tmux-256color,
// screen-256color) and with xterm's sequences; the Linux console where it differs.
#include "platform/term/key_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/kit/kbd.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace {

TermInput Key(int k) {
  return {true, static_cast<uint32_t>(k)};
}
TermInput Ch(uint32_t c) {
  return {false, c};
}

// Feeds inputs as one burst (then Flush, as after a read that found nothing more).
std::vector<uint16_t> Decode(std::vector<TermInput> in, TermProfile p = TermProfile::kXterm) {
  TermKeyDecoder d(p);
  std::vector<uint16_t> keys;
  uint16_t out[2];
  for (TermInput i : in)
    for (int n = d.Feed(i, out), k = 0; k < n; ++k) keys.push_back(out[k]);
  for (int n = d.Flush(out), k = 0; k < n; ++k) keys.push_back(out[k]);
  return keys;
}

TEST(KeyDecoder, TableOfKeys) {
  struct Case {
    const char* what;
    std::vector<TermInput> in;
    std::vector<uint16_t> keys;
  } cases[] = {
      {"F1", {Key(KEY_F(1))}, {0x13B}},
      {"F10", {Key(KEY_F(10))}, {0x144}},
      {"F11 F12", {Key(KEY_F(11)), Key(KEY_F(12))}, {0x157, 0x158}},
      {"Alt-F4 (kf52)", {Key(KEY_F(52))}, {0x93E}},
      {"Alt-F5", {Key(KEY_F(53))}, {0x93F}},
      {"Alt-F6", {Key(KEY_F(54))}, {0x940}},
      {"Alt-F8", {Key(KEY_F(56))}, {0x942}},
      {"Shift-F4 stands in for Alt-F4", {Key(KEY_F(16))}, {0x93E}},
      {"Shift-F8 stands in for Alt-F8", {Key(KEY_F(20))}, {0x942}},
      {"Esc prefix then F4", {Ch(27), Key(KEY_F(4))}, {0x93E}},
      {"Ctrl-F1", {Key(KEY_F(25))}, {0x15E}},
      {"cursor keys",
       {Key(KEY_UP), Key(KEY_DOWN), Key(KEY_LEFT), Key(KEY_RIGHT)},
       {0x148, 0x150, 0x14B, 0x14D}},
      {"Home End PgUp PgDn",
       {Key(KEY_HOME), Key(KEY_END), Key(KEY_PPAGE), Key(KEY_NPAGE)},
       {0x147, 0x14F, 0x149, 0x151}},
      {"Home End as Find Select", {Key(KEY_FIND), Key(KEY_SELECT)}, {0x147, 0x14F}},
      {"Ins Del", {Key(KEY_IC), Key(KEY_DC)}, {0x152, 0x153}},
      {"Tab Shift-Tab", {Ch(9), Key(KEY_BTAB)}, {0x10F, 0x30F}},
      {"Enter (nonl) and keypad Enter", {Ch(13), Ch(10), Key(KEY_ENTER)}, {0x11C, 0x11C, 0x11C}},
      {"Backspace three ways", {Key(KEY_BACKSPACE), Ch(127), Ch(8)}, {0x10E, 0x10E, 0x10E}},
      {"Esc alone", {Ch(27)}, {0x101}},
      {"Esc Esc", {Ch(27), Ch(27)}, {0x101, 0x101}},
      {"Alt letter", {Ch(27), Ch('d')}, {0x864}},
      {"Alt shifted letter", {Ch(27), Ch('D')}, {0x864}},
      {"Alt digit", {Ch(27), Ch('5')}, {0x835}},
      {"Esc then control character", {Ch(27), Ch(1)}, {0x101, 1}},
      {"plain letters and space", {Ch('a'), Ch('Z'), Ch(' ')}, {'a', 'Z', 0x20}},
      {"umlauts to code page 437", {Ch(U'ä'), Ch(U'Ö'), Ch(U'ß')}, {0x84, 0x99, 0xE1}},
      {"no code page 437 code", {Ch(U'€'), Ch('x')}, {'x'}},
      {"control character as itself", {Ch(17)}, {17}},
      {"resize is no key", {Key(KEY_RESIZE)}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.keys) << c.what;
}

TEST(KeyDecoder, LinuxConsoleShiftFunctionKeys) {
  EXPECT_EQ(TermProfileFor("linux"), TermProfile::kLinuxConsole);
  EXPECT_EQ(TermProfileFor("tmux-256color"), TermProfile::kXterm);
  EXPECT_EQ(TermProfileFor(nullptr), TermProfile::kXterm);
  auto p = TermProfile::kLinuxConsole;
  EXPECT_EQ(Decode({Key(KEY_F(14))}, p), std::vector<uint16_t>{0x93E});  // Shift-F4
  EXPECT_EQ(Decode({Key(KEY_F(15))}, p), std::vector<uint16_t>{0x93F});
  EXPECT_EQ(Decode({Key(KEY_F(16))}, p), std::vector<uint16_t>{0x940});
  EXPECT_EQ(Decode({Key(KEY_F(18))}, p), std::vector<uint16_t>{0x942});
  EXPECT_EQ(Decode({Key(KEY_F(11))}, p), std::vector<uint16_t>{0x157});
  // In xterm terms F14 is Shift-F2: never mistaken for Alt-F4 there.
  EXPECT_EQ(Decode({Key(KEY_F(14))}), std::vector<uint16_t>{0x93C});
}

TEST(KeyDecoder, EscapeIsHeldUntilTheNextInputOrAFlush) {
  TermKeyDecoder d;
  uint16_t out[2];
  EXPECT_EQ(d.Feed(Ch(27), out), 0);
  EXPECT_TRUE(d.pending());
  EXPECT_EQ(d.Flush(out), 1);
  EXPECT_EQ(out[0], KBD_ESC);
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(d.Flush(out), 0);
}

}  // namespace
