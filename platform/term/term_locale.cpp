// Locale and glyphs: see term_locale.h. The locale is chosen once, at open, before curses
// starts; wide characters need LC_CTYPE to be UTF-8.
#include "platform/term/term_locale.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

#include "platform/cp437.h"

namespace term_detail {

wchar_t AsciiGlyph(int b) {
  if (b >= 0x20 && b < 0x7F) return static_cast<wchar_t>(b);
  if (b == 0) return L' ';
  char32_t cp = kCp437ToUnicode[b];
  if (cp >= 0x2500 && cp <= 0x257F) {
    if (cp == 0x2500 || cp == 0x2550) return L'-';
    if (cp == 0x2502 || cp == 0x2551) return L'|';
    return L'+';
  }
  return L'?';
}

void SetUpGlyphs(Term& t) {
  for (int b = 0; b < 256; ++b)
    t.glyphs[b] = t.utf8 ? static_cast<wchar_t>(kCp437ToUnicode[b]) : AsciiGlyph(b);
}

bool Utf8Locale() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

void ChooseLocale(Term& t) {
  std::setlocale(LC_ALL, "");
  if (!Utf8Locale())
    for (const char* l : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (std::setlocale(LC_CTYPE, l) && Utf8Locale()) break;
  t.utf8 = Utf8Locale();
}

}  // namespace term_detail
