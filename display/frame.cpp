#include "display/frame.h"

#include <cstdio>
#include <cstring>

#include "capture/ring.h"
#include "capture/store.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/deferred.h"
#include "display/list_view.h"
#include "display/message_view.h"
#include "display/search_hit.h"
#include "display/stats_window.h"
#include "display/stream_view.h"
#include "display/time_base.h"
#include "platform/cp437.h"
#include "platform/kit/vio.h"

namespace {

struct HeaderText {
  int col;
  const char* text;
};
constexpr HeaderText kHeader[] = {{0, "Byte #"}, {8, "Zeit A"}, {18, "Zeit R"},      {27, "COM"},
                                  {33, "HEX"},   {39, "ASCII"}, {46, "ZEIT EINHEIT"}};

const char* const kStatusHorizontal =
    " [ALT] oder [F10] = Menü              horizontal  Hex  Stop"_cp;
const char* const kStatusVertical =
    " [ALT] oder [F10] = Menü               vertikal   Hex  Stop"_cp;

// Indicator fields laid over the status text.
struct Field {
  int col;
  int width;
};
constexpr Field kViewField{38, 10};
constexpr Field kHexField{50, 3};
constexpr Field kStopField{55, 4};

void ShowIndicator(Field f, bool on) {
  VioAttribut(f.col, DSP_STATUS_ROW, f.width, 1, on ? ClrStatusActive : ClrStatus);
}

struct AlarmState {
  uint32_t lost = 0;
  int failed = 0;
};
AlarmState alarmShown;
uint64_t linkDropsShown = 0;
int journalShown = DSP_JOURNAL_OFF;
char noticeShown[DSP_NOTICE_WIDTH + 1] = "";

void DrawJournal() {
  if (journalShown == DSP_JOURNAL_OFF) return;
  VioTextAttr(DSP_JOURNAL_COL, DSP_STATUS_ROW, "J",
              journalShown == DSP_JOURNAL_FAILING ? ClrStatusActive : DSP_ATTR_STATUS_TEXT);
}

// "Link" and the count, over blanks of the status text (columns 28..35).
void DrawLinkDrops() {
  if (linkDropsShown == 0) {
    VioTextAttr(DSP_LINK_COL, DSP_STATUS_ROW, "        ", DSP_ATTR_STATUS_TEXT);
    return;
  }
  char count[4];
  DspCountText(linkDropsShown, count);
  char text[12];
  std::snprintf(text, sizeof text, "Link %s", count);
  VioTextAttr(DSP_LINK_COL, DSP_STATUS_ROW, text, ClrStatusActive);
}

// Over the blanks of the status text (and tap mode's link field, which comes back after it).
void DrawNotice() {
  VioTextAttr(DSP_NOTICE_COL, DSP_STATUS_ROW, "            ", DSP_ATTR_STATUS_TEXT);
  if (noticeShown[0])
    VioTextAttr(DSP_NOTICE_COL, DSP_STATUS_ROW, noticeShown, ClrStatusActive);
  else if (linkDropsShown)
    DrawLinkDrops();
}

// Columns 59 and 63 stay blanks in the status text's attribute, so the field never runs into
// "Stop" or into the free figure (which has no leading blank from 100 KB on).
void DrawAlarm() {
  char text[4];
  DspAlarmText(alarmShown.lost, alarmShown.failed, text);
  VioTextAttr(DSP_ALARM_COL, DSP_STATUS_ROW, "     ", DSP_ATTR_STATUS_TEXT);
  if (text[0]) VioTextAttr(DSP_ALARM_COL + 1, DSP_STATUS_ROW, text, ClrStatusActive);
}

}  // namespace

void DspCountText(uint64_t count, char out[4]) {
  if (count < 1000) {
    std::snprintf(out, 4, "%3u", static_cast<unsigned>(count));
    return;
  }
  // Two digits and a unit, rounded down; 100 and more of a unit as tenths of the next one,
  // with the decimal point the times use.
  static constexpr char kUnits[] = {'k', 'M', 'G'};
  uint64_t value = count / 1000;
  int u = 0;
  while (value >= 1000 && u < 2) {
    value /= 1000;
    ++u;
  }
  if (value >= 100 && u < 2)
    std::snprintf(out, 4, ".%u%c", static_cast<unsigned>(value / 100), kUnits[u + 1]);
  else if (value < 100)
    std::snprintf(out, 4, "%2u%c", static_cast<unsigned>(value), kUnits[u]);
  else
    std::memcpy(out, "99G", 4);  // a 64-bit count beyond what three cells say
}

