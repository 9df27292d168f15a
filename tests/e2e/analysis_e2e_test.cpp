// The analysis as a user meets it: the real binary in tmux on the demo lines (Modbus RTU and
// now and then a line of text) or with a capture file loaded through "Laden", keys as a user
// presses them, the pane read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tmux_session.h"

namespace {

using e2e::TmuxSession;

// The Modbus RTU CRC, low byte first on the line.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> frame) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : frame) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

// A capture file as the store keeps events: a 4-byte count, then per event its byte, its flags
// (tick delta, COM2) and its timer word (the clocks left to the next tick), little-endian.
class CaptureFile {
 public:
  // A message of one port whose first character ends `gapClocks` after the last one.
  void Send(int com, const std::vector<uint8_t>& bytes, uint64_t gapClocks) {
    clock_ += gapClocks;
    for (uint8_t b : bytes) {
      clock_ += kCharClocks;
      uint64_t ticks = clock_ >> 16;
      uint16_t delta = static_cast<uint16_t>(records_.empty() ? 0 : ticks - lastTicks_);
      uint16_t flags = static_cast<uint16_t>(delta | (com == 2 ? 0x4000 : 0));
      uint16_t timer = static_cast<uint16_t>(65535 - (clock_ & 0xFFFF));
      records_.push_back({b, flags, timer});
      lastTicks_ = ticks;
    }
  }
  bool Write(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    uint32_t n = static_cast<uint32_t>(records_.size());
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>(n >> (8 * i)));
    for (const Record& r : records_) {
      out.put(static_cast<char>(r.data));
      out.put(static_cast<char>(r.flags & 0xFF));
      out.put(static_cast<char>(r.flags >> 8));
      out.put(static_cast<char>(r.timer & 0xFF));
      out.put(static_cast<char>(r.timer >> 8));
    }
    return static_cast<bool>(out);
  }

  static constexpr uint64_t kCharClocks = 1243;  // a character at 9600 Bd, 8N1

 private:
  struct Record {
    uint8_t data;
    uint16_t flags, timer;
  };
  std::vector<Record> records_;
  uint64_t clock_ = 1000000;
  uint64_t lastTicks_ = 0;
};

class AnalysisTest : public ::testing::Test {
 protected:
  std::string dir;
  std::unique_ptr<TmuxSession> tmux;

  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/ke-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    if (tmux && tmux->Capture().find("EXIT=") == std::string::npos) {
      std::string pid = e2e::RunCapture({"pgrep", "-P", std::to_string(tmux->Pid())});
      if (!pid.empty()) {
        int monitor = std::atoi(pid.c_str());
        kill(monitor, SIGTERM);
        for (int i = 0; i < 500 && kill(monitor, 0) == 0; ++i) usleep(20000);
      }
    }
    tmux.reset();
    if (!dir.empty()) e2e::RunCapture({"rm", "-rf", dir});
  }
  // The demo, with extra lines in section "User" of a fresh settings file, or the file as a
  // test left it.
  void Start(const std::string& userSettings = "", bool freshFile = true) {
    if (freshFile)
      std::ofstream(dir + "/KE-MIR.INI", std::ios::binary) << "[User]\r\n" << userSettings;
    tmux = std::make_unique<TmuxSession>(80, 25);
    ASSERT_TRUE(
        tmux->Start({"sh", "-c", "\"$0\" \"$@\"; echo \"EXIT=$?\"; sleep 60", KE_MIR_BIN, "--demo"},
                    {"KE_MIR=" + dir, "XDG_CONFIG_HOME=" + dir, "HOME=" + dir}));
    ASSERT_TRUE(tmux->WaitFor("KB Speicher")) << tmux->Capture();
  }
  void End() {
    tmux->SendKeys({"M-F4"});
    ASSERT_TRUE(tmux->WaitFor("EXIT=", 20000)) << tmux->Capture();
    EXPECT_NE(tmux->Capture().find("EXIT=0"), std::string::npos) << tmux->Capture();
  }
  std::string Settings() {
    std::ifstream ini(dir + "/KE-MIR.INI", std::ios::binary);
    std::stringstream s;
    s << ini.rdbuf();
    return s.str();
  }
  bool WaitScreen(const std::function<bool(const std::vector<std::string>&)>& pred,
                  int timeoutMs = 10000) {
    return TmuxSession::Until([&] { return pred(tmux->Lines()); }, timeoutMs);
  }
  // The message view's rows of data: the port digit at column 17.
  static std::vector<std::string> MessageRows(const std::vector<std::string>& lines) {
    std::vector<std::string> rows;
    for (int r = 2; r <= 23; ++r) {
      const std::string& l = lines[r];
      if (e2e::Column(l, " ") >= 0 && l.size() > 20 && (l[17] == '1' || l[17] == '2'))
        rows.push_back(l);
    }
    return rows;
  }
};

