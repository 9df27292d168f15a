#include "platform/kit/vio.h"

#include <cstdlib>
#include <fstream>

#include "kit_fixture.h"

namespace {

class VioTest : public KitTest {};

TEST_F(VioTest, WritesOutsideTheScreenAreDropped) {
  auto before = Snapshot();
  VioTextAttr(78, 24, "abc", 0x1F);  // two cells land, one is dropped
  VioZeichen(-1, 0, 'x', 0x1F);
  VioZeichen(0, 25, 'x', 0x1F);
  VioFuellen(-5, -5, 3, 3, 'x', 0x1F);
  VioAttribut(79, 24, 5, 5, 0x4F);
  VioRahmen(70, 20, 20, 10, 1, 0x1F);
  VioScrollUp(1, 20, 70, 40, 100, 0x11);
  EXPECT_EQ(vioScreen.cells.size(), before.size());
  EXPECT_EQ(VioZelle(200, 200), VioCell{});
}

TEST_F(VioTest, ScrollUpMovesTheRectangleAndFillsWithTheAttribute) {
  for (int r = 0; r < 25; ++r) VioTextAttr(0, r, std::string(80, 'a' + r % 26).c_str(), 0x17);
  VioScrollUp(1, 2, 0, 23, 79, 0x11);
  EXPECT_EQ(Row(1, 0, 1), "b");
  EXPECT_EQ(Row(2, 0, 1), "d");
  EXPECT_EQ(Row(22, 0, 1), "x");
  EXPECT_EQ(Row(23), std::string(80, ' '));
  EXPECT_EQ(VioZelle(5, 23).attr, 0x11);
  EXPECT_EQ(Row(24, 0, 1), "y");
}

TEST_F(VioTest, ModesAreAvailableWhenTheTerminalHoldsThem) {
  EXPECT_EQ(VioModusSuchen(80, 25), 258);
  EXPECT_EQ(VioModusLesen(), 258);
  int m43 = VioModusSuchen(80, 43), m50 = VioModusSuchen(80, 50);
  EXPECT_NE(m43, 0);
  EXPECT_NE(m50, 0);
  EXPECT_EQ(VioModusSuchen(81, 25), 0);
  EXPECT_EQ(VioModusPruefen(258), 1);
  EXPECT_EQ(VioModusPruefen(m50), 0);
  VioModusSetzen(m50);  // not available: nothing changes
  EXPECT_EQ(VioZeilen(), 25);

  VioTerminal(100, 50, true);
  EXPECT_EQ(VioModusPruefen(m43), 1);
  EXPECT_EQ(VioModusPruefen(m50), 1);
  EXPECT_EQ(VioModusPruefen(VioModusSuchen(132, 25)), 0);
  VioZeichen(0, 0, 'x', 0x1F);
  VioModusSetzen(m50);
  EXPECT_EQ(VioSpalten(), 80);
  EXPECT_EQ(VioZeilen(), 50);
  EXPECT_EQ(VioModusLesen(), m50);
  EXPECT_EQ(VioZelle(0, 0), VioCell{});
  EXPECT_EQ(VioModusPruefen(255), 0);
  EXPECT_EQ(VioModusPruefen(286), 0);
  for (int id = 256; id <= 285; ++id) EXPECT_TRUE(VioModusGroesse(id, nullptr, nullptr)) << id;
}

TEST_F(VioTest, AdapterClassFollowsTheTerminalsColours) {
  EXPECT_EQ(VioAdapter(), VIO_ADAPTER_VGA);
  VioTerminal(80, 25, false);
  EXPECT_EQ(VioAdapter(), VIO_ADAPTER_HERCULES);
}

TEST_F(VioTest, ModeTableFromTheTableFileReplacesTheBuiltInOneUntilFreed) {
  std::string dir = ::testing::TempDir() + "vio_tables";
  std::system(("mkdir -p " + dir).c_str());
  std::ofstream(dir + "/KE-MIR.TBT") << "[VGA]\n258 80 25\n300 90 30\n[EGA]\n258 80 25\n";
  UtlAnwendung("KE-MIR");
  UtlProgrammpfad((dir + "/ke-mir").c_str());
  UtlTabellendatei("KE-MIR.TBT");
  EXPECT_EQ(UtlTabelleLaden("CGA"), nullptr);
  VioModustabelle(nullptr);
  VioModustabelle(UtlTabelleLaden("vga"));
  EXPECT_EQ(VioModusSuchen(90, 30), 300);
  EXPECT_EQ(VioModusSuchen(80, 50), 0);
  UtlFreigeben(0);
  EXPECT_EQ(VioModusSuchen(90, 30), 0);
  EXPECT_NE(VioModusSuchen(80, 50), 0);
}

TEST_F(VioTest, PalettesHoldTheProgramsColourSlots) {
  struct Slot {
    int slot;
    uint8_t values[5];
  } slots[] = {
      {4, {0x70, 0x70, 0x30, 0x70, 0x07}},  {5, {0x4F, 0x0F, 0x1F, 0x0F, 0x70}},
      {8, {0x71, 0x74, 0x34, 0x71, 0x0F}},  {9, {0x71, 0x70, 0x30, 0x70, 0x70}},
      {10, {0x17, 0x70, 0x70, 0x70, 0x07}}, {15, {0x1F, 0x74, 0x71, 0x74, 0x0F}},
  };
  for (const Slot& s : slots)
    for (int p = 0; p < KIT_PALETTES; ++p)
      EXPECT_EQ(KitPalette(p, s.slot), s.values[p]) << "slot " << s.slot << " palette " << p;
  EXPECT_EQ(KitPalette(5, 4), 0x07);
  EXPECT_EQ(KitPalette(0, 19), 0x07);
}

}  // namespace
