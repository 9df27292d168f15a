// Decimal numbers as the user types them in the settings file and in dialogs: digits with at
// most one decimal point ('.' or ','), held as an integer of a fixed scale (3.5 at scale 1000
// is 3500). Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// False for anything but such a number, for more decimals than the scale holds and for a
// value above max.
bool CfgParseDecimal(std::string_view text, uint64_t scale, uint64_t max, uint64_t* value);
// The shortest text that reads back as value: "3.5", "12", "0.001".
std::string CfgDecimalText(uint64_t value, uint64_t scale);
