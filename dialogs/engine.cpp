#include "dialogs/engine.h"

#include <cstring>

#include "core/state.h"
#include "platform/kit/utl.h"
#include "platform/kit/vio.h"

DlgItem DlgOkCancelItems[3] = {{"[ #Ok ]", 0, 0}, {"[ #Abbruch ]", 0, 0}, {nullptr, 0, 0}};

namespace {

constexpr uint8_t kBullet = 7;
constexpr int kButtonPauseTicks = 5;  // so that a button chosen by hotkey is seen

int ItemCount(const DlgItem* items) {
  int n = 0;
  while (items[n].text) ++n;
  return n;
}

int LabelLength(const char* text) {
  // The analyzer does not carry ItemCount's bound into the loops over items[0..n), so it
  // takes the terminating item's null text for one of them.
  // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker)
  return static_cast<int>(std::strlen(text));
}

// Columns a label takes on screen: the '#' takes none.
int ShownWidth(const char* text) {
  return LabelLength(text) - (std::strchr(text, '#') ? 1 : 0);
}

void AssignHotkeys(DlgItem* items) {
  for (DlgItem* it = items; it->text; ++it) {
    const char* mark = std::strchr(it->text, '#');
    if (!mark) continue;
    uint8_t c = static_cast<uint8_t>(mark[1]);
    it->hotkey = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
  }
}

// A label at client (col, row): ClrWindow, the hotkey letter in ClrHotkey.
void DrawLabel(int col, int row, const char* text) {
  for (const char* p = text; *p; ++p) {
    if (*p == '#' && p[1]) {
      ++p;
      WinZelle(col++, row, static_cast<uint8_t>(*p), ClrHotkey);
    } else if (*p != '#') {
      WinZelle(col++, row, static_cast<uint8_t>(*p), ClrWindow);
    }
  }
}

void DrawGroupFrame(const DlgGroup& g, const char* title) {
  int winCol = 0, winRow = 0;
  WinAktiv(&winCol, &winRow);
  int col = winCol + 1 + g.x, row = winRow + 1 + g.y;
  VioRahmen(col, row, g.width, g.height, 0, ClrWindow);
  int titleLen = LabelLength(title);
  if (titleLen <= g.width - 2)
    VioTextAttr(col + (g.width - titleLen - 1) / 2 + 1, row, title, ClrWindow);
}

void BuildRadio(DlgGroup& g, DlgItem* items, const char* title) {
  int n = ItemCount(items);
  int width = LabelLength(title) + 2;
  for (int i = 0; i < n; ++i) {
    if (LabelLength(items[i].text) > width) width = LabelLength(items[i].text);
    if (items[i].value > width) width = items[i].value;
  }
  g.width = static_cast<int16_t>(width + 2);
  g.height = static_cast<int16_t>(n + 2);
  DrawGroupFrame(g, title);
  for (int i = 0; i < n; ++i) DrawLabel(g.x + 1, g.y + 1 + i, items[i].text);
  g.state = DlgPackState(DlgKindRadio, n, DlgSelected(g));
  g.items = items;
  WinZeichen(g.x + 2, g.y + 1 + DlgSelected(g), kBullet);
}

void BuildButtons(DlgGroup& g, const DlgWindow& window, DlgItem* items) {
  int n = ItemCount(items);
  int total = 0;
  for (int i = 0; i < n; ++i) total += ShownWidth(items[i].text);
  // A window narrower than its buttons would make the free room negative; keep it at 0.
  int room = window.width - total - 2;
  if (room < 0) room = 0;
  int gap = room / (n + 1);
  int x0 = n > 0 ? (room - (n - 1) * gap) / 2 : 0;
  int row = window.height - 3;
  g.x = static_cast<int16_t>(x0);
  g.y = static_cast<int16_t>(row);
  g.items = items;
  int c = x0;
  for (int i = 0; i < n; ++i) {
    DrawLabel(c, row, items[i].text);
    items[i].value = static_cast<uint16_t>(c);
    c += ShownWidth(items[i].text) + gap;
  }
  g.state = DlgPackState(DlgKindButtons, n, 0);
  if (n > 0) DlgShowButtonFocus(g, 0, 0);
  g.width = static_cast<int16_t>(c - x0 - gap);
  g.height = 1;
}

void MoveBullet(DlgGroup& g, int to) {
  WinZeichen(g.x + 2, g.y + 1 + DlgSelected(g), ' ');
  DlgSetSelected(g, to);
  WinZeichen(g.x + 2, g.y + 1 + to, kBullet);
  WinCursor(g.x + 2, g.y + 1 + to);
}

void MoveButtonFocus(DlgGroup& g, int to) {
  DlgShowButtonFocus(g, to, DlgSelected(g));
  DlgSetSelected(g, to);
}

void HideCursor() {
  KbdCursorAus();
}

}  // namespace

DlgWindow DlgOpenWindow(int col, int row, int width, int height, const char* title) {
  DlgWindow w{WinErstellen(col, row, width, height), col, row, width, height};
  if (!w.handle) return w;
  WinSchatten(w.handle);
  WinFarben(w.handle, ClrWindow, ClrWindow, ClrWindow);
  WinTitel(w.handle, 1, title);
  WinAktivieren(w.handle);
  return w;
}

