#include "display/stats_window.h"

#include <array>
#include <cstdio>
#include <string>

#include "analysis/live.h"
#include "analysis/protocol.h"
#include "core/state.h"
#include "display/deferred.h"
#include "display/message_view.h"
#include "platform/cp437.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"

namespace {

constexpr int kCol = 8, kRow = 3, kWidth = 64, kHeight = 20;
constexpr int kInner = kWidth - 2;
constexpr int kLines = kHeight - 2;
constexpr int kCom1End = 40, kCom2End = 56;  // interior column after each port's figures

struct Window {
  WinHandle handle = nullptr;
  bool dirty = false;
  std::array<std::string, kLines> drawn;
};

Window gWin;

// One figure of both ports, right-aligned under the port's heading.
std::string Row(const char* label, const std::string& com1, const std::string& com2) {
  std::string line(kInner, ' ');
  std::string l = label;
  line.replace(1, l.size(), l);
  line.replace(static_cast<size_t>(kCom1End) - com1.size(), com1.size(), com1);
  line.replace(static_cast<size_t>(kCom2End) - com2.size(), com2.size(), com2);
  return line;
}

std::string Count(uint64_t n) {
  return std::to_string(n);
}

std::string Time(uint64_t ns) {
  if (ns == ANA_NONE) return "-";
  char text[12];
  DspDurationText(ns, text);
  return text;
}

std::string Protocol() {
  CfgProtocol chosen = AnaLiveSession().Config().protocol;
  std::string p = " Protokoll: ";
  if (chosen == CfgProtocol::Auto) {
    std::string picked = AnaPickedText();
    p += "automatisch, ";
    p += picked.empty() ? "noch nicht gewählt"_cp : "gewählt: "_cp + picked;
  } else {
    p += AnaProtocolOf(chosen).title;
  }
  return p;
}

std::string Master() {
  const AnaSession& s = AnaLiveSession();  // nothing below syncs while it is held
  std::string m = " Master: ";
  m += s.Master() == 0 ? "noch unbekannt" : s.Master() == 2 ? "COM2" : "COM1";
  if (s.Config().master == 0) m += " (automatisch)";
  return m;
}

void Lines(std::array<std::string, kLines>& out) {
  // Copies: a reference holds only until the next call that syncs the analysis.
  const AnaPortStats a = AnaStatsOf(1);
  const AnaPortStats b = AnaStatsOf(2);
  int n = 0;
  out[n++] = Row("", "COM1", "COM2");
  out[n++] = Row("Bytes", Count(a.bytes), Count(b.bytes));
  out[n++] = Row("Nachrichten", Count(a.messages), Count(b.messages));
  out[n++] = Row("Breaks", Count(a.breaks), Count(b.breaks));
  out[n++] = Row("Rahmenfehler", Count(a.framingErrors), Count(b.framingErrors));
  out[n++] = Row("Paritätsfehler"_cp, Count(a.parityErrors), Count(b.parityErrors));
  out[n++] = Row("Prüfung falsch"_cp, Count(a.badChecks), Count(b.badChecks));
  out[n++] = Row("Ausnahmen", Count(a.exceptions), Count(b.exceptions));
  out[n++] = Row("Anfragen ohne Antwort", Count(a.unanswered), Count(b.unanswered));
  out[n++] = Row("Antworten", Count(a.replies.Count()), Count(b.replies.Count()));
  out[n++] = Row("Antwortzeit kleinste", Time(a.replies.MinNs()), Time(b.replies.MinNs()));
  out[n++] =
      Row("            Median", Time(a.replies.QuantileNs(0.5)), Time(b.replies.QuantileNs(0.5)));
  out[n++] =
      Row("            99 %", Time(a.replies.QuantileNs(0.99)), Time(b.replies.QuantileNs(0.99)));
  out[n++] = Row("            größte"_cp, Time(a.replies.MaxNs()), Time(b.replies.MaxNs()));
  out[n++] = Row("Bytes der stärksten Sekunde"_cp, Count(a.busiestSecondBytes),
                 Count(b.busiestSecondBytes));
  out[n++] = "";
  out[n++] = Protocol();
  out[n++] = Master();
}

}  // namespace

bool DspStatsShown() {
  return gWin.handle != nullptr;
}

void DspStatsOpen() {
  if (gWin.handle) return;
  DspFlush();  // the window saves what is under it
  WinHandle w = WinErstellen(kCol, kRow, kWidth, kHeight);
  if (!w) return;
  WinSchatten(w);
  WinFarben(w, ClrWindow, ClrWindow, ClrWindow);
  WinTitel(w, 1, " Statistik ");
  WinTitel(w, 4, " Esc = Schließen "_cp);
  WinAktivieren(w);
  gWin.handle = w;
  for (std::string& l : gWin.drawn) l = "\x01";  // nothing drawn yet
  gWin.dirty = true;
  DspStatsDraw();
}

void DspStatsClose() {
  if (!gWin.handle) return;
  WinSchliessen(gWin.handle);
  gWin.handle = nullptr;
  DspFlush();
  DspMessagesInvalidate();
}

void DspStatsUpdate(bool changed) {
  if (!gWin.handle) return;
  if (changed) {
    gWin.dirty = true;
    if (DspDeferred()) VioVormerken();
  }
  if (!DspDeferred()) DspStatsDraw();
}

void DspStatsDraw() {
  if (!gWin.handle || !gWin.dirty) return;
  gWin.dirty = false;
  std::array<std::string, kLines> lines;
  Lines(lines);
  // Written at the window's place whichever window is active.
  for (int r = 0; r < kLines; ++r) {
    if (lines[r] == gWin.drawn[r]) continue;
    std::string text = lines[r].substr(0, kInner);
    text.resize(kInner, ' ');
    VioTextAttr(kCol + 1, kRow + 1 + r, text.c_str(), ClrWindow);
    gWin.drawn[r] = lines[r];
  }
}

void DspStatsReset() {
  gWin = Window{};
}
