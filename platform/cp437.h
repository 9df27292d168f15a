// Code page 437: the byte set of screen cells, the settings file, capture files and listings.
// Source files are UTF-8; "Menü"_cp turns a literal into CP437 bytes at compile time, and a
// character without a CP437 code stops the build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Unicode code point of each CP437 byte as the PC font draws it (0x00 as a blank).
inline constexpr std::array<char32_t, 256> kCp437ToUnicode = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// CP437 byte of a code point: ASCII as itself, else the table's byte (0x80..0xFF first, then
// the glyphs of the control codes); -1 when there is none.
constexpr int Cp437FromUnicode(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int b = 0x80; b < 0x100; ++b)
    if (kCp437ToUnicode[b] == cp) return b;
  for (int b = 1; b < 0x20; ++b)
    if (kCp437ToUnicode[b] == cp) return b;
  if (cp == U'\u2302') return 0x7F;
  return -1;
}

namespace cp437_detail {

// Decodes one UTF-8 sequence at s[i]; advances i. Malformed input stops the build.
// constexpr, not consteval: clang 14 (the fuzz build) rejects the nested consteval call;
// it only ever runs inside the consteval Convert.
constexpr char32_t DecodeUtf8(const char* s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (extra < 0) throw "malformed UTF-8 in a CP437 literal";
  char32_t cp = b & (0x3F >> extra);
  ++i;
  for (int k = 0; k < extra; ++k, ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) throw "malformed UTF-8 in a CP437 literal";
    cp = (cp << 6) | (c & 0x3F);
  }
  return cp;
}

template <std::size_t N>
struct Utf8Literal {
  char text[N]{};
  consteval Utf8Literal(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  // Number of CP437 bytes, without the terminating zero.
  consteval std::size_t Cp437Length() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < N;) {
      DecodeUtf8(text, i);
      ++n;
    }
    return n;
  }
};

template <Utf8Literal S>
consteval auto Convert() {
  std::array<char, S.Cp437Length() + 1> out{};
  std::size_t o = 0;
  for (std::size_t i = 0; i + 1 < sizeof(S.text);) {
    int b = Cp437FromUnicode(DecodeUtf8(S.text, i));
    if (b < 0) throw "character without a code page 437 code";
    out[o++] = static_cast<char>(b);
  }
  return out;
}

template <Utf8Literal S>
inline constexpr auto kConverted = Convert<S>();

}  // namespace cp437_detail

// "Menü"_cp: a zero-terminated CP437 string with static storage.
template <cp437_detail::Utf8Literal S>
constexpr const char* operator""_cp() {
  return cp437_detail::kConverted<S>.data();
}

// Runtime conversions for the terminal: UTF-8 text to CP437 bytes ('?' for a code point
// without one) and a CP437 byte to its UTF-8 form.
int Cp437FromUtf8(const char* utf8, char* out, int outSize);
int Cp437ToUtf8(unsigned char b, char out[4]);
