#include "files/journal_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture/store.h"
#include "capture/uart.h"
#include "core/settings.h"
#include "files/dump.h"
#include "files/journal_store.h"
#include "pcapng/journal_framer.h"

namespace {

constexpr size_t kWriteChunk = 1 << 16;

// The journal under its temporary name: removed unless it was put in place.
class TempJournal {
 public:
  explicit TempJournal(const std::string& target) : target_(target) {}
  ~TempJournal() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
  }
  TempJournal(const TempJournal&) = delete;
  TempJournal& operator=(const TempJournal&) = delete;

  // 0 or errno. A name of our own beside the target, made with the mode a plain create gives.
  int Open() {
    size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    for (int i = 0; i < 100; ++i) {
      std::string name = dir;
      name.append(".").append(base).append(".").append(std::to_string(getpid()));
      name.append(".").append(std::to_string(i)).append(".part");
      fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        temp_ = name;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
  int Write(const uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t w = write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : ENOSPC;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return 0;
  }
  // Synced and linked under the target's name, which must not exist; 0 or errno.
  int Commit() {
    if (fsync(fd_) != 0) return errno;
    int e = close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    if (e) return e;
    if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) {
      temp_.clear();
      return 0;
    }
    // A file system without the no-replace rename: a hard link refuses an existing name too.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (link(temp_.c_str(), target_.c_str()) != 0) return errno;
    return 0;  // the destructor removes the temporary name
  }

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
};

int Fail(const char* path, const char* what, int error) {
  std::fprintf(stderr, "ke-mir: %s %s: %s\n", what, path, std::strerror(error));
  return 1;
}

// Frames the store's events, writing whole blocks as they come; 0 or errno.
int WriteEvents(const JnlSession& session, TempJournal* file) {
  JnlFramer framer(session);
  JnlFromStore times;
  uint64_t lastNs = 0;
  framer.BeginSection(0);
  for (int32_t i = 0; i < capStore.count; ++i) {
    uint16_t flags = capStore.flags[i];
    lastNs = times.Take(flags, capStore.timer[i]);
    framer.Add(flags & CAP_COM2 ? 2 : 1, lastNs,
               flags & CAP_BREAK ? LineEvent::Break : LineEvent::Data, capStore.data[i]);
    if (framer.Output().size() >= kWriteChunk) {
      if (int e = file->Write(framer.Output().data(), framer.Output().size())) return e;
      framer.Consume(framer.Output().size());
    }
  }
  framer.EndSection(lastNs);
  return file->Write(framer.Output().data(), framer.Output().size());
}

// The machine time of the last event, without writing anything.
uint64_t LastEventNs() {
  JnlFromStore times;
  uint64_t ns = 0;
  for (int32_t i = 0; i < capStore.count; ++i)
    ns = times.Take(capStore.flags[i], capStore.timer[i]);
  return ns;
}

}  // namespace

int JnlExportMain(const char* capturePath, const char* journalPath, const JnlSession& base) {
  struct stat st;
  if (lstat(journalPath, &st) == 0) {
    std::fprintf(stderr, "ke-mir: %s exists; it is not overwritten\n", journalPath);
    return 1;
  }
  LstHeadlessStore store;
  if (!store.Ok()) {
    std::fprintf(stderr, "ke-mir: not enough memory for the capture store\n");
    return 1;
  }
  if (!LstLoadForOutput(capturePath)) return 1;
  if (stat(capturePath, &st) != 0) return Fail(capturePath, "cannot read", errno);

  JnlSession session = base;
  uint64_t saved = st.st_mtim.tv_sec < 0 ? 0
                                         : static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                                               static_cast<uint64_t>(st.st_mtim.tv_nsec);
  uint64_t last = LastEventNs();
  session.epochNs = saved > last ? saved - last : 0;

  TempJournal file(journalPath);
  if (int e = file.Open()) return Fail(journalPath, "cannot write", e);
  if (int e = WriteEvents(session, &file)) return Fail(journalPath, "cannot write", e);
  if (int e = file.Commit()) {
    if (e == EEXIST) {
      std::fprintf(stderr, "ke-mir: %s exists; it is not overwritten\n", journalPath);
      return 1;
    }
    return Fail(journalPath, "cannot write", e);
  }
  return 0;
}
