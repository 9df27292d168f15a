#include "dialogs/search_dialog.h"

#include <cstdio>
#include <string>

#include "analysis/sequence.h"
#include "core/decimal.h"
#include "core/settings.h"
#include "core/state.h"
#include "dialogs/engine.h"
#include "dialogs/error_box.h"
#include "dialogs/form.h"
#include "platform/cp437.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"

namespace {

constexpr int kCol = 8, kRow = 2, kWidth = 64, kHeight = 21;
constexpr int kInner = kWidth - 2;
constexpr int kPreviewRow = 13;
constexpr uint64_t kMsMax = 3600000;  // an hour

// Item index = AnaFind.
DlgItem gKindItems[] = {{"( ) #Bytefolge", 0, 0},
                        {"( ) B#reak", 0, 0},
                        {"( ) #Prüfung falsch"_cp, 0, 0},
                        {"( ) Ausnahme-Ant#wort", 0, 0},
                        {"( ) A#nfrage ohne Antwort", 0, 0},
                        {"( ) Pau#se länger als N ms"_cp, 0, 0},
                        {"( ) Antwort #langsamer als N ms", 0, 0},
                        {nullptr, 0, 0}};
// Item index = AnaQuery::port (0 both).
DlgItem gPortItems[] = {
    {"( ) bei#de", 0, 0}, {"( ) COM#1", 0, 0}, {"( ) COM#2", 0, 0}, {nullptr, 0, 0}};

enum { kKindGroup, kPortGroup, kButtons, kGroups };

// What the window opens with: what was accepted last.
struct Last {
  int kind = 0;
  int port = 0;
  std::string sequence;
  std::string ms = "100";
};
Last gLast;

bool NeedsMs(AnaFind kind) {
  return kind == AnaFind::Silence || kind == AnaFind::SlowReply;
}

std::string Problem(const AnaSequence& s) {
  char text[80];
  unsigned at = static_cast<unsigned>(s.at) + 1;
  switch (s.error) {
    case AnaSequenceError::HalfByte:
      std::snprintf(text, sizeof text, "Zeichen %u: eine Hex-Ziffer fehlt", at);
      break;
    case AnaSequenceError::NotHex:
      std::snprintf(text, sizeof text, "Zeichen %u: keine Hex-Ziffer, Text in \"...\"", at);
      break;
    case AnaSequenceError::OpenQuote:
      std::snprintf(text, sizeof text, "Zeichen %u: das schließende \" fehlt"_cp, at);
      break;
    case AnaSequenceError::TooLong:
      std::snprintf(text, sizeof text, "mehr als %d Bytes", TRG_SEQUENCE_MAX);
      break;
    default:
      return "keine Bytefolge eingegeben";
  }
  return text;
}

// "= 11 03 4F 4B", or what is wrong with the text; nothing for an empty field.
void Preview(void* context) {
  const DlgField& f = *static_cast<const DlgField*>(context);
  std::string line;
  if (!f.text.empty()) {
    AnaSequence s = AnaParseSequence(f.text);
    if (s.error == AnaSequenceError::None) {
      line = "=";
      char hex[4];
      for (uint8_t b : s.bytes) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        line += hex;
      }
    } else {
      line = Problem(s);
    }
  }
  if (static_cast<int>(line.size()) > kInner - 2) line.resize(kInner - 2);
  line.resize(kInner - 2, ' ');
  WinText(1, kPreviewRow, line.c_str());
}

// The query, or the field at fault (its message shown).
const DlgField* Take(const DlgGroup* groups, const DlgField& sequence, const DlgField& ms,
                     AnaQuery* q) {
  *q = AnaQuery{};
  q->kind = static_cast<AnaFind>(DlgSelected(groups[kKindGroup]));
  q->port = static_cast<uint8_t>(DlgSelected(groups[kPortGroup]));
  if (q->kind == AnaFind::Bytes) {
    AnaSequence s = AnaParseSequence(sequence.text);
    if (s.error != AnaSequenceError::None) {
      DlgMessageBox(("Bytefolge: " + Problem(s)).c_str());
      return &sequence;
    }
    q->bytes = s.bytes;
  }
  if (NeedsMs(q->kind)) {
    uint64_t v = 0;
    if (!CfgParseDecimal(ms.text, 1, kMsMax, &v)) {
      DlgMessageBox("Zeit: 0 bis 3600000 ms eingeben");
      return &ms;
    }
    q->ms = static_cast<uint32_t>(v);
  }
  return nullptr;
}

}  // namespace

bool DlgSearch(AnaQuery* query) {
  DlgWindow w = DlgOpenWindow(kCol, kRow, kWidth, kHeight, " Suchen ");
  if (!w.handle) return false;
  VioLinie(kCol, kRow + kHeight - 3, kWidth, 0, ClrWindow);
  DlgGroup groups[kGroups];
  int count = 0;
  gKindItems[0].value = static_cast<uint16_t>(gLast.kind);
  DlgBuildGroup(1, 1, groups, w, gKindItems, &count, " Suchen nach ", DlgKindRadio);
  gPortItems[0].value = static_cast<uint16_t>(gLast.port);
  DlgBuildGroup(40, 1, groups, w, gPortItems, &count, " Schnittstelle ", DlgKindRadio);
  DlgBuildGroup(0, 0, groups, w, DlgOkCancelItems, &count, "", DlgKindButtons);

  WinText(1, 11, "Bytefolge als Hex-Paare oder \"Text\", z.B. 11 03 \"OK\" 0D:");
  DlgField sequence;
  sequence.labelX = 1, sequence.x = 1, sequence.y = 12, sequence.width = kInner - 2;
  sequence.label = "";
  sequence.text = gLast.sequence;
  DlgField ms;
  ms.labelX = 1, ms.x = 12, ms.y = 15, ms.width = 9;
  ms.label = "N in #ms:";
  ms.allowed = "0123456789";
  ms.text = gLast.ms;
  DlgDrawField(sequence);
  DlgDrawField(ms);
  Preview(&sequence);

  DlgForm form(groups, count);
  form.AddGroup(kKindGroup);
  form.AddField(&sequence);
  form.AddField(&ms);
  form.AddGroup(kPortGroup);
  form.AddGroup(kButtons);
  form.OnEdit(Preview, &sequence);
  int focus = 0;
  bool accepted = false;
  while (form.Run(&focus) == DlgAccept) {
    const DlgField* fault = Take(groups, sequence, ms, query);
    if (!fault) {
      accepted = true;
      break;
    }
    focus = form.ElementOf(fault);
  }
  WinSchliessen(w.handle);
  if (accepted) {
    gLast.kind = DlgSelected(groups[kKindGroup]);
    gLast.port = DlgSelected(groups[kPortGroup]);
    gLast.sequence = sequence.text;
    gLast.ms = ms.text;
  }
  return accepted;
}

void DlgSearchReset() {
  gLast = Last{};
}
