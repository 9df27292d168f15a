#include "dialogs/form.h"

#include <cstring>

#include "core/state.h"
#include "platform/kit/kbd.h"
#include "platform/kit/win.h"

namespace {

constexpr uint16_t kSpecial = 0x100;

uint8_t HotkeyOf(const char* label) {
  const char* mark = std::strchr(label, '#');
  if (!mark || !mark[1]) return 0;
  uint8_t c = static_cast<uint8_t>(mark[1]);
  return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}

bool Takes(const DlgField& f, uint8_t c) {
  if (c < 0x20) return false;
  return !*f.allowed || std::strchr(f.allowed, c) != nullptr;
}

void PlaceCursor(const DlgField& f) {
  WinCursor(f.x + static_cast<int>(f.text.size()), f.y);
}

}  // namespace

void DlgDrawField(const DlgField& f) {
  int col = f.labelX;
  for (const char* p = f.label; *p; ++p) {
    if (*p == '#' && p[1]) {
      ++p;
      WinZelle(col++, f.y, static_cast<uint8_t>(*p), ClrHotkey);
    } else if (*p != '#') {
      WinZelle(col++, f.y, static_cast<uint8_t>(*p), ClrWindow);
    }
  }
  for (int i = 0; i < f.width; ++i) {
    uint8_t c = i < static_cast<int>(f.text.size()) ? static_cast<uint8_t>(f.text[i]) : ' ';
    WinZelle(f.x + i, f.y, c, ClrInput);
  }
}

int DlgForm::FieldKeys(DlgField& f, KitEvent* event) {
  PlaceCursor(f);
  WinCursorZeigen();
  for (;;) {
    DlgWaitKey(event);
    uint16_t key = event->key;
    int result = -1;
    if (key == KBD_ESC) {
      result = DlgCancel;
    } else if (key == KBD_ENTER) {
      result = DlgAccept;
    } else if (key == KBD_TAB || key == KBD_RIGHT) {
      result = DlgNext;
    } else if (key == KBD_SHIFT_TAB || key == KBD_LEFT) {
      result = DlgPrev;
    } else if (key == KBD_BACKSPACE) {
      if (!f.text.empty()) {
        f.text.pop_back();
        DlgDrawField(f);
        if (edited_) edited_(context_);
      }
    } else if (!(key & kSpecial) && !(key & KBD_ALT)) {
      uint8_t c = static_cast<uint8_t>(key & 0xFF);
      if (Takes(f, c) && static_cast<int>(f.text.size()) < f.width - 1) {
        f.text.push_back(static_cast<char>(c));
        DlgDrawField(f);
        if (edited_) edited_(context_);
      }
    } else {
      result = DlgUnhandled;
    }
    if (result >= 0) {
      KbdCursorAus();
      return result;
    }
    PlaceCursor(f);
  }
}

// With ALT, or without it from a radio group or the buttons (a field types its characters).
bool DlgForm::FieldHotkey(uint16_t key, int* element) const {
  if (key >= 'A' && key <= 'Z') key = static_cast<uint16_t>(key - 'A' + 'a');
  for (size_t i = 0; i < elements_.size(); ++i) {
    const DlgField* f = elements_[i].field;
    if (!f) continue;
    uint8_t h = HotkeyOf(f->label);
    if (h && (key == h || key == KbdHotkeyCode(static_cast<char>(h)))) {
      *element = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

int DlgForm::ElementOfGroup(int group) const {
  for (size_t i = 0; i < elements_.size(); ++i)
    if (!elements_[i].field && elements_[i].group == group) return static_cast<int>(i);
  return 0;
}

int DlgForm::ElementOf(const DlgField* field) const {
  for (size_t i = 0; i < elements_.size(); ++i)
    if (elements_[i].field == field) return static_cast<int>(i);
  return 0;
}

int DlgForm::Run(int* focus) {
  int count = static_cast<int>(elements_.size());
  if (count == 0) return DlgCancel;
  int cur = *focus >= 0 && *focus < count ? *focus : 0;
  int prev = DlgNext;
  for (;;) {
    Element& e = elements_[static_cast<size_t>(cur)];
    KitEvent event;
    int result;
    if (e.field) {
      result = FieldKeys(*e.field, &event);
    } else {
      DlgGroup& g = groups_[e.group];
      result = DlgKind(g) == DlgKindButtons ? DlgButtonKeys(g, prev != DlgPrev, &event)
                                            : DlgRadioKeys(g, &event);
    }
    switch (result) {
      case DlgCancel:
      case DlgAccept:
        *focus = cur;
        return result;
      case DlgNext:
        cur = (cur + 1) % count;
        break;
      case DlgPrev:
        cur = cur == 0 ? count - 1 : cur - 1;
        break;
      default: {
        int element = cur;
        if (FieldHotkey(event.key, &element)) {
          cur = element;
          break;
        }
        int group = 0;
        int taken = DlgTakeHotkey(groups_, groupCount_, event.key, &group);
        if (taken == DlgAccept || taken == DlgCancel) {
          *focus = cur;
          return taken;
        }
        if (taken == DlgHotkeyRadio) cur = ElementOfGroup(group);
        break;
      }
    }
    prev = result;
  }
}
