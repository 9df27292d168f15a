#include "files/messages.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "analysis/session.h"
#include "analysis/store_events.h"
#include "capture/store.h"
#include "capture/uart.h"
#include "display/time_base.h"
#include "files/dump.h"
#include "files/journal_file.h"

namespace {

constexpr uint64_t kNsPerS = 1000000000u;
constexpr uint32_t kEmitEvery = 64;

// The date and time of a second, "2024-05-01T12:34:56", and its length. That of the last
// second is kept: messages come many a second.
std::string_view UtcSecond(uint64_t ns) {
  static uint64_t lastSecond = UINT64_MAX;
  static char date[32];
  static size_t length = 0;
  uint64_t second = ns / kNsPerS;
  if (second != lastSecond) {
    auto t = static_cast<time_t>(second);
    std::tm tm{};
    gmtime_r(&t, &tm);
    length = std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    lastSecond = second;
  }
  return {date, length};
}

constexpr size_t kUtcBytes = 32 + 8;  // what PutUtc writes at most

// "2024-05-01T12:34:56.123456Z" at p; the end.
char* PutUtc(char* p, uint64_t ns) {
  std::string_view date = UtcSecond(ns);
  std::memcpy(p, date.data(), date.size());
  p += date.size();
  *p = '.';
  uint64_t us = ns % kNsPerS / 1000;
  for (int i = 6; i >= 1; --i, us /= 10) p[i] = static_cast<char>('0' + us % 10);
  p[7] = 'Z';
  return p + 8;
}

// The same as text; whole seconds without the fraction.
std::string UtcText(uint64_t ns, bool micros = true) {
  if (!micros) return std::string(UtcSecond(ns)) + "Z";
  char text[kUtcBytes];
  return {text, PutUtc(text, ns)};
}

const char* CheckText(AnaCheck check) {
  return check == AnaCheck::Ok ? "ok" : check == AnaCheck::Bad ? "bad" : "-";
}

constexpr char kDigits[] = "0123456789ABCDEF";

// Each byte's hex pair and a blank, 4 bytes apart, so that one copy of 4 writes it.
struct HexTable {
  char text[256][4];
  constexpr HexTable() : text() {
    for (int b = 0; b < 256; ++b) {
      text[b][0] = kDigits[b >> 4];
      text[b][1] = kDigits[b & 0x0F];
      text[b][2] = ' ';
    }
  }
};
constexpr HexTable kHex;

// A summary's bytes outside printable ASCII (text of code page 437) as <XX>: per byte value
// its text and length, so that a byte costs one copy of 4 and no branch (a summary of random
// bytes would mispredict every other one).
struct TextTable {
  char text[256][4];
  uint8_t length[256];
  constexpr TextTable() : text(), length() {
    for (int b = 0; b < 256; ++b) {
      bool plain = b >= 0x20 && b < 0x7F;
      text[b][0] = plain ? static_cast<char>(b) : '<';
      text[b][1] = kDigits[b >> 4];
      text[b][2] = kDigits[b & 0x0F];
      text[b][3] = '>';
      length[b] = plain ? 1 : 4;
    }
  }
};
constexpr TextTable kText;

// The text at p: at most 4 bytes each. The end.
char* PutText(std::string_view text, char* p) {
  for (char c : text) {
    auto b = static_cast<uint8_t>(c);
    std::memcpy(p, kText.text[b], 4);
    p += kText.length[b];
  }
  return p;
}

void PutText(const std::string& text, std::string* out) {
  size_t at = out->size();
  out->resize(at + 4 * text.size());
  out->resize(static_cast<size_t>(PutText(text, out->data() + at) - out->data()));
}

// The bytes as hex pairs separated by blanks, at p: 3 bytes each and one more room. The end.
char* PutHex(AnaBytes bytes, char* p) {
  if (bytes.empty()) return p;
  for (uint8_t b : bytes) {
    std::memcpy(p, kHex.text[b], 4);
    p += 3;
  }
  return p - 1;
}

constexpr size_t kNumberBytes = 20;  // a uint64_t's digits

char* PutNumber(uint64_t v, char* p) {
  return std::to_chars(p, p + kNumberBytes, v).ptr;
}

void PutNumber(uint64_t v, std::string* out) {
  char text[kNumberBytes];
  out->append(text, PutNumber(v, text));
}

// Standard output in large pieces: a line per message would otherwise cost a call each. Lines
// are written straight into its buffer.
class Output {
 public:
  explicit Output(FILE* file) : file_(file), buffer_(2 * kFlushBytes) {}
  ~Output() { Flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // Room for n bytes at the buffer's end: write into it, then Commit where the text ends.
  char* Room(size_t n) {
    if (buffer_.size() - used_ < n) {
      Flush();
      if (buffer_.size() < n) buffer_.resize(n);
    }
    return buffer_.data() + used_;
  }
  void Commit(const char* end) {
    used_ = static_cast<size_t>(end - buffer_.data());
    if (used_ >= kFlushBytes) Flush();
  }
  void Write(const std::string& text) {
    char* p = Room(text.size());
    std::memcpy(p, text.data(), text.size());
    Commit(p + text.size());
  }
  // False when a write failed.
  bool Flush() {
    if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) failed_ = true;
    used_ = 0;
    failed_ = failed_ || std::ferror(file_);
    return !failed_;
  }
  // Known at the last flush.
  bool Failed() const { return failed_; }

