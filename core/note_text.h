// Notes: text from the user (the monitor's note input, Wireshark's note control, a line of the
// --notes FIFO), kept as given and never interpreted. A note travels as UTF-8, which a pcapng
// comment must be; where it is shown on a line of text, its control characters are named, so
// that a tab, a line end or an escape sequence in it can neither break the line nor act on
// the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A note's bytes at most: more than one pcapng option holds (65535), so a long note is split
// into comments as any long comment is, and far less than a packet may be.
constexpr size_t NOTE_MAX_BYTES = 128 * 1024;

// The text as valid UTF-8: each byte that begins no character (a stray continuation byte, a
// sequence cut short, an overlong form, a surrogate, beyond U+10FFFF) becomes U+FFFD.
// *replaced, when given, is how many did.
std::string NoteValidUtf8(std::string_view text, size_t* replaced = nullptr);

// The longest start of text of at most max bytes (at least 4) that ends before a character:
// a cut there splits no UTF-8 sequence.
size_t NoteCut(std::string_view text, size_t max);

// The text for a line of output: C0 controls by the names the views give them ("<NUL>" ..
// "<US >"), DEL as "<DEL>", C1 controls as "<U+0085>", a byte that begins no character as
// "<FF>"; everything else as it is.
std::string NoteNamed(std::string_view text);

// The code point of the UTF-8 character at text[*at], *at moved past it; a byte that begins
// no character gives NOTE_NO_CHARACTER and moves on by one.
constexpr char32_t NOTE_NO_CHARACTER = 0xFFFFFFFF;
char32_t NoteNextCharacter(std::string_view text, size_t* at);
