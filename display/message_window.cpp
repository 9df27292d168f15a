// The window with the whole message under the message view's cursor, in the kit's scrollable
// text window: what the message is, how it pairs, the protocol's fields one a line, then every
// byte with its hex value, its character and its time since the message's first byte.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/live.h"
#include "analysis/protocol.h"
#include "core/ctrl_names.h"
#include "display/list_view.h"
#include "display/message_view.h"
#include "display/time_base.h"
#include "platform/cp437.h"
#include "platform/kit/std.h"

namespace {

__attribute__((format(printf, 2, 3))) void Add(std::vector<std::string>* lines, const char* format,
                                               ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  lines->emplace_back(text);
}

std::string Duration(uint64_t ns) {
  char text[12];
  DspDurationText(ns, text);
  return text;
}

const char* KindText(const AnaMessage& m) {
  if (!m.IsData()) return DspConditionName(m.kind);
  return m.role == AnaRole::Request ? "Anfrage" : m.role == AnaRole::Answer ? "Antwort" : "";
}

void Describe(const AnaMessage& m, std::vector<std::string>* lines) {
  std::string what = std::string("COM") + (m.com == 2 ? "2" : "1");
  const char* kind = KindText(m);
  if (*kind) what += std::string(", ") + kind;
  if (m.IsData()) {
    what += ", " + std::to_string(m.length) + (m.length == 1 ? " Byte" : " Bytes");
    if (m.flags & ANA_UNDECODED)
      what += ", Protokoll noch nicht erkannt";
    else
      what += std::string(", ") + AnaProtocolOf(m.protocol).title;
    if (m.check == AnaCheck::Ok) what += ", Prüfung ok"_cp;
    if (m.check == AnaCheck::Bad) what += ", Prüfung falsch"_cp;
  }
  lines->push_back(what);

  DspTimes t = DspEventTimes(AnaStoreIndex(m));
  char seconds[24];
  DspFormatSeconds(t.seconds, seconds);
  const std::string atLeast(1, static_cast<char>(DSP_AT_LEAST_MARK));
  std::string when = "Beginn " + (t.atLeast ? atLeast : "") + seconds + " s";
  if (m.silenceNs != ANA_NONE)
    when +=
        ", Pause davor " + ((m.flags & ANA_LONG_SILENCE) ? atLeast : "") + Duration(m.silenceNs);
  lines->push_back(when);

  int32_t pair = m.pair != ANA_NONE ? AnaMessageIndexOf(m.pair) : -1;
  if (m.role == AnaRole::Answer && m.replyNs != ANA_NONE) {
    if (pair >= 0)
      Add(lines, "Anfrage: Nachricht %d, Antwortzeit %s", pair, Duration(m.replyNs).c_str());
    else
      Add(lines, "Antwortzeit %s", Duration(m.replyNs).c_str());
  } else if (m.role == AnaRole::Request && pair >= 0) {
    const AnaMessage& answer = AnaMessageAt(pair);
    if (answer.replyNs != ANA_NONE)
      Add(lines, "Antwort: Nachricht %d nach %s", pair, Duration(answer.replyNs).c_str());
    else
      Add(lines, "Antwort: Nachricht %d", pair);
  }
  struct Flag {
    uint16_t bit;
    const char* text;
  };
  static const Flag kFlags[] = {
      {ANA_UNANSWERED, "ohne Antwort innerhalb der Antwortzeit"},
      {ANA_LATE, "Antwort nach Ablauf der Antwortzeit"},
      {ANA_UNEXPECTED, "Antwort ohne wartende Anfrage"},
      {ANA_BROADCAST, "Rundsendung: keine Antwort erwartet"},
      {ANA_FULL, "bei der Höchstlänge geteilt"_cp},
      {ANA_OPEN, "noch nicht zu Ende"},
  };
  for (const Flag& f : kFlags)
    if (m.flags & f.bit) lines->emplace_back(f.text);
}

void Bytes(const AnaMessage& m, std::vector<std::string>* lines) {
  AnaBytes b = AnaMessageBytes(m);
  std::span<const uint64_t> times = AnaMessageTimes(m);
  if (b.empty()) return;
  lines->emplace_back("");
  lines->emplace_back("   Nr  Hex  Zeichen     Zeit µs  Abstand µs"_cp);
  for (size_t i = 0; i < b.size(); ++i) {
    uint8_t c = b[i];
    char shown[8];
    if (c < 32)
      std::snprintf(shown, sizeof shown, "%s", DspCtrlNames[c]);
    else
      std::snprintf(shown, sizeof shown, "%c", static_cast<char>(c));
    uint64_t at = i < times.size() ? times[i] : times.empty() ? 0 : times.back();
    uint64_t since = at - times[0];
    char gap[24] = "";
    if (i > 0) {
      uint64_t before = i - 1 < times.size() ? times[i - 1] : at;
      std::snprintf(gap, sizeof gap, "%12llu",
                    static_cast<unsigned long long>((at - before) / 1000));
    }
    Add(lines, "%5u  %02X   %-7s%12llu%s", static_cast<unsigned>(i), c, shown,
        static_cast<unsigned long long>(since / 1000), gap);
  }
}

}  // namespace

void DspMessagesOpen() {
  int32_t i = DspMessagesCursor();
  if (i < 0) return;
  const AnaMessage m = AnaMessageAt(i);  // a copy: looking up its pair syncs the analysis
  std::vector<std::string> lines;
  Describe(m, &lines);
  std::vector<std::string> fields = AnaMessageFields(m);
  if (m.IsData() && !fields.empty()) {
    lines.emplace_back("");
    lines.emplace_back("Inhalt:");
    for (const std::string& f : fields) lines.push_back("  " + f);
  }
  Bytes(m, &lines);
  std::vector<const char*> text;
  text.reserve(lines.size() + 1);
  for (const std::string& l : lines) text.push_back(l.c_str());
  text.push_back(nullptr);
  std::string title = "Nachricht " + std::to_string(i);
  StdHilfe(title.c_str(), text.data());
}
