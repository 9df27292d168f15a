// Direct frames against what the terminal shows: random changes to the virtual screen, a
// frame after each, and the frames' bytes played onto a model of the terminal (cursor moves,
// the graphic renditions of SGR, the glyphs). After every frame each cell of the model holds
// the virtual screen's character in the rendition its attribute's colour string gives from
// normal, for terminal types with 256, 8 and no colours.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "kit_fixture.h"
#include "platform/term/term.h"
#include "platform/term/term_state.h"

namespace {

using term_detail::active;

// What SGR and the character sets leave in force.
struct Rendition {
  int fg = -1, bg = -1;  // -1 the terminal's default
  bool bold = false, dim = false, italic = false, underline = false, blink = false, reverse = false,
       invisible = false;
  char g0 = 'B', g1 = 'B';
  bool shifted = false;  // SO: G1 in use
  bool operator==(const Rendition&) const = default;
};

// The parameters of one SGR, applied in order; false for one the model does not know.
bool ApplySgr(const std::string& params, Rendition* r) {
  std::vector<int> p;
  for (size_t i = 0; i <= params.size();) {
    size_t end = params.find(';', i);
    if (end == std::string::npos) end = params.size();
    p.push_back(end == i ? 0 : std::atoi(params.c_str() + i));
    i = end + 1;
  }
  for (size_t i = 0; i < p.size(); ++i) {
    int v = p[i];
    if (v == 0) {
      Rendition fresh;
      fresh.g0 = r->g0;
      fresh.g1 = r->g1;
      fresh.shifted = r->shifted;
      *r = fresh;
    } else if (v == 1) {
      r->bold = true;
    } else if (v == 2) {
      r->dim = true;
    } else if (v == 3) {
      r->italic = true;
    } else if (v == 4) {
      r->underline = true;
    } else if (v == 5) {
      r->blink = true;
    } else if (v == 7) {
      r->reverse = true;
    } else if (v == 8) {
      r->invisible = true;
    } else if (v == 10) {
      // the primary font: nothing to see
    } else if (v == 22) {
      r->bold = r->dim = false;
    } else if (v == 23) {
      r->italic = false;
    } else if (v == 24) {
      r->underline = false;
    } else if (v == 25) {
      r->blink = false;
    } else if (v == 27) {
      r->reverse = false;
    } else if (v == 28) {
      r->invisible = false;
    } else if (v >= 30 && v <= 37) {
      r->fg = v - 30;
    } else if (v == 39) {
      r->fg = -1;
    } else if (v >= 40 && v <= 47) {
      r->bg = v - 40;
    } else if (v == 49) {
      r->bg = -1;
    } else if (v >= 90 && v <= 97) {
      r->fg = v - 90 + 8;
    } else if (v >= 100 && v <= 107) {
      r->bg = v - 100 + 8;
    } else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
      (v == 38 ? r->fg : r->bg) = p[i + 2];
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// The terminal the frames are played onto: cursor, rendition, and each cell's glyph and the
// rendition it was written in.
struct Model {
  struct Cell {
    std::string glyph;
    Rendition look;
  };
  std::vector<Cell> cells = std::vector<Cell>(80 * 25);
  int row = -1, col = -1;
  Rendition look;

  // Plays bytes; false (with the reason) where they do what a direct frame never does.
  bool Play(const std::string& s, std::string* why) {
    for (size_t i = 0; i < s.size();) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      if (b == '\033') {
        if (i + 1 >= s.size()) return *why = "a cut sequence", false;
        char kind = s[i + 1];
        if (kind == '[') {
          size_t end = i + 2;
          while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x40) ++end;
          if (end >= s.size()) return *why = "a cut sequence", false;
          std::string params = s.substr(i + 2, end - i - 2);
          if (!Csi(params, s[end], why)) return false;
          i = end + 1;
        } else if (kind == '(' || kind == ')') {
          if (i + 2 >= s.size()) return *why = "a cut sequence", false;
          (kind == '(' ? look.g0 : look.g1) = s[i + 2];
          i += 3;
        } else {
          i += 2;  // curses' own: the keypad and the like
        }
      } else if (b == 0x0E || b == 0x0F) {
        look.shifted = b == 0x0E;
        ++i;
      } else if (b < 0x20 || b == 0x7F) {
        return *why = "control byte " + std::to_string(b), false;
      } else {
        size_t n = 1;
        while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
        if (row < 0 || row >= 25 || col < 0 || col >= 80)
          return *why = "a glyph at " + std::to_string(row) + "," + std::to_string(col), false;
        cells[static_cast<size_t>(row * 80 + col)] = {s.substr(i, n), look};
        ++col;
        i += n;
      }
    }
    return true;
  }

  bool Csi(const std::string& params, char final, std::string* why) {
    if (final == 'm') {
      if (!ApplySgr(params, &look)) return *why = "SGR " + params, false;
    } else if (final == 'H') {
      row = col = 1;
      std::sscanf(params.c_str(), "%d;%d", &row, &col);
      --row;
      --col;
    } else if (final == 'C') {
      if (row < 0 || col < 0) return *why = "a move from nowhere", false;
      int n = params.empty() ? 1 : std::atoi(params.c_str());
      col = std::min(col + std::max(n, 1), 79);
    } else if (final != 'h' && final != 'l' && (params.empty() || params[0] != '?')) {
      return *why = std::string("CSI ") + params + final, false;
    }
    return true;  // modes: the cursor's shape and visibility
  }
};

class DirectFrameTest : public KitTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    winsize ws{25, 80, 0, 0};
    ioctl(slave_, TIOCSWINSZ, &ws);
    TermOptions o;
    o.termType = GetParam();
    o.inFd = o.outFd = slave_;
    ASSERT_EQ(TermOpen(&o), 0) << TermError();
    for (int a = 0; a < 256; ++a) {
      Model m;
      std::string why;
      ASSERT_TRUE(m.Play(active->direct.normal + active->direct.sgr[a], &why)) << why;
      looks_[a] = m.look;
    }
    TermRender(true);  // the full frame, through curses
    Read();
    for (int i = 0; i < 80 * 25; ++i) model_.cells[static_cast<size_t>(i)] = Expected(i);
  }
  void TearDown() override {
    TermClose();
    close(master_);
    close(slave_);
    KitTest::TearDown();
  }

  // What the frames wrote since the last call, up to a mark written after them.
  std::string Read() {
    static const char kMark[] = "\033[?7777X";
    EXPECT_EQ(write(slave_, kMark, sizeof kMark - 1), static_cast<ssize_t>(sizeof kMark - 1));
    std::string out;
    char buf[65536];
    for (size_t at; (at = out.find(kMark)) == std::string::npos;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 2000) != 1) return out;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
    return out.substr(0, out.find(kMark));
  }

  Model::Cell Expected(int i) const {
    VioCell c = vioScreen.cells[static_cast<size_t>(i)];
    char mb[MB_LEN_MAX];
    mbstate_t st{};
    size_t n = wcrtomb(mb, active->glyphs[c.ch], &st);
    return {n == static_cast<size_t>(-1) ? "?" : std::string(mb, n), looks_[c.attr]};
  }

  int master_ = -1, slave_ = -1;
  Rendition looks_[256];
  Model model_;
};

