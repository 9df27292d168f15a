// Menus of the kit: one menu bar (row 0) of pull-downs built from tables, hotkeys, check
// marks, and MnuEingabe, the event poll that runs the menus.
#pragma once

#include <cstdint>

#include "platform/kit/kbd.h"

// One table entry: the first is the title; {0, "TRENNER"} a separator; {0, nullptr} ends it.
// "#" marks the next letter as the hotkey letter.
struct MnuEntry {
  int16_t id;
  const char* text;
  const char* help;
};

struct MnuHotkey {
  uint16_t key;
  int16_t id;
};

void MnuEinrichten(int bar, const MnuEntry* table);
void MnuRahmen(int bar, int frame);  // 15: double-line frames
void MnuSchatten(int bar, int on);
void MnuAktivieren(int bar);
void MnuMarker(int16_t id, int mode);  // 0 clear, 1 set, 2 toggle
void MnuHotkeys(int bar, const MnuHotkey* table);
void MnuEntfernen(int bar);
// Next event with menu handling; returns at once with type 0 when nothing happened. A key of
// the hotkey table gives a command event (type 11); F10 opens the bar, Alt with a title's
// letter its pull-down, and the menus then run until an item is chosen (type 11 with its id)
// or they are left (type 0). Any other key comes back as a key event (type 8).
void MnuEingabe(KitEvent* event);

// Check mark of an item: 1 set, 0 clear, -1 no such item.
int MnuMarkerLesen(int16_t id);
// Removes every bar without touching the screen; for tests.
void MnuReset();
