#include "platform/kit/kbd.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kit_fixture.h"

namespace {

class KbdTest : public KitTest {};

TEST_F(KbdTest, ConsoleReadGivesOneByteAndExtendedKeysAsZeroAndScanCode) {
  struct Case {
    uint16_t key;
    std::vector<int> bytes;
  } cases[] = {
      {'a', {'a'}},
      {0x84, {0x84}},  // ä
      {KBD_ENTER, {13}},
      {KBD_ESC, {27}},
      {KBD_TAB, {9}},
      {KBD_BACKSPACE, {8}},
      {KBD_UP, {0, 0x48}},
      {KBD_PGDN, {0, 0x51}},
      {KBD_F1, {0, 0x3B}},
      {KBD_SHIFT_TAB, {0, 0x0F}},
      {KbdHotkeyCode('x'), {0, 0x2D}},
      {KbdHotkeyCode('1'), {0, 0x78}},
      {KBD_ALT + KbdF(4), {0, 0x6B}},
      {KBD_ALT + KBD_F12, {0, 0x8C}},
  };
  KbdErweitert();
  for (const Case& c : cases) keys->Push(c.key);
  for (const Case& c : cases)
    for (int b : c.bytes) EXPECT_EQ(KbdLesen(), b) << std::hex << c.key;
  EXPECT_FALSE(keys->overrun());
}

TEST_F(KbdTest, ConsoleReadAfterTheScriptRanOutGivesEscAndMarksTheOverrun) {
  EXPECT_EQ(KbdLesen(), 27);
  EXPECT_TRUE(keys->overrun());
}

TEST_F(KbdTest, HotkeyCodeIsAltPlusTheLowerCaseCharacter) {
  EXPECT_EQ(KbdHotkeyCode('O'), 0x86F);
  EXPECT_EQ(KbdHotkeyCode('a'), 0x861);
  EXPECT_EQ(KbdHotkeyCode('9'), 0x839);
}

TEST_F(KbdTest, EventsCarryTheKeyAndTypeEight) {
  keys->Push(KBD_SHIFT_TAB);
  KitEvent e;
  KbdEreignis(&e);
  EXPECT_EQ(e.type, KIT_EVENT_KEY);
  EXPECT_EQ(e.key, KBD_SHIFT_TAB);
  KbdEreignis(&e);
  EXPECT_EQ(e.type, KIT_EVENT_NONE);
}

TEST_F(KbdTest, ALoopPollingForKeysAfterTheScriptEndsGetsEscInsteadOfHanging) {
  keys->Push('1');
  KitEvent e;
  int polls = 0;
  std::vector<uint16_t> got;
  while (got.size() < 2 && polls < 100000) {
    KbdEreignis(&e);
    ++polls;
    if (e.type == KIT_EVENT_KEY) got.push_back(e.key);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], KBD_ESC);
  EXPECT_TRUE(keys->overrun());
}

TEST_F(KbdTest, WaitingForTicksDoesNotSleepUnderAScript) {
  UtlWarten(5);
  EXPECT_EQ(keys->sleeps(), 1);
  EXPECT_EQ(keys->sleptMs(), 274);  // 5 ticks of 65536 / 1193182 s
}

TEST_F(KbdTest, FunctionKeysElevenAndTwelveNeedTheEnhancedServices) {
  keys->Push({KBD_F12, KBD_F1});
  KitEvent e;
  KbdEreignis(&e);
  EXPECT_EQ(e.key, KBD_F1);
  KbdErweitert();
  keys->Push(KBD_F12);
  KbdEreignis(&e);
  EXPECT_EQ(e.key, KBD_F12);
}

TEST_F(KbdTest, CountryTablesFromTheTableFileRemapKeys) {
  std::string dir = ::testing::TempDir() + "kbd_tables";
  std::system(("mkdir -p " + dir).c_str());
  std::ofstream(dir + "/KE-MIR.TBT") << "; keyboard tables\r\n[GR_ASCII]\r\n0x79 0x7A\r\n"
                                        "0x7A 0x79 ; z and y change places\r\n[GR_SCAN]\r\n"
                                        "0x13C 0x13D\r\n";
  UtlAnwendung("KE-MIR");
  UtlProgrammpfad((dir + "/ke-mir").c_str());
  UtlTabellendatei("KE-MIR.TBT");
  KbdLand("GR_SCAN", "GR_ASCII");
  keys->Push({'y', 'z', 'a', KbdF(2)});
  KitEvent e;
  std::string got;
  for (int i = 0; i < 4; ++i) {
    KbdEreignis(&e);
    got += e.key < 0x100 ? std::string(1, static_cast<char>(e.key)) : std::to_string(e.key);
  }
  EXPECT_EQ(got, "zya" + std::to_string(KbdF(3)));
  UtlFreigeben(1);
  keys->Push('y');
  KbdEreignis(&e);
  EXPECT_EQ(e.key, 'y');
}

TEST_F(KbdTest, MissingTableFileKeepsTheBuiltInTables) {
  UtlTabellendatei("NO-SUCH-FILE.TBT");
  EXPECT_EQ(UtlTabelleLaden("VGA"), nullptr);
  KbdLand("GR_SCAN", "GR_ASCII");
  keys->Push('y');
  KitEvent e;
  KbdEreignis(&e);
  EXPECT_EQ(e.key, 'y');
}

}  // namespace
