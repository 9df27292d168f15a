// The writer's files and sections: writing the framer's blocks out, a new file or section
// once the messages in progress have ended, and the gaps a full or failing disk makes (see
// journal_writer.h).
#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/linux/journal/journal_writer.h"  // the class whose second half this is
#include "platform/linux/system/sys_error.h"

namespace {

constexpr uint64_t kRetryFirstNs = JNL_NS_PER_S, kRetryMostNs = 60 * JNL_NS_PER_S;

}  // namespace

void JnlWriter::WriteOut(uint64_t now) {
  std::span<const uint8_t> out = framer_.Output();
  lastWriteNs_ = now;
  if (out.empty() || !output_.Writing()) return;
  size_t written = 0;
  int e = output_.Write(out, &written);
  framer_.Consume(written);
  bytes_.Add(written);
  if (e) Fail(e, now);
}

void JnlWriter::SectionDue(uint64_t now) {
  if (sectionDue_ && !Off() && !framer_.MessageOpen()) NewSection(now);
}

// The items held meanwhile go into the new section in the order they came.
void JnlWriter::NewSection(uint64_t now) {
  sectionDue_ = false;
  held_[0] = held_[1] = false;
  std::deque<JnlQueued> waiting;
  waiting.swap(next_);
  if (!output_.Rotates()) {
    framer_.EndSection(now);
    TakeEpoch();
    framer_.SetEpoch(epochNs_);
    framer_.BeginSection(now);
    WriteOut(now);
  } else {
    std::string done = output_.Name();
    uint64_t bytes = EndFile(now);
    if (!gap_) BeginFile(now);
    if (!gap_)
      tell_("journal: " + done.substr(0, done.size() - 5) + " done (" +
            JnlCountText(bytes, "byte") + "), now " + output_.Name());
  }
  for (const JnlQueued& q : waiting) Take(q, now);
}

void JnlWriter::TakeHeld() {
  sectionDue_ = false;
  held_[0] = held_[1] = false;
  std::deque<JnlQueued> waiting;
  waiting.swap(next_);
  for (const JnlQueued& q : waiting) TakeItem(q);
}

void JnlWriter::BeginFile(uint64_t now) {
  bool room = output_.Room(false);
  TakeEpoch();
  int e = room ? output_.Begin(Utc(now)) : ENOSPC;
  if (e) {
    std::string why = !room ? "free space in " + output_.Where() + " below the minimum"
                            : "cannot begin a file in " + output_.Where() + ": " + LnxErrorText(e);
    if (gap_) {  // a retry: told once, then later and later
      retryDelayNs_ = std::min(kRetryMostNs, 2 * retryDelayNs_);
      retryAtNs_ = now + retryDelayNs_;
      return;
    }
    Gap(why, now);
    return;
  }
  files_.Add(1);
  fileBeganNs_ = now;
  fileBeganUtc_ = Utc(now);
  for (int com = 1; com <= 2; ++com) framer_.SetLine(com, line_[com - 1]);
  framer_.SetEpoch(epochNs_);
  framer_.BeginSection(now);
  WriteOut(now);
}

uint64_t JnlWriter::EndFile(uint64_t now) {
  framer_.EndSection(now);
  WriteOut(now);
  uint64_t bytes = output_.Bytes();
  output_.End();
  return bytes;
}

// The file as far as it is written is kept; what could not be written, and everything the
// framer still holds, is counted as lost in the gap that begins here.
void JnlWriter::Fail(int err, uint64_t now) {
  if (framer_.InSection()) framer_.EndSection(now);
  std::span<const uint8_t> out = framer_.Output();
  JnlBlockEvents lost = JnlCountBlockEvents(out, epochNs_);
  framer_.Consume(out.size());
  for (int i = 0; i < 2; ++i) {
    events_[i].Sub(std::min(lost.count[i], events_[i].Get()));
    if (lost.count[i]) Lose(lost.count[i], i, lost.firstNs[i], false);
  }
  pending_.clear();
  std::string name = output_.Name();
  output_.End();
  if (!output_.Rotates()) {
    ended_.store(true, std::memory_order_relaxed);
    why_ = err == ETIMEDOUT ? "standard output took nothing more at the end"
                            : "cannot write to " + name + ": " + LnxErrorText(err);
    tell_("journal: " + why_ + "; the journal ends");
    TakeHeld();
    return;
  }
  if (!gap_) Gap("cannot write " + name + ": " + LnxErrorText(err), now);
}

// Writing stops; what comes meanwhile is counted.
void JnlWriter::Gap(const std::string& why, uint64_t now) {
  why_ = why;
  gap_ = true;
  gapShown_.store(true, std::memory_order_relaxed);
  retryDelayNs_ = kRetryFirstNs;
  retryAtNs_ = now + retryDelayNs_;
  tell_("journal: " + why + "; events are counted until it can write again");
  TakeHeld();
}

void JnlWriter::Resume(uint64_t now) {
  if (!output_.Room(true)) {
    retryAtNs_ = now + kRetryFirstNs;
    return;
  }
  BeginFile(now);
  if (!output_.Writing()) return;
  gap_ = false;
  gapShown_.store(false, std::memory_order_relaxed);
  uint64_t total = gapLost_[0] + gapLost_[1];
  for (int i = 0; i < 2; ++i) {
    Loss(i + 1, JnlLoss::JournalDrop, gapLost_[i], gapFirstNs_[i]);
    gapLost_[i] = 0;
  }
  retryDelayNs_ = 0;
  WriteOut(now);
  tell_("journal: writing again in " + output_.Name() + "; " + JnlCountText(total, "event") +
        " not written meanwhile (" + why_ + ")");
}

void JnlWriter::Lose(uint64_t count, int i, uint64_t ns, bool counted) {
  if (gapLost_[i] == 0 || ns < gapFirstNs_[i]) gapFirstNs_[i] = ns;
  gapLost_[i] += count;
  if (!counted) journalLost_[i].Add(count);
  lastLossNs_.store(host_.ClockNs(), std::memory_order_relaxed);
}
