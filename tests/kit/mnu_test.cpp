/*
 * Feeds scripted keys to MnuEingabe and checks the event it returns and the cells it leaves on the
 * virtual screen. MnuTest sets up five menus and a hotkey table, so a test only queues its keys
 * and then calls MnuEingabe, directly or through Run. The keys have to be queued first, because
 * one call works through the whole path from opening a menu to a choice or an exit. Callbacks
 * queued between the keys look at the screen while a menu is still open.
 */
#include "platform/kit/mnu.h"

#include "kit_fixture.h"

namespace {

// The program's five menu tables, handed over in its order.
const MnuEntry kFile[] = {
    {100, "#Datei", " Funktionen zum Bearbeiten von Dateien."},
    {101, "#Speichern      F2", " Speichert die aufgenommene Sequenz in einer Datei ab."},
    {104, "#Laden            ", " ladt ein KE_MIR Binärdatei"_cp},
    {0, "TRENNER", nullptr},
    {102, "#Drucken        F3", " Druckt die gespeicherte Sequenz aus."},
    {0, "TRENNER", nullptr},
    {103, "#Ende       ALT-F4", " Beendet das Programm."},
    {0, nullptr, nullptr},
};
// The first entry is the title, # stands before the letter that picks an entry, TRENNER with id 0
// draws a separator, and the entry with a null text ends the table.
const MnuEntry kEdit[] = {
    {200, "#Bearbeiten", " Funktionen zur Systemeinstellung."},
    {202, "#Hex-Anzeige         F6", " Schaltet die Bildschirmanzeige um."},
    {203, "#Stop-Modus          F7", " Keine Daten über die Schnittstellen einlesen."_cp},
    {0, "TRENNER", nullptr},
    {204, "#Bildschirm löschen  F8"_cp, " Der Bildschirm wird gelöscht."_cp},
    {205, "#Puffer löschen      F9"_cp, " Der Aufzeichnungspuffer wird gelöscht."_cp},
    {0, nullptr, nullptr},
};
const MnuEntry kHelp[] = {
    {31000, "F1=#Hilfe", " Zeigt einen Hilfetext an."},
    {31001, "#Hilfe ", " Zeigt einen Hilfetext an."},
    {0, nullptr, nullptr},
};
const MnuEntry kOption[] = {
    {300, "#Option", " Funktionen zum konfigurieren des Programms."},
    {301, "#Schnittstelle     Alt-F6", " Die Schnittstellenparameter einstellen."},
    {302, "#Triggerung", " Bestimmt eine Start- und Endsequenz der Aufzeichnung."},
    {0, nullptr, nullptr},
};
const MnuEntry kTools[] = {
    {500, "#Zubehör"_cp, "nützliches Zubehoer"_cp},
    {501, "#ASCII-Tabelle", "ASCII Zeichentabelle"},
    {502, "#Rechner", "Umrechner für Zahlensysteme"_cp},
    {0, nullptr, nullptr},
};
// Command 401 belongs to no menu entry, so a hotkey needs no item behind it. 0x148 is cursor up,
// which still moves the highlight while a menu is open.
const MnuHotkey kHotkeys[] = {{0x13C, 101}, {0x93E, 103}, {0x148, 401}, {0, 0}};

class MnuTest : public KitTest {
 protected:
  void SetUp() override {
    // The base class resets the menus, so it has to run before anything is set up here.
    KitTest::SetUp();
    MnuRahmen(0, 15);
    MnuSchatten(0, 1);
    for (const MnuEntry* t : {kFile, kEdit, kHelp, kOption, kTools}) MnuEinrichten(0, t);
    MnuAktivieren(0);
    MnuHotkeys(0, kHotkeys);
  }
  // The text may have at most 80 bytes; a longer one would make the unsigned subtraction wrap to a
  // huge count.
  static std::string Line(const std::string& text) {
    return text + std::string(80 - text.size(), ' ');
  }
  // Runs MnuEingabe on the keys; the event it gives.
  KitEvent Run(std::initializer_list<uint16_t> k) {
    keys->Push(k);
    KitEvent e;
    MnuEingabe(&e);
    return e;
  }
};

TEST_F(MnuTest, BarOrdersTitlesByIdWithTheHelpTitleAtTheRightEnd) {
  // From column 2, two apart: Datei, Bearbeiten, Option, Zubehör; F1=Hilfe ends at 77.
  std::string bar = Row(0);
  EXPECT_EQ(bar.substr(2, 5), "Datei");
  EXPECT_EQ(bar.substr(9, 10), "Bearbeiten");
  EXPECT_EQ(bar.substr(21, 6), "Option");
  // The screen holds CP437 bytes, in which ö is the single byte 0x94.
  EXPECT_EQ(bar.substr(29, 7), "Zubeh\x94r");
  EXPECT_EQ(bar.substr(70, 8), "F1=Hilfe");
  EXPECT_EQ(VioZelle(2, 0).attr, KitPalette(0, KIT_SLOT_BAR_HOTKEY));
  EXPECT_EQ(VioZelle(3, 0).attr, KitPalette(0, KIT_SLOT_BAR));
}

TEST_F(MnuTest, IdleInputReturnsAtOnceWithNothing) {
  KitEvent e;
  // A value no event is expected to have, so that the check proves MnuEingabe wrote the type
  // itself.
  e.type = 99;
  MnuEingabe(&e);
  EXPECT_EQ(e.type, KIT_EVENT_NONE);
  EXPECT_FALSE(keys->overrun());
}

TEST_F(MnuTest, HotkeysGiveCommandsAndOtherKeysComeBackAsKeys) {
  KitEvent e = Run({0x93E});
  EXPECT_EQ(e.type, KIT_EVENT_COMMAND);
  EXPECT_EQ(e.command, 103);
  // F1 has no entry in kHotkeys, so it comes back as a key although the help title names it.
  e = Run({KBD_F1});
  EXPECT_EQ(e.type, KIT_EVENT_KEY);
  EXPECT_EQ(e.key, KBD_F1);
  e = Run({'x'});
  EXPECT_EQ(e.type, KIT_EVENT_KEY);
  EXPECT_EQ(e.key, 'x');
}

TEST_F(MnuTest, NavigationChoosesTheRightItems) {
  // F10 starts on Datei, and opening a menu highlights its first item. In the third case Down
  // opens it at 101, the next goes to 104, and the third passes the separator to 102. Up from 101
  // wraps round to the last item, 103.
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
    int16_t command;
  } cases[] = {
      {"F10 Enter Enter", {KBD_F10, KBD_ENTER, KBD_ENTER}, 101},
      {"F10 Down Down Enter", {KBD_F10, KBD_DOWN, KBD_DOWN, KBD_ENTER}, 104},
      {"separator skipped down", {KBD_F10, KBD_DOWN, KBD_DOWN, KBD_DOWN, KBD_ENTER}, 102},
      {"separator skipped up", {KBD_F10, KBD_DOWN, KBD_UP, KBD_ENTER}, 103},
      {"wraps at the end", {KBD_F10, KBD_DOWN, KBD_END, KBD_DOWN, KBD_ENTER}, 101},
      {"bar right", {KBD_F10, KBD_RIGHT, KBD_DOWN, KBD_ENTER}, 202},
      {"bar left wraps to help", {KBD_F10, KBD_LEFT, KBD_ENTER, KBD_ENTER}, 31001},
      {"pull-down right", {KBD_F10, KBD_ENTER, KBD_RIGHT, KBD_RIGHT, KBD_DOWN, KBD_ENTER}, 302},
      {"Alt title letter", {KbdHotkeyCode('o'), KBD_ENTER}, 301},
      {"Alt then item letter", {KbdHotkeyCode('b'), 'p'}, 205},
      {"item letter upper case", {KbdHotkeyCode('z'), 'R'}, 502},
      {"Alt item letter", {KbdHotkeyCode('d'), KbdHotkeyCode('e')}, 103},
      {"title letter in the bar", {KBD_F10, 'z', KBD_ENTER}, 501},
      {"Alt another title", {KbdHotkeyCode('d'), KbdHotkeyCode('z'), KBD_ENTER}, 501},
      {"Esc back to the bar", {KbdHotkeyCode('d'), KBD_ESC, KBD_RIGHT, KBD_ENTER, KBD_ENTER}, 202},
  };
  for (const Case& c : cases) {
    for (uint16_t k : c.keys) keys->Push(k);
    KitEvent e;
    MnuEingabe(&e);
    EXPECT_EQ(e.type, KIT_EVENT_COMMAND) << c.what;
    EXPECT_EQ(e.command, c.command) << c.what;
    // A key left over would mean the menu returned too early, and it would also run into the next
    // case.
    EXPECT_EQ(keys->remaining(), 0) << c.what;
  }
  EXPECT_FALSE(keys->overrun());
}

