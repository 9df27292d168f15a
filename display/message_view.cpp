#include "display/message_view.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/live.h"
#include "analysis/protocol.h"
#include "capture/event.h"
#include "capture/store.h"
#include "capture/uart.h"
#include "core/ctrl_names.h"
#include "core/settings.h"
#include "core/state.h"
#include "display/deferred.h"
#include "display/list_view.h"
#include "display/message_notes.h"
#include "display/modem_lines.h"
#include "display/stream_view.h"
#include "display/time_base.h"
#include "platform/cp437.h"
#include "platform/hw.h"
#include "platform/kit/std.h"
#include "platform/kit/utl.h"
#include "platform/kit/vio.h"
#include "platform/pc/clock.h"

namespace {

constexpr int kRows = DSP_LIST_LINES;
constexpr int kFirstRow = DSP_LIST_FIRST_ROW;
constexpr int kCols = 80;

// Columns of a line.
constexpr int kColNumber = 1;
constexpr int kColTime = 8;
constexpr int kColPort = 17;
constexpr int kColLength = 20, kLengthWidth = 5;
constexpr int kColData = 26, kDataWidth = 24;
constexpr int kColCheck = 51;
constexpr int kColInfo = 59, kInfoWidth = kCols - kColInfo;
constexpr int kColUnit = 73;  // the unit of the relative times, on the header row

constexpr uint8_t kCutMark = 0xAF;  // "»": the field goes on beyond its end
constexpr uint8_t kBlink = 0x80;

// A note's line: its time of day in the time column and on, its text after it.
constexpr int kColNoteText = 21, kNoteTextWidth = kCols - kColNoteText;

// The modem lines on the header's right while a port's lines are watched (the titles of the
// check and the summary give way; the relative times' unit moves before them).
constexpr int kColModem1 = 51, kColModem2 = kColModem1 + DSP_MODEM_WIDTH + 1;
constexpr int kColModemUnit = kColModem1 - 8;
constexpr uint8_t kModemOff = 0x18;          // dark grey on blue: a line that is off
constexpr uint64_t kModemLookNs = 16000000;  // looked at once a frame at most
constexpr uint16_t kNotWatched = 0x100;

struct Header {
  int col;
  const char* text;
};
const Header kHeader[] = {{0, "Nachr #"},      {kColPort - 1, "COM"},     {kColLength, "Länge"_cp},
                          {kColData, "Daten"}, {kColCheck, "Prüfung"_cp}, {kColInfo, "Inhalt"}};

// What a row shows of its message; a row whose key is unchanged is not drawn again.
struct RowKey {
  bool valid = false;
  uint64_t noteSeq = 0;  // a note's row: the note; 0 for a message's
  int32_t position = -1;
  uint64_t number = 0;
  uint64_t lastEvent = 0;
  uint64_t firstNs = 0, prevFirstNs = 0, replyNs = 0;
  uint32_t length = 0;
  uint16_t flags = 0;
  AnaCheck check = AnaCheck::None;
  CfgProtocol protocol = CfgProtocol::None;
  AnaRole role = AnaRole::None;
  bool cursor = false;
  bool operator==(const RowKey&) const = default;
};

// What every row shows alike; a change draws them all.
struct Looks {
  uint64_t front = 0;
  uint32_t generation = 0;
  int16_t asciiMode = 0;
  int timeBase = 0;
  int16_t colours[4] = {};
  bool absolute = false;
  bool operator==(const Looks&) const = default;
};

struct View {
  bool shown = false;
  bool absolute = false;
  // The cursor's message and the first row, by the recording's number of their first event
  // (the first row a note: topNote is its seq, topEvent its event); valid within generation.
  uint64_t cursorEvent = 0, topEvent = 0, topNote = 0;
  uint32_t generation = 0;
  bool placed = false;
  bool dirty = false;
  bool all = true;
  Looks drawn;
  RowKey rows[kRows];
  // The modem lines as the header shows them (kNotWatched for a port without), and when
  // they were looked at.
  uint16_t modemDrawn[2] = {kNotWatched, kNotWatched};
  uint64_t modemLookedNs = 0;
  bool headerDue = false;
};

View gView;

Looks CurrentLooks() {
  Looks l;
  l.front = capStore.front;
  l.generation = capStore.generation;
  l.asciiMode = appState.asciiMode;
  l.timeBase = DspTimeBaseIndex(cfgSettings.timeBase);
  const CfgSettings& s = cfgSettings;
  l.colours[0] = s.colourCom1;
  l.colours[1] = s.colourCom2;
  l.colours[2] = s.colourCom1Overflow;
  l.colours[3] = s.colourCom2Overflow;
  l.absolute = gView.absolute;
  return l;
}

// The list position of the message whose first event is `event` (the last one that begins
// at or before it): messages are in the order of their first events.
int32_t PositionOf(uint64_t event, int32_t count) {
  int32_t lo = 0, hi = count;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (AnaMessageAt(mid).firstEvent <= event)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo > 0 ? lo - 1 : 0;
}

// The rows are entries: the messages and the notes among them (message_notes.h), a note
// before the first message that begins at or after its event.
struct Place {
  int32_t count = 0;    // messages
  int32_t entries = 0;  // messages and notes
  int32_t top = 0;      // the entry on the first row
  int32_t cursor = -1;  // the cursor's message, -1: none
};

int32_t EntryOfMessage(int32_t i) {
  return i + static_cast<int32_t>(DspNotesBefore(AnaMessageAt(i).firstEvent));
}

// Messages that begin before an event of the recording.
int32_t MessagesBefore(uint64_t event, int32_t count) {
  int32_t lo = 0, hi = count;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (AnaMessageAt(mid).firstEvent < event)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// What entry e is: message *message, or note *note (the other -1).
void EntryAt(int32_t e, int32_t count, int32_t* message, int32_t* note) {
  int32_t lo = 0, hi = count;  // the messages whose entry is at or before e
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (EntryOfMessage(mid) <= e)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo > 0 && EntryOfMessage(lo - 1) == e) {
    *message = lo - 1;
    *note = -1;
  } else {
    *message = -1;
    *note = e - lo;
  }
}

// The entry of the first row as it was kept: its note if that is still there, else the
// message it stood on.
int32_t KeptTop(int32_t count) {
  if (gView.topNote != 0) {
    size_t notes = DspNoteCount();
    for (size_t j = 0; j < notes; ++j)
      if (DspNoteAt(j).seq == gView.topNote)
        return static_cast<int32_t>(j) + MessagesBefore(DspNoteAt(j).event, count);
  }
  return count > 0 ? EntryOfMessage(PositionOf(gView.topEvent, count))
                   : static_cast<int32_t>(DspNotesBefore(gView.topEvent));
}

// The cursor's message in view of the first row.
void InView(Place* p) {
  int32_t lastTop = p->entries > kRows ? p->entries - kRows : 0;
  if (p->top > lastTop) p->top = lastTop;
  if (p->top < 0) p->top = 0;
  if (p->cursor < 0) return;
  int32_t c = EntryOfMessage(p->cursor);
  if (c < p->top) p->top = c;
  if (c >= p->top + kRows) p->top = c - kRows + 1;
}

// Where the first row and the cursor are now, kept in view of each other.
Place Resolve() {
  Place p;
  p.count = AnaMessageCount();
  p.entries = p.count + static_cast<int32_t>(DspNoteCount());
  if (gView.generation != capStore.generation) {
    gView.generation = capStore.generation;
    gView.placed = false;
  }
  if (p.entries == 0) return p;
  if (appState.followMode == 1) {
    p.cursor = p.count - 1;
    p.top = p.entries - kRows;
  } else if (!gView.placed) {
    p.cursor = p.count > 0 ? 0 : -1;
    p.top = 0;
  } else {
    p.cursor = p.count > 0 ? PositionOf(gView.cursorEvent, p.count) : -1;
    p.top = KeptTop(p.count);
  }
  InView(&p);
  return p;
}

void Keep(const Place& p) {
  if (p.entries == 0) return;
  int32_t message, note;
  EntryAt(p.top, p.count, &message, &note);
  if (message >= 0) {
    gView.topEvent = AnaMessageAt(message).firstEvent;
    gView.topNote = 0;
  } else {
    gView.topEvent = DspNoteAt(static_cast<size_t>(note)).event;
    gView.topNote = DspNoteAt(static_cast<size_t>(note)).seq;
  }
  if (p.cursor < 0) return;
  gView.cursorEvent = AnaMessageAt(p.cursor).firstEvent;
  gView.placed = true;
}

void Touch() {
  gView.dirty = true;
  if (DspDeferred()) VioVormerken();
}

int Colour(int com, bool overflow) {
  const CfgSettings& s = cfgSettings;
  if (com == 2) return overflow ? s.colourCom2Overflow : s.colourCom2;
  return overflow ? s.colourCom1Overflow : s.colourCom1;
}

// Time units since the message before, as the list gives an event's since the event before.
DspRel RelativeTime(const AnaMessage& m, const AnaMessage* prev) {
  if (!prev) return {0, 0};
  uint64_t a = PitClocks(prev->firstNs), b = PitClocks(m.firstNs);
  uint64_t clocks = b > a ? b - a : 0;
  uint64_t ticks = clocks >> 16;
  bool saturated = (m.flags & ANA_LONG_SILENCE) != 0 || ticks >= CAP_DELTA_SATURATED;
  uint16_t delta = saturated ? CAP_DELTA_SATURATED : static_cast<uint16_t>(ticks);
  uint16_t prevTimer = saturated ? 0 : static_cast<uint16_t>(clocks & 0xFFFF);
  return DspRelTime[DspTimeBaseIndex(cfgSettings.timeBase)](prevTimer, delta, 0);
}

// Text of at most width cells at col; a longer one ends in the cut mark.
void PutCut(int col, int row, const std::string& text, int width, uint8_t attr) {
  int n = static_cast<int>(text.size());
  bool cut = n > width;
  int shown = cut ? width - 1 : n;
  for (int i = 0; i < shown; ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    VioZeichen(col + i, row, c < 0x20 ? '.' : c, attr);
  }
  if (cut) VioZeichen(col + width - 1, row, kCutMark, attr);
}

// The bytes of a message of data: hex pairs, or the characters as the stream view shows them
// in ASCII mode (0, blank and 255 as letters in the marked colours).
void PutBytes(int row, AnaBytes b, int colour, uint8_t attr) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  int n = static_cast<int>(b.size());
  if (appState.asciiMode == 0) {
    int fit = n * 3 <= kDataWidth ? n : (kDataWidth - 1) / 3;
    for (int i = 0; i < fit; ++i) {
      VioZeichen(kColData + 3 * i, row, kHex[b[i] >> 4], attr);
      VioZeichen(kColData + 3 * i + 1, row, kHex[b[i] & 0x0F], attr);
    }
    if (fit < n) VioZeichen(kColData + 3 * fit, row, kCutMark, attr);
    return;
  }
  int fit = n <= kDataWidth ? n : kDataWidth - 1;
  bool onBar = attr == DSP_ATTR_CURSOR;
  for (int i = 0; i < fit; ++i) {
    uint8_t c = b[i];
    if (c == 0 || c == ' ' || c == 0xFF)
      VioZeichen(kColData + i, row,
                 c == 0     ? '0'
                 : c == ' ' ? 'S'
                            : 'F',
                 onBar ? attr : DspColourMarked(colour));
    else
      VioZeichen(kColData + i, row, c, attr);
  }
  if (fit < n) VioZeichen(kColData + kDataWidth - 1, row, kCutMark, attr);
}

