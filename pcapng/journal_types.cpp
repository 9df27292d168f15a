#include "pcapng/journal_types.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "core/note_text.h"

std::string JnlLineText(const JnlLine& line) {
  char text[48];
  std::snprintf(text, sizeof text, "%" PRIu32 " %u%c%u", line.baud, line.dataBits, line.parity,
                line.stopBits);
  return text;
}

uint64_t JnlCharTimeNs(const JnlLine& line) {
  if (line.baud == 0) return 0;
  uint64_t bits = 1u + line.dataBits + (line.parity == 'N' ? 0u : 1u) + line.stopBits;
  return (bits * 1000000000u + line.baud / 2) / line.baud;
}

uint64_t JnlDefaultGapNs(const JnlLine& line) {
  if (line.baud > 19200) return 1750000;
  if (line.baud == 0) return 0;
  uint64_t bits = 1u + line.dataBits + (line.parity == 'N' ? 0u : 1u) + line.stopBits;
  // 3.5 characters, rounded to the nearest ns.
  return (7 * bits * 1000000000u + line.baud) / (2u * line.baud);
}

uint64_t JnlGapNs(const JnlGap& gap, const JnlLine& line) {
  switch (gap.kind) {
    case JnlGap::Chars:
      return JnlCharTimeNs(line) * gap.value / 1000;
    case JnlGap::Fixed:
      return gap.value;
    case JnlGap::Default:
      break;
  }
  return JnlDefaultGapNs(line);
}

JnlFraming JnlFramingOf(const JnlGap& gap, const JnlLine& line, uint32_t maxBytes) {
  return {JnlGapNs(gap, line), std::clamp<uint32_t>(maxBytes, 1, JNL_MAX_PACKET_BYTES)};
}

namespace {

const char* LossText(JnlLoss loss) {
  switch (loss) {
    case JnlLoss::DeviceOverrun:
      return "overrun in the device";
    case JnlLoss::RecordingDrop:
      return "left out of the recording";
    case JnlLoss::JournalDrop:
      return "dropped by the journal";
    case JnlLoss::Unknown:
      break;
  }
  return "lost";
}

// The lines a modem mark tells, "CTS on, DSR off", in a fixed order; all of them where the
// mark does not say which changed.
std::string ModemText(const JnlMark& mark) {
  static constexpr struct {
    uint8_t bit;
    const char* name;
  } kLines[] = {{LINE_CTS, "CTS"}, {LINE_DSR, "DSR"}, {LINE_DCD, "DCD"},
                {LINE_RI, "RI"},   {LINE_DTR, "DTR"}, {LINE_RTS, "RTS"}};
  uint8_t told = mark.changed != 0 ? mark.changed : LINE_INPUTS | LINE_OUTPUTS;
  std::string text;
  for (const auto& l : kLines) {
    if (!(told & l.bit)) continue;
    if (!text.empty()) text += ", ";
    text += l.name;
    text += (mark.lines & l.bit) ? " on" : " off";
  }
  return text;
}

}  // namespace

std::string JnlMarkText(const JnlMark& mark) {
  switch (mark.kind) {
    case JnlMarkKind::TriggerStart:
      return "trigger start";
    case JnlMarkKind::TriggerStop:
      return "trigger stop";
    case JnlMarkKind::StopModeOn:
      return "stop mode on";
    case JnlMarkKind::StopModeOff:
      return "stop mode off";
    case JnlMarkKind::StoreCleared:
      return "store cleared";
    case JnlMarkKind::LineChanged:
      return "line settings " + JnlLineText(mark.line) +
             (mark.byApplication ? ", set by the application" : "");
    case JnlMarkKind::EventsLost: {
      char text[80];
      std::snprintf(text, sizeof text, "%" PRIu64 " event%s lost: %s", mark.count,
                    mark.count == 1 ? "" : "s", LossText(mark.loss));
      return text;
    }
    case JnlMarkKind::StoreLeftOut: {
      char text[80];
      std::snprintf(text, sizeof text, "%" PRIu64 " event%s left out of the store", mark.count,
                    mark.count == 1 ? "" : "s");
      return text;
    }
    case JnlMarkKind::ClockStepped: {
      bool back = static_cast<int64_t>(mark.count) < 0;
      uint64_t ms = ((back ? 0 - mark.count : mark.count) + 500000) / 1000000;  // rounded
      char text[80];
      std::snprintf(text, sizeof text, "wall clock stepped by %c%" PRIu64 ".%03" PRIu64 " s",
                    back ? '-' : '+', ms / 1000, ms % 1000);
      return text;
    }
    case JnlMarkKind::ModemLines:
      return ModemText(mark);
    case JnlMarkKind::Note:
      return mark.text;
  }
  return "mark";
}

std::string JnlMarkLine(const JnlMark& mark) {
  if (mark.kind == JnlMarkKind::Note) return "note: " + NoteNamed(mark.text);
  return JnlMarkText(mark);
}
