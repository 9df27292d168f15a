// The converter's digit check and conversion as pure functions.
#include "tools/base_converter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Buffers = char[4][16];

// Sixteen cells as text, an empty cell (zero byte) as a blank.
std::string Cells(const char* cells) {
  std::string s;
  for (int i = 0; i < 16; ++i) s += cells[i] != 0 ? cells[i] : ' ';
  return s;
}

std::string Left(const char* text) {
  return (std::string(text) + std::string(16, ' ')).substr(0, 16);
}
std::string Right(const char* text) {
  std::string t(text);
  return std::string(16 - t.size(), ' ') + t;
}

void Type(Buffers& b, int field, const char* text) {
  ASSERT_LE(std::strlen(text), 16u);
  std::memset(b[field], 0, 16);
  std::memcpy(b[field], text, std::strlen(text));
}

struct DigitCase {
  int field;
  uint8_t ch;
  uint8_t expected;
};

TEST(ToolDigitOk, AcceptsOnlyTheDigitsOfTheFieldsBase) {
  const DigitCase cases[] = {
      {TOOL_FIELD_BIN, '0', '0'},
      {TOOL_FIELD_BIN, '1', '1'},
      {TOOL_FIELD_BIN, '2', 0},
      {TOOL_FIELD_OCT, '7', '7'},
      {TOOL_FIELD_OCT, '8', 0},
      {TOOL_FIELD_OCT, '9', 0},
      {TOOL_FIELD_DEC, '0', '0'},
      {TOOL_FIELD_DEC, '9', '9'},
      {TOOL_FIELD_DEC, 'A', 0},
      {TOOL_FIELD_HEX, '9', '9'},
      {TOOL_FIELD_HEX, 'F', 'F'},
      {TOOL_FIELD_HEX, 'f', 'F'},
      {TOOL_FIELD_HEX, 'a', 'A'},
      {TOOL_FIELD_HEX, 'G', 0},
      {TOOL_FIELD_HEX, 'g', 0},
      {TOOL_FIELD_DEC, '/', 0},
      {TOOL_FIELD_DEC, ':', 0},
      {TOOL_FIELD_HEX, '@', 0},
      {TOOL_FIELD_HEX, 0, 0},
      {TOOL_FIELD_HEX, 0xE0, 0},
      {4, '0', 0},
      {-1, '0', 0},
  };
  for (const DigitCase& c : cases)
    EXPECT_EQ(ToolDigitOk(c.field, c.ch), c.expected)
        << "field " << c.field << " char " << int(c.ch);
}

struct ConvertCase {
  const char* name;
  int field;
  const char* typed;
  // Expected cells of the four fields after success.
  std::string bin, oct, dec, hex;
};

TEST(ToolConvert, WritesTheThreeOtherFields) {
  const ConvertCase cases[] = {
      {"binary 11111111", TOOL_FIELD_BIN, "11111111", Left("11111111"), Left("377"), Left("255"),
       Left("FF")},
      {"hex FFFF", TOOL_FIELD_HEX, "FFFF", std::string(16, '1'), Left("177777"), Left("65535"),
       Left("FFFF")},
      {"lower-case hex", TOOL_FIELD_HEX, "ffff", std::string(16, '1'), Left("177777"),
       Left("65535"), Left("ffff")},
      {"decimal 5", TOOL_FIELD_DEC, "5", Right("101"), Left("5"), Left("5"), Left("5")},
      {"octal 177777", TOOL_FIELD_OCT, "177777", std::string(16, '1'), Left("177777"),
       Left("65535"), Left("FFFF")},
      {"sixteen digits with leading zeros", TOOL_FIELD_DEC, "0000000000065535",
       std::string(16, '1'), Left("177777"), "0000000000065535", Left("FFFF")},
      {"empty binary", TOOL_FIELD_BIN, "", Left(""), Left("0"), Left("0"), Left("0")},
      {"empty decimal", TOOL_FIELD_DEC, "", Right("0"), Left("0"), Left(""), Left("0")},
      {"hex 0", TOOL_FIELD_HEX, "0", Right("0"), Left("0"), Left("0"), Left("0")},
      {"binary 1000000000000001", TOOL_FIELD_BIN, "1000000000000001", "1000000000000001",
       Left("100001"), Left("32769"), Left("8001")},
  };
  for (const ConvertCase& c : cases) {
    Buffers b = {};
    Type(b, c.field, c.typed);
    ASSERT_EQ(ToolConvert(c.field, b), 1) << c.name;
    EXPECT_EQ(Cells(b[TOOL_FIELD_BIN]), c.bin) << c.name;
    EXPECT_EQ(Cells(b[TOOL_FIELD_OCT]), c.oct) << c.name;
    EXPECT_EQ(Cells(b[TOOL_FIELD_DEC]), c.dec) << c.name;
    EXPECT_EQ(Cells(b[TOOL_FIELD_HEX]), c.hex) << c.name;
  }
}

