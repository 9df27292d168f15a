// Wireshark's toolbar control pipes of a capture (--extcap-control-in, --extcap-control-out).
// A message either way is 'T', its length in 24 bits (big-endian: control and command
// bytes plus the payload), the control's number, the command, the payload. Wireshark opens
// its ends when the capture has started, in an order of its own, and blocks on them: we
// open ours without waiting (the one we read at once, the one we write as soon as Wireshark
// reads it) and never block on a write (a message that finds the pipe full is dropped; they
// tell, they carry no data). Without pipes (tshark) nothing is sent.
//
// The controls the interfaces declare (app/extcap.cpp) are numbered here; a control added
// later takes the next number and its messages come to Handle().
//
// A note: Wireshark sends the note field's text when the user applies it (Enter, or the
// field's own apply arrow), also before the capture for a text applied then; the button puts
// the text applied last into the journal at the moment it is pressed (again at every press),
// and the status bar and the log say what went in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// The controls of KE-MIR's toolbar.
constexpr uint8_t EXTCAP_CONTROL_LOG = 0;       // the log window (a button of role logger)
constexpr uint8_t EXTCAP_CONTROL_NOTE = 1;      // the note's text (a string)
constexpr uint8_t EXTCAP_CONTROL_ADD_NOTE = 2;  // the note into the journal (a button)
constexpr uint8_t EXTCAP_CONTROL_NONE = 255;    // messages of no control: the status bar

enum class ExtcapCommand : uint8_t {
  Initialized = 0,  // Wireshark has sent the controls' values
  Set = 1,
  Add = 2,
  Remove = 3,
  Enable = 4,
  Disable = 5,
  StatusBar = 6,
  Information = 7,
  Warning = 8,
  Error = 9,
};

struct ExtcapMessage {
  uint8_t control = 0;
  uint8_t command = 0;
  std::string payload;
};

// One message as the pipe carries it.
std::string ExtcapFrame(uint8_t control, ExtcapCommand command, const std::string& payload);

// Bytes of the pipe in, whole messages out. A byte that cannot begin a message is skipped
// (a writer that lost its place finds it again at the next 'T').
class ExtcapControlDecoder {
 public:
  void Feed(const char* bytes, size_t n) { buffer_.append(bytes, n); }
  bool Next(ExtcapMessage* message);

 private:
  std::string buffer_;
};

class ExtcapControl {
 public:
  // Either path may be empty: that side is not used.
  ExtcapControl(std::string inPath, std::string outPath);
  ~ExtcapControl();
  ExtcapControl(const ExtcapControl&) = delete;
  ExtcapControl& operator=(const ExtcapControl&) = delete;

  // The pipe to wait on for Wireshark's messages, -1 when there is none (yet, or any more).
  int Fd() const { return in_; }
  // Opens what is not open yet, reads what Wireshark sent, sends what waits.
  void Look();
  // A line into the log window; a message in the status bar.
  void Log(const std::string& line);
  void Status(const std::string& text);
  bool Initialized() const { return initialized_; }
  // Notes the journal took.
  uint64_t NotesTaken() const { return notesTaken_; }

 private:
  void Send(uint8_t control, ExtcapCommand command, const std::string& payload);
  void Handle(const ExtcapMessage& message);
  void AddNote();
  void Flush();

  std::string inPath_, outPath_;
  int in_ = -1, out_ = -1;
  bool inDone_ = false, outDone_ = false;
  bool initialized_ = false;
  std::string note_;  // the note field's text as applied last
  uint64_t notesTaken_ = 0;
  ExtcapControlDecoder decoder_;
  std::deque<std::string> waiting_;  // framed, until the pipe we write is open
};
