// CmdId: the 16-bit number of a menu title, menu item or hotkey command. The ids from 600
// on belong to the analysis menu, whose title sorts between the accessories and the help.
#pragma once

#include <cstdint>

enum CmdId : int16_t {
  CmdMenuFile = 100,
  CmdSave = 101,
  CmdPrint = 102,
  CmdExit = 103,
  CmdLoad = 104,
  CmdMenuEdit = 200,
  CmdHexAscii = 202,
  CmdStopMode = 203,
  CmdClearScreen = 204,
  CmdClearBuffer = 205,
  CmdMenuOption = 300,
  CmdInterface = 301,
  CmdTrigger = 302,
  CmdTimeBase = 303,
  CmdView = 304,
  CmdBufferParams = 305,
  CmdColours = 306,
  CmdFollow = 307,
  CmdLineUp = 401,
  CmdLineDown = 402,
  CmdPageDown = 403,
  CmdPageUp = 404,
  CmdHome = 405,
  CmdEnd = 406,
  CmdMenuTools = 500,
  CmdAsciiTable = 501,
  CmdCalculator = 502,
  // The analysis menu, between the accessories and the help title.
  CmdMenuAnalysis = 600,
  CmdMessages = 601,     // message view on and off
  CmdMessageTime = 602,  // message view: absolute or relative time
  CmdSearch = 603,       // search dialog, then the first hit from the cursor on
  CmdSearchNext = 604,   // the same search on
  CmdSearchPrev = 605,   // the same search back
  CmdStatistics = 606,   // statistics window
  CmdProtocol = 607,     // protocol dialog
  CmdMessageOpen = 608,  // message view: the whole message at the cursor (Enter)
  CmdNote = 609,         // a note into the record at this moment (Alt-N)
  CmdMenuHelp = 31000,
  CmdHelp = 31001,
};
