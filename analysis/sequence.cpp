#include "analysis/sequence.h"

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

AnaSequence Failed(AnaSequence s, AnaSequenceError error, size_t at) {
  s.bytes.clear();
  s.error = error;
  s.at = at;
  return s;
}

}  // namespace

AnaSequence AnaParseSequence(std::string_view text) {
  AnaSequence s;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '"') {
      size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) return Failed(s, AnaSequenceError::OpenQuote, i);
      // As the trigger's ASCII line takes them: a control character stands as '.'.
      for (size_t j = i + 1; j < close; ++j) {
        auto b = static_cast<uint8_t>(text[j]);
        s.bytes.push_back(b < 0x20 ? '.' : b);
      }
      i = close + 1;
    } else if (Hex(c) >= 0) {
      size_t start = i;
      while (i < text.size() && Hex(text[i]) >= 0) ++i;
      if ((i - start) % 2) return Failed(s, AnaSequenceError::HalfByte, i - 1);
      for (size_t j = start; j < i; j += 2)
        s.bytes.push_back(static_cast<uint8_t>(Hex(text[j]) << 4 | Hex(text[j + 1])));
    } else {
      return Failed(s, AnaSequenceError::NotHex, i);
    }
    if (s.bytes.size() > TRG_SEQUENCE_MAX) return Failed(s, AnaSequenceError::TooLong, i);
  }
  if (s.bytes.empty()) return Failed(s, AnaSequenceError::Empty, 0);
  return s;
}
