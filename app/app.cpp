#include "app/app.h"

#include <string>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "app/main_loop.h"
#include "app/menus.h"
#include "capture/ring.h"
#include "capture/store.h"
#include "capture/trigger.h"
#include "capture/uart.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/frame.h"
#include "files/listing.h"
#include "platform/cp437.h"
#include "platform/kit/kbd.h"
#include "platform/kit/mnu.h"
#include "platform/kit/palette.h"
#include "platform/kit/utl.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"

namespace {

struct StartState {
  int mode = 0;
  std::vector<uint8_t> screen;  // 2 bytes per cell, cols x rows of the start mode
  int cols = 0, rows = 0;
  int cursorCol = 0, cursorRow = 0, cursorShape = 0;
  bool saved = false;
};

StartState gStart;
bool gExitDone = false;
bool gUartsSaved = false;
std::string gConsoleLog;

// Palette slots of the six colour attributes.
constexpr int kSlotWindow = 4, kSlotInput = 5, kSlotHotkey = 8, kSlotStatus = 9, kSlotData = 10,
              kSlotStatusActive = 15;

void LoadColours() {
  int p = cfgSettings.palette;
  if (p < 0 || p >= KIT_PALETTES) p = 0;
  KitPaletteSetzen(p);  // the kit's own menus in the same palette
  ClrWindow = KitPalette(p, kSlotWindow);
  ClrInput = KitPalette(p, kSlotInput);
  ClrHotkey = KitPalette(p, kSlotHotkey);
  ClrStatus = KitPalette(p, kSlotStatus);
  ClrData = KitPalette(p, kSlotData);
  ClrStatusActive = KitPalette(p, kSlotStatusActive);
}

int StartupFailure(const char* line1, const char* line2) {
  AppConsole(line1);
  AppConsole("\r\n");
  AppConsole(line2);
  AppConsole("\r\n");
  KbdLesen();
  return 1;
}

}  // namespace

void AppConsole(const char* text) {
  gConsoleLog += text;
  int col, row, shape;
  VioCursorLesen(&col, &row, &shape);
  for (const char* p = text; *p; ++p) {
    if (*p == '\r') {
      col = 0;
    } else if (*p == '\n') {
      if (++row >= VioZeilen()) {
        VioScrollUp(1, 0, 0, VioZeilen() - 1, VioSpalten() - 1, 0x07);
        row = VioZeilen() - 1;
      }
    } else {
      VioZeichen(col, row, static_cast<uint8_t>(*p), 0x07);
      if (++col >= VioSpalten()) {
        col = 0;
        ++row;
      }
    }
  }
  VioCursorSetzen(col, row);
}

const char* AppConsoleLog() {
  return gConsoleLog.c_str();
}

void AppDetectDisplay() {
  gStart.cols = VioSpalten();
  gStart.rows = VioZeilen();
  gStart.screen.assign(static_cast<size_t>(gStart.cols) * gStart.rows * 2, 0);
  VioSichern(0, 0, gStart.cols, gStart.rows, gStart.screen.data());
  VioCursorLesen(&gStart.cursorCol, &gStart.cursorRow, &gStart.cursorShape);
  gStart.saved = true;
  // The adapter's text-mode table: a terminal has one kind of adapter, and without a table
  // file the kit's built-in table stays in force.
  VioModustabelle(UtlTabelleLaden("VGA"));
}

void AppSelectMode(int cols, int rows) {
  gStart.mode = VioModusLesen();
  int id = VioModusSuchen(cols, rows);
  if (id != 0 && VioModusPruefen(id) == 1)
    VioModusSetzen(id);
  else
    VioModusSetzen(258);
}

void AppSetUpMenus() {
  MnuRahmen(0, 15);
  MnuSchatten(0, 1);
  for (const MnuEntry* menu : AppMenus) MnuEinrichten(0, menu);
  MnuAktivieren(0);
  MnuMarker(CmdHexAscii, 1);
  MnuHotkeys(0, AppHotkeys);
}

void AppInit() {
  KbdCursorAus();
  appState.asciiMode = 0;
  CapStoreReset();
  LoadColours();
  SerSaveUarts();
  gUartsSaved = true;
}

int AppRun() {
  AppInit();
  // The receive ring lives in ordinary memory here: there is no expanded memory to test.
  switch (CapStoreAlloc()) {
    case 1:
      return StartupFailure("Fehler bei der Speicherallokation 1", "Bitte Taste drücken "_cp);
    case 2:
      return StartupFailure("Fehler bei der Speicherallokation 2", "Bitte Taste drücken "_cp);
    case 3:
      return StartupFailure("Fehler bei der Speicherallokation 3", " Bitte Taste drücken "_cp);
    default:
      break;
  }

  AppSetUpMenus();
  MnuMarker(CmdFollow, appState.followMode == 1 ? 1 : 0);

  trgStopHooks.save = AppStopSave;
  trgStopHooks.redraw = DspRedrawFrame;
  SerInstallHandlers();
  SerProgramUarts();
  DspRedrawFrame();

  AppDeferDrawing(true);
  AppMainLoop();
  AppDeferDrawing(false);

  MnuEntfernen(0);
  KbdCursorEin();
  SerRemoveHandlers();
  CapStoreFree();
  return 0;
}

void AppExitHandler() {
  if (gExitDone) return;
  gExitDone = true;
  UtlUhr(0);
  if (VioModusLesen() != gStart.mode && gStart.mode != 0) VioModusSetzen(gStart.mode);
  if (gStart.saved) {
    VioZurueck(0, 0, gStart.cols, gStart.rows, gStart.screen.data());
    gStart.screen.clear();
    gStart.saved = false;
    VioCursorSetzen(gStart.cursorCol, gStart.cursorRow);
  }
  VioCursorForm(gStart.cursorShape);
  if (gUartsSaved) SerRestoreUarts();
  CfgSave();
  UtlFreigeben(0);
  UtlFreigeben(1);
}

void AppReset() {
  gStart = StartState{};
  gExitDone = false;
  gUartsSaved = false;
  gConsoleLog.clear();
}
