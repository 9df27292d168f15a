#include "dialogs/note_dialog.h"

#include "core/state.h"
#include "dialogs/engine.h"
#include "dialogs/form.h"
#include "platform/cp437.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"

namespace {

constexpr int kCol = 1, kRow = 8, kWidth = 78, kHeight = 8;
constexpr int kInner = kWidth - 2;

}  // namespace

bool DlgNote(const char* clock, bool journal, std::string* text) {
  DlgWindow w = DlgOpenWindow(kCol, kRow, kWidth, kHeight, " Notiz ");
  if (!w.handle) return false;
  std::string line = std::string("Notiz zu ") + clock +
                     (journal ? ", ins Journal und in die Nachrichtenanzeige:"
                              : " (kein Journal: nur in die Nachrichtenanzeige):"_cp);
  WinText(1, 0, line.c_str());
  VioLinie(kCol, kRow + kHeight - 3, kWidth, 0, ClrWindow);
  DlgGroup groups[1];
  int count = 0;
  DlgBuildGroup(0, 0, groups, w, DlgOkCancelItems, &count, "", DlgKindButtons);
  DlgField field;
  field.labelX = 1, field.x = 1, field.y = 2, field.width = kInner - 2;
  DlgDrawField(field);
  DlgForm form(groups, count);
  form.AddField(&field);
  form.AddGroup(0);
  int focus = 0;
  bool taken = form.Run(&focus) == DlgAccept && !field.text.empty();
  WinSchliessen(w.handle);
  if (taken) *text = field.text;
  return taken;
}
