// The menu tables and the hotkey table of menu bar 0, with their exact texts: the five of the
// original program and the analysis menu after them.
#pragma once

#include "platform/kit/mnu.h"

extern const MnuEntry AppMenuFile[];
extern const MnuEntry AppMenuEdit[];
extern const MnuEntry AppMenuHelp[];
extern const MnuEntry AppMenuOption[];
extern const MnuEntry AppMenuTools[];
extern const MnuEntry AppMenuAnalysis[];
// In the order they are handed to the kit.
extern const MnuEntry* const AppMenus[6];
extern const MnuHotkey AppHotkeys[];