struct RefuseCase {
  const char* name;
  int field;
  const char* typed;
};

// Refused numbers leave every buffer as it was.
TEST(ToolConvert, RefusesEmptyOctalAndHexAndValuesAbove65535) {
  const RefuseCase cases[] = {
      {"decimal 65536", TOOL_FIELD_DEC, "65536"},
      {"hex 10000", TOOL_FIELD_HEX, "10000"},
      {"octal 200000", TOOL_FIELD_OCT, "200000"},
      {"empty octal", TOOL_FIELD_OCT, ""},
      {"empty hex", TOOL_FIELD_HEX, ""},
      // Values that a 32- or 64-bit accumulator would wrap into the range.
      {"hex 2^32", TOOL_FIELD_HEX, "100000000"},
      {"hex sixteen Fs", TOOL_FIELD_HEX, "FFFFFFFFFFFFFFFF"},
      {"decimal 2^32", TOOL_FIELD_DEC, "4294967296"},
      {"decimal sixteen 9s", TOOL_FIELD_DEC, "9999999999999999"},
      {"octal 2^48", TOOL_FIELD_OCT, "1000000000000000"},
      {"a digit of another base", TOOL_FIELD_OCT, "78"},
      {"no field", 4, "1"},
  };
  for (const RefuseCase& c : cases) {
    Buffers b;
    std::memset(b, 'x', sizeof b);
    if (c.field < 4) Type(b, c.field, c.typed);
    Buffers before;
    std::memcpy(before, b, sizeof b);
    EXPECT_EQ(ToolConvert(c.field, b), 0) << c.name;
    EXPECT_EQ(std::memcmp(b, before, sizeof b), 0) << c.name;
  }
}

// A field read up to the first empty cell, and all sixteen cells when none is empty.
TEST(ToolConvert, ReadsAFieldUpToItsFirstEmptyCell) {
  Buffers b = {};
  std::memcpy(b[TOOL_FIELD_DEC],
              "12\0"
              "99",
              5);
  ASSERT_EQ(ToolConvert(TOOL_FIELD_DEC, b), 1);
  EXPECT_EQ(Cells(b[TOOL_FIELD_HEX]), Left("C"));

  std::memcpy(b[TOOL_FIELD_BIN], "0000000000000011", 16);  // no terminating zero
  ASSERT_EQ(ToolConvert(TOOL_FIELD_BIN, b), 1);
  EXPECT_EQ(Cells(b[TOOL_FIELD_DEC]), Left("3"));
}

// A shorter result must not leave digits of an earlier, longer entry behind it.
TEST(ToolConvert, ClearsTheWholeOutputField) {
  Buffers b = {};
  Type(b, TOOL_FIELD_OCT, "1234567");
  Type(b, TOOL_FIELD_DEC, "65535");
  Type(b, TOOL_FIELD_HEX, "8");
  ASSERT_EQ(ToolConvert(TOOL_FIELD_HEX, b), 1);
  EXPECT_EQ(Cells(b[TOOL_FIELD_OCT]), Left("10"));
  EXPECT_EQ(Cells(b[TOOL_FIELD_DEC]), Left("8"));
  EXPECT_EQ(Cells(b[TOOL_FIELD_BIN]), Right("1000"));
}

}  // namespace
