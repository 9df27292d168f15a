// CmdId: the 16-bit number of a menu title, menu item or hotkey command.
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
  CmdMenuHelp = 31000,
  CmdHelp = 31001,
};