// The demo's Modbus RTU as messages with good CRCs, its text exchanges as text lines.
TEST_F(AnalysisTest, TheDemoShowsModbusMessagesWithGoodChecksAndItsTextAsLines) {
  Start();
  tmux->SendKeys({"F11"});
  ASSERT_TRUE(tmux->WaitFor("Nachr #")) << tmux->Capture();
  tmux->SendKeys({"F5"});  // follow the recording
  std::vector<std::string> seen;
  bool text = WaitScreen(
      [&](const std::vector<std::string>& lines) {
        for (const std::string& row : MessageRows(lines)) {
          seen.push_back(row);
          if (row.find("?<CR ><LF >") != std::string::npos) return true;
        }
        return false;
      },
      60000);
  ASSERT_TRUE(text) << tmux->Capture();
  int modbus = 0, lines = 0;
  for (const std::string& row : seen) {
    if (row.find("slave 17 fn") != std::string::npos) {
      ++modbus;
      EXPECT_NE(row.find(" ok "), std::string::npos) << row;
    } else if (row.find("<CR ><LF >") != std::string::npos) {
      ++lines;
      EXPECT_NE(row.find(" -  "), std::string::npos) << row;  // a line has no check
    }
  }
  EXPECT_GT(modbus, 20);
  EXPECT_GT(lines, 0);
  EXPECT_EQ(tmux->Capture().find("Fehler"), std::string::npos);
  EXPECT_NE(tmux->Lines()[1].find("Inhalt"), std::string::npos);

  // The whole message under the cursor (the last one: following).
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitFor(" Nachricht ")) << tmux->Capture();
  EXPECT_TRUE(tmux->WaitFor("Zeit µs  Abstand µs")) << tmux->Capture();
  tmux->SendKeys({"Escape"});
  ASSERT_TRUE(tmux->WaitFor("Zeit µs", 5000, false));
  // Back to the stream view, which shows the bytes again.
  tmux->SendKeys({"F11"});
  ASSERT_TRUE(tmux->WaitFor("COM 1:")) << tmux->Capture();
  End();
}

// "Laden" with a crafted capture file: a search for a bad CRC jumps to it, in the message
// view and in the list; a search for what is not there says so and moves nothing.
TEST_F(AnalysisTest, ASearchForABadCheckInALoadedFileJumpsToIt) {
  CaptureFile file;
  constexpr int kBad = 150;
  for (int i = 0; i < 200; ++i) {
    file.Send(1, WithCrc({0x11, 0x03, 0x00, static_cast<uint8_t>(i), 0x00, 0x01}), 24000);
    std::vector<uint8_t> answer = WithCrc({0x11, 0x03, 0x02, 0x00, static_cast<uint8_t>(i)});
    if (i == kBad) answer.back() ^= 0x5A;
    file.Send(2, answer, 6000);
  }
  const std::string path = dir + "/BAD.KMR";
  ASSERT_LE(path.size(), 40u);
  ASSERT_TRUE(file.Write(path));
  // 9600 8N1, Modbus RTU; the demo talks meanwhile (stop mode keeps it out of the store).
  Start("Baudrate=5\r\nParit\x84t=2\r\n");
  tmux->SendKeys({"F7"});
  tmux->SendKeys({"F10", "Enter", "l"});
  ASSERT_TRUE(tmux->WaitFor("Datei Laden")) << tmux->Capture();
  tmux->SendText(path);
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitFor("Datei Laden", 5000, false)) << tmux->Capture();
  tmux->SendKeys({"F11"});
  ASSERT_TRUE(tmux->WaitFor("Nachr #")) << tmux->Capture();
  ASSERT_TRUE(tmux->WaitFor("slave 17 fn 3")) << tmux->Capture();

  tmux->SendKeys({"F12"});
  ASSERT_TRUE(tmux->WaitFor("Suchen nach")) << tmux->Capture();
  tmux->SendKeys({"p", "Enter"});
  const std::string number = " " + std::to_string(2 * kBad + 1) + " ";
  ASSERT_TRUE(WaitScreen([&](const std::vector<std::string>& l) {
    return l[4].rfind(number, 0) == 0 && l[4].find("Fehler") != std::string::npos;
  })) << tmux->Capture();
  // On the cursor bar: on cyan.
  std::stringstream escaped(tmux->Capture(true));
  std::string row;
  for (int r = 0; r <= 4; ++r) std::getline(escaped, row);
  EXPECT_NE(row.find("\x1b[46m"), std::string::npos) << row;
  // Again: the only one, found again past the end.
  tmux->SendKeys({"M-F12"});
  ASSERT_TRUE(tmux->WaitFor("vom Anfang")) << tmux->Capture();
  EXPECT_EQ(tmux->Lines()[4].rfind(number, 0), 0u);

  // In the list, the hit's first event near the top.
  tmux->SendKeys({"F11"});
  tmux->SendKeys({"F4"});
  ASSERT_TRUE(tmux->WaitFor("ZEIT EINHEIT")) << tmux->Capture();
  tmux->SendKeys({"F12"});
  ASSERT_TRUE(tmux->WaitFor("Suchen nach")) << tmux->Capture();
  tmux->SendKeys({"Enter"});             // the last search is preset
  const int firstEvent = 15 * kBad + 8;  // 8 + 7 bytes an exchange before it, then the request
  ASSERT_TRUE(WaitScreen([&](const std::vector<std::string>& l) {
    return l[4].rfind(" " + std::to_string(firstEvent) + " ", 0) == 0;
  })) << tmux->Capture();

  // Nothing like it: said, and nothing moves.
  std::string before = tmux->Lines()[2];
  tmux->SendKeys({"F12"});
  ASSERT_TRUE(tmux->WaitFor("Suchen nach")) << tmux->Capture();
  tmux->SendKeys({"w", "Enter"});  // an exception answer
  ASSERT_TRUE(tmux->WaitFor("kein Treffer")) << tmux->Capture();
  EXPECT_EQ(tmux->Lines()[2], before);
  End();
}

