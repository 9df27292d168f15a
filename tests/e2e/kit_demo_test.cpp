// The kit in a real terminal: the demo program under tmux shows its menu bar, a window and
// German text, runs its menus, decodes the keys tmux sends, waits for a large enough
// terminal, and leaves the terminal as it found it (also after a signal or a crash).
#include <signal.h>

#include <cstdio>

#include "gtest/gtest.h"
#include "tmux_session.h"

namespace {

using e2e::TmuxSession;

class KitDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  }
  // A key as the demo's status row shows it.
  static std::string Shown(unsigned code) {
    char text[32];
    std::snprintf(text, sizeof text, "Taste: 0x%04X", code);
    return text;
  }
};

TEST_F(KitDemo, ShowsMenuBarWindowAndGermanText) {
  TmuxSession tmux(80, 25);
  ASSERT_TRUE(tmux.Start({KIT_DEMO_BIN}));
  ASSERT_TRUE(tmux.WaitFor("Grüße"));
  auto lines = tmux.Lines();
  using e2e::Column;
  EXPECT_EQ(Column(lines[0], "Datei"), 2) << lines[0];
  EXPECT_EQ(Column(lines[0], "Zubehör"), 9) << lines[0];
  EXPECT_EQ(Column(lines[0], "F1=Hilfe"), 70) << lines[0];
  EXPECT_EQ(Column(lines[4], "┌─────"), 10) << lines[4];
  EXPECT_EQ(Column(lines[4], " Grüße "), 31) << lines[4];
  EXPECT_EQ(Column(lines[6], "│  Prüfung der Umlaute: äöü ÄÖÜ ß"), 10) << lines[6];
  EXPECT_EQ(Column(lines[8], "Steuerzeichen: ☺☻♥ ⌂"), 13) << lines[8];
  EXPECT_EQ(Column(lines[12], "└────"), 10) << lines[12];
  EXPECT_EQ(Column(lines[6], "│░"), 59) << lines[6];  // shadow: characters kept
  EXPECT_EQ(Column(lines[24], "Bereit"), 1);
  EXPECT_EQ(tmux.Format("alternate_on"), "1");
}

TEST_F(KitDemo, MenusOpenWithF10AndAltLetterAndChooseItems) {
  TmuxSession tmux(80, 25);
  ASSERT_TRUE(tmux.Start({KIT_DEMO_BIN}));
  ASSERT_TRUE(tmux.WaitFor("Grüße"));
  tmux.SendKeys({"F10", "Enter"});
  ASSERT_TRUE(tmux.WaitFor("Speichern      F2"));
  EXPECT_NE(tmux.Lines()[24].find(" Speichert unter einem Namen."), std::string::npos);
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(tmux.WaitFor("Speichern      F2", 3000, false));
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(tmux.WaitFor("Bereit"));
  tmux.SendKeys({"M-z"});
  ASSERT_TRUE(tmux.WaitFor("√Größe prüfen"));
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("Befehl: 501"));
  EXPECT_TRUE(tmux.WaitFor("√Größe prüfen", 3000, false));
  // Alt-F4 is a hotkey of the demo: the program ends and the terminal leaves the
  // alternate screen.
  tmux.SendKeys({"M-F4"});
  ASSERT_TRUE(tmux.WaitDead());
  EXPECT_EQ(tmux.Format("pane_dead_status"), "0");
  EXPECT_TRUE(tmux.WaitFormat("alternate_on", "0"));
}

// The key table as tmux delivers it under its usual terminal types, and with an xterm TERM
// forced inside tmux.
class KitDemoKeys : public KitDemo, public ::testing::WithParamInterface<const char*> {};