std::string InfoText(const AnaMessage& m) {
  if (!m.IsData()) {
    std::string s = DspConditionName(m.kind);
    AnaBytes b = AnaMessageBytes(m);
    if (!b.empty()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, " %02X", b[0]);
      s += hex;
    }
    return s;
  }
  std::string s;
  if (m.role == AnaRole::Answer && m.replyNs != ANA_NONE) {
    char reply[12];
    DspDurationText(m.replyNs, reply);
    s = reply;
    s += ' ';
  }
  return s + AnaMessageSummary(m);
}

void DrawRow(int row, int32_t i, const AnaMessage& m, const AnaMessage* prev, bool cursor) {
  static const char kBlanks[kCols + 1] =
      "                                                                                ";
  DspRel rel = RelativeTime(m, prev);
  int colour = Colour(m.com, rel.overflow != 0);
  uint8_t attr = cursor ? DSP_ATTR_CURSOR : DspColourOnBlue(colour);
  VioTextAttr(0, row, kBlanks, cursor ? DSP_ATTR_CURSOR : DSP_ATTR_BLANK);

  char text[32];
  DspFormatUnsigned(static_cast<uint32_t>(i), text);
  VioTextAttr(kColNumber, row, text, attr);
  if (gView.absolute) {
    DspTimes t = DspEventTimes(AnaStoreIndex(m));
    int col = kColTime;
    if (t.atLeast) VioZeichen(col++, row, DSP_AT_LEAST_MARK, attr);
    DspFormatSeconds(t.seconds, text);
    VioTextAttr(col, row, text, attr);
  } else {
    DspFormatUnsigned(rel.value, text);
    VioTextAttr(kColTime, row, rel.overflow ? ">255" : text, attr);
  }
  VioZeichen(kColPort, row, m.com == 2 ? '2' : '1', attr);
  std::snprintf(text, sizeof text, "%*u", kLengthWidth, m.length);
  VioTextAttr(kColLength, row, text, attr);

  if (m.IsData()) {
    PutBytes(row, AnaMessageBytes(m), colour, attr);
    if (m.check == AnaCheck::Ok)
      VioTextAttr(kColCheck, row, "ok", attr);
    else if (m.check == AnaCheck::Bad)
      VioTextAttr(kColCheck, row, "Fehler", DSP_ATTR_ERROR);
    else
      VioTextAttr(kColCheck, row, "-", attr);
  } else {
    VioTextAttr(kColData, row, m.kind == LineEvent::Break ? (appState.asciiMode ? "B" : "BR") : "",
                attr | kBlink);
  }
  PutCut(kColInfo, row, InfoText(m), kInfoWidth, m.IsError() ? DSP_ATTR_ERROR : attr);
}