TEST_F(AnalysisTest, TheStatisticsWindowFollowsTheRecording) {
  Start();
  tmux->SendKeys({"M-F11"});
  ASSERT_TRUE(tmux->WaitFor(" Statistik ")) << tmux->Capture();
  auto messages = [&] {
    for (const std::string& l : tmux->Lines())
      if (l.find("Nachrichten") != std::string::npos) {
        long com1 = 0, com2 = 0;
        std::sscanf(l.c_str() + l.find("Nachrichten") + 11, "%ld %ld", &com1, &com2);
        return com1 + com2;
      }
    return -1L;
  };
  ASSERT_TRUE(TmuxSession::Until([&] { return messages() > 0; }, 10000)) << tmux->Capture();
  long first = messages();
  EXPECT_TRUE(TmuxSession::Until([&] { return messages() > first + 4; }, 10000)) << tmux->Capture();
  EXPECT_TRUE(tmux->WaitFor("gewählt: Modbus RTU")) << tmux->Capture();
  EXPECT_TRUE(tmux->WaitFor("Antwortzeit kleinste")) << tmux->Capture();
  tmux->SendKeys({"Escape"});
  ASSERT_TRUE(tmux->WaitFor(" Statistik ", 5000, false)) << tmux->Capture();
  // Under it the stream went on: it shows the traffic of the last moments.
  EXPECT_TRUE(tmux->WaitFor("COM 2:")) << tmux->Capture();
  End();
}

// The protocol dialog's settings are kept in a section of their own after the others.
TEST_F(AnalysisTest, TheProtocolDialogAndItsSectionOfTheSettingsFile) {
  Start();
  tmux->SendKeys({"C-F11"});
  ASSERT_TRUE(tmux->WaitFor(" Protokoll ")) << tmux->Capture();
  tmux->SendKeys({"r", "z", "M-w"});
  tmux->SendText("2.5");
  tmux->SendKeys({"Tab", "BSpace", "BSpace", "BSpace", "BSpace"});
  tmux->SendText("500");
  tmux->SendKeys({"Enter"});
  ASSERT_TRUE(tmux->WaitFor("Rahmenpause", 5000, false)) << tmux->Capture();
  End();
  std::string ini = Settings();
  const std::string section =
      "[Analyse]\r\nProtokoll=modbus-rtu\r\nRahmenpause=2.5\r\nMaster=0\r\nAntwortzeit=500\r\n";
  ASSERT_GE(ini.size(), section.size());
  EXPECT_EQ(ini.substr(ini.size() - section.size()), section) << ini;
  EXPECT_LT(ini.find("Stopsequenz="), ini.find("[Analyse]"));

  Start("", false);
  tmux->SendKeys({"C-F11"});
  ASSERT_TRUE(tmux->WaitFor(" Protokoll ")) << tmux->Capture();
  EXPECT_TRUE(tmux->WaitFor("(•) Modbus RTU")) << tmux->Capture();
  EXPECT_TRUE(tmux->WaitFor("(•) in Zeichenzeiten")) << tmux->Capture();
  EXPECT_TRUE(tmux->WaitFor("Wert:  2.5")) << tmux->Capture();
  tmux->SendKeys({"Escape"});
  ASSERT_TRUE(tmux->WaitFor("Rahmenpause", 5000, false)) << tmux->Capture();
  End();
}

}  // namespace
