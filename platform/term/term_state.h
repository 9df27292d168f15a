// The open terminal's state, shared by the parts of the renderer (locale, colours, keys,
// frames, waits). One terminal at a time: `active`. What the signal handlers and the
// emergency restore touch is kept outside it, as plain data.
#pragma once

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/vio.h"
#include "platform/term/key_decoder.h"

namespace term_detail {

// --- state kept for the signal handlers: plain data only ---
extern int ttyIn, ttyOut;
extern termios savedMode, savedOutMode;
extern char resetSeq[256];
extern int resetLen;
extern std::atomic<int> emergencyArmed;
extern int winchPipe[2];
extern volatile sig_atomic_t winchSeen;

// --- the terminal ---
enum class ColourMode { kMono, kEight, kSixteen };

// A frame's bytes, written in place: room is made for a piece before it is written, so the
// bytes of a cell are copied without a check each.
struct FrameBytes {
  std::unique_ptr<char[]> bytes;
  size_t size = 0, capacity = 0;
  // Where at least n more bytes may be written; they count once Done is told the end.
  char* Room(size_t n) {
    if (size + n > capacity) {
      size_t grown = std::max(size + n, 2 * capacity + 4096);
      std::unique_ptr<char[]> more(new char[grown]);
      if (size) std::memcpy(more.get(), bytes.get(), size);
      bytes = std::move(more);
      capacity = grown;
    }
    return bytes.get() + size;
  }
  void Done(const char* end) { size = static_cast<size_t>(end - bytes.get()); }
  void Append(const char* p, size_t n) {
    std::memcpy(Room(n), p, n);
    size += n;
  }
  void Append(const std::string& s) { Append(s.data(), s.size()); }
};

struct Term {
  SCREEN* screen = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  bool utf8 = true;
  ColourMode colours = ColourMode::kMono;
  bool blinkAttr = false;   // the terminal can blink
  bool brightBack = false;  // pairs for bright backgrounds exist (blink shown that way)
  attr_t attrs[256];
  short pairs[256];
  wchar_t glyphs[256];
  TermKeyDecoder decoder;
  std::deque<uint16_t> keys;
  std::vector<VioCell> shown;  // what the terminal shows, for the diff
  // Direct frames (term_frame.cpp): the strings they are made of, built at open, and where
  // the terminal's cursor and colours stand while one is made.
  struct Direct {
    const char* cup = nullptr;
    bool ansiCup = false;    // cup is ESC [ row ; col H: formatted here, not by terminfo
    bool ansiCuf = false;    // cuf is ESC [ n C: a jump to the right within the row
    bool safeCorner = true;  // the bottom-right cell can be written without a scroll
    std::string normal;      // sgr0, its padding done
    std::string sgr[256];    // from normal to each attribute
    // From one attribute to another within a frame: nothing where both have the same string;
    // the new colours alone where both have the same string before their colours and the
    // new one's colours set the foreground and the background (ECMA-48 colour codes change
    // nothing else); else normal and the new string.
    uint16_t look[256];        // attributes with equal strings have equal numbers
    uint16_t video[256];       // ... with equal strings before their colours
    std::string colours[256];  // the colours alone, where they set both; else empty
    // Each CP437 code in the terminal's encoding (at most 4 bytes, as UTF-8 has them), copied
    // whole and counted by len.
    struct Glyph {
      char bytes[4];
      uint8_t len;
    } glyph[256];
    size_t cellMost = 0;  // the most bytes a cell takes: a colour change and its glyph
    int cursorRow = -1, cursorCol = -1;
    int attr = -1;
  } direct;
  FrameBytes frame;  // the bytes of the direct frame being made
  int shownCols = 0, shownRows = 0;
  int cursorVisibility = -1;  // as curs_set was last told (-1: not yet)
  bool tooSmall = false;
  bool repaint = true;
  uint32_t shownGeneration = 0;
  uint64_t lastFrameNs = 0;
  uint64_t lastInputNs = 0;
  bool lost = false;
  int cols = 0, rows = 0;
  int interruptFds[4];
  int interruptCount = 0;
  // The waits' epoll set (term_wait.cpp): the resize pipe, the terminal until it hangs up,
  // the interrupt fds and the extra fd of the last wait that had one.
  int epollFd = -1;
  bool epollTty = false;
  int epollExtra = -1;
  unsigned long frames = 0;
  struct sigaction oldWinch;
  std::string error;
};

extern Term* active;

}  // namespace term_detail