RowKey KeyOf(int32_t i, const AnaMessage& m, const AnaMessage* prev, bool cursor) {
  RowKey k;
  k.valid = true;
  k.position = i;
  k.number = m.number;
  k.lastEvent = m.lastEvent;
  k.firstNs = m.firstNs;
  k.prevFirstNs = prev ? prev->firstNs : ANA_NONE;
  k.replyNs = m.replyNs;
  k.length = m.length;
  k.flags = m.flags;
  k.check = m.check;
  k.protocol = m.protocol;
  k.role = m.role;
  k.cursor = cursor;
  return k;
}

void BlankRow(int row) {
  VioFuellen(0, row, kCols, 1, ' ', ClrData);
}

void DrawNote(int row, const DspNote& n) {
  VioFuellen(0, row, kCols, 1, ' ', DSP_ATTR_NOTE);
  VioTextAttr(kColNumber, row, "Notiz", DSP_ATTR_NOTE);
  VioTextAttr(kColTime, row, n.clock, DSP_ATTR_NOTE);
  int length = static_cast<int>(n.text.size());
  int shown = length > kNoteTextWidth ? kNoteTextWidth - 1 : length;
  for (int i = 0; i < shown; ++i)
    VioZeichen(kColNoteText + i, row, static_cast<uint8_t>(n.text[static_cast<size_t>(i)]),
               DSP_ATTR_NOTE);
  if (shown < length) VioZeichen(kColNoteText + shown, row, kCutMark, DSP_ATTR_NOTE);
}

