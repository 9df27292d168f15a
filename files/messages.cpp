#include "files/messages.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>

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

// "2024-05-01T12:34:56.123456Z"; whole seconds without the fraction. The date and time of
// the last second are kept: messages come many a second.
std::string UtcText(uint64_t ns, bool micros = true) {
  static uint64_t lastSecond = UINT64_MAX;
  static char date[32];
  uint64_t second = ns / kNsPerS;
  if (second != lastSecond) {
    auto t = static_cast<time_t>(second);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    lastSecond = second;
  }
  std::string text = date;
  if (!micros) return text + "Z";
  char fraction[8] = {'.'};
  uint64_t us = ns % kNsPerS / 1000;
  for (int i = 6; i >= 1; --i, us /= 10) fraction[i] = static_cast<char>('0' + us % 10);
  fraction[7] = 'Z';
  return text.append(fraction, 8);
}

const char* CheckText(AnaCheck check) {
  return check == AnaCheck::Ok ? "ok" : check == AnaCheck::Bad ? "bad" : "-";
}

constexpr char kDigits[] = "0123456789ABCDEF";

// A summary's bytes outside printable ASCII (text of code page 437) as <XX>.
void PutText(const std::string& text, std::string* out) {
  for (char c : text) {
    auto b = static_cast<uint8_t>(c);
    if (b >= 0x20 && b < 0x7F) {
      out->push_back(c);
    } else {
      const char hex[4] = {'<', kDigits[b >> 4], kDigits[b & 0x0F], '>'};
      out->append(hex, 4);
    }
  }
}

void PutHex(AnaBytes bytes, std::string* out) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out->push_back(' ');
    out->push_back(kDigits[bytes[i] >> 4]);
    out->push_back(kDigits[bytes[i] & 0x0F]);
  }
}

void PutNumber(uint64_t v, std::string* out) {
  char text[24];
  auto r = std::to_chars(text, text + sizeof text, v);
  out->append(text, r.ptr);
}

// Standard output in large pieces: a line per message would otherwise cost a call each.
class Output {
 public:
  explicit Output(FILE* file) : file_(file) {}
  ~Output() { Flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  void Write(const std::string& text) {
    buffer_ += text;
    if (buffer_.size() >= kFlushBytes) Flush();
  }
  // False when a write failed.
  bool Flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      failed_ = true;
    buffer_.clear();
    failed_ = failed_ || std::ferror(file_);
    return !failed_;
  }
  // Known at the last flush.
  bool Failed() const { return failed_; }

 private:
  static constexpr size_t kFlushBytes = 1 << 16;
  FILE* file_;
  std::string buffer_;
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
    std::string& s = text_;
    s.clear();
    PutNumber(number_++, &s);
    s += '\t';
    s += TimeText(m.firstNs, m.firstEvent);
    s += '\t';
    s += static_cast<char>('0' + m.com);
    s += '\t';
    if (m.silenceNs == ANA_NONE) {
      s += '-';
    } else {
      if (m.flags & ANA_LONG_SILENCE) s += ">=";
      PutNumber((m.silenceNs + 500) / 1000, &s);
    }
    s += '\t';
    PutNumber(m.length, &s);
    s += '\t';
    PutHex(session_->Bytes(m), &s);
    s += '\t';
    s += CheckText(m.check);
    s += '\t';
    std::string summary = session_->Summary(m);
    if (m.flags & ANA_UNANSWERED) summary += "; no answer";
    if (m.flags & ANA_LATE) summary += "; late";
    if (m.flags & ANA_UNEXPECTED) summary += "; no request";
    if (m.flags & ANA_BROADCAST) summary += "; broadcast";
    PutText(summary.rfind("; ", 0) == 0 ? summary.substr(2) : summary, &s);
    s += '\n';
    Write(s);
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
  std::string text_;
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
  for (const std::string& arg : paths) {
    std::vector<std::string> files;
    if (!LstExpandPath(arg, &files)) {
      ok = false;
      continue;
    }
    for (const std::string& path : files) {
      if (JnlFileIsJournal(path.c_str())) {
        if (!journal) journal = std::make_unique<Recording>(&out, lines, settings, maxBytes, true);
        journal->NextFile();
        if (!LstReadJournalBatches(path,
                                   [&](const JnlBatch& batch) { return journal->Take(batch); })) {
          ok = false;
          if (out.Failed()) break;
        }
        continue;
      }
      if (journal) written = journal->End() && written;  // a capture file is one of its own
      journal.reset();
      if (!LstLoadForOutput(path.c_str())) {
        ok = false;
        continue;
      }
      Recording capture(&out, lines, settings, maxBytes, false);
      capture.TakeStore();
      written = capture.End() && written;
    }
  }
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
