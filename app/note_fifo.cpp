#include "app/note_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/note_text.h"
#include "platform/journal.h"

namespace {

constexpr size_t kReadMost = 1 << 20;  // a look takes at most this much, then the run goes on
constexpr size_t kShown = 60;          // bytes of a note repeated in a message about it

// Why a FIFO of these properties is not taken; "" when it is.
std::string Refusal(const struct stat& st) {
  if (!S_ISFIFO(st.st_mode)) return "not a FIFO (make one with mkfifo)";
  if (st.st_uid != geteuid()) return "a FIFO of another user";
  if (st.st_mode & S_IWOTH) return "a FIFO that everyone may write";
  return "";
}

}  // namespace

AppNoteFifo::~AppNoteFifo() {
  if (fd_ >= 0) close(fd_);
}

std::string AppNoteFifo::Open(const std::string& path) {
  path_ = path;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "--notes " + path + ": " + std::strerror(errno);
  if (std::string why = Refusal(st); !why.empty()) return "--notes " + path + ": " + why;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "--notes " + path + ": " + std::strerror(errno);
  // The path may have been replaced between the look and the open.
  if (fstat(fd, &st) != 0 || !Refusal(st).empty()) {
    close(fd);
    return "--notes " + path + ": changed while it was opened";
  }
  fd_ = fd;
  return "";
}

void AppNoteFifo::Reopen() {
  int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !Refusal(st).empty())) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) tell_("notes: " + path_ + " cannot be opened again; no more notes from it");
  close(fd_);
  fd_ = fd;
}

void AppNoteFifo::Finish() {
  Look();
  if (!pending_.empty()) Line(std::move(pending_));
  pending_.clear();
}

void AppNoteFifo::Look() {
  if (fd_ < 0) return;
  char buf[65536];
  size_t got = 0;
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // EAGAIN: all taken; a writer is still there
    if (n == 0) break;  // the last writer has closed it
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        Line(std::move(pending_));
        pending_.clear();
        longTold_ = false;
        continue;
      }
      pending_.push_back(buf[i]);
      if (pending_.size() == NOTE_MAX_BYTES) {
        if (!longTold_)
          tell_("notes: a line of more than " + std::to_string(NOTE_MAX_BYTES) +
                " bytes is taken as several notes");
        longTold_ = true;
        // Cut before the last byte at the latest: it may begin a character still to come.
        size_t cut = NoteCut(pending_, NOTE_MAX_BYTES - 1);
        Line(pending_.substr(0, cut));
        pending_.erase(0, cut);
      }
    }
    got += static_cast<size_t>(n);
    if (got >= kReadMost) return;
  }
  if (!pending_.empty()) Line(std::move(pending_));
  pending_.clear();
  longTold_ = false;
  Reopen();
}

void AppNoteFifo::Line(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) return;
  size_t replaced = 0;
  std::string valid = NoteValidUtf8(text, &replaced);
  if (replaced)
    tell_("notes: " + std::to_string(replaced) + " byte" + (replaced == 1 ? "" : "s") +
          " of a note that are no UTF-8 taken as U+FFFD");
  // U+FFFD is three bytes: the text may have grown beyond a note.
  for (std::string_view rest = valid; !rest.empty();) {
    size_t cut = NoteCut(rest, NOTE_MAX_BYTES);
    Put(std::string(rest.substr(0, cut)));
    rest.remove_prefix(cut);
  }
}

void AppNoteFifo::Put(const std::string& text) {
  if (JnlPutNote(text)) {
    ++taken_;
    return;
  }
  std::string shown = NoteNamed(text.substr(0, NoteCut(text, kShown)));
  tell_("notes: not recorded, the journal takes no more notes just now: " + shown +
        (text.size() > kShown ? "..." : ""));
}
