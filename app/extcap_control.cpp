#include "app/extcap_control.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/note_text.h"
#include "platform/journal.h"

namespace {

constexpr size_t kHeader = 6;  // 'T', 3 length bytes, control, command
// A frame up to PIPE_BUF goes into a pipe whole or not at all.
constexpr size_t kMaxPayload = PIPE_BUF - kHeader;
constexpr size_t kMaxWaiting = 100;
constexpr size_t kShownNote = 200;  // bytes of a note repeated in the status bar and the log

// Cut at a character's start, so that a long line stays UTF-8.
std::string Fit(const std::string& text) {
  if (text.size() <= kMaxPayload) return text;
  size_t n = kMaxPayload;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

std::string ExtcapFrame(uint8_t control, ExtcapCommand command, const std::string& payload) {
  std::string p = Fit(payload);
  size_t length = p.size() + 2;
  std::string frame = {'T',
                       static_cast<char>(length >> 16 & 0xFF),
                       static_cast<char>(length >> 8 & 0xFF),
                       static_cast<char>(length & 0xFF),
                       static_cast<char>(control),
                       static_cast<char>(command)};
  return frame + p;
}

bool ExtcapControlDecoder::Next(ExtcapMessage* m) {
  for (;;) {
    size_t start = buffer_.find('T');
    buffer_.erase(0, start == std::string::npos ? buffer_.size() : start);
    if (buffer_.size() < kHeader) return false;
    auto byte = [&](size_t i) {
      return static_cast<size_t>(static_cast<unsigned char>(buffer_[i]));
    };
    size_t length = byte(1) << 16 | byte(2) << 8 | byte(3);
    if (length < 2) {  // no room for control and command: not a message
      buffer_.erase(0, 1);
      continue;
    }
    if (buffer_.size() < 4 + length) return false;
    m->control = static_cast<uint8_t>(byte(4));
    m->command = static_cast<uint8_t>(byte(5));
    m->payload = buffer_.substr(kHeader, length - 2);
    buffer_.erase(0, 4 + length);
    return true;
  }
}

ExtcapControl::ExtcapControl(std::string inPath, std::string outPath)
    : inPath_(std::move(inPath)), outPath_(std::move(outPath)) {
  inDone_ = inPath_.empty();
  outDone_ = outPath_.empty();
  Look();
}

ExtcapControl::~ExtcapControl() {
  Flush();
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

void ExtcapControl::Look() {
  // Reading a FIFO without waiting opens at once, which lets Wireshark's blocking open of
  // its end go on.
  if (in_ < 0 && !inDone_) {
    in_ = open(inPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    inDone_ = in_ < 0;
  }
  if (in_ >= 0) {
    pollfd p = {in_, POLLIN, 0};
    poll(&p, 1, 0);
    char buf[4096];
    ssize_t n = 0;
    if (p.revents & POLLIN) {
      while ((n = read(in_, buf, sizeof buf)) > 0) decoder_.Feed(buf, static_cast<size_t>(n));
    }
    // A FIFO says POLLHUP only once a writer has come and gone: Wireshark has closed it.
    if ((p.revents & POLLHUP) && n <= 0) {
      close(in_);
      in_ = -1;
      inDone_ = true;
    }
    for (ExtcapMessage m; decoder_.Next(&m);) Handle(m);
  }
  // Writing one opens only once Wireshark reads it (ENXIO until then): try again later.
  if (out_ < 0 && !outDone_) {
    out_ = open(outPath_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (out_ < 0 && errno != ENXIO) outDone_ = true;
  }
  Flush();
}

void ExtcapControl::Log(const std::string& line) {
  Send(EXTCAP_CONTROL_LOG, ExtcapCommand::Add, line + "\n");
}

void ExtcapControl::Status(const std::string& text) {
  Send(EXTCAP_CONTROL_NONE, ExtcapCommand::StatusBar, text);
}

void ExtcapControl::Send(uint8_t control, ExtcapCommand command, const std::string& payload) {
  if (outDone_) return;
  if (waiting_.size() == kMaxWaiting) waiting_.pop_front();
  waiting_.push_back(ExtcapFrame(control, command, payload));
  Flush();
}

void ExtcapControl::Flush() {
  while (out_ >= 0 && !waiting_.empty()) {
    const std::string& f = waiting_.front();
    ssize_t n = write(out_, f.data(), f.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {  // Wireshark has closed it
      close(out_);
      out_ = -1;
      outDone_ = true;
      waiting_.clear();
      return;
    }
    waiting_.pop_front();  // written whole, or dropped on a full pipe
  }
}

void ExtcapControl::Handle(const ExtcapMessage& m) {
  if (m.command == static_cast<uint8_t>(ExtcapCommand::Initialized)) initialized_ = true;
  if (m.command != static_cast<uint8_t>(ExtcapCommand::Set)) return;
  if (m.control == EXTCAP_CONTROL_NOTE)
    note_ = m.payload.substr(0, NoteCut(m.payload, NOTE_MAX_BYTES));
  if (m.control == EXTCAP_CONTROL_ADD_NOTE) AddNote();
}

// At the moment the button is pressed: the message comes through the pipe at once.
void ExtcapControl::AddNote() {
  if (note_.empty()) {
    Status("KE-MIR: no note: type it into the field, Enter, then the button");
    return;
  }
  std::string shown = NoteNamed(note_.substr(0, NoteCut(note_, kShownNote)));
  if (note_.size() > kShownNote) shown += "...";
  if (!JnlPutNote(note_)) {
    Status("KE-MIR: note not recorded, the journal takes no more notes just now: " + shown);
    return;
  }
  ++notesTaken_;
  Status("KE-MIR: note recorded: " + shown);
  Log("note: " + shown);
}
