// A byte sequence as the user types it for a search: hex pairs ("11 03", "1103") and text in
// double quotes ("\"STATUS?\""), mixed in any order ("\"OK\" 0D 0A"), blanks between them
// ignored; at most TRG_SEQUENCE_MAX bytes, as a trigger sequence holds. Pure.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/settings.h"

enum class AnaSequenceError : uint8_t {
  None = 0,
  Empty,      // nothing typed
  HalfByte,   // an odd number of hex digits in a row
  NotHex,     // a character that is neither a hex digit, a blank nor a quote
  OpenQuote,  // text whose closing quote is missing
  TooLong,    // more than TRG_SEQUENCE_MAX bytes
};

struct AnaSequence {
  std::vector<uint8_t> bytes;
  AnaSequenceError error = AnaSequenceError::None;
  size_t at = 0;  // where the error is: the offset in the text
};

AnaSequence AnaParseSequence(std::string_view text);
