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

// Reading back, for tests and the renderer.
VioCell VioZelle(int col, int row);
// Text of a rectangle's rows as CP437 bytes, one string per row.
std::string VioZeileText(int row, int col = 0, int width = -1);

// Text modes: ids 256..285, 258 is 80 x 25. A mode is available when the terminal holds it.
int VioModusLesen();
int VioModusSuchen(int cols, int rows);  // id or 0
int VioModusPruefen(int id);             // 1 available
void VioModusSetzen(int id);
int VioAdapter();
void VioModustabelle(const void* table);  // nullptr keeps the table
