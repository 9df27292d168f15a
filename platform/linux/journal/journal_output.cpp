#include "platform/linux/journal/journal_output.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "pcapng/journal_blocks.h"
#include "pcapng/little_endian.h"
#include "platform/linux/journal/journal_closer.h"
#include "platform/linux/journal/journal_config.h"
#include "platform/linux/journal/journal_dir.h"
#include "platform/linux/journal/journal_ring.h"

namespace {

// Free bytes above the minimum before writing goes on again: 1 MB, less on a small file
// system (a sixteenth of it).
constexpr uint64_t kResumeMargin = 1000000;
constexpr int kNameTries = 1000;
// How long a stream's reader may take nothing once the run is to end.
constexpr int64_t kStopWaitMs = 5000;

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One write, and where it stopped short, once more for the errno of why.
int WriteOnce(int fd, const uint8_t* p, size_t n, size_t* done) {
  *done = 0;
  while (*done < n) {
    ssize_t w = write(fd, p + *done, n - *done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return ENOSPC;
    *done += static_cast<size_t>(w);
  }
  return 0;
}

}  // namespace

JnlBlockEvents JnlCountBlockEvents(std::span<const uint8_t> blocks, uint64_t epochNs) {
  JnlBlockEvents e;
  size_t whole = JnlWholeBlocks(blocks);
  for (size_t at = 0; at < whole; at += JnlLe32(blocks.data() + at + 4)) {
    const uint8_t* b = blocks.data() + at;
    uint32_t length = JnlLe32(b + 4);
    if (JnlLe32(b) != JNL_BLOCK_EPB || length < 28 + JNL_RTAC_HEADER_BYTES) continue;
    uint32_t caplen = JnlLe32(b + 20);
    if (caplen < JNL_RTAC_HEADER_BYTES || caplen > length - 28) continue;
    int i = JnlLe32(b + 8) == 1 ? 1 : 0;
    uint8_t code = b[28 + 8];
    uint64_t n = 0;
    if (code == JNL_RTAC_TX_START || code == JNL_RTAC_RX_START)
      n = caplen - JNL_RTAC_HEADER_BYTES;
    else if (code == JNL_RTAC_FRAMING || code == JNL_RTAC_PARITY || code == JNL_RTAC_BREAK ||
             code == JNL_RTAC_OVERFLOW)
      n = 1;
    if (n == 0) continue;
    uint64_t wall = static_cast<uint64_t>(JnlLe32(b + 12)) << 32 | JnlLe32(b + 16);
    e.count[i] += n;
    e.firstNs[i] = std::min(e.firstNs[i], wall >= epochNs ? wall - epochNs : 0);
  }
  return e;
}

JnlFileOutput::~JnlFileOutput() {
  if (fd_ >= 0) End();
}

int JnlFileOutput::Begin(uint64_t utcNs) {
  if (fd_ >= 0) End();
  if (!Room(false)) return ENOSPC;
  for (int i = 0; i < kNameTries; ++i, ++number_) {
    std::string part = JnlFileName(number_, utcNs / JNL_NS_PER_S, true);
    int fd = dir_.Create(part);
    if (fd == -EEXIST) continue;
    if (fd < 0) return -fd;
    fd_ = fd;
    part_ = part;
    final_ = JnlFileName(number_++, utcNs / JNL_NS_PER_S, false);
    bytes_ = 0;
    writing_ = true;
    return 0;
  }
  return EEXIST;
}

int JnlFileOutput::Write(std::span<const uint8_t> blocks, size_t* written) {
  *written = 0;
  if (fd_ < 0) return EBADF;
  size_t done = 0;
  int e = WriteOnce(fd_, blocks.data(), blocks.size(), &done);
  if (e == 0) {
    *written = done;
    bytes_ += done;
    return 0;
  }
  // Cut back to the last whole block, so that the file reads to its end.
  size_t whole = JnlWholeBlocks(blocks.first(done));
  if (whole < done && ftruncate(fd_, static_cast<off_t>(bytes_ + whole)) != 0) whole = 0;
  lseek(fd_, static_cast<off_t>(bytes_ + whole), SEEK_SET);
  *written = whole;
  bytes_ += whole;
  return e;
}

void JnlFileOutput::End() {
  if (fd_ < 0) return;
  closer_.Finish({fd_, part_, final_, bytes_});
  fd_ = -1;
  writing_ = false;
}

bool JnlFileOutput::Room(bool resume) {
  uint64_t free = 0, total = 0;
  if (!dir_.Space(&free, &total)) return true;  // a file system that cannot tell: write on
  uint64_t least = minFree_ >= 0
                       ? static_cast<uint64_t>(minFree_)
                       : std::max(JNL_MIN_FREE_BYTES, total / 1000 * JNL_MIN_FREE_PER_MILLE);
  return free >= least + (resume ? std::min(kResumeMargin, total / 16) : 0);
}

std::string JnlFileOutput::Where() const {
  return dir_.Path();
}

// Waits until the stream takes more (or says its reader has gone, which the next write
// tells): 0, or ETIMEDOUT once the run is to end and the reader has taken nothing for a while.
int JnlStreamOutput::AwaitRoom(int64_t* deadlineMs) {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
    int wait = -1;
    if (*deadlineMs >= 0) wait = static_cast<int>(std::max<int64_t>(0, *deadlineMs - NowMs()));
    int n = poll(fds, stopFd_ >= 0 && *deadlineMs < 0 ? 2 : 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (fds[0].revents) return 0;
    if (*deadlineMs >= 0 && NowMs() >= *deadlineMs) return ETIMEDOUT;
    if (fds[1].revents & POLLIN) *deadlineMs = NowMs() + kStopWaitMs;
  }
}

int JnlStreamOutput::Write(std::span<const uint8_t> blocks, size_t* written) {
  *written = 0;
  if (!writing_) return EPIPE;
  size_t done = 0;
  int e = 0;
  int64_t deadlineMs = -1;
  while (done < blocks.size()) {
    ssize_t w = write(fd_, blocks.data() + done, blocks.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if ((e = AwaitRoom(&deadlineMs)) != 0) break;
      continue;
    }
    e = w < 0 ? errno : EIO;
    break;
  }
  bytes_ += done;
  if (e == 0) {
    *written = done;
    return 0;
  }
  // The reader has gone: the block it got part of is lost with the rest.
  *written = JnlWholeBlocks(blocks.first(done));
  writing_ = false;
  return e;
}