TEST_P(DirectFrameTest, EveryFrameLeavesTheTerminalShowingTheScreen) {
  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Mostly a few attributes, as the program's screens have them; now and then any.
  const uint8_t kUsual[] = {0x07, 0x11, 0x12, 0x17, 0x1B, 0x1E, 0x1F, 0x70, 0x9C, 0x08};
  for (int frame = 0; frame < 300; ++frame) {
    int changes = pick(6);
    for (int k = 0; k < changes; ++k) {
      uint8_t attr = pick(4) ? kUsual[pick(sizeof kUsual)] : static_cast<uint8_t>(pick(256));
      switch (pick(5)) {
        case 0:  // scattered cells: runs with gaps
          for (int n = pick(12); n >= 0; --n)
            VioZeichen(pick(80), pick(25), static_cast<uint8_t>(pick(256)),
                       pick(2) ? attr : kUsual[pick(sizeof kUsual)]);
          break;
        case 1: {  // a line of text, every byte value but 0, up to the right edge
          std::string text(static_cast<size_t>(1 + pick(80)), ' ');
          for (char& c : text) c = static_cast<char>(1 + pick(255));
          VioTextAttr(pick(80), pick(25), text.c_str(), attr);
          break;
        }
        case 2:  // the list scrolls
          VioScrollUp(1 + pick(3), 2, 0, 23, 79, attr);
          break;
        case 3:  // colours change, the characters stay
          VioAttribut(pick(80), pick(25), 1 + pick(20), 1 + pick(3), attr);
          break;
        default:  // the same character again: nothing to send
          VioZeichen(3, 3, VioZelle(3, 3).ch, VioZelle(3, 3).attr);
          break;
      }
    }
    TermRender(true);
    std::string why;
    ASSERT_TRUE(model_.Play(Read(), &why)) << "frame " << frame << ": " << why;
    for (int i = 0; i < 80 * 25; ++i) {
      Model::Cell want = Expected(i);
      const Model::Cell& got = model_.cells[static_cast<size_t>(i)];
      ASSERT_TRUE(got.glyph == want.glyph && got.look == want.look)
          << "frame " << frame << ", row " << i / 80 << " column " << i % 80;
    }
  }
}

// 256 colours, 8 colours, none (padding in its strings), and a console.
INSTANTIATE_TEST_SUITE_P(TerminalTypes, DirectFrameTest,
                         ::testing::Values("xterm-256color", "xterm", "vt100", "linux", "screen"));

}  // namespace
