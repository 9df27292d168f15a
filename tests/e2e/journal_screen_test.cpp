// The journal with the screen: the real binary in tmux on two pseudo-terminals. The status
// line's last cell says whether the journal writes; the marks of stop mode and of a cleared
// store sit between the events they came between; a full disk stops the journal and nothing
// else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tmux_session.h"

namespace {

using e2e::PtyPair;
using e2e::TmuxSession;

class JournalScreenTest : public ::testing::Test {
 protected:
  PtyPair com1, com2;
  std::string dir, rec;
  std::unique_ptr<TmuxSession> tmux;
  bool mounted = false;

  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(com1.Open());
    ASSERT_TRUE(com2.Open());
    char tmpl[] = "/tmp/ke-mir-jscreen-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    rec = dir + "/rec";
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
    if (mounted) e2e::RunCapture({"umount", rec});
    if (!dir.empty()) e2e::RunCapture({"rm", "-rf", dir});
  }
  void Start(const std::vector<std::string>& extra = {}) {
    std::ofstream(dir + "/KE-MIR.INI", std::ios::binary) << "[User]\r\nBaudrate=8\r\n";
    std::vector<std::string> argv = {
        "sh",       "-c",           "\"$0\" \"$@\"; echo \"EXIT=$?\"; sleep 60",
        KE_MIR_BIN, "--com1",       com1.slaveName,
        "--com2",   com2.slaveName, "--record",
        rec};
    argv.insert(argv.end(), extra.begin(), extra.end());
    tmux = std::make_unique<TmuxSession>(80, 25);
    ASSERT_TRUE(tmux->Start(argv, {"KE_MIR=" + dir, "XDG_CONFIG_HOME=" + dir, "HOME=" + dir}));
    ASSERT_TRUE(tmux->WaitFor("KB Speicher")) << tmux->Capture();
  }
  std::string Row(int row) { return tmux->Lines()[row]; }
  // The journal's cell: 'J' after the free figure, in the status text's attribute (no change
  // of colour after "Speicher") or in the active one.
  bool WaitCell(bool failing, int timeoutMs = 10000) {
    return TmuxSession::Until(
        [&] {
          std::string row = Row(24);
          if (row.size() < 9 || row.substr(row.size() - 9) != "SpeicherJ") return false;
          bool plain = tmux->Capture(true).find("SpeicherJ") != std::string::npos;
          return plain != failing;
        },
        timeoutMs);
  }
  void Key(const std::string& key) {
    tmux->SendKeys({key});
    usleep(300000);  // the key and the events before it are in, in order
  }
  void End() {
    tmux->SendKeys({"M-F4"});
    ASSERT_TRUE(tmux->WaitFor("EXIT=", 20000)) << tmux->Capture();
    EXPECT_NE(tmux->Capture().find("EXIT=0"), std::string::npos) << tmux->Capture();
  }
  void Save() {
    tmux->SendKeys({"F2"});
    ASSERT_TRUE(tmux->WaitFor("Speichern unter"));
    tmux->SendText(dir + "/MESS.TXT");
    ASSERT_TRUE(tmux->WaitFor("MESS.TXT")) << tmux->Capture();
    tmux->SendKeys({"Enter"});
    ASSERT_TRUE(tmux->WaitFor("Speichern unter", 10000, false)) << tmux->Capture();
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // --dump's lines: the events' hex text (the fifth field), the marks' text.
  static std::vector<std::string> Dumped(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : Lines(e2e::RunCapture({KE_MIR_BIN, "--dump", path}))) {
      std::vector<std::string> f;
      std::istringstream in(line);
      for (std::string p; std::getline(in, p, '\t');) f.push_back(p);
      if (f.size() >= 4 && f[0] == "#")
        out.push_back(f[3]);
      else if (f.size() >= 5)
        out.push_back(f[4]);
    }
    return out;
  }
};

TEST_F(JournalScreenTest, TheCellSaysItWritesAndTheMarksSitBetweenTheirEvents) {
  Start();
  ASSERT_TRUE(WaitCell(false)) << tmux->Capture(true);
  EXPECT_EQ(e2e::Column(Row(24), "127 KB Speicher"), 64);
  com1.Write("AB");
  ASSERT_TRUE(tmux->WaitFor("42")) << tmux->Capture();
  Key("F7");  // stop mode on
  com1.Write("CD");
  usleep(200000);
  Key("F7");  // off
  com2.Write("EF");
  ASSERT_TRUE(tmux->WaitFor("46"));
  Key("F9");  // the store cleared
  com1.Write("GH");
  ASSERT_TRUE(tmux->WaitFor("48"));
  Save();
  End();
  std::vector<std::string> journal = Dumped(rec);
  std::vector<std::string> events;
  for (const std::string& e : journal)
    if (e.rfind("line settings", 0) != 0) events.push_back(e);
  EXPECT_EQ(events,
            (std::vector<std::string>{"41", "42", "stop mode on", "43", "44", "stop mode off", "45",
                                      "46", "store cleared", "47", "48"}));
  // The store holds what came after its clearing, and the journal the same with the same
  // times (the relative time of 48 after 47, in the lines' own unit).
  std::vector<std::string> kmr = Lines(e2e::RunCapture({KE_MIR_BIN, "--dump", dir + "/MESS.KMR"}));
  ASSERT_EQ(kmr.size(), 2u);
  std::string last;
  for (const std::string& l : Lines(e2e::RunCapture({KE_MIR_BIN, "--dump", rec})))
    if (l[0] != '#') last = l;
  auto relative = [](const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string p; std::getline(in, p, '\t');) f.push_back(p);
    return f.size() > 5 ? f[2] + " " + f[5] : std::string();
  };
  EXPECT_EQ(relative(kmr[1]), relative(last)) << kmr[1] << " | " << last;
}