// A port's modem lines as the header shows them: its MSR's line bits, kNotWatched without.
uint16_t ModemKey(int com) {
  if (!HwMachine() || !SerHwModemWatched(com)) return kNotWatched;
  return SerHwIn(static_cast<uint16_t>((com == 2 ? SER_COM2_BASE : SER_COM1_BASE) + 6)) & 0xF0;
}

bool ModemShown() {
  return gView.modemDrawn[0] != kNotWatched || gView.modemDrawn[1] != kNotWatched;
}

}  // namespace

const char* DspConditionName(LineEvent kind) {
  switch (kind) {
    case LineEvent::Break:
      return "Break";
    case LineEvent::Framing:
      return "Rahmenfehler";
    case LineEvent::Parity:
      return "Paritätsfehler"_cp;
    case LineEvent::Overrun:
      return "Überlauf"_cp;
    default:
      return "";
  }
}

bool DspMessagesShown() {
  return gView.shown;
}

void DspMessagesShow(bool on) {
  gView.shown = on;
  gView.all = true;
  gView.dirty = on;
}

bool DspMessagesAbsolute() {
  return gView.absolute;
}

void DspMessagesSetAbsolute(bool on) {
  gView.absolute = on;
  if (!gView.shown) return;
  DspMessagesHeader();
  Touch();
}

