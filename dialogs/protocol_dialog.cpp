#include "dialogs/protocol_dialog.h"

#include <cstdint>

#include "core/analysis_settings.h"
#include "core/decimal.h"
#include "core/state.h"
#include "dialogs/engine.h"
#include "dialogs/error_box.h"
#include "dialogs/form.h"
#include "platform/cp437.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"

namespace {

constexpr int kCol = 10, kRow = 3, kWidth = 60, kHeight = 19;

// Item index = CfgProtocol.
DlgItem gProtocolItems[] = {{"( ) #keines", 0, 0},       {"( ) Modbus #RTU", 0, 0},
                            {"( ) Modbus AS#CII", 0, 0}, {"( ) #Textzeilen", 0, 0},
                            {"( ) a#utomatisch", 0, 0},  {nullptr, 0, 0}};
// Item index = the master's port, 0 for auto (who speaks first after a silence).
DlgItem gMasterItems[] = {
    {"( ) auto#matisch", 0, 0}, {"( ) COM#1", 0, 0}, {"( ) COM#2", 0, 0}, {nullptr, 0, 0}};
// Item index = CfgGapKind.
DlgItem gGapItems[] = {{"( ) #Standard", 0, 0},
                       {"( ) in #Zeichenzeiten", 0, 0},
                       {"( ) in M#ikrosekunden", 0, 0},
                       {nullptr, 0, 0}};

enum { kProtocolGroup, kMasterGroup, kGapGroup, kButtons, kGroups };

std::string GapText(const CfgAnalysis& a) {
  switch (a.gapKind) {
    case CfgGapKind::Chars:
      return CfgDecimalText(a.gapValue, 1000);
    case CfgGapKind::Micros:
      return std::to_string(a.gapValue);
    default:
      return "";
  }
}

int Preselect(int value, int items) {
  return value >= 0 && value < items ? value : 0;
}

// The choices read back into a, or the field at fault (its message shown).
const DlgField* Take(const DlgGroup* groups, const DlgField& gap, const DlgField& timeout,
                     CfgAnalysis* a) {
  a->protocol = static_cast<CfgProtocol>(DlgSelected(groups[kProtocolGroup]));
  a->master = static_cast<uint8_t>(DlgSelected(groups[kMasterGroup]));
  a->gapKind = static_cast<CfgGapKind>(DlgSelected(groups[kGapGroup]));
  uint64_t v = 0;
  if (a->gapKind == CfgGapKind::Chars) {
    if (!CfgParseDecimal(gap.text, 1000, DLG_GAP_CHARS_MAX, &v)) {
      DlgMessageBox("Rahmenpause: 0 bis 1000 Zeichenzeiten, z.B. 3.5");
      return &gap;
    }
    a->gapValue = static_cast<uint32_t>(v);
  } else if (a->gapKind == CfgGapKind::Micros) {
    if (!CfgParseDecimal(gap.text, 1, DLG_GAP_US_MAX, &v)) {
      DlgMessageBox("Rahmenpause: 0 bis 60000000 Mikrosekunden, z.B. 1750");
      return &gap;
    }
    a->gapValue = static_cast<uint32_t>(v);
  } else {
    a->gapValue = 0;
  }
  if (!CfgParseDecimal(timeout.text, 1, CFG_ANSWER_TIMEOUT_MS_MAX, &v) || v == 0) {
    DlgMessageBox("Antwortzeit: 1 bis 3600000 ms");
    return &timeout;
  }
  a->answerTimeoutMs = static_cast<int32_t>(v);
  return nullptr;
}

}  // namespace

bool DlgProtocol() {
  DlgWindow w = DlgOpenWindow(kCol, kRow, kWidth, kHeight, " Protokoll ");
  if (!w.handle) return false;
  VioLinie(kCol, kRow + kHeight - 3, kWidth, 0, ClrWindow);
  const CfgAnalysis& now = cfgAnalysis;
  DlgGroup groups[kGroups];
  int count = 0;
  gProtocolItems[0].value = static_cast<uint16_t>(Preselect(static_cast<int>(now.protocol), 5));
  DlgBuildGroup(1, 1, groups, w, gProtocolItems, &count, " Protokoll ", DlgKindRadio);
  gMasterItems[0].value = static_cast<uint16_t>(Preselect(now.master, 3));
  DlgBuildGroup(30, 1, groups, w, gMasterItems, &count, " Master ", DlgKindRadio);
  gGapItems[0].value = static_cast<uint16_t>(Preselect(static_cast<int>(now.gapKind), 3));
  DlgBuildGroup(1, 8, groups, w, gGapItems, &count, " Rahmenpause ", DlgKindRadio);
  DlgBuildGroup(0, 0, groups, w, DlgOkCancelItems, &count, "", DlgKindButtons);

  DlgField gap;
  gap.labelX = 30, gap.x = 37, gap.y = 10, gap.width = 12;
  gap.label = "#Wert:";
  gap.allowed = "0123456789.,";
  gap.text = GapText(now);
  DlgField timeout;
  timeout.labelX = 1, timeout.x = 29, timeout.y = 14, timeout.width = 10;
  timeout.label = "#Höchste Antwortzeit in ms:"_cp;
  timeout.allowed = "0123456789";
  timeout.text = std::to_string(now.answerTimeoutMs);
  DlgDrawField(gap);
  DlgDrawField(timeout);

  DlgForm form(groups, count);
  form.AddGroup(kProtocolGroup);
  form.AddGroup(kMasterGroup);
  form.AddGroup(kGapGroup);
  form.AddField(&gap);
  form.AddField(&timeout);
  form.AddGroup(kButtons);
  int focus = 0;
  CfgAnalysis chosen = now;
  bool accepted = false;
  while (form.Run(&focus) == DlgAccept) {
    const DlgField* fault = Take(groups, gap, timeout, &chosen);
    if (!fault) {
      accepted = true;
      break;
    }
    focus = form.ElementOf(fault);
  }
  WinSchliessen(w.handle);
  if (accepted) cfgAnalysis = chosen;
  return accepted;
}