TEST_F(MnuTest, LeavingTheMenusGivesNothingAndRestoresTheScreen) {
  Pattern();
  // Pattern has overwritten row 0, so the bar is drawn again before the snapshot is taken.
  MnuAktivieren(0);
  auto before = Snapshot();
  // From an open pull-down the first Esc only goes back to the bar and the second leaves it, while
  // F10 leaves both at once.
  for (auto k : {std::vector<uint16_t>{KBD_F10, KBD_ESC},
                 std::vector<uint16_t>{KbdHotkeyCode('d'), KBD_ESC, KBD_ESC},
                 std::vector<uint16_t>{KbdHotkeyCode('b'), KBD_RIGHT, KBD_F10}}) {
    for (uint16_t key : k) keys->Push(key);
    KitEvent e;
    MnuEingabe(&e);
    EXPECT_EQ(e.type, KIT_EVENT_NONE);
    EXPECT_TRUE(Snapshot() == before);
  }
  EXPECT_FALSE(keys->overrun());
}

TEST_F(MnuTest, HelpLineOfTheHighlightedItemShowsOnTheBottomRowAndIsRestored) {
  VioTextAttr(0, 24, "status line", 0x71);
  auto before = Snapshot();
  // Each Then callback sees the screen as the key before it left it, while MnuEingabe is still
  // running.
  keys->Push(KbdHotkeyCode('d'))
      .Then([&] {
        EXPECT_EQ(Row(24), Line(" Speichert die aufgenommene Sequenz in einer Datei ab."));
        EXPECT_EQ(VioZelle(0, 24).attr, KitPalette(0, KIT_SLOT_HELP_LINE));
      })
      .Push(KBD_DOWN)
      .Then([&] { EXPECT_EQ(Row(24), Line(" ladt ein KE_MIR Binärdatei"_cp)); })
      .Push(KBD_ESC)
      .Then([&] { EXPECT_EQ(Row(24), Line(" Funktionen zum Bearbeiten von Dateien.")); })
      .Push(KBD_ESC);
  KitEvent e;
  MnuEingabe(&e);
  EXPECT_TRUE(Snapshot() == before);
  EXPECT_EQ(keys->remaining(), 0);
}