void DspMessagesHeader() {
  gView.headerDue = false;
  gView.modemLookedNs = UtlClockNs();
  for (int com = 1; com <= 2; ++com) gView.modemDrawn[com - 1] = ModemKey(com);
  bool modem = ModemShown();
  VioFuellen(0, 1, kCols, 1, ' ', ClrData);
  for (const Header& h : kHeader)
    if (!modem || h.col < kColModem1) VioTextAttr(h.col, 1, h.text, DSP_ATTR_LABEL);
  VioTextAttr(kColTime, 1, gView.absolute ? "Zeit A" : "Zeit R", DSP_ATTR_LABEL);
  if (!gView.absolute)
    VioTextAttr(modem ? kColModemUnit : kColUnit, 1, DspTimeUnitName(cfgSettings.timeBase),
                DSP_ATTR_LABEL);
  if (!modem) return;
  // Each port's lines in its colour where they are on.
  DspShowModemLines(kColModem1, 1, 1, kModemOff, DspColourOnBlue(cfgSettings.colourCom1));
  DspShowModemLines(kColModem2, 1, 2, kModemOff, DspColourOnBlue(cfgSettings.colourCom2));
}

void DspMessagesInvalidate() {
  gView.all = true;
  if (gView.shown) Touch();
}

void DspMessagesUpdate(bool changed) {
  if (!gView.shown) return;
  // The modem lines come without a store event: looked at once a frame, drawn when changed.
  uint64_t now = UtlClockNs();
  if (now - gView.modemLookedNs >= kModemLookNs) {
    gView.modemLookedNs = now;
    if (ModemKey(1) != gView.modemDrawn[0] || ModemKey(2) != gView.modemDrawn[1]) {
      gView.headerDue = true;
      changed = true;
    }
  }
  if (changed) Touch();
  if (!DspDeferred()) DspFlush();
}

