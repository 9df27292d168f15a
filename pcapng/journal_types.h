// The journal's records: the line events and marks that go into a journal file (pcapng) and
// come back out of it, and what a section says about the run and its two ports. Times are
// machine nanoseconds, the monitor's one clock; a section's epoch (the wall-clock time of
// machine time 0) turns them into the UTC times pcapng holds, and back again exactly.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/line_event.h"

// LINKTYPE_RTAC_SERIAL for both ports: stock Wireshark decodes its 12-byte header, its event
// codes name data, breaks, line errors and losses, and libpcap's pcapng reader refuses files
// whose interfaces differ in link type.
constexpr uint16_t JNL_LINKTYPE = 250;
// The Private Enterprise Number of the journal's custom options: RFC 5612's example number,
// which stands until the project has a PEN of its own.
constexpr uint32_t JNL_PEN = 32473;
// Payload bytes of one message at most, unless the caller sets another maximum.
constexpr uint32_t JNL_MAX_PACKET_DEFAULT = 1024;

// A port's line: rate, character size, parity ('N', 'O', 'E', 'M', 'S') and stop bits.
struct JnlLine {
  uint32_t baud = 9600;
  uint8_t dataBits = 8;
  char parity = 'N';
  uint8_t stopBits = 1;
  bool operator==(const JnlLine&) const = default;
};

// "9600 8N1".
std::string JnlLineText(const JnlLine& line);
// One character on the line (start, data, parity and stop bits), in ns; 0 for no rate.
uint64_t JnlCharTimeNs(const JnlLine& line);
// Modbus RTU's silence: 3.5 character times, a fixed 1.75 ms above 19200 Bd.
uint64_t JnlDefaultGapNs(const JnlLine& line);

// The frame gap: the default (Modbus RTU's 3.5 characters, 1.75 ms above 19200 Bd), a number
// of character times of the port's line (in thousandths), or a fixed time.
struct JnlGap {
  enum Kind { Default, Chars, Fixed } kind = Default;
  uint64_t value = 0;  // Chars: thousandths of a character time; Fixed: ns
};

// The frame gap of a port on its line, in ns.
uint64_t JnlGapNs(const JnlGap& gap, const JnlLine& line);

// The framing rule: where a message of one port ends. The journal's packets (JnlFramer) and
// the monitor's messages (analysis/) both follow it, so they are the same messages.
// - A data byte that comes later than the frame gap after the one before begins a new
//   message; so does one that comes before it (a message's times never run back).
// - A message is complete at the maximum length; with a gap of 0 every byte is one.
// - A line condition (break, framing or parity error, overrun) ends its port's message and
//   is an event of its own. The other port's events end nothing.
// The longest packet's payload: what --frame-max allows, and far below what Wireshark takes.
constexpr uint32_t JNL_MAX_PACKET_BYTES = 65535;
// The longest distance between two bytes of one message that the byte times hold (a change of
// distance is written zigzag-coded and shifted: it must stay below 2^62 ns, 146 years).
constexpr uint64_t JNL_TIMES_MAX_GAP_NS = (uint64_t{1} << 62) - 1;

struct JnlFraming {
  uint64_t gapNs = 0;
  uint32_t maxBytes = JNL_MAX_PACKET_DEFAULT;  // 1 to JNL_MAX_PACKET_BYTES

  // A data byte at ns does not join the message whose last byte came at lastNs.
  bool Splits(uint64_t lastNs, uint64_t ns) const {
    return ns < lastNs || ns - lastNs > std::min(gapNs, JNL_TIMES_MAX_GAP_NS);
  }
  // A message of this many bytes takes no more.
  bool Full(size_t bytes) const { return gapNs == 0 || bytes >= maxBytes; }
  // Once nothing can come before ns, a message whose last byte came at lastNs is complete.
  bool Quiet(uint64_t lastNs, uint64_t ns) const { return ns > lastNs && ns - lastNs > gapNs; }
  // A line condition ends a message (a modem-line change is no line event of the data: the
  // framer files it apart and it ends nothing).
  static bool Ends(LineEvent event) { return event != LineEvent::Data; }
};