 private:
  static constexpr size_t kFlushBytes = 1 << 16;
  FILE* file_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  bool failed_ = false;
};

// One recording through one session: a run of journals, or a capture file.
class Recording {
 public:
  Recording(Output* out, bool lines, const CfgAnalysis& settings, uint32_t maxBytes, bool journal)
      : out_(out), lines_(lines), settings_(settings), maxBytes_(maxBytes), journal_(journal) {}

  // The items that follow are another journal file's.
  void NextFile() { ++file_; }

  // A journal's items, a batch at a time; false when the output failed.
  bool Take(const JnlBatch& batch) {
    if (batch.IsMark()) {
      const JnlItem& item = batch.mark;
      Enter(item.section, item.line);
      Mark(item.mark, item.epochNs + item.mark.ns);
      return Step();
    }
    Enter(batch.section, batch.line[batch.events.front().com == 2 ? 1 : 0]);
    for (const JnlEvent& ev : batch.events) {
      int com = ev.com == 2 ? 2 : 1;
      if (fresh_[com - 1]) {
        fresh_[com - 1] = false;
        const JnlLine& line = batch.line[com - 1];
        if (!(line_[com - 1] == line)) {
          line_[com - 1] = line;
          session_->SetLine(com, line);
        }
      }
      AnaEvent e;
      e.number = events_++;
      e.ns = batch.epochNs + ev.ns;
      e.kind = ev.event;
      e.com = static_cast<uint8_t>(com);
      e.byte = ev.byte;
      session_->Add(e);
      if (!Step()) return false;
    }
    return true;
  }

  // The capture store's events (a loaded capture file).
  void TakeStore() {
    Begin(JnlLineOfSettings());
    AnaStoreEvents events;
    DspTickSumReset();
    for (int32_t i = 0; i < capStore.count; ++i) {
      session_->Add(events.Next(events_++, capStore.data[i], capStore.flags[i], capStore.timer[i]));
      if (i % kEmitEvery == 0) Emit();
    }
  }

  // The end of the recording; false when the output failed.
  bool End() {
    if (!session_) return true;
    session_->Finish();
    Emit();
    while (!marks_.empty()) Write(Pop());
    if (!lines_) Statistics();
    return !out_->Failed();
  }

 private:
  struct Pending {
    uint64_t event;  // the number of the event that comes after it
    std::string line;
  };

  // An item of a section: the session begins with the first one's line, and a new section
  // describes its ports anew (each one's next event brings its line).
  void Enter(uint32_t section, const JnlLine& line) {
    if (!session_) Begin(line);
    if (file_ != lastFile_ || section != lastSection_) {
      lastFile_ = file_;
      lastSection_ = section;
      fresh_[0] = fresh_[1] = true;
    }
  }

  // After each item: what has settled is written every few items (the look costs as much as
  // an event); false when the output failed.
  bool Step() {
    if (++sinceEmit_ % kEmitEvery == 0) Emit();
    return !out_->Failed();
  }

  void Begin(const JnlLine& line) {
    AnaConfig c = AnaConfigOf(settings_, line);
    if (maxBytes_) c.maxBytes = maxBytes_;
    session_ = std::make_unique<AnaSession>(c);
    line_[0] = line_[1] = line;
  }

  std::string TimeText(uint64_t ns, uint64_t event) const {
    if (journal_) return UtcText(ns);
    DspTimes t = DspEventTimes(static_cast<int32_t>(event));
    return LstSecondsText(t.seconds, t.atLeast);
  }