TEST_P(KitDemoKeys, KeysArriveAsKitKeyCodes) {
  std::string param = GetParam();
  bool forced = param == "xterm-256color";
  TmuxSession tmux(80, 25, forced ? "tmux-256color" : param);
  std::vector<std::string> argv = {KIT_DEMO_BIN};
  if (forced) argv.insert(argv.begin(), {"env", "TERM=xterm-256color"});
  ASSERT_TRUE(tmux.Start(argv));
  ASSERT_TRUE(tmux.WaitFor("Grüße"));
  struct Case {
    const char* key;
    unsigned code;
  } cases[] = {
      {"F1", 0},        {"F3", 0x13D},    {"Escape", 0x101}, {"F12", 0x158},  {"M-F5", 0x93F},
      {"M-F6", 0x940},  {"M-F8", 0x942},  {"S-F6", 0x940},   {"S-F5", 0x93F}, {"Up", 0x148},
      {"Down", 0x150},  {"Left", 0x14B},  {"Right", 0x14D},  {"Home", 0x147}, {"End", 0x14F},
      {"PPage", 0x149}, {"NPage", 0x151}, {"IC", 0x152},     {"DC", 0x153},   {"Tab", 0x10F},
      {"BTab", 0x30F},  {"Enter", 0x11C}, {"BSpace", 0x10E}, {"M-x", 0x878},  {"M-7", 0x837},
      {"a", 'a'},
  };
  for (const Case& c : cases) {
    if (c.code == 0) {  // F1 opens the help window, Esc closes it
      tmux.SendKeys({c.key});
      ASSERT_TRUE(tmux.WaitFor("Erste Zeile der Hilfe")) << param;
      tmux.SendKeys({"Escape"});
      ASSERT_TRUE(tmux.WaitFor("Erste Zeile der Hilfe", 3000, false)) << param;
      continue;
    }
    tmux.SendKeys({c.key});
    EXPECT_TRUE(tmux.WaitFor(Shown(c.code), 3000)) << param << " " << c.key << "\n"
                                                   << tmux.Lines()[24];
  }
  tmux.SendText("ä");
  EXPECT_TRUE(tmux.WaitFor(Shown(0x84))) << param;
}

INSTANTIATE_TEST_SUITE_P(Terminals, KitDemoKeys,
                         ::testing::Values("tmux-256color", "screen-256color", "xterm-256color"),
                         [](const auto& info) {
                           std::string s = info.param;
                           for (char& c : s)
                             if (c == '-') c = '_';
                           return s;
                         });

TEST_F(KitDemo, TooSmallTerminalShowsAMessageUntilResized) {
  TmuxSession tmux(70, 20);
  ASSERT_TRUE(tmux.Start({KIT_DEMO_BIN}));
  ASSERT_TRUE(tmux.WaitFor("Das Terminal ist zu klein."));
  EXPECT_NE(tmux.Capture().find("Benötigt werden 80 x 25 Zeichen,"), std::string::npos);
  tmux.Resize(80, 25);
  EXPECT_TRUE(tmux.WaitFor("Grüße"));
}

TEST_F(KitDemo, TerminationSignalInsideADialogEndsCleanly) {
  TmuxSession tmux(80, 25);
  ASSERT_TRUE(tmux.Start({KIT_DEMO_BIN}));
  ASSERT_TRUE(tmux.WaitFor("Grüße"));
  tmux.SendKeys({"F1"});
  ASSERT_TRUE(tmux.WaitFor("Erste Zeile der Hilfe"));
  ASSERT_EQ(kill(tmux.Pid(), SIGTERM), 0);
  ASSERT_TRUE(tmux.WaitDead());
  EXPECT_EQ(tmux.Format("pane_dead_status"), "143");  // the demo's own exit: 128 + SIGTERM
  EXPECT_TRUE(tmux.WaitFormat("alternate_on", "0"));
}

TEST_F(KitDemo, CrashHandlerRestoresTheTerminalMode) {
  TmuxSession tmux(80, 25);
  std::string script = std::string(KIT_DEMO_BIN) + " --crash; stty -a; echo fertig";
  ASSERT_TRUE(tmux.Start({"sh", "-c", script}, {"ASAN_OPTIONS=handle_abort=0"}));
  ASSERT_TRUE(tmux.WaitFor("Grüße"));
  tmux.SendKeys({"c"});
  ASSERT_TRUE(tmux.WaitFor("fertig"));
  std::string screen = tmux.Capture();
  EXPECT_TRUE(tmux.WaitFormat("alternate_on", "0"));
  EXPECT_NE(screen.find(" icanon"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("-echo "), std::string::npos) << screen;
}

}  // namespace
