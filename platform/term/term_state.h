// The open terminal's state, shared by the parts of the renderer (locale, colours, keys,
// frames, waits). One terminal at a time: `active`. What the signal handlers and the
// emergency restore touch is kept outside it, as plain data.
#pragma once

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <signal.h>
#include <termios.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/kit/vio.h"
#include "platform/term/key_decoder.h"

namespace term_detail {

// --- state kept for the signal handlers: plain data only ---
extern int ttyIn, ttyOut;
extern termios savedMode;
extern char resetSeq[256];
extern int resetLen;
extern std::atomic<int> emergencyArmed;
extern int winchPipe[2];
extern volatile sig_atomic_t winchSeen;

// --- the terminal ---
enum class ColourMode { kMono, kEight, kSixteen };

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
    bool safeCorner = true;  // the bottom-right cell can be written without a scroll
    std::string normal;      // sgr0
    std::string sgr[256];    // from normal to each attribute
    std::string glyph[256];  // each CP437 code in the terminal's encoding
    int cursorRow = -1, cursorCol = -1;
    int attr = -1;
  } direct;
  std::string outBuf;
  int shownCols = 0, shownRows = 0;
  bool tooSmall = false;
  bool repaint = true;
  uint32_t shownGeneration = 0;
  uint64_t lastFrameNs = 0;
  uint64_t lastInputNs = 0;
  bool lost = false;
  int cols = 0, rows = 0;
  int interruptFds[4];
  int interruptCount = 0;
  unsigned long frames = 0;
  struct sigaction oldWinch;
  std::string error;
};

extern Term* active;

}  // namespace term_detail
