// The kit's five colour palettes of 19 attribute slots each; palette 4 is for monochrome.
// Slots 4, 5, 8, 9, 10 and 15 are the program's window, input, hotkey, status, data and
// active-status colours; the others colour the kit's own menu bar, pull-downs and dialogs.
#pragma once

#include <cstdint>

constexpr int KIT_PALETTES = 5;
constexpr int KIT_PALETTE_SLOTS = 19;

// Slot roles.
constexpr int KIT_SLOT_BAR = 0;             // menu bar
constexpr int KIT_SLOT_BAR_HOTKEY = 1;      // hotkey letter of a bar title
constexpr int KIT_SLOT_BAR_SELECT = 2;      // highlighted bar title
constexpr int KIT_SLOT_BAR_SELECT_KEY = 3;  // its hotkey letter
constexpr int KIT_SLOT_WINDOW = 4;
constexpr int KIT_SLOT_INPUT = 5;
constexpr int KIT_SLOT_MENU = 6;         // pull-down frame and items
constexpr int KIT_SLOT_MENU_SELECT = 7;  // highlighted item
constexpr int KIT_SLOT_HOTKEY = 8;       // hotkey letters (dialogs and pull-downs)
constexpr int KIT_SLOT_STATUS = 9;
constexpr int KIT_SLOT_DATA = 10;
constexpr int KIT_SLOT_MENU_SELECT_KEY = 11;  // hotkey letter of the highlighted item
constexpr int KIT_SLOT_MENU_DISABLED = 12;    // reserved: items that cannot be chosen
constexpr int KIT_SLOT_HELP_LINE = 13;        // help line on the bottom row
constexpr int KIT_SLOT_SHADOW = 14;
constexpr int KIT_SLOT_STATUS_ACTIVE = 15;
constexpr int KIT_SLOT_HELP_WINDOW = 16;  // StdHilfe
constexpr int KIT_SLOT_DIALOG = 17;       // StdSpeichernUnter
constexpr int KIT_SLOT_MESSAGE = 18;      // its error message

// Attribute of a slot; 0x07 outside the table.
uint8_t KitPalette(int palette, int slot);
// The palette the kit's own menus and dialogs use (0 at start; out of range keeps it).
void KitPaletteSetzen(int palette);
int KitPaletteAktiv();
// Attribute of a slot in the active palette.
uint8_t KitFarbe(int slot);
