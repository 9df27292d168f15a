// The number base converter. Keys are console bytes: TAB, RETURN, ESC and the digits of the
// current field's base act; an extended key (0 and its scan code) is read as one key, so a
// scan code that happens to equal a digit ('A' is F7's) never types into a field.
#include "tools/base_converter.h"

#include <cstdio>
#include <cstring>

#include "core/state.h"
#include "dialogs/error_box.h"
#include "platform/kit/kbd.h"
#include "platform/kit/win.h"

namespace {

constexpr int kWinCol = 50;
constexpr int kWinRow = 3;
constexpr int kWinWidth = 30;
constexpr int kWinHeight = 13;
constexpr int kLabelCol = 2;
constexpr int kInputCol = 12;
constexpr int kMaxValue = 65535;

constexpr uint8_t kTab = 9;
constexpr uint8_t kReturn = 13;
constexpr uint8_t kEsc = 27;

constexpr int kBase[TOOL_FIELDS] = {2, 8, 10, 16};
constexpr const char* kLabel[TOOL_FIELDS] = {"dual    :", "oktal   :", "dezimal :", "hex     :"};
constexpr const char* kFormat[TOOL_FIELDS] = {nullptr, "%o", "%u", "%X"};

int FieldRow(int field) {
  return 2 + 2 * field;
}

int DigitValue(uint8_t digit) {
  return digit <= '9' ? digit - '0' : digit - 'A' + 10;
}

// The value of a field's text; false when it is refused. Stops at the first digit that
// takes the value above the range, so no length of text can wrap around into it.
bool ParseField(int field, const char* text, unsigned* value) {
  unsigned v = 0;
  int n = 0;
  for (; n < TOOL_FIELD_CELLS && text[n] != 0; ++n) {
    uint8_t digit = ToolDigitOk(field, static_cast<uint8_t>(text[n]));
    if (digit == 0) return false;
    v = v * kBase[field] + DigitValue(digit);
    if (v > kMaxValue) return false;
  }
  if (n == 0 && (field == TOOL_FIELD_OCT || field == TOOL_FIELD_HEX)) return false;
  *value = v;
  return true;
}

// All sixteen cells; the digits end in the rightmost cell, the cells before them are empty.
void WriteBinary(unsigned value, char* cells) {
  std::memset(cells, 0, TOOL_FIELD_CELLS);
  int i = TOOL_FIELD_CELLS - 1;
  do {
    cells[i--] = static_cast<char>('0' + (value & 1));
    value >>= 1;
  } while (value != 0);
}

// Left-aligned text; the whole field is cleared first, so that digits of a longer earlier
// entry cannot show behind a shorter result.
void WriteText(int field, unsigned value, char* cells) {
  char text[TOOL_FIELD_CELLS + 1];
  std::snprintf(text, sizeof text, kFormat[field], value);
  std::memset(cells, 0, TOOL_FIELD_CELLS);
  std::memcpy(cells, text, std::strlen(text));
}

struct Converter {
  char buffers[TOOL_FIELDS][TOOL_FIELD_CELLS] = {};
  int field = TOOL_FIELD_BIN;
  int pos = 0;  // cell for the next digit, taken modulo the field's width
  bool resultShown = false;
};

void BlankInputs() {
  for (int f = 0; f < TOOL_FIELDS; ++f)
    for (int i = 0; i < TOOL_FIELD_CELLS; ++i) WinZeichen(kInputCol + i, FieldRow(f), ' ');
}

void ShowBuffers(const Converter& c) {
  for (int f = 0; f < TOOL_FIELDS; ++f)
    for (int i = 0; i < TOOL_FIELD_CELLS; ++i) {
      char ch = c.buffers[f][i];
      WinZeichen(kInputCol + i, FieldRow(f), ch != 0 ? static_cast<uint8_t>(ch) : ' ');
    }
}

void NextField(Converter& c) {
  c.field = (c.field + 1) % TOOL_FIELDS;
  WinCursor(kInputCol, FieldRow(c.field));
  std::memset(c.buffers[c.field], 0, TOOL_FIELD_CELLS);
  BlankInputs();
  c.pos = 0;
}

void Convert(Converter& c) {
  if (ToolConvert(c.field, c.buffers)) {
    ShowBuffers(c);
  } else {
    KbdCursorAus();
    DlgErrorBox(ErrConversion);
    KbdCursorEin();
  }
  std::memset(c.buffers, 0, sizeof c.buffers);
  c.pos = 0;
  c.resultShown = true;
  WinCursor(kInputCol, FieldRow(c.field));
}

// Every key but TAB, RETURN and ESC first takes a shown result away.
void OtherKey(Converter& c) {
  if (!c.resultShown) return;
  BlankInputs();
  c.resultShown = false;
}

void TypeDigit(Converter& c, uint8_t key) {
  uint8_t digit = ToolDigitOk(c.field, key);
  if (digit == 0) return;
  int p = c.pos % TOOL_FIELD_CELLS;
  c.buffers[c.field][p] = static_cast<char>(digit);
  WinZeichen(kInputCol + p, FieldRow(c.field), digit);
  WinCursor(kInputCol + p, FieldRow(c.field));
  c.pos = p + 1;
}

void DrawWindow() {
  for (int f = 0; f < TOOL_FIELDS; ++f) {
    WinText(kLabelCol, FieldRow(f), kLabel[f]);
    WinAttribut(kInputCol, FieldRow(f), TOOL_FIELD_CELLS, 1, ClrInput);
  }
}

void KeyLoop(Converter& c) {
  for (;;) {
    int key = DlgReadKey();              // an extended key comes whole, as 0x100 + its scan code
    if (key < 0 || key == kEsc) return;  // a key source that has ended closes as ESC does
    if (key == kTab) {
      NextField(c);
    } else if (key == kReturn) {
      Convert(c);
    } else {
      OtherKey(c);
      if (key < 0x100) TypeDigit(c, static_cast<uint8_t>(key));
    }
  }
}

}  // namespace

uint8_t ToolDigitOk(int field, uint8_t ch) {
  if (field < 0 || field >= TOOL_FIELDS) return 0;
  if (field == TOOL_FIELD_HEX && ch >= 'a' && ch <= 'f') ch = static_cast<uint8_t>(ch - 'a' + 'A');
  if (ch >= '0' && ch <= '9') return ch - '0' < kBase[field] ? ch : 0;
  if (field == TOOL_FIELD_HEX && ch >= 'A' && ch <= 'F') return ch;
  return 0;
}

int ToolConvert(int field, char buffers[4][16]) {
  if (field < 0 || field >= TOOL_FIELDS) return 0;
  unsigned value = 0;
  if (!ParseField(field, buffers[field], &value)) return 0;
  for (int f = 0; f < TOOL_FIELDS; ++f) {
    if (f == field) continue;
    if (f == TOOL_FIELD_BIN)
      WriteBinary(value, buffers[f]);
    else
      WriteText(f, value, buffers[f]);
  }
  return 1;
}

void ToolBaseConverter() {
  WinHandle w = WinErstellen(kWinCol, kWinRow, kWinWidth, kWinHeight);
  if (w == nullptr) return;
  WinSchatten(w);
  WinFarben(w, ClrWindow, ClrWindow, ClrWindow);
  WinTitel(w, 1, " Zahlenbasenumrechner ");
  WinAktivieren(w);
  DrawWindow();

  KbdCursorEin();
  Converter c;
  WinCursor(kInputCol, FieldRow(c.field));
  KeyLoop(c);

  KbdCursorAus();
  WinSchliessen(w);
}
