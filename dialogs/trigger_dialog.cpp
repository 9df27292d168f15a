#include "dialogs/trigger_dialog.h"

#include "capture/trigger.h"
#include "core/state.h"
#include "dialogs/engine.h"
#include "platform/kit/kbd.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"

namespace {

constexpr int kWinCol = 14, kWinRow = 2, kWinWidth = 52, kWinHeight = 21;
constexpr int kStartPart = 0, kStopPart = 8;  // interior row of each sequence's part
constexpr int kPortCol = 34;
constexpr int kAsciiRow = 2, kHexRow = 4, kHexRows = 3;  // relative to the part's row
constexpr int kFieldCols = TRG_SEQUENCE_MAX;             // columns 1..48
constexpr int kBytesPerHexRow = 16;
constexpr int kCheckRow = 16, kCheckMarkCol = 2, kCheckHotkeyCol = 5;
constexpr int kButtonRow = 18;
constexpr int kOkOpen = 11, kOkClose = 16, kOkLetter = 13;
constexpr int kCancelOpen = 28, kCancelClose = 38, kCancelLetter = 30;

constexpr uint16_t KBD_ALT_T = 0x874, KBD_ALT_O = 0x86F, KBD_ALT_A = 0x861;
constexpr uint16_t KBD_SPECIAL = 0x100;

enum Field { kStartField, kStopField, kCheckField, kButtonField, kEndOk, kEndCancel };
enum SubField { kPortSub, kAsciiSub, kHexSub };

// Where the dialog goes next.
struct Step {
  Field field;
  bool forward;
};

TrgSequence& Sequence(int which) {
  return which == 0 ? cfgSettings.startTrigger : cfgSettings.stopTrigger;
}

// Never more than the 48 bytes the record holds, whatever a settings file left there.
int Length(const TrgSequence& s) {
  return s.length > TRG_SEQUENCE_MAX ? TRG_SEQUENCE_MAX : s.length;
}

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

class SequenceEditor {
 public:
  SequenceEditor(int which, bool forward)
      : seq_(Sequence(which)),
        part_(which == 0 ? kStartPart : kStopPart),
        sub_(forward ? kPortSub : kHexSub) {}

  int Run() {
    PlaceCursor();
    for (;;) {
      KitEvent event;
      DlgWaitKey(&event);
      uint16_t key = event.key;
      if (key == KBD_ESC || key == KBD_ALT_A) return Leave(TrgCancel);
      if (key == KBD_ENTER || key == KBD_ALT_O) return Leave(TrgOk);
      if (key == KBD_ALT_T) return Leave(TrgToCheckBox);
      if (key == KBD_TAB || key == KBD_RIGHT) {
        if (sub_ == kHexSub) return Leave(TrgNextField);
        ChangeSub(sub_ + 1);
      } else if (key == KBD_SHIFT_TAB || key == KBD_LEFT) {
        if (sub_ == kPortSub) return Leave(TrgPrevField);
        ChangeSub(sub_ - 1);
      } else if (key == KBD_BACKSPACE) {
        Backspace();
      } else if (!(key & KBD_SPECIAL) && col_ <= kFieldCols) {
        uint8_t ch = static_cast<uint8_t>(key & 0xFF);
        Type(ch < 0x20 ? '.' : ch);
      }
    }
  }

 private:
  // The input position of the sub-field: after the last byte.
  void PlaceCursor() {
    int len = Length(seq_);
    if (sub_ == kPortSub) {
      col_ = kPortCol, row_ = part_;
    } else if (sub_ == kAsciiSub) {
      col_ = len + 1, row_ = part_ + kAsciiRow;
    } else if (len == TRG_SEQUENCE_MAX) {
      col_ = kFieldCols + 1, row_ = part_ + kHexRow + kHexRows - 1;
    } else {
      col_ = (len % kBytesPerHexRow) * 3 + 1, row_ = part_ + kHexRow + len / kBytesPerHexRow;
    }
    WinCursor(col_, row_);
  }

  // A pending half byte is dropped; redrawing takes its digit off the screen as well.
  void DropHalfByte() {
    if (!halfPending_) return;
    halfPending_ = false;
    TrgDrawSequence(seq_, part_);
  }

  int Leave(int result) {
    DropHalfByte();
    return result;
  }

