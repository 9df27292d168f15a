#include "platform/kit/vio.h"

#include <algorithm>
#include <cstring>

VioScreen vioScreen;

namespace {

void (*heldDrawing)() = nullptr;

inline bool Inside(int col, int row) {
  return col >= 0 && row >= 0 && col < vioScreen.cols && row < vioScreen.rows;
}

inline VioCell& At(int col, int row) {
  return vioScreen.cells[row * vioScreen.cols + col];
}

inline void Touch() {
  ++vioScreen.generation;
}

// Text into one row: each character's cell, clipped per column against this row alone (the
// width is taken once: a cell's bytes could be any of the screen's fields to the compiler).
template <typename Put>
inline void PutText(int col, int row, const char* text, Put put) {
  if (row < 0 || row >= vioScreen.rows) return;
  const unsigned cols = static_cast<unsigned>(vioScreen.cols);
  VioCell* line = &vioScreen.cells[static_cast<size_t>(row) * cols];
  for (; *text; ++text, ++col)
    if (static_cast<unsigned>(col) < cols) put(line[col], static_cast<uint8_t>(*text));
}

// Frame glyphs by style: top-left, top-right, bottom-left, bottom-right, horizontal,
// vertical, left tee, right tee.
constexpr uint8_t kFrame[2][8] = {
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3, 0xC3, 0xB4},
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA, 0xCC, 0xB9},
};

}  // namespace

void VioInit(int cols, int rows) {
  vioScreen.cols = std::max(cols, 1);
  vioScreen.rows = std::max(rows, 1);
  vioScreen.cells.assign(static_cast<size_t>(vioScreen.cols) * vioScreen.rows, VioCell{});
  vioScreen.cursorCol = vioScreen.cursorRow = 0;
  Touch();
}

int VioSpalten() {
  return vioScreen.cols;
}
int VioZeilen() {
  return vioScreen.rows;
}

void VioTextAttr(int col, int row, const char* text, uint8_t attr) {
  PutText(col, row, text, [attr](VioCell& cell, uint8_t ch) { cell = {ch, attr}; });
  Touch();
}

void VioText(int col, int row, const char* text) {
  PutText(col, row, text, [](VioCell& cell, uint8_t ch) { cell.ch = ch; });
  Touch();
}

void VioZeichen(int col, int row, uint8_t ch, uint8_t attr) {
  if (Inside(col, row)) At(col, row) = {ch, attr};
  Touch();
}

void VioAttribut(int col, int row, int width, int height, uint8_t attr) {
  for (int r = row; r < row + height; ++r)
    for (int c = col; c < col + width; ++c)
      if (Inside(c, r)) At(c, r).attr = attr;
  Touch();
}

void VioFuellen(int col, int row, int width, int height, uint8_t ch, uint8_t attr) {
  for (int r = row; r < row + height; ++r)
    for (int c = col; c < col + width; ++c)
      if (Inside(c, r)) At(c, r) = {ch, attr};
  Touch();
}

void VioRahmen(int col, int row, int width, int height, int style, uint8_t attr) {
  if (width < 2 || height < 2) return;
  const uint8_t* g = kFrame[style ? 1 : 0];
  int right = col + width - 1, bottom = row + height - 1;
  for (int c = col + 1; c < right; ++c) {
    VioZeichen(c, row, g[4], attr);
    VioZeichen(c, bottom, g[4], attr);
  }
  for (int r = row + 1; r < bottom; ++r) {
    VioZeichen(col, r, g[5], attr);
    VioZeichen(right, r, g[5], attr);
  }
  VioZeichen(col, row, g[0], attr);
  VioZeichen(right, row, g[1], attr);
  VioZeichen(col, bottom, g[2], attr);
  VioZeichen(right, bottom, g[3], attr);
}

void VioLinie(int col, int row, int width, int style, uint8_t attr) {
  if (width < 2) return;
  const uint8_t* g = kFrame[style ? 1 : 0];
  for (int c = col + 1; c < col + width - 1; ++c) VioZeichen(c, row, g[4], attr);
  VioZeichen(col, row, g[6], attr);
  VioZeichen(col + width - 1, row, g[7], attr);
}

void VioSichern(int col, int row, int width, int height, uint8_t* buffer) {
  for (int r = row; r < row + height; ++r)
    for (int c = col; c < col + width; ++c) {
      VioCell cell = Inside(c, r) ? At(c, r) : VioCell{};
      *buffer++ = cell.ch;
      *buffer++ = cell.attr;
    }
}

void VioZurueck(int col, int row, int width, int height, const uint8_t* buffer) {
  for (int r = row; r < row + height; ++r)
    for (int c = col; c < col + width; ++c, buffer += 2)
      if (Inside(c, r)) At(c, r) = {buffer[0], buffer[1]};
  Touch();
}

void VioScrollUp(int lines, int top, int left, int bottom, int right, uint8_t fillAttr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, vioScreen.rows - 1);
  right = std::min(right, vioScreen.cols - 1);
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (lines <= 0 || lines > height) lines = height;
  int width = right - left + 1;
  for (int r = top; r + lines <= bottom; ++r)
    std::memmove(&At(left, r), &At(left, r + lines), sizeof(VioCell) * width);
  for (int r = bottom - lines + 1; r <= bottom; ++r)
    std::fill_n(&At(left, r), width, VioCell{' ', fillAttr});
  Touch();
}

void VioCursorSetzen(int col, int row) {
  vioScreen.cursorCol = col;
  vioScreen.cursorRow = row;
  Touch();
}

void VioCursorLesen(int* col, int* row, int* shape) {
  if (col) *col = vioScreen.cursorCol;
  if (row) *row = vioScreen.cursorRow;
  if (shape) *shape = vioScreen.cursorShape;
}

void VioCursorForm(int shape) {
  vioScreen.cursorShape = shape;
  Touch();
}

void VioVorBild(void (*hook)()) {
  heldDrawing = hook;
}

void VioBildVorbereiten() {
  if (heldDrawing) heldDrawing();
}

VioCell VioZelle(int col, int row) {
  return Inside(col, row) ? At(col, row) : VioCell{};
}

std::string VioZeileText(int row, int col, int width) {
  if (width < 0) width = vioScreen.cols - col;
  std::string s;
  for (int c = col; c < col + width; ++c) s.push_back(static_cast<char>(VioZelle(c, row).ch));
  return s;
}
