// The number base converter: one 16-bit value typed in binary, octal, decimal or hexadecimal
// and shown in all four. The window is modal and reads console bytes; nothing survives it.
#pragma once

#include <cstdint>

// Fields in the window's order.
constexpr int TOOL_FIELD_BIN = 0;
constexpr int TOOL_FIELD_OCT = 1;
constexpr int TOOL_FIELD_DEC = 2;
constexpr int TOOL_FIELD_HEX = 3;
constexpr int TOOL_FIELDS = 4;
constexpr int TOOL_FIELD_CELLS = 16;  // a zero byte is an empty cell

// The window " Zahlenbasenumrechner " until ESC.
void ToolBaseConverter();
// ch as a digit of the field's base (a..f folded to A..F), or 0 when it is not one.
uint8_t ToolDigitOk(int field, uint8_t ch);
// Parses buffers[field] and writes the three other buffers; 1 on success, 0 when the field
// is refused (empty octal or hex field, a value above 65535).
int ToolConvert(int field, char buffers[4][16]);
