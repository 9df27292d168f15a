#include "core/note_text.h"

#include <cstdint>
#include <cstdio>

#include "core/ctrl_names.h"

char32_t NoteNextCharacter(std::string_view text, size_t* at) {
  size_t i = *at;
  auto b = static_cast<uint8_t>(text[i]);
  *at = i + 1;
  if (b < 0x80) return b;
  // How many continuation bytes the lead byte wants (0xC0, 0xC1 and 0xF5 on begin none).
  int extra = b >= 0xC2 && b <= 0xDF   ? 1
              : b >= 0xE0 && b <= 0xEF ? 2
              : b >= 0xF0 && b <= 0xF4 ? 3
                                       : 0;
  if (extra == 0 || i + static_cast<size_t>(extra) >= text.size()) return NOTE_NO_CHARACTER;
  // The smallest code point of each length: anything below is an overlong form.
  static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  char32_t cp = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto c = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
    if ((c & 0xC0) != 0x80) return NOTE_NO_CHARACTER;
    cp = cp << 6 | (c & 0x3F);
  }
  if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return NOTE_NO_CHARACTER;
  *at = i + 1 + static_cast<size_t>(extra);
  return cp;
}

std::string NoteValidUtf8(std::string_view text, size_t* replaced) {
  std::string out;
  out.reserve(text.size());
  size_t bad = 0;
  for (size_t at = 0; at < text.size();) {
    size_t start = at;
    if (NoteNextCharacter(text, &at) == NOTE_NO_CHARACTER) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++bad;
    } else {
      out.append(text, start, at - start);
    }
  }
  if (replaced) *replaced = bad;
  return out;
}

size_t NoteCut(std::string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  size_t n = max;
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  // A run of continuation bytes longer than any character: no character to keep whole.
  return n > 0 || max == 0 ? n : max;
}

std::string NoteNamed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char name[16];
  for (size_t at = 0; at < text.size();) {
    size_t start = at;
    char32_t cp = NoteNextCharacter(text, &at);
    if (cp == NOTE_NO_CHARACTER) {
      std::snprintf(name, sizeof name, "<%02X>", static_cast<uint8_t>(text[start]));
      out += name;
    } else if (cp < 0x20) {
      out += DspCtrlNames[cp];
    } else if (cp == 0x7F) {
      out += "<DEL>";
    } else if (cp >= 0x80 && cp < 0xA0) {
      std::snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(cp));
      out += name;
    } else {
      out.append(text, start, at - start);
    }
  }
  return out;
}