TEST_F(MnuTest, PullDownHasADoubleFrameSeparatorsAndAShadow) {
  keys->Push(KbdHotkeyCode('d'))
      .Then([&] {
        // Frame from column 1 (one left of the title), items from row 2.
        EXPECT_EQ(Row(1, 1, 1), "\xC9");
        EXPECT_EQ(Row(2, 3, 17), "Speichern      F2");
        EXPECT_EQ(Row(4, 1, 3), "\xC7\xC4\xC4");
        // VioZelle takes the column first, Row the row first.
        EXPECT_EQ(VioZelle(2, 2).attr, KitPalette(0, KIT_SLOT_MENU_SELECT));
        EXPECT_EQ(VioZelle(3, 2).attr, KitPalette(0, KIT_SLOT_MENU_SELECT_KEY));
        EXPECT_EQ(VioZelle(3, 3).attr, KitPalette(0, KIT_SLOT_HOTKEY));
        // Interior: mark column, 17 text columns, a blank; right frame at 21, shadow 22, 23.
        EXPECT_EQ(Row(2, 21, 1), "\xBA");
        EXPECT_EQ(VioZelle(22, 2).attr, KitPalette(0, KIT_SLOT_SHADOW));
        // The six entries after the title fill rows 2 to 7 and the bottom frame is row 8, so the
        // shadow below falls on row 9.
        EXPECT_EQ(VioZelle(23, 8).attr, KitPalette(0, KIT_SLOT_SHADOW));
        EXPECT_EQ(VioZelle(10, 9).attr, KitPalette(0, KIT_SLOT_SHADOW));
      })
      .Push(KBD_F10);
  KitEvent e;
  MnuEingabe(&e);
  EXPECT_EQ(keys->remaining(), 0);
}

TEST_F(MnuTest, CheckMarksShowBesideTheirItems) {
  // Mode 1 sets a mark, 0 clears it and 2 toggles it: 203 is toggled twice and ends unmarked.
  MnuMarker(202, 1);
  MnuMarker(203, 2);
  MnuMarker(203, 2);
  MnuMarker(204, 2);
  MnuMarker(204, 0);
  EXPECT_EQ(MnuMarkerLesen(202), 1);
  EXPECT_EQ(MnuMarkerLesen(203), 0);
  EXPECT_EQ(MnuMarkerLesen(204), 0);
  EXPECT_EQ(MnuMarkerLesen(999), -1);
  keys->Push(KbdHotkeyCode('b'))
      .Then([&] {
        int col = 9;  // the title's column: the frame stands one left of it
        EXPECT_EQ(Row(2, col, 2), "\xFBH");
        EXPECT_EQ(Row(3, col, 2), " S");
      })
      .Push(KBD_ESC)
      .Push(KBD_ESC);
  KitEvent e;
  MnuEingabe(&e);
}

TEST_F(MnuTest, TitleWithoutItemsIsChosenAsItOpens) {
  const MnuEntry alone[] = {{600, "#Nur Titel", " Ohne Punkte"}, {0, nullptr, nullptr}};
  MnuEinrichten(0, alone);
  KitEvent e = Run({KbdHotkeyCode('n')});
  EXPECT_EQ(e.type, KIT_EVENT_COMMAND);
  EXPECT_EQ(e.command, 600);
  // Id 600 sorts after Zubehör, so the first Left wraps from Datei to the help title and the
  // second reaches this one; Down would open it and so chooses it.
  e = Run({KBD_F10, KBD_LEFT, KBD_LEFT, KBD_DOWN});
  EXPECT_EQ(e.command, 600);
  EXPECT_FALSE(keys->overrun());
}

TEST_F(MnuTest, RemovingTheBarRestoresRowZero) {
  // Takes away the bar from SetUp, so that the text is already in row 0 when the new bar covers
  // it.
  MnuReset();
  VioTextAttr(0, 0, "under the bar", 0x1F);
  auto before = Snapshot();
  MnuEinrichten(0, kFile);
  MnuAktivieren(0);
  EXPECT_NE(Row(0, 0, 13), "under the bar");
  MnuEntfernen(0);
  EXPECT_TRUE(Snapshot() == before);
  KitEvent e = Run({KBD_F10});
  EXPECT_EQ(e.type, KIT_EVENT_KEY);
}

}  // namespace
