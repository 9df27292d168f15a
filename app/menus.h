// The five menu tables and the hotkey table of menu bar 0, with their exact texts.
#pragma once

#include "platform/kit/mnu.h"

extern const MnuEntry AppMenuFile[];
extern const MnuEntry AppMenuEdit[];
extern const MnuEntry AppMenuHelp[];
extern const MnuEntry AppMenuOption[];
extern const MnuEntry AppMenuTools[];
// In the order they are handed to the kit.
extern const MnuEntry* const AppMenus[5];
extern const MnuHotkey AppHotkeys[];