  void ChangeSub(int to) {
    halfPending_ = false;
    sub_ = static_cast<SubField>(to);
    TrgDrawSequence(seq_, part_);
    PlaceCursor();
  }

  void Backspace() {
    if (sub_ == kPortSub) return;
    if (halfPending_) {
      DropHalfByte();
    } else {
      int len = Length(seq_);
      if (len == 0) return;
      seq_.length = static_cast<uint8_t>(len - 1);
      TrgDrawSequence(seq_, part_);
    }
    PlaceCursor();
  }

  void Append(uint8_t byte) {
    int len = Length(seq_);
    if (len >= TRG_SEQUENCE_MAX) return;
    seq_.bytes[len] = byte;
    seq_.length = static_cast<uint8_t>(len + 1);
    TrgDrawSequence(seq_, part_);
    PlaceCursor();
  }

  void Type(uint8_t ch) {
    if (sub_ == kPortSub) {
      if (ch != '1' && ch != '2') return;
      WinZeichen(col_, row_, ch);
      seq_.port = static_cast<uint8_t>(ch - '0');
    } else if (sub_ == kAsciiSub) {
      Append(ch);
    } else {
      int v = HexValue(ch);
      if (v < 0) return;
      if (halfPending_) {
        halfPending_ = false;
        Append(static_cast<uint8_t>(high_ * 16 + v));
      } else {
        WinZeichen(col_, row_, ch);
        halfPending_ = true;
        high_ = v;
        WinCursor(++col_, row_);
      }
    }
  }

  TrgSequence& seq_;
  int part_;
  SubField sub_;
  bool halfPending_ = false;
  int high_ = 0;
  int col_ = 0, row_ = 0;
};

Step FromEditor(int which, int result) {
  switch (result) {
    case TrgNextField:
      return {which == 0 ? kStopField : kCheckField, true};
    case TrgPrevField:
      return which == 0 ? Step{kButtonField, false} : Step{kStartField, false};
    case TrgToCheckBox:
      return {kCheckField, true};
    case TrgOk:
      return {kEndOk, true};
    default:
      return {kEndCancel, true};
  }
}

void DrawCheckMark() {
  WinZeichen(kCheckMarkCol, kCheckRow, cfgSettings.triggerEnabled ? 'X' : ' ');
}

// ALT+O and ALT+A end the dialog from every field, not only from the sequence editors: the
// two letters are marked on the buttons throughout.
Step CheckBox() {
  WinCursor(kCheckMarkCol, kCheckRow);
  for (;;) {
    KitEvent event;
    DlgWaitKey(&event);
    switch (event.key) {
      case KBD_TAB:
      case KBD_RIGHT:
        return {kButtonField, true};
      case KBD_SHIFT_TAB:
      case KBD_LEFT:
        return {kStopField, false};
      case KBD_ENTER:
      case KBD_ALT_O:
        return {kEndOk, true};
      case KBD_ESC:
      case KBD_ALT_A:
        return {kEndCancel, true};
      case KBD_SPACE:
        cfgSettings.triggerEnabled = cfgSettings.triggerEnabled ? 0 : 1;
        break;
      case KBD_UP:
        cfgSettings.triggerEnabled = 1;
        break;
      case KBD_DOWN:
        cfgSettings.triggerEnabled = 0;
        break;
      default:
        break;
    }
    DrawCheckMark();
    WinCursor(kCheckMarkCol, kCheckRow);
  }
}

Step Buttons(bool forward) {
  int button = forward ? TRG_OK_BUTTON : TRG_CANCEL_BUTTON;
  TrgShowButtonFocus(button);
  for (;;) {
    KitEvent event;
    DlgWaitKey(&event);
    switch (event.key) {
      case KBD_TAB:
      case KBD_RIGHT:
        if (button == TRG_CANCEL_BUTTON) {
          TrgShowButtonFocus(TRG_OK_BUTTON);
          return {kStartField, true};
        }
        TrgShowButtonFocus(button = TRG_CANCEL_BUTTON);
        break;
      case KBD_SHIFT_TAB:
      case KBD_LEFT:
        if (button == TRG_OK_BUTTON) return {kCheckField, true};
        TrgShowButtonFocus(button = TRG_OK_BUTTON);
        break;
      case KBD_ALT_T:
        TrgShowButtonFocus(TRG_OK_BUTTON);
        return {kCheckField, true};
      case KBD_ENTER:
        return {button == TRG_OK_BUTTON ? kEndOk : kEndCancel, true};
      case KBD_ALT_O:
        return {kEndOk, true};
      case KBD_ESC:
      case KBD_ALT_A:
        return {kEndCancel, true};
      default:
        break;
    }
  }
}

void DrawSequencePart(const TrgSequence& seq, int part, const char* title) {
  WinText(1, part, title);
  WinText(30, part, "COM");
  WinZelle(kPortCol, part, static_cast<uint8_t>('0' + seq.port), ClrInput);
  WinText(1, part + 1, "ASCII");
  WinAttribut(1, part + kAsciiRow, kFieldCols, 1, ClrInput);
  WinText(1, part + 3, "Hexadezimal");
  WinAttribut(1, part + kHexRow, kFieldCols, kHexRows, ClrInput);
}

void DrawStaticContent() {
  for (int row : {7, 15, 17}) VioLinie(kWinCol, kWinRow + 1 + row, kWinWidth, 0, ClrWindow);
  DrawSequencePart(cfgSettings.startTrigger, kStartPart, "Startsequenzeingabe:");
  DrawSequencePart(cfgSettings.stopTrigger, kStopPart, "Stopsequenzeingabe:");
  WinText(1, kCheckRow, "[ ] Triggerung freigegeben");
  WinAttrZelle(kCheckHotkeyCol, kCheckRow, ClrHotkey);
  DrawCheckMark();
  WinText(kOkOpen, kButtonRow, "[ Ok ]           [ Abbruch ]");
  WinAttrZelle(kOkLetter, kButtonRow, ClrHotkey);
  WinAttrZelle(kCancelLetter, kButtonRow, ClrHotkey);
}

}  // namespace