void DspAlarmText(uint32_t lostEvents, int failedPort, char out[4]) {
  out[0] = 0;
  if (lostEvents > 0) {
    DspCountText(lostEvents, out);
    return;
  }
  switch (failedPort & (DSP_FAILED_COM1 | DSP_FAILED_COM2)) {
    case DSP_FAILED_COM1:
      std::memcpy(out, "!1!", 4);
      break;
    case DSP_FAILED_COM2:
      std::memcpy(out, "!2!", 4);
      break;
    case DSP_FAILED_COM1 | DSP_FAILED_COM2:
      std::memcpy(out, "!!!", 4);
      break;
    default:
      break;
  }
}

void DspShowAlarm(uint32_t lostEvents, int failedPort) {
  if (lostEvents == alarmShown.lost && failedPort == alarmShown.failed) return;
  alarmShown.lost = lostEvents;
  alarmShown.failed = failedPort;
  DrawAlarm();
}

void DspShowLinkDrops(uint64_t dropped) {
  if (dropped == linkDropsShown) return;
  linkDropsShown = dropped;
  DrawLinkDrops();
}

void DspShowJournal(int state) {
  if (state == journalShown) return;
  journalShown = state;
  DrawJournal();
}

void DspShowNotice(const char* text) {
  char next[DSP_NOTICE_WIDTH + 1] = "";
  if (text) std::snprintf(next, sizeof next, "%s", text);
  if (std::strcmp(next, noticeShown) == 0) return;
  std::memcpy(noticeShown, next, sizeof next);
  DrawNotice();
}

void DspShowStopIndicator() {
  ShowIndicator(kStopField, CapRingStopModeSet() != 0);
}

void DspRedrawFrame() {
  bool horizontal = cfgSettings.viewMode == 0;
  DspStatsClose();  // the clear below is what the screen shows afterwards, not what it covered
  DspStreamRelease();
  DspDropHeld();  // the fill below covers every cell the held drawing would write
  VioFuellen(0, 1, 80, 23, ' ', ClrData);
  if (horizontal) DspStreamRestart();
  if (DspMessagesShown()) {
    DspMessagesHeader();
    DspMessagesInvalidate();
  } else if (!horizontal) {
    for (const HeaderText& h : kHeader) VioTextAttr(h.col, 1, h.text, DSP_ATTR_LABEL);
  }
  // Every reason for a frame redraw (clear, view switch, follow on, a new store) may also mean
  // the store changed under the held sum of the absolute times.
  DspTickSumReset();
  VioTextAttr(0, DSP_STATUS_ROW, horizontal ? kStatusHorizontal : kStatusVertical,
              DSP_ATTR_STATUS_TEXT);
  ShowIndicator(kViewField, horizontal);
  ShowIndicator(kHexField, appState.asciiMode == 0);
  ShowIndicator(kStopField, CapRingStopModeSet() != 0);
  DrawAlarm();
  if (linkDropsShown) DrawLinkDrops();
  if (noticeShown[0]) DrawNotice();
  char figure[24];
  std::snprintf(figure, sizeof figure, "%3d KB Speicher", static_cast<int>(CapStoreFreeKb()));
  VioTextAttr(DSP_FREE_COL, DSP_STATUS_ROW, figure, DSP_ATTR_STATUS_TEXT);
  DrawJournal();
}

void DspReset() {
  DspTickSumReset();
  DspListReset();
  DspStreamReset();
  DspSetDeferred(false);  // nothing is held any more: this draws nothing
  alarmShown = AlarmState{};
  linkDropsShown = 0;
  journalShown = DSP_JOURNAL_OFF;
  noticeShown[0] = 0;
  DspMessagesReset();
  DspStatsReset();
  DspSearchReset();
}