  void Mark(const JnlMark& m, uint64_t wall) {
    if (m.kind == JnlMarkKind::LineChanged) {
      for (int com = 1; com <= 2; ++com) {
        if (m.com != 0 && m.com != com) continue;
        line_[com - 1] = m.line;
        fresh_[com - 1] = false;  // newer than what the section's interface says
        session_->SetLine(com, m.line);
      }
    }
    // Events lost: the message they fell in is cut, and its answer cannot be told.
    if (m.kind == JnlMarkKind::EventsLost) session_->Interrupt();
    if (!lines_) return;
    char port = m.com == 1 || m.com == 2 ? static_cast<char>('0' + m.com) : '-';
    std::string line = "#\t" + UtcText(wall) + "\t" + port + "\t";
    if (m.kind == JnlMarkKind::Note)
      line += JnlMarkLine(m);  // UTF-8 as given, its controls named
    else
      PutText(JnlMarkText(m), &line);
    marks_.push_back({events_, line + "\n"});
  }

  std::string Pop() {
    std::string line = std::move(marks_.front().line);
    marks_.pop_front();
    return line;
  }

  void Write(const std::string& text) { out_->Write(text); }

  // The messages that change no more, in order, each after the marks that came before it.
  void Emit() {
    size_t n = session_->Settled();
    if (n == 0) return;
    if (lines_) {
      for (size_t i = 0; i < n; ++i) {
        const AnaMessage& m = session_->At(i);
        while (!marks_.empty() && marks_.front().event <= m.firstEvent) Write(Pop());
        if (!toldPick_ && settings_.protocol == CfgProtocol::Auto && session_->Picked()) {
          Write("#\t" + TimeText(m.firstNs, m.firstEvent) + "\t-\tauto picked " +
                AnaProtocolOf(session_->PickedProtocol()).name + "\n");
          toldPick_ = true;
        }
        Line(m);
      }
    }
    session_->Drop(n);
  }

  void Line(const AnaMessage& m) {
    std::string& summary = summary_;
    summary.clear();
    session_->Summary(m, &summary);
    if (m.flags & ANA_UNANSWERED) summary += "; no answer";
    if (m.flags & ANA_LATE) summary += "; late";
    if (m.flags & ANA_UNEXPECTED) summary += "; no request";
    if (m.flags & ANA_BROADCAST) summary += "; broadcast";
    std::string_view text = summary;
    if (text.starts_with("; ")) text.remove_prefix(2);
    AnaBytes bytes = session_->Bytes(m);
    // A capture file's time is --dump's text; a journal's is written in place.
    std::string time = journal_ ? std::string() : TimeText(m.firstNs, m.firstEvent);
    char* p = out_->Room(4 * kNumberBytes + 16 + std::max(time.size(), kUtcBytes) +
                         3 * bytes.size() + 1 + 4 * text.size());
    p = PutNumber(number_++, p);
    *p++ = '\t';
    if (journal_) {
      p = PutUtc(p, m.firstNs);
    } else {
      std::memcpy(p, time.data(), time.size());
      p += time.size();
    }
    *p++ = '\t';
    *p++ = static_cast<char>('0' + m.com);
    *p++ = '\t';
    if (m.silenceNs == ANA_NONE) {
      *p++ = '-';
    } else {
      if (m.flags & ANA_LONG_SILENCE) {
        *p++ = '>';
        *p++ = '=';
      }
      p = PutNumber((m.silenceNs + 500) / 1000, p);
    }
    *p++ = '\t';
    p = PutNumber(m.length, p);
    *p++ = '\t';
    p = PutHex(bytes, p);
    *p++ = '\t';
    for (const char* c = CheckText(m.check); *c; ++c) *p++ = *c;
    *p++ = '\t';
    p = PutText(text, p);
    *p++ = '\n';
    out_->Commit(p);
  }

  void Figure(const char* name, uint64_t AnaPortStats::*field) {
    std::string line = name;
    for (int com = 1; com <= 2; ++com) {
      line += '\t';
      PutNumber(session_->Stats(com).*field, &line);
    }
    Write(line + "\n");
  }

  void Reply(const char* name, uint64_t (*value)(const AnaReplyTimes&)) {
    std::string line = name;
    for (int com = 1; com <= 2; ++com) {
      uint64_t ns = value(session_->Stats(com).replies);
      line += '\t';
      if (ns == ANA_NONE)
        line += '-';
      else
        PutNumber((ns + 500) / 1000, &line);
    }
    Write(line + "\n");
  }