void DspMessagesDraw() {
  if (!gView.shown || !gView.dirty) return;
  gView.dirty = false;
  Place p = Resolve();
  Keep(p);
  Looks looks = CurrentLooks();
  if (!(looks == gView.drawn)) {
    gView.all = true;
    // The absolute times' running sum belongs to the store as it was.
    if (looks.front != gView.drawn.front || looks.generation != gView.drawn.generation)
      DspTickSumReset();
    if (looks.timeBase != gView.drawn.timeBase || looks.absolute != gView.drawn.absolute)
      gView.headerDue = true;
    gView.drawn = looks;
  }
  if (gView.headerDue) DspMessagesHeader();
  for (int r = 0; r < kRows; ++r) {
    int32_t e = p.top + r;
    RowKey key;
    const AnaMessage* m = nullptr;
    const AnaMessage* prev = nullptr;
    const DspNote* n = nullptr;
    int32_t i = -1, note = -1;
    if (e < p.entries) EntryAt(e, p.count, &i, &note);
    if (i >= 0) {
      m = &AnaMessageAt(i);
      prev = i > 0 ? &AnaMessageAt(i - 1) : nullptr;
      key = KeyOf(i, *m, prev, i == p.cursor);
    } else if (note >= 0) {
      n = &DspNoteAt(static_cast<size_t>(note));
      key.valid = true;
      key.noteSeq = n->seq;
    }
    if (!gView.all && key == gView.rows[r]) continue;
    gView.rows[r] = key;
    if (m)
      DrawRow(kFirstRow + r, i, *m, prev, i == p.cursor);
    else if (n)
      DrawNote(kFirstRow + r, *n);
    else
      BlankRow(kFirstRow + r);
  }
  gView.all = false;
}

bool DspMessagesMove(int32_t by) {
  Place p = Resolve();
  if (p.cursor < 0) return false;
  bool endsFollow = by < 0 && appState.followMode == 1;
  if (endsFollow) appState.followMode = 0;
  int64_t c = int64_t{p.cursor} + by;
  if (by <= -kRows || by >= kRows) p.top += by;  // a page moves the rows with the cursor
  if (c < 0) c = 0;
  if (c > p.count - 1) c = p.count - 1;
  p.cursor = static_cast<int32_t>(c);
  InView(&p);
  Keep(p);
  Touch();
  return endsFollow;
}

bool DspMessagesHome() {
  bool endsFollow = appState.followMode == 1;
  appState.followMode = 0;
  Place p = Resolve();
  p.cursor = p.count > 0 ? 0 : -1;
  p.top = 0;
  Keep(p);
  Touch();
  return endsFollow;
}

void DspMessagesEnd() {
  Place p = Resolve();
  if (p.cursor < 0) return;
  p.cursor = p.count - 1;
  p.top = p.entries - kRows;
  InView(&p);
  Keep(p);
  Touch();
}

int32_t DspMessagesCursor() {
  return Resolve().cursor;
}

void DspMessagesMoveTo(int32_t i) {
  Place p = Resolve();
  if (i < 0 || i >= p.count) return;
  p.cursor = i;
  // In view with a few rows before it, as far as there are.
  int32_t c = EntryOfMessage(i);
  if (c < p.top || c >= p.top + kRows) p.top = c > 2 ? c - 2 : 0;
  InView(&p);
  Keep(p);
  Touch();
}

void DspDurationText(uint64_t ns, char out[12]) {
  uint64_t us = ns / 1000;
  if (us < 1000) {
    std::snprintf(out, 12, "%u%s", static_cast<unsigned>(us), "µs"_cp);
  } else if (us < 10000) {
    std::snprintf(out, 12, "%u.%02ums", static_cast<unsigned>(us / 1000),
                  static_cast<unsigned>(us / 10 % 100));
  } else if (us < 100000) {
    std::snprintf(out, 12, "%u.%ums", static_cast<unsigned>(us / 1000),
                  static_cast<unsigned>(us / 100 % 10));
  } else if (us < 1000000) {
    std::snprintf(out, 12, "%ums", static_cast<unsigned>(us / 1000));
  } else if (us < 10000000) {
    std::snprintf(out, 12, "%u.%02us", static_cast<unsigned>(us / 1000000),
                  static_cast<unsigned>(us / 10000 % 100));
  } else if (us < 100000000) {
    std::snprintf(out, 12, "%u.%us", static_cast<unsigned>(us / 1000000),
                  static_cast<unsigned>(us / 100000 % 10));
  } else {
    uint64_t s = us / 1000000;
    std::snprintf(out, 12, "%us", static_cast<unsigned>(s < 99999 ? s : 99999));
  }
}

void DspMessagesReset() {
  gView = View{};
  DspNotesReset();
}
