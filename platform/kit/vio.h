// Virtual text screen: cells of one CP437 byte and one PC attribute (foreground bits 0-3,
// background 4-6, blink 7). Every Vio write changes only this screen; the terminal renderer
// shows it later. Writes outside the screen are dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VioCell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const VioCell&) const = default;
};

struct VioScreen {
  int cols = 80;
  int rows = 25;
  std::vector<VioCell> cells = std::vector<VioCell>(80 * 25);
  int cursorCol = 0;
  int cursorRow = 0;
  int cursorShape = 0x0607;  // start line << 8 | end line, as the BIOS keeps it
  bool cursorVisible = true;
  uint32_t generation = 0;  // bumped by every change, so a renderer can skip idle frames
};

extern VioScreen vioScreen;

// Resizes the screen (contents blanked with attribute 0x07) and resets the cursor.
void VioInit(int cols, int rows);
int VioSpalten();
int VioZeilen();

void VioTextAttr(int col, int row, const char* text, uint8_t attr);  // text with attribute
void VioText(int col, int row, const char* text);                    // keeps the attributes
void VioZeichen(int col, int row, uint8_t ch, uint8_t attr);         // one cell
void VioAttribut(int col, int row, int width, int height, uint8_t attr);
void VioFuellen(int col, int row, int width, int height, uint8_t ch, uint8_t attr);
// Box frame; style 0 single line, 1 double line.
void VioRahmen(int col, int row, int width, int height, int style, uint8_t attr);
// Horizontal line across width cells whose ends join a frame of the same style (├─┤).
void VioLinie(int col, int row, int width, int style, uint8_t attr);
// Saves / restores a rectangle, two bytes per cell (character, attribute).
void VioSichern(int col, int row, int width, int height, uint8_t* buffer);
void VioZurueck(int col, int row, int width, int height, const uint8_t* buffer);
// The BIOS scroll-up (int 10h, function 06h): rows top..bottom, columns left..right move up
// by lines; the rows coming in are blanks in fillAttr. lines 0 blanks the whole rectangle.
void VioScrollUp(int lines, int top, int left, int bottom, int right, uint8_t fillAttr);

void VioCursorSetzen(int col, int row);
void VioCursorLesen(int* col, int* row, int* shape);
void VioCursorForm(int shape);

// Drawing the program holds back until somebody looks at the screen (the live views under
// traffic draw only what a frame can still show). VioVorBild sets the function that draws it;
// VioBildVorbereiten runs that function: the renderer calls it just before it sends a frame,
// and the kit when it hands out a key, whose handling may draw over the screen or save it.
// VioVormerken marks the screen as changed meanwhile, so the renderer does not skip the frame.
void VioVorBild(void (*hook)());
void VioBildVorbereiten();
inline void VioVormerken() {
  ++vioScreen.generation;
}

// Reading back, for tests and the renderer.
VioCell VioZelle(int col, int row);
// Text of a rectangle's rows as CP437 bytes, one string per row.
std::string VioZeileText(int row, int col = 0, int width = -1);

// Text modes: ids 256..285, 258 is 80 x 25. A mode is available when the terminal holds it.
// Setting a mode resizes and blanks the screen, as a BIOS mode set did.
constexpr int VIO_MODUS_80X25 = 258;
int VioModusLesen();                     // id of the current screen size, 0 for none
int VioModusSuchen(int cols, int rows);  // id or 0
int VioModusPruefen(int id);             // 1 available
void VioModusSetzen(int id);             // an unknown or unavailable id changes nothing
// Columns and rows of a mode id; false for an unknown id.
bool VioModusGroesse(int id, int* cols, int* rows);

// Adapter classes: a terminal with colours is VGA class, one without is monochrome.
constexpr int VIO_ADAPTER_HERCULES = 1;
constexpr int VIO_ADAPTER_CGA = 2;
constexpr int VIO_ADAPTER_EGA = 3;
constexpr int VIO_ADAPTER_VGA = 4;
int VioAdapter();
// Installs a text-mode table from UtlTabelleLaden (rows "id columns rows"); nullptr keeps
// the table in force. Freeing the table (UtlFreigeben 0) brings the built-in one back.
void VioModustabelle(const void* table);

// What the terminal holds: its size and whether it shows colours. The renderer reports it at
// start and on every resize; without a terminal it is 80 x 25 in colour.
void VioTerminal(int cols, int rows, bool colour);
void VioTerminalLesen(int* cols, int* rows);
