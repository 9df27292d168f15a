#include "app/note_command.h"

#include <chrono>
#include <string>

#include "dialogs/error_box.h"
#include "dialogs/note_dialog.h"
#include "display/message_notes.h"
#include "display/message_view.h"
#include "platform/cp437.h"
#include "platform/journal.h"

namespace {
uint64_t SystemNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}
}  // namespace
uint64_t (*appRealtimeNs)() = SystemNs;

void AppNoteAction() {
  // Everything is taken at the key: while the window is open the recording goes on.
  bool journal = JnlInstalled() != nullptr;
  uint64_t ns = JnlNowNs();
  uint64_t event = DspNoteEventNow();
  char clock[16];
  DspClockText(appRealtimeNs(), clock);
  std::string typed;
  if (!DlgNote(clock, journal, &typed)) return;
  std::string utf8;
  for (char c : typed) {
    char bytes[4];
    utf8.append(bytes, static_cast<size_t>(Cp437ToUtf8(static_cast<unsigned char>(c), bytes)));
  }
  DspNoteAdd(event, clock, utf8);
  DspMessagesInvalidate();
  if (journal && !JnlPutNote(utf8, ns))
    DlgMessageBox("Die Notiz ist nicht im Journal: es nimmt gerade keine mehr an.");
}
