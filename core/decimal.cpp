#include "core/decimal.h"

bool CfgParseDecimal(std::string_view text, uint64_t scale, uint64_t max, uint64_t* value) {
  uint64_t whole = 0, fraction = 0, unit = scale;
  bool point = false, digits = false;
  for (char c : text) {
    if (c == '.' || c == ',') {
      if (point) return false;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    digits = true;
    if (point) {
      unit /= 10;
      if (unit == 0) return false;  // more decimals than the scale holds
      fraction += static_cast<uint64_t>(c - '0') * unit;
    } else {
      whole = whole * 10 + static_cast<uint64_t>(c - '0');
      if (whole > max / scale + 1) return false;
    }
  }
  if (!digits) return false;
  uint64_t v = whole * scale + fraction;
  if (v > max) return false;
  *value = v;
  return true;
}

std::string CfgDecimalText(uint64_t value, uint64_t scale) {
  std::string s = std::to_string(value / scale);
  uint64_t rest = value % scale;
  if (rest == 0) return s;
  std::string digits;
  for (uint64_t unit = scale / 10; unit > 0; unit /= 10) {
    digits.push_back(static_cast<char>('0' + rest / unit % 10));
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return s + "." + digits;
}
