// The engine of the option windows: radio groups (a framed, titled list with exactly one item
// marked) and one row of push buttons, laid out, drawn and run inside a dialog window the
// caller has opened. Keyboard only. The caller builds the groups in focus order, the button
// row last, runs the dialog and on DlgAccept reads each group's selected item.
//
//   DlgOpenWindow      open, shadow, colour, title and activate a dialog window
//   DlgBuildGroup      add one element (radio group or button row) and draw it
//   DlgRun             run the key loops until the user accepts or cancels
//   DlgRadioKeys       key loop of one radio group
//   DlgButtonKeys      key loop of the button row
//   DlgFindHotkey      the element and item a key selects as a hotkey
//   DlgTakeHotkey      what DlgRun does with a hotkey: select the item, or end at a button
//   DlgShowButtonFocus move the focus mark (the brackets in the hotkey colour)
#pragma once

#include <cstdint>

#include "platform/kit/kbd.h"
#include "platform/kit/win.h"

// One entry of an item table; a table ends with an entry whose text is null. A '#' in the
// label marks the next character as the hotkey; it is never shown and takes no column.
struct DlgItem {
  const char* text;
  uint8_t hotkey;  // the character after '#', a-z folded to upper case; 0 without '#'
  // First item of a radio table: the index to preselect, consumed (set to 0) by the build.
  // Button row: the button's client column, stored by the build.
  uint16_t value;
};

// One element of a dialog. state packs, from bit 0: kind (6 bits), itemCount (5 bits),
// selected (5 bits), so a group holds at most 31 items.
struct DlgGroup {
  uint16_t state;
  int16_t x, y;           // radio: frame corner; buttons: first column and the row (client)
  int16_t width, height;  // radio: frame with border; buttons: first '[' to last ']', 1
  DlgItem* items;
};

constexpr int DlgKindRadio = 1;
constexpr int DlgKindButtons = 5;

// Results of DlgRun and of the element key loops.
constexpr int DlgCancel = 0;
constexpr int DlgAccept = 1;
constexpr int DlgNext = 4;
constexpr int DlgPrev = 5;
constexpr int DlgUnhandled = 7;

constexpr int DlgKind(const DlgGroup& g) {
  return g.state & 0x3F;
}
constexpr int DlgItemCount(const DlgGroup& g) {
  return (g.state >> 6) & 0x1F;
}
constexpr int DlgSelected(const DlgGroup& g) {
  return (g.state >> 11) & 0x1F;
}
constexpr uint16_t DlgPackState(int kind, int itemCount, int selected) {
  return static_cast<uint16_t>((kind & 0x3F) | (itemCount & 0x1F) << 6 | (selected & 0x1F) << 11);
}
inline void DlgSetSelected(DlgGroup& g, int selected) {
  g.state = DlgPackState(DlgKind(g), DlgItemCount(g), selected);
}

// "[ #Ok ]" (accept) and "[ #Abbruch ]" (cancel), shared by all engine dialogs.
extern DlgItem DlgOkCancelItems[3];

// A dialog window as it was opened: the kit's handle (null when the kit refused it) and the
// geometry, from which the button row is placed.
struct DlgWindow {
  WinHandle handle = nullptr;
  int col = 0, row = 0, width = 0, height = 0;
};

// The common frame of the program's dialog windows: a shadow, ClrWindow for title, frame and
// interior, the title centred in the top frame line, active.
DlgWindow DlgOpenWindow(int col, int row, int width, int height, const char* title);

// Adds one element in slot *counter of groups and draws it; x, y is a radio group's frame
// position (ignored for the button row, whose place follows from the window). A kind other
// than DlgKindRadio or DlgKindButtons adds nothing.
void DlgBuildGroup(int x, int y, DlgGroup* groups, const DlgWindow& window, DlgItem* items,
                   int* counter, const char* title, int kind);

// Runs the dialog from element 0; DlgAccept or DlgCancel. Every group's selected holds the
// user's choice afterwards (also after a cancel).
int DlgRun(DlgGroup* groups, int count);

// Key loops; an unhandled key is left in *event.
int DlgRadioKeys(DlgGroup& group, KitEvent* event);
int DlgButtonKeys(DlgGroup& group, bool forward, KitEvent* event);

// First element and item (in build and table order) whose hotkey the key is, with or without
// ALT; false when none.
bool DlgFindHotkey(const DlgGroup* groups, int count, uint16_t key, int* group, int* item);

void DlgShowButtonFocus(const DlgGroup& group, int newButton, int oldButton);

// A key taken as a hotkey, as DlgRun takes it: a radio item gets the bullet and its group
// becomes current (*group, DlgHotkeyRadio); a button gets the focus mark and, after the short
// pause, ends the dialog (DlgAccept for the first, DlgCancel for any other); DlgHotkeyNone
// when no item has the key.
constexpr int DlgHotkeyNone = -1;
constexpr int DlgHotkeyRadio = -2;
int DlgTakeHotkey(DlgGroup* groups, int count, uint16_t key, int* group);

// Waits for the next key event; other events are skipped.
void DlgWaitKey(KitEvent* event);
