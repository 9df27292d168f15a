// The journal seam's forwarders; see journal.h.
#include "platform/journal.h"

#include <string>

#include "core/note_text.h"

namespace {
JournalMarks* gJournal = nullptr;
}

void JnlInstall(JournalMarks* journal) {
  gJournal = journal;
}
JournalMarks* JnlInstalled() {
  return gJournal;
}

void JnlMarkAtSlot(JnlNote note, uint16_t slot) {
  if (gJournal) gJournal->AtSlot(note, slot);
}
void JnlMarkFromNow(JnlNote note) {
  if (gJournal) gJournal->FromNow(note);
}
uint64_t JnlNowNs() {
  return gJournal ? gJournal->NowNs() : 0;
}

// A pcapng comment is UTF-8: the journal gets nothing else, whoever wrote the note.
bool JnlPutNote(std::string_view text, uint64_t ns) {
  if (!gJournal || text.size() > NOTE_MAX_BYTES) return false;
  std::string valid = NoteValidUtf8(text);
  return valid.size() <= NOTE_MAX_BYTES && gJournal->Note(valid, ns);
}
