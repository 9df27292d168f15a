// The journal seam: the only way the logic puts marks into the journal (the record of every
// line event that platform/linux keeps beside the store). One journal is installed at
// start-up when the program records; without one every call does nothing. The logic says
// where a mark belongs, the journal finds its time:
//
//   JnlMarkAtSlot(note, slot)  at the event in receive ring slot `slot`, one between the
//                              ring's tail and head (a trigger match, the first event of an
//                              emptied store)
//   JnlMarkFromNow(note)       before the characters that arrive from now on, as
//                              SerHwStoreFromNow orders them (stop mode)
//   JnlNowNs()                 the journal's clock now (0 without a journal): the moment of a
//                              note whose text the user types only after it
//   JnlPutNote(text, ns)       a note of the user's at that moment (0: now), its text as valid
//                              UTF-8 (a byte that begins no character as U+FFFD); false when
//                              there is no journal or it had no room for the note (counted)
#pragma once

#include <cstdint>
#include <string_view>

enum class JnlNote : uint8_t { TriggerStart, TriggerStop, StopModeOn, StopModeOff, StoreCleared };

class JournalMarks {
 public:
  virtual ~JournalMarks() = default;
  virtual void AtSlot(JnlNote note, uint16_t slot) = 0;
  virtual void FromNow(JnlNote note) = 0;
  virtual uint64_t NowNs() = 0;
  // text: valid UTF-8 of at most NOTE_MAX_BYTES (core/note_text.h).
  virtual bool Note(std::string_view text, uint64_t ns) = 0;
};

// Installs the journal every JnlMark* call goes to (nullptr uninstalls).
void JnlInstall(JournalMarks* journal);
JournalMarks* JnlInstalled();

void JnlMarkAtSlot(JnlNote note, uint16_t slot);
void JnlMarkFromNow(JnlNote note);
uint64_t JnlNowNs();
// A text longer than NOTE_MAX_BYTES is refused.
bool JnlPutNote(std::string_view text, uint64_t ns = 0);
