#include "dialogs/option_dialogs.h"

#include <array>

#include "capture/uart.h"
#include "core/settings.h"
#include "core/state.h"
#include "dialogs/engine.h"
#include "platform/cp437.h"
#include "platform/kit/vio.h"

namespace {

struct OptionWindow {
  int col, row, width, height;
  const char* title;
  bool separator;  // a line above the buttons, joined to the frame
};

struct OptionGroup {
  int x, y;  // client position of the frame
  const char* title;
  DlgItem* items;
};

constexpr int kMaxGroups = 6;

DlgItem gBaudItems[] = {{"( ) 30#0", 0, 0},   {"( ) #600", 0, 0},   {"( ) 1#200", 0, 0},
                        {"( ) 2#400", 0, 0},  {"( ) 4#800", 0, 0},  {"( ) #9600", 0, 0},
                        {"( ) #19200", 0, 0}, {"( ) #38400", 0, 0}, {nullptr, 0, 0}};
DlgItem gDataBitsItems[] = {
    {"( ) 7 #Datenbits", 0, 0}, {"( ) 8 Daten#bits ", 0, 0}, {nullptr, 0, 0}};
DlgItem gParityItems[] = {
    {"( ) #Ungerade    ", 0, 0}, {"( ) #Gerade", 0, 0}, {"( ) #Keine", 0, 0}, {nullptr, 0, 0}};
DlgItem gStopBitsItems[] = {{"( ) 1 #Stopbit", 0, 0}, {"( ) 2 S#topbits", 0, 0}, {nullptr, 0, 0}};
DlgItem gRtsItems[] = {{"( ) Ein", 0, 0}, {"( ) Aus", 0, 0}, {nullptr, 0, 0}};
DlgItem gDtrItems[] = {{"( ) Ein", 0, 0}, {"( ) Aus", 0, 0}, {nullptr, 0, 0}};

// Each colour group keeps its preselection in its own copy of the table.
constexpr int kColourItems = 13;
constexpr int kFirstColour = 3;  // item 0 is colour 3; colours 0..2 cannot be chosen
using ColourTable = std::array<DlgItem, kColourItems + 1>;
constexpr ColourTable MakeColourTable() {
  constexpr const char* labels[kColourItems] = {
      "( ) Kobalt",      "( ) Rot   ",   "( ) Violett",   "( ) Braun  ",    "( ) Weiss",
      "( ) Grau",        "( ) Hellblau", "( ) Hellgruen", "( ) Hellkobalt", "( ) Hellrot",
      "( ) Hellviolett", "( ) Gelb",     "( ) Hellweiss"};
  ColourTable t{};
  for (int i = 0; i < kColourItems; ++i) t[i] = {labels[i], 0, 0};
  t[kColourItems] = {nullptr, 0, 0};
  return t;
}
ColourTable gColourTables[4] = {MakeColourTable(), MakeColourTable(), MakeColourTable(),
                                MakeColourTable()};

DlgItem gTimeBaseItems[] = {{"( )  10 us ", 0, 0}, {"( )   1 ms ", 0, 0}, {"( ) 200 ms ", 0, 0},
                            {"( )   1 s  ", 0, 0}, {"( )   1 min", 0, 0}, {nullptr, 0, 0}};

const OptionWindow kInterfaceWindow = {11, 4, 58, 15, " Schnittstellen-Parameter ", true};
const OptionGroup kInterfaceGroups[] = {
    {1, 1, " Baud Rate ", gBaudItems},     {17, 1, " Datenbits ", gDataBitsItems},
    {36, 1, " Parität "_cp, gParityItems}, {17, 7, " Stopbits ", gStopBitsItems},
    {36, 7, " RTS ", gRtsItems},           {46, 7, " DTR ", gDtrItems},
};

const OptionWindow kColourWindow = {0, 2, 80, 21, " Farben ", true};
const OptionGroup kColourGroups[] = {
    {1, 1, " COM1 ", gColourTables[0].data()},
    {21, 1, " COM1 Zeit ", gColourTables[1].data()},
    {41, 1, " COM2 ", gColourTables[2].data()},
    {61, 1, " COM2 Zeit ", gColourTables[3].data()},
};

const OptionWindow kTimeBaseWindow = {13, 4, 24, 12, " Zeiteinstellungen ", false};
const OptionGroup kTimeBaseGroups[] = {{3, 1, " Zeitbasis ", gTimeBaseItems}};

int ItemCount(const DlgItem* items) {
  int n = 0;
  while (items[n].text) ++n;
  return n;
}

// A setting the dialog cannot show (a hand-edited file, 115200 Bd) preselects the nearest
// item, so the bullet never lands outside the group.
int PreselectIndex(int index, const DlgItem* items) {
  int last = ItemCount(items) - 1;
  if (index > last) return last;
  if (index < 0) return 0;
  return index;
}

// Opens the window, builds the groups and the buttons, runs the dialog and closes the window.
// index[i]: the item to preselect in group i; on acceptance the item chosen. False when the
// window could not be opened or the user cancelled.
bool RunOptionDialog(const OptionWindow& win, const OptionGroup* groups, int n, int* index) {
  DlgWindow w = DlgOpenWindow(win.col, win.row, win.width, win.height, win.title);
  if (!w.handle) return false;
  if (win.separator) VioLinie(win.col, win.row + win.height - 3, win.width, 0, ClrWindow);
  DlgGroup built[kMaxGroups + 1];
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const OptionGroup& g = groups[i];
    g.items[0].value = static_cast<uint16_t>(PreselectIndex(index[i], g.items));
    DlgBuildGroup(g.x, g.y, built, w, g.items, &count, g.title, DlgKindRadio);
  }
  DlgBuildGroup(0, 0, built, w, DlgOkCancelItems, &count, "", DlgKindButtons);
  int result = DlgRun(built, count);
  WinSchliessen(w.handle);
  if (result != DlgAccept) return false;
  for (int i = 0; i < n; ++i) index[i] = DlgSelected(built[i]);
  return true;
}

}  // namespace

void DlgInterface() {
  CfgSettings& s = cfgSettings;
  int16_t* fields[] = {&s.baudIndex,     &s.dataBitsIndex, &s.parityIndex,
                       &s.stopBitsIndex, &s.rtsMode,       &s.dtrMode};
  constexpr int n = sizeof(fields) / sizeof(fields[0]);
  int index[n];
  for (int i = 0; i < n; ++i) index[i] = *fields[i];
  if (!RunOptionDialog(kInterfaceWindow, kInterfaceGroups, n, index)) return;
  for (int i = 0; i < n; ++i) *fields[i] = static_cast<int16_t>(index[i]);
  SerProgramUarts();  // both ports always get the same parameters
}

void DlgColours() {
  CfgSettings& s = cfgSettings;
  int16_t* fields[] = {&s.colourCom1, &s.colourCom1Overflow, &s.colourCom2, &s.colourCom2Overflow};
  constexpr int n = sizeof(fields) / sizeof(fields[0]);
  int index[n];
  for (int i = 0; i < n; ++i) index[i] = *fields[i] - kFirstColour;
  if (!RunOptionDialog(kColourWindow, kColourGroups, n, index)) return;
  for (int i = 0; i < n; ++i) *fields[i] = static_cast<int16_t>(index[i] + kFirstColour);
}

void DlgTimeBase() {
  int index[1] = {cfgSettings.timeBase};
  if (!RunOptionDialog(kTimeBaseWindow, kTimeBaseGroups, 1, index)) return;
  cfgSettings.timeBase = static_cast<int8_t>(index[0]);
}