// Alt-N as a user writes a note: the window names the key's moment, the note is a line of
// its own in the message view, and the journal holds it at that moment (the typing took a
// second more), as tshark and --dump read it, between the bytes it came between.
TEST_F(JournalScreenTest, ANoteTypedAfterAltNIsInTheJournalAtTheKeysMoment) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
  Start();
  Key("F11");
  ASSERT_TRUE(tmux->WaitFor("Nachr #")) << tmux->Capture();
  com1.Write("AB");
  ASSERT_TRUE(tmux->WaitFor("41 42")) << tmux->Capture();
  usleep(300000);
  Key("M-n");
  ASSERT_TRUE(tmux->WaitFor("ins Journal und in die Nachrichtenanzeige:")) << tmux->Capture();
  usleep(700000);  // a second between the key and Enter
  tmux->SendText(
      "Ventil \xC3\xB6"
      "ffnet");
  ASSERT_TRUE(
      tmux->WaitFor("Ventil \xC3\xB6"
                    "ffnet"))
      << tmux->Capture();
  Key("Enter");
  com1.Write("CD");
  ASSERT_TRUE(tmux->WaitFor("43 44")) << tmux->Capture();
  std::vector<std::string> screen = tmux->Lines();
  int noteRow = -1, cdRow = -1;
  for (int r = 2; r < 24; ++r) {
    if (screen[r].find(" Notiz  ") == 0 && screen[r].find("Ventil \xC3\xB6"
                                                          "ffnet") != std::string::npos)
      noteRow = r;
    if (screen[r].find("43 44") != std::string::npos) cdRow = r;
  }
  EXPECT_GT(noteRow, 2) << tmux->Capture();
  EXPECT_EQ(cdRow, noteRow + 1) << tmux->Capture();
  End();
  std::vector<std::string> dumped = Dumped(rec);
  std::vector<std::string> order;
  for (const std::string& e : dumped)
    if (e.rfind("line settings", 0) != 0) order.push_back(e);
  EXPECT_EQ(order, (std::vector<std::string>{"41", "42",
                                             "note: Ventil \xC3\xB6"
                                             "ffnet",
                                             "43", "44"}));
  std::string tshark = e2e::RunCapture({"sh", "-c",
                                        "tshark -r " + rec +
                                            "/*.pcapng -T fields -e frame.time_epoch"
                                            " -e data.data -e frame.comment 2>/dev/null"});
  double ab = 0, note = 0, cd = 0;
  for (const std::string& line : Lines(tshark)) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string p; std::getline(in, p, '\t');) f.push_back(p);
    if (f.size() < 2) continue;
    if (f[1] == "4142") ab = std::stod(f[0]);
    if (f[1] == "4344") cd = std::stod(f[0]);
    if (f.size() == 3 && f[2] ==
                             "Ventil \xC3\xB6"
                             "ffnet")
      note = std::stod(f[0]);
  }
  ASSERT_GT(note, 0) << tshark;
  EXPECT_LT(ab + 0.2, note) << tshark;
  EXPECT_LT(note + 0.8, cd) << tshark;  // the key's moment, not Enter's
}

// A full disk (a small tmpfs) stops the journal: its cell turns active, the store and the
// screen go on, and the cell is plain again once there is room.
TEST_F(JournalScreenTest, AFullDiskStopsTheJournalAndNothingElse) {
  std::filesystem::create_directories(rec);
  if (geteuid() != 0 ||
      std::system(("mount -t tmpfs -o size=64k tmpfs " + rec + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  mounted = true;
  Start({"--record-min-free", "0"});
  ASSERT_TRUE(WaitCell(false));
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>('0' + i % 10));
  for (size_t at = 0; at < bytes.size(); at += 1000) {
    ASSERT_TRUE(com1.Write(bytes.substr(at, 1000)));
    usleep(2000);
  }
  ASSERT_TRUE(WaitCell(true)) << tmux->Capture(true);
  ASSERT_TRUE(
      TmuxSession::Until([&] { return Row(24).find(" 30 KB Speicher") != std::string::npos; },
                         10000))
      << Row(24);  // 131071 - 100000 events free
  Save();
  std::vector<std::string> stored =
      Lines(e2e::RunCapture({KE_MIR_BIN, "--dump", dir + "/MESS.KMR"}));
  EXPECT_EQ(stored.size(), bytes.size());
  for (const auto& e : std::filesystem::directory_iterator(rec)) std::filesystem::remove(e.path());
  EXPECT_TRUE(WaitCell(false, 15000)) << tmux->Capture(true);
  End();
}

}  // namespace
