// The kit's standard dialogs: the scrollable help window and the file-name input.
#include "platform/kit/std.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/kit/kbd.h"
#include "platform/kit/palette.h"
#include "platform/kit/vio.h"
#include "platform/kit/win.h"

namespace {

std::string Padded(const char* title) {
  std::string t = title ? title : "";
  if (t.empty()) return t;
  if (t.front() != ' ') t.insert(t.begin(), ' ');
  if (t.back() != ' ') t.push_back(' ');
  return t;
}

uint16_t NextKey() {
  KitEvent e;
  KbdWarteTaste(&e);
  return e.key;
}

// Help window state: the lines and the first one shown.
class HelpView {
 public:
  HelpView(const char* const* lines, int visible, int width)
      : lines_(lines), visible_(visible), width_(width) {
    while (lines && lines[count_]) ++count_;
  }
  int Last() const { return std::max(0, count_ - visible_); }
  void Scroll(int top) { top_ = std::clamp(top, 0, Last()); }
  int top() const { return top_; }

  bool Key(uint16_t key) {
    switch (key) {
      case KBD_UP:
        Scroll(top_ - 1);
        break;
      case KBD_DOWN:
        Scroll(top_ + 1);
        break;
      case KBD_PGUP:
        Scroll(top_ - visible_);
        break;
      case KBD_PGDN:
        Scroll(top_ + visible_);
        break;
      case KBD_HOME:
        Scroll(0);
        break;
      case KBD_END:
        Scroll(Last());
        break;
      case KBD_ESC:
        return false;
      default:
        break;
    }
    return true;
  }

  void Draw(uint8_t attr) const {
    for (int r = 0; r < visible_; ++r) {
      for (int c = 0; c < width_; ++c) WinZelle(c, r, ' ', attr);
      if (top_ + r < count_) WinText(1, r, lines_[top_ + r]);
    }
  }

 private:
  const char* const* lines_;
  int visible_, width_;
  int count_ = 0;
  int top_ = 0;
};

bool NameCharacter(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("/-_.$%'@{}~`!#()&^", c) != nullptr;
}

// The file-name input: text, cursor, the visible part of the field.
class NameField {
 public:
  NameField(const char* initial, int max, int col, int row, int width)
      : max_(max), col_(col), row_(row), width_(width) {
    text_.assign(initial ? initial : "");
    if (static_cast<int>(text_.size()) > max_) text_.resize(max_);
    cursor_ = static_cast<int>(text_.size());
  }
  const std::string& text() const { return text_; }

  // Edits; false for keys that are not editing keys.
  bool Key(uint16_t key) {
    int len = static_cast<int>(text_.size());
    switch (key) {
      case KBD_LEFT:
        cursor_ = std::max(cursor_ - 1, 0);
        return true;
      case KBD_RIGHT:
        cursor_ = std::min(cursor_ + 1, len);
        return true;
      case KBD_HOME:
        cursor_ = 0;
        return true;
      case KBD_END:
        cursor_ = len;
        return true;
      case KBD_BACKSPACE:
        if (cursor_ > 0) text_.erase(--cursor_, 1);
        return true;
      case KBD_DEL:
        if (cursor_ < len) text_.erase(cursor_, 1);
        return true;
      default:
        break;
    }
    if (key >= 0x100 || key == 0) return false;
    if (len < max_) text_.insert(text_.begin() + cursor_++, static_cast<char>(key));
    return true;
  }

  void Draw(uint8_t attr) {
    if (cursor_ < offset_) offset_ = cursor_;
    if (cursor_ - offset_ >= width_) offset_ = cursor_ - width_ + 1;
    for (int c = 0; c < width_; ++c) {
      int i = offset_ + c;
      uint8_t ch = i < static_cast<int>(text_.size()) ? static_cast<uint8_t>(text_[i]) : ' ';
      WinZelle(col_ + c, row_, ch, attr);
    }
    WinCursor(col_ + cursor_ - offset_, row_);
    WinCursorZeigen();
  }

 private:
  std::string text_;
  int max_, col_, row_, width_;
  int cursor_ = 0;
  int offset_ = 0;
};

}  // namespace

void StdHilfe(const char* title, const char* const* lines) {
  int cols = VioSpalten(), rows = VioZeilen();
  WinHandle w = WinErstellen(2, 1, cols - 5, rows - 3);
  if (!w) return;
  uint8_t attr = KitFarbe(KIT_SLOT_HELP_WINDOW);
  WinSchatten(w);
  WinFarben(w, attr, attr, attr);
  WinTitel(w, 1, Padded(title).c_str());
  WinTitel(w, 4, " ↑ ↓ Bild↑ Bild↓ Pos1 Ende   Esc = Schließen "_cp);
  WinAktivieren(w);
  KbdCursorAus();
  HelpView view(lines, rows - 5, cols - 7);
  do view.Draw(attr);
  while (view.Key(NextKey()));
  WinSchliessen(w);
}

int StdDateinameGueltig(const char* name) {
  if (!name || !*name) return 0;
  for (const char* p = name; *p; ++p)
    if (!NameCharacter(static_cast<unsigned char>(*p))) return 0;
  const char* last = std::strrchr(name, '/');
  last = last ? last + 1 : name;
  return *last && std::strcmp(last, ".") != 0 && std::strcmp(last, "..") != 0 ? 1 : 0;
}

int StdSpeichernUnter(int size, char* name) {
  if (!name || size < 2) return 0;
  constexpr int kWidth = 68, kHeight = 8;
  int col = (VioSpalten() - kWidth) / 2, row = (VioZeilen() - kHeight) / 2;
  WinHandle w = WinErstellen(col, row, kWidth, kHeight);
  if (!w) return 0;
  uint8_t attr = KitFarbe(KIT_SLOT_DIALOG);
  WinSchatten(w);
  WinFarben(w, attr, attr, attr);
  WinTitel(w, 1, " Speichern unter ");
  WinTitel(w, 4, " Enter = Speichern   Esc = Abbruch ");
  WinAktivieren(w);
  WinText(2, 1, "Dateiname:");
  NameField field(name, std::min(STD_NAME_MAX, size - 1), 2, 2, kWidth - 6);
  const int messageRow = 4;
  bool message = false;
  int result = -1;
  while (result < 0) {
    field.Draw(KitFarbe(KIT_SLOT_INPUT));
    uint16_t key = NextKey();
    if (message) {
      for (int c = 0; c < kWidth - 2; ++c) WinZelle(c, messageRow, ' ', attr);
      message = false;
    }
    if (key == KBD_ESC) {
      result = 0;
    } else if (key == KBD_ENTER) {
      if (StdDateinameGueltig(field.text().c_str())) {
        std::memcpy(name, field.text().c_str(), field.text().size() + 1);
        result = 1;
      } else {
        const char* text = " Der eingegebene Dateiname ist ungültig."_cp;
        for (int c = 0; text[c]; ++c)
          WinZelle(1 + c, messageRow, static_cast<uint8_t>(text[c]), KitFarbe(KIT_SLOT_MESSAGE));
        message = true;
      }
    } else {
      field.Key(key);
    }
  }
  WinSchliessen(w);
  return result;
}