// The rule of a port on its line with the gap asked for; a maximum outside 1 to
// JNL_MAX_PACKET_BYTES is taken as the nearest.
JnlFraming JnlFramingOf(const JnlGap& gap, const JnlLine& line, uint32_t maxBytes);

// A port's part: both ports listen in the passive mode; in tap mode COM1 is what the
// application sends (outbound), COM2 what the device answers.
enum class JnlRole : uint8_t { Passive = 0, Application = 1, Device = 2 };

struct JnlPortInfo {
  std::string device;  // the tty's path (if_name)
  JnlRole role = JnlRole::Passive;
  JnlLine line;
};

// What each section header and its interfaces say.
struct JnlSession {
  std::string version;   // the program's version: shb_userappl is "KE-MIR <version>"
  std::string os;        // shb_os, e.g. "Linux 6.1.0-13-amd64 x86_64"
  std::string host;      // the host name, in the section's comment
  uint64_t epochNs = 0;  // UTC ns since 1970 of machine time 0
  // COM1, COM2; an array object, so that a session is copied and assigned as a whole.
  std::array<JnlPortInfo, 2> ports;
};

// One line event of one port, as delivery hands it on.
struct JnlEvent {
  int com = 1;  // 1 or 2
  uint64_t ns = 0;
  LineEvent event = LineEvent::Data;
  uint8_t byte = 0;
  bool operator==(const JnlEvent&) const = default;
};

// What happened beside the line: marks explain the store (its trigger, stop mode, clearing,
// line changes), say where events were lost before they reached the journal, and where the
// wall clock was stepped (the times after it are in a section of their own).
enum class JnlMarkKind : uint8_t {
  TriggerStart = 1,
  TriggerStop,
  StopModeOn,
  StopModeOff,
  StoreCleared,
  LineChanged,
  EventsLost,
  // Events in the journal that the store never got (a menu or a dialog kept the screen from
  // taking them until the machine's queue was at its bound): nothing lost here.
  StoreLeftOut,
  ClockStepped,  // the wall clock was set (a new section follows with its new epoch)
  // A port's modem lines changed (or were found so when its watch began): lines and changed.
  ModemLines,
  // A note the user wrote at that moment: its text, as given (UTF-8).
  Note,
};
// Kinds are stored in files by number: a new one goes at the end, and this follows it.
constexpr JnlMarkKind JNL_LAST_MARK_KIND = JnlMarkKind::Note;
enum class JnlLoss : uint8_t {
  Unknown = 0,    // a loss another program noted
  DeviceOverrun,  // the device overran (ifdrop)
  RecordingDrop,  // tap mode left them out of the recording (osdrop)
  JournalDrop,    // the journal's own queue was full (osdrop)
};

struct JnlMark {
  JnlMarkKind kind = JnlMarkKind::TriggerStart;
  int com = 0;  // 1 or 2; 0 for both ports
  uint64_t ns = 0;
  JnlLine line;                     // LineChanged: the new settings
  bool byApplication = false;       // LineChanged in tap mode: the application set them
  JnlLoss loss = JnlLoss::Unknown;  // EventsLost
  uint64_t count = 0;               // EventsLost, StoreLeftOut: how many; ClockStepped: the
                                    // step in ns (an int64_t, negative for a clock set back)
  // ModemLines: the lines now (LINE_*, core/line_event.h) and those whose change the mark
  // tells (all of the port's when it tells the lines as found; 0 where another program's
  // status change does not say).
  uint8_t lines = 0, changed = 0;
  // Note: the user's text, UTF-8 (the packet's comments, one after the other).
  std::string text;
  bool operator==(const JnlMark&) const = default;
};

// The mark's comment: "trigger start", "12 events lost: overrun in the device", "wall clock
// stepped by -3600.000 s", "CTS on, DSR off", ...; a note's is its text as it stands.
std::string JnlMarkText(const JnlMark& mark);
// The same for a line of text output (--dump, --messages): a note as "note: " and its text
// with its control characters named (core/note_text.h), so that it can neither break the
// line nor pass for another mark.
std::string JnlMarkLine(const JnlMark& mark);
