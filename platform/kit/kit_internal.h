// Links between the kit's modules that callers of the kit do not use.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kit/kbd.h"

struct KitTabelle;

// Next raw key from the source (country tables and keyboard services applied), no waiting.
bool KbdRohAbfrage(uint16_t* key);
// Waits for the next raw key (modal); Esc when there is no source.
uint16_t KbdRohWarten();
// Fills a key event.
void KbdEreignisFuellen(KitEvent* event, uint16_t key);

// The loaded table is one of the kit's: marks it as text-mode (0) or keyboard (1) table.
void UtlTabelleZuordnen(const KitTabelle* table, int which);
// Called when a table is freed, so that nothing points at it any more.
void VioModustabelleFreigegeben(const KitTabelle* table);
void KbdTabelleFreigegeben(const KitTabelle* table);
// Draws the on-screen clock when it is on and the second changed.
void UtlUhrZeichnen();

// A saved screen rectangle (save-under of windows and pull-downs) with the cursor state.
struct KitSaved {
  int col = 0, row = 0, width = 0, height = 0;
  std::vector<uint8_t> cells;
  int cursorCol = 0, cursorRow = 0, cursorShape = 0;
  bool cursorVisible = true;
  bool valid = false;

  void Save(int c, int r, int w, int h);
  void Restore();
};

// Darkens the cells of the usual text-mode shadow of a box: two columns right of it and one
// row below it, characters kept.
void KitSchatten(int col, int row, int width, int height);