void DlgBuildGroup(int x, int y, DlgGroup* groups, const DlgWindow& window, DlgItem* items,
                   int* counter, const char* title, int kind) {
  if (kind != DlgKindRadio && kind != DlgKindButtons) return;
  DlgGroup& g = groups[*counter];
  g.state = DlgPackState(0, 0, items[0].text ? items[0].value : 0);
  if (items[0].text) items[0].value = 0;
  g.x = static_cast<int16_t>(x);
  g.y = static_cast<int16_t>(y);
  AssignHotkeys(items);
  if (kind == DlgKindRadio)
    BuildRadio(g, items, title);
  else
    BuildButtons(g, window, items);
  ++*counter;
}

void DlgShowButtonFocus(const DlgGroup& g, int newButton, int oldButton) {
  const DlgItem& old = g.items[oldButton];
  const DlgItem& now = g.items[newButton];
  WinAttrZelle(old.value, g.y, ClrWindow);
  WinAttrZelle(old.value + ShownWidth(old.text) - 1, g.y, ClrWindow);
  WinAttrZelle(now.value, g.y, ClrHotkey);
  WinAttrZelle(now.value + ShownWidth(now.text) - 1, g.y, ClrHotkey);
  WinCursor(now.value + 2, g.y);
}

void DlgWaitKey(KitEvent* event) {
  do {
    KbdWarteTaste(event);
  } while (event->type != KIT_EVENT_KEY);
}

int DlgRadioKeys(DlgGroup& g, KitEvent* event) {
  WinCursor(g.x + 2, g.y + 1 + DlgSelected(g));
  WinCursorZeigen();
  int n = DlgItemCount(g);
  for (;;) {
    DlgWaitKey(event);
    int result = -1;
    switch (event->key) {
      case KBD_SPACE:
      case KBD_DOWN:
        if (n) MoveBullet(g, (DlgSelected(g) + 1) % n);
        break;
      case KBD_UP:
        if (n) MoveBullet(g, (DlgSelected(g) + n - 1) % n);
        break;
      case KBD_ESC:
        result = DlgCancel;
        break;
      case KBD_ENTER:
        result = DlgAccept;
        break;
      case KBD_TAB:
      case KBD_RIGHT:
        result = DlgNext;
        break;
      case KBD_SHIFT_TAB:
      case KBD_LEFT:
        result = DlgPrev;
        break;
      default:
        result = DlgUnhandled;
        break;
    }
    if (result >= 0) {
      HideCursor();
      return result;
    }
  }
}

int DlgButtonKeys(DlgGroup& g, bool forward, KitEvent* event) {
  int last = DlgItemCount(g) - 1;
  if (!forward) MoveButtonFocus(g, last);
  WinCursor(g.items[DlgSelected(g)].value + 2, g.y);
  WinCursorZeigen();
  for (;;) {
    DlgWaitKey(event);
    int cur = DlgSelected(g);
    int result = -1;
    switch (event->key) {
      case KBD_ESC:
        result = DlgCancel;
        break;
      case KBD_TAB:
      case KBD_RIGHT:
        if (cur >= last) {
          MoveButtonFocus(g, 0);
          result = DlgNext;
        } else {
          MoveButtonFocus(g, cur + 1);
        }
        break;
      case KBD_ENTER:
        result = cur == 0 ? DlgAccept : DlgCancel;
        break;
      case KBD_SHIFT_TAB:
      case KBD_LEFT:
        if (cur == 0)
          result = DlgPrev;
        else
          MoveButtonFocus(g, cur - 1);
        break;
      default:
        MoveButtonFocus(g, 0);
        result = DlgUnhandled;
        break;
    }
    if (result >= 0) {
      HideCursor();
      return result;
    }
  }
}

bool DlgFindHotkey(const DlgGroup* groups, int count, uint16_t key, int* group, int* item) {
  if (key >= 'a' && key <= 'z') key = static_cast<uint16_t>(key - 'a' + 'A');
  for (int gi = 0; gi < count; ++gi) {
    const DlgItem* items = groups[gi].items;
    for (int i = 0; i < DlgItemCount(groups[gi]); ++i) {
      uint8_t h = items[i].hotkey;
      if (h == 0) continue;
      if (key == h || key == KbdHotkeyCode(static_cast<char>(h))) {
        *group = gi;
        *item = i;
        return true;
      }
    }
  }
  return false;
}

int DlgTakeHotkey(DlgGroup* groups, int count, uint16_t key, int* group) {
  int gi = 0, item = 0;
  if (!DlgFindHotkey(groups, count, key, &gi, &item)) return DlgHotkeyNone;
  DlgGroup& hit = groups[gi];
  if (DlgKind(hit) == DlgKindButtons) {
    MoveButtonFocus(hit, item);
    UtlWarten(kButtonPauseTicks);
    return item == 0 ? DlgAccept : DlgCancel;
  }
  MoveBullet(hit, item);
  *group = gi;
  return DlgHotkeyRadio;
}

int DlgRun(DlgGroup* groups, int count) {
  if (count <= 0) return DlgCancel;
  int cur = 0;
  int prev = DlgNext;
  for (;;) {
    DlgGroup& g = groups[cur];
    KitEvent event;
    int result = DlgKind(g) == DlgKindButtons ? DlgButtonKeys(g, prev != DlgPrev, &event)
                                              : DlgRadioKeys(g, &event);
    switch (result) {
      case DlgCancel:
      case DlgAccept:
        return result;
      case DlgNext:
        cur = (cur + 1) % count;
        break;
      case DlgPrev:
        cur = cur == 0 ? count - 1 : cur - 1;
        break;
      case DlgUnhandled: {
        int gi = cur;
        int taken = DlgTakeHotkey(groups, count, event.key, &gi);
        if (taken == DlgAccept || taken == DlgCancel) return taken;
        cur = gi;
        break;
      }
    }
    prev = result;
  }
}
