#include "platform/cp437.h"

int Cp437FromUtf8(const char* s, char* out, int outSize) {
  int o = 0;
  for (std::size_t i = 0; s[i] != 0 && o + 1 < outSize;) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    ++i;
    if (extra < 0) {
      out[o++] = '?';
      continue;
    }
    char32_t cp = extra ? (b & (0x3F >> extra)) : b;
    bool ok = true;
    for (int k = 0; k < extra; ++k) {
      auto c = static_cast<unsigned char>(s[i]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
      ++i;
    }
    int v = ok ? Cp437FromUnicode(cp) : -1;
    out[o++] = static_cast<char>(v < 0 ? '?' : v);
  }
  if (outSize > 0) out[o] = 0;
  return o;
}

int Cp437ToUtf8(unsigned char b, char out[4]) {
  char32_t cp = kCp437ToUnicode[b];
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (cp >> 12));
  out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp & 0x3F));
  return 3;
}