void TrgDrawSequence(const TrgSequence& seq, int rowOffset) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  int len = Length(seq);
  for (int i = 0; i < TRG_SEQUENCE_MAX; ++i) {
    WinZeichen(1 + i, rowOffset + kAsciiRow, i < len ? seq.bytes[i] : ' ');
    int col = 1 + 3 * (i % kBytesPerHexRow), row = rowOffset + kHexRow + i / kBytesPerHexRow;
    if (i < len) {
      WinZeichen(col, row, kHexDigits[seq.bytes[i] >> 4]);
      WinZeichen(col + 1, row, kHexDigits[seq.bytes[i] & 0x0F]);
    } else {
      WinText(col, row, "   ");
    }
  }
}

void TrgShowButtonFocus(int button) {
  bool ok = button == TRG_OK_BUTTON;
  uint8_t okAttr = ok ? ClrHotkey : ClrWindow, cancelAttr = ok ? ClrWindow : ClrHotkey;
  WinAttrZelle(kOkOpen, kButtonRow, okAttr);
  WinAttrZelle(kOkClose, kButtonRow, okAttr);
  WinAttrZelle(kCancelOpen, kButtonRow, cancelAttr);
  WinAttrZelle(kCancelClose, kButtonRow, cancelAttr);
  WinCursor(ok ? kOkLetter : kCancelLetter, kButtonRow);
}

int TrgEditSequence(int which, bool forward) {
  return SequenceEditor(which, forward).Run();
}

void DlgTrigger() {
  DlgWindow w = DlgOpenWindow(kWinCol, kWinRow, kWinWidth, kWinHeight, " Triggerung ");
  if (!w.handle) return;
  DrawStaticContent();
  TrgShowButtonFocus(TRG_OK_BUTTON);
  WinCursorZeigen();
  TrgDrawSequence(cfgSettings.startTrigger, kStartPart);
  TrgDrawSequence(cfgSettings.stopTrigger, kStopPart);

  Step step{kStartField, true};
  while (step.field != kEndOk && step.field != kEndCancel) {
    switch (step.field) {
      case kStartField:
        step = FromEditor(0, TrgEditSequence(0, step.forward));
        break;
      case kStopField:
        step = FromEditor(1, TrgEditSequence(1, step.forward));
        break;
      case kCheckField:
        step = CheckBox();
        break;
      default:
        step = Buttons(step.forward);
        break;
    }
  }
  WinSchliessen(w.handle);  // puts back the cursor as it was before
  if (step.field == kEndOk) TrgRestart();
}
