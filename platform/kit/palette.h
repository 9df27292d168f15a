// The kit's five colour palettes of 19 attribute slots each; palette 4 is for monochrome.
#pragma once

#include <cstdint>

constexpr int KIT_PALETTES = 5;
constexpr int KIT_PALETTE_SLOTS = 19;

uint8_t KitPalette(int palette, int slot);