  void Statistics() {
    Write("figure\tCOM1\tCOM2\n");
    Figure("bytes", &AnaPortStats::bytes);
    Figure("messages", &AnaPortStats::messages);
    Figure("breaks", &AnaPortStats::breaks);
    Figure("framing errors", &AnaPortStats::framingErrors);
    Figure("parity errors", &AnaPortStats::parityErrors);
    Figure("overruns", &AnaPortStats::overruns);
    Figure("bad checks", &AnaPortStats::badChecks);
    Figure("exceptions", &AnaPortStats::exceptions);
    Figure("unanswered requests", &AnaPortStats::unanswered);
    std::string timed = "answers timed";
    for (int com = 1; com <= 2; ++com) {
      timed += '\t';
      PutNumber(session_->Stats(com).replies.Count(), &timed);
    }
    Write(timed + "\n");
    Reply("reply min us", [](const AnaReplyTimes& r) { return r.MinNs(); });
    Reply("reply median us", [](const AnaReplyTimes& r) { return r.QuantileNs(0.5); });
    Reply("reply p99 us", [](const AnaReplyTimes& r) { return r.QuantileNs(0.99); });
    Reply("reply max us", [](const AnaReplyTimes& r) { return r.MaxNs(); });
    Figure("busiest second bytes", &AnaPortStats::busiestSecondBytes);
    std::string busiest = "busiest second at";
    for (int com = 1; com <= 2; ++com) {
      uint64_t ns = session_->Stats(com).busiestSecondNs;
      busiest += '\t';
      if (ns == ANA_NONE) {
        busiest += '-';
      } else if (journal_) {
        busiest += UtcText(ns, false);
      } else {
        PutNumber(ns / kNsPerS, &busiest);  // seconds since the first event
      }
    }
    Write(busiest + "\n");
    std::string protocol = "protocol\t";
    protocol += AnaProtocolOf(settings_.protocol).name;
    if (settings_.protocol == CfgProtocol::Auto && session_->Picked())
      protocol += std::string(": ") + AnaProtocolOf(session_->PickedProtocol()).name;
    Write(protocol + "\n");
  }

  Output* out_;
  bool lines_;  // --messages; else --stats
  CfgAnalysis settings_;
  uint32_t maxBytes_;
  bool journal_;
  std::unique_ptr<AnaSession> session_;
  JnlLine line_[2];
  bool fresh_[2] = {true, true};  // the port's line is to be taken from its next event
  uint64_t file_ = 0, lastFile_ = 0;
  uint32_t lastSection_ = 0;
  uint64_t events_ = 0;
  uint64_t number_ = 0;
  std::deque<Pending> marks_;
  bool toldPick_ = false;
  std::string summary_;  // a message's, kept from line to line
  uint32_t sinceEmit_ = 0;
};

int Run(const std::vector<std::string>& paths, const CfgAnalysis& settings, uint32_t maxBytes,
        bool lines) {
  LstHeadlessStore store;
  if (!store.Ok()) {
    std::fprintf(stderr, "ke-mir: not enough memory for the capture store\n");
    return 1;
  }
  Output out(stdout);
  bool ok = true, written = true;
  std::unique_ptr<Recording> journal;
  ok = LstEachFile(paths,
                   [&](const std::string& path) {
                     if (JnlFileIsJournal(path.c_str())) {
                       if (!journal)
                         journal =
                             std::make_unique<Recording>(&out, lines, settings, maxBytes, true);
                       journal->NextFile();
                       if (!LstReadJournalBatches(
                               path, [&](const JnlBatch& batch) { return journal->Take(batch); })) {
                         ok = false;
                         if (out.Failed()) return false;
                       }
                       return true;
                     }
                     if (journal)
                       written = journal->End() && written;  // a capture file is one of its own
                     journal.reset();
                     if (!LstLoadForOutput(path.c_str())) {
                       ok = false;
                       return true;
                     }
                     Recording capture(&out, lines, settings, maxBytes, false);
                     capture.TakeStore();
                     written = capture.End() && written;
                     return true;
                   }) &&
       ok;
  if (journal) written = journal->End() && written;
  if (!out.Flush() || std::fflush(stdout) != 0 || !written) {
    std::fprintf(stderr, "ke-mir: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }
  return ok ? 0 : 1;
}

}  // namespace

int LstMessagesMain(const std::vector<std::string>& paths, const CfgAnalysis& settings,
                    uint32_t maxBytes) {
  return Run(paths, settings, maxBytes, true);
}

int LstStatsMain(const std::vector<std::string>& paths, const CfgAnalysis& settings,
                 uint32_t maxBytes) {
  return Run(paths, settings, maxBytes, false);
}
