// Nothing lost while the user works the screen: both ports at 115200 Bd keep sending while
// the menu bar, the save prompt and a dialog are open far longer than the receive ring
// lasts; and a flood that a pseudo-terminal's writer must wait for. The capture holds every
// byte sent, per port, in order.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace {

using e2e::CapRecord;
using e2e::Diff;
using e2e::Monitor;
using e2e::PortBytes;
using e2e::TmuxSession;
using e2e::WriteAll;

constexpr uint64_t kCharNs = 86806;  // 115200 Bd, 10 bits a character

class BacklogE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  }
};

// Writes what is due on both ports every millisecond, as two devices at the line rate would.
class PacedFeed {
 public:
  explicit PacedFeed(Monitor& m) : m_(m) {
    streams_[1].seed = 2;
    thread_ = std::thread([this] { Run(); });
  }
  ~PacedFeed() { Stop(); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  uint64_t Sent(int port) const { return sent_[port]; }
  uint64_t FirstNs() const { return firstNs_; }
  uint64_t LastNs() const { return lastNs_; }
  std::string Bytes(int port) const {
    std::string s(sent_[port], '\0');
    streams_[port].Fill(0, reinterpret_cast<uint8_t*>(s.data()), s.size());
    return s;
  }

 private:
  void Run() {
    firstNs_ = e2e::MonoNs();
    while (!stop_.load()) {
      uint64_t due = (e2e::MonoNs() - firstNs_) / kCharNs + 1;
      for (int port = 0; port < 2; ++port) {
        if (due <= sent_[port]) continue;
        std::string chunk(due - sent_[port], '\0');
        streams_[port].Fill(sent_[port], reinterpret_cast<uint8_t*>(chunk.data()), chunk.size());
        if (!WriteAll(m_.com[port].master, chunk)) return;
        sent_[port] = due;
      }
      lastNs_ = e2e::MonoNs();
      e2e::SleepMs(1);
    }
  }
  Monitor& m_;
  e2e::Stream streams_[2];
  uint64_t sent_[2] = {0, 0};
  uint64_t firstNs_ = 0, lastNs_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The ring holds 16383 events, 0.7 s of both ports at this rate; each window below stays open
// for twice that.
TEST_F(BacklogE2e, MenuSavePromptAndDialogOpenLongLoseNothing) {
  Monitor m;
  ASSERT_TRUE(m.Start("Baudrate=8\r\n"));
  PacedFeed feed(m);
  const int holdMs = 1500;
  m.tmux->SendKeys({"F10", "Enter"});  // the menu bar, with the file menu pulled down
  ASSERT_TRUE(m.tmux->WaitFor("Speichern      F2")) << m.tmux->Capture();
  e2e::SleepMs(holdMs);
  m.tmux->SendKeys({"Escape", "Escape"});
  ASSERT_TRUE(m.tmux->WaitFor("Speichern      F2", 5000, false));
  m.tmux->SendKeys({"F2"});
  ASSERT_TRUE(m.tmux->WaitFor("Speichern unter"));
  e2e::SleepMs(holdMs);
  m.tmux->SendKeys({"Escape"});
  ASSERT_TRUE(m.tmux->WaitFor("Speichern unter", 5000, false));
  m.tmux->SendKeys({"F10", "Right", "Right", "Enter", "s"});  // Option, Schnittstelle
  ASSERT_TRUE(m.tmux->WaitFor("Schnittstellen-Parameter")) << m.tmux->Capture();
  e2e::SleepMs(holdMs);
  m.tmux->SendKeys({"Escape"});
  ASSERT_TRUE(m.tmux->WaitFor("Schnittstellen-Parameter", 5000, false));
  e2e::SleepMs(200);
  feed.Stop();
  ASSERT_TRUE(m.WaitQuietly());
  EXPECT_EQ(m.AlarmField(), "     ") << m.Row(24);

  ASSERT_TRUE(m.Save(m.dir + "/HELD.TXT"));
  std::vector<CapRecord> cap;
  ASSERT_TRUE(e2e::ReadCaptureFile(m.dir + "/HELD.KMR", &cap));
  for (int port = 1; port <= 2; ++port)
    EXPECT_EQ(Diff(PortBytes(cap, port), feed.Bytes(port - 1)), "") << "port " << port;
  // The recorded times span what sending took: the characters were stamped when they came,
  // not when they were let into the ring.
  uint64_t clocks = 0;
  for (size_t n = 1; n < cap.size(); ++n) clocks += e2e::ElapsedClocks(cap, n);
  double recordedMs = clocks * 1000.0 / 1193182;
  double sentMs = (feed.LastNs() - feed.FirstNs()) / 1e6;
  EXPECT_NEAR(recordedMs, sentMs, 30.0) << cap.size() << " events";
  ASSERT_TRUE(m.End());
}

// The analysis on top: the message view following, then the statistics window over it, both
// ports at the line rate meanwhile. Every byte is in the capture, nothing is shown lost.
TEST_F(BacklogE2e, MessageViewAndStatisticsWindowLoseNothing) {
  Monitor m;
  ASSERT_TRUE(m.Start("Baudrate=8\r\n"));
  m.tmux->SendKeys({"F11", "F5"});
  ASSERT_TRUE(m.tmux->WaitFor("Nachr #")) << m.tmux->Capture();
  PacedFeed feed(m);
  e2e::SleepMs(2500);
  m.tmux->SendKeys({"M-F11"});
  ASSERT_TRUE(m.tmux->WaitFor(" Statistik ")) << m.tmux->Capture();
  e2e::SleepMs(1500);
  m.tmux->SendKeys({"Escape"});
  ASSERT_TRUE(m.tmux->WaitFor(" Statistik ", 5000, false));
  e2e::SleepMs(500);
  feed.Stop();
  ASSERT_TRUE(m.WaitQuietly());
  EXPECT_EQ(m.AlarmField(), "     ") << m.Row(24);
  ASSERT_TRUE(m.Save(m.dir + "/MSG.TXT"));
  std::vector<CapRecord> cap;
  ASSERT_TRUE(e2e::ReadCaptureFile(m.dir + "/MSG.KMR", &cap));
  ASSERT_LT(cap.size(), 131070u) << "the store filled up: the test lost its point";
  for (int port = 1; port <= 2; ++port)
    EXPECT_EQ(Diff(PortBytes(cap, port), feed.Bytes(port - 1)), "") << "port " << port;
  ASSERT_TRUE(m.End());
}

// Both pseudo-terminals flooded as fast as they take it: the monitor reads only as fast as it
// can record, so the writers wait and nothing is lost. With the overflow rule on, the saved
// capture is the newest part of what was sent, per port, without a gap, and no loss is shown.
TEST_F(BacklogE2e, FloodIsCarriedWholeAndNothingShownLost) {
  Monitor m;
  ASSERT_TRUE(m.Start("Baudrate=8\r\nHorizontal=0\r\nminimale Daten=8\r\nzurettende Daten=64\r\n"));
  e2e::Stream streams[2];
  streams[1].seed = 2;
  std::atomic<bool> stop{false};
  uint64_t sent[2] = {0, 0};
  auto flood = [&](int port) {
    uint8_t chunk[4096];
    while (!stop.load()) {
      streams[port].Fill(sent[port], chunk, sizeof chunk);
      if (!WriteAll(m.com[port].master, std::string(reinterpret_cast<char*>(chunk), sizeof chunk)))
        break;
      sent[port] += sizeof chunk;
    }
  };
  std::thread a(flood, 0), b(flood, 1);
  e2e::SleepMs(1500);
  stop.store(true);
  a.join();
  b.join();
  ASSERT_TRUE(m.WaitQuietly());
  ASSERT_TRUE(m.Save(m.dir + "/FLOOD.TXT"));
  std::vector<CapRecord> cap;
  ASSERT_TRUE(e2e::ReadCaptureFile(m.dir + "/FLOOD.KMR", &cap));
  for (int port = 1; port <= 2; ++port) {
    std::string got = PortBytes(cap, port);
    ASSERT_FALSE(got.empty()) << "port " << port;
    ASSERT_LE(got.size(), sent[port - 1]);
    std::string want(got.size(), '\0');
    streams[port - 1].Fill(sent[port - 1] - got.size(), reinterpret_cast<uint8_t*>(want.data()),
                           want.size());
    EXPECT_EQ(Diff(got, want), "") << "port " << port << " of " << sent[port - 1] << " sent";
  }
  EXPECT_EQ(m.AlarmField(), "     ");
  ASSERT_TRUE(m.End());
}

// Recording while the interface dialog stays open past a port's queue bound (8,388,608
// characters): the journal takes every byte as it comes and the port is read on, so its
// writer never waits; the store loses a stretch of the oldest it had not taken yet, shown as
// lost and marked in the journal; the journal, read back whole by tshark, holds every byte,
// and ends without a line change (the exit's restore of the UARTs is none). Memory stays at
// the queue's bound.
TEST_F(BacklogE2e, ADialogOpenPastTheBoundNeverMakesTheJournalWait) {
  if (e2e::RunCapture({"sh", "-c", "command -v tshark"}).empty()) GTEST_SKIP() << "no tshark";
  std::string rec = e2e::MakeTempDir("ke-mir-jrec");
  ASSERT_FALSE(rec.empty());
  struct Gone {
    std::string dir;
    ~Gone() { e2e::RunCapture({"rm", "-rf", dir}); }
  } gone{rec};
  Monitor m;
  m.args = {"--record", rec};
  ASSERT_TRUE(m.Start("Baudrate=8\r\n"));
  m.tmux->SendKeys({"F10", "Right", "Right", "Enter", "s"});  // Option, Schnittstelle
  ASSERT_TRUE(m.tmux->WaitFor("Schnittstellen-Parameter")) << m.tmux->Capture();

  // 2 MB/s, 64 KB at a time; the writer waits for nothing but the pseudo-terminal's own
  // buffer, which the monitor empties.
  const size_t total = 8388608 + 16383 + 700000, chunk = 65536;
  e2e::Stream stream;
  int flags = fcntl(m.com[0].master, F_GETFL);
  fcntl(m.com[0].master, F_SETFL, flags | O_NONBLOCK);
  std::vector<uint8_t> buf(chunk);
  size_t sent = 0;
  uint64_t began = e2e::MonoNs(), lastTaken = began;
  while (sent < total && e2e::MonoNs() - lastTaken < 5'000'000'000ull) {
    size_t n = std::min(chunk, total - sent);
    stream.Fill(sent, buf.data(), n);
    ssize_t w = write(m.com[0].master, buf.data(), n);
    if (w > 0) {
      sent += static_cast<size_t>(w);
      lastTaken = e2e::MonoNs();
    }
    uint64_t due = began + sent * 500;  // ns: 2 bytes a microsecond
    if (e2e::MonoNs() < due)
      std::this_thread::sleep_for(std::chrono::nanoseconds(due - e2e::MonoNs()));
    if (w <= 0) e2e::SleepMs(1);
  }
  fcntl(m.com[0].master, F_SETFL, flags);
  ASSERT_EQ(sent, total) << "the writer was made to wait";
#ifndef __SANITIZE_THREAD__  // its shadow memory is several times what the program touches
  EXPECT_LT(e2e::ReadProc(m.pid).hwmKb, 250000) << "kB resident at the most";
#endif
  e2e::SleepMs(500);
  m.tmux->SendKeys({"Escape"});
  ASSERT_TRUE(m.tmux->WaitFor("Schnittstellen-Parameter", 5000, false));
  ASSERT_TRUE(m.WaitQuietly());
  std::string lost = m.AlarmField();
  EXPECT_NE(lost, "     ") << "the store's loss is shown: " << m.Row(24);
  ASSERT_TRUE(m.End(30000));

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(rec)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  std::string journal;
  uint64_t leftOut = 0;
  std::vector<std::string> comments;
  for (const std::string& f : files) {
    std::string out = e2e::RunCapture({"tshark", "-r", f, "-T", "fields", "-E", "separator=|", "-e",
                                       "frame.interface_id", "-e", "rtacser.eventtype", "-e",
                                       "data.data", "-e", "frame.comment"});
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> p;
      std::istringstream fields(line);
      for (std::string v; std::getline(fields, v, '|');) p.push_back(v);
      if (p.size() >= 3 && p[0] == "0" && (p[1] == "0x01" || p[1] == "0x02"))
        for (size_t i = 0; i + 1 < p[2].size(); i += 2)
          journal.push_back(static_cast<char>(std::stoi(p[2].substr(i, 2), nullptr, 16)));
      if (p.size() >= 4 && !p[3].empty()) {
        comments.push_back(p[3]);
        if (p[3].find(" left out of the store") != std::string::npos) leftOut += std::stoull(p[3]);
      }
    }
  }
  std::string want(total, '\0');
  stream.Fill(0, reinterpret_cast<uint8_t*>(want.data()), total);
  EXPECT_EQ(Diff(journal, want), "") << "COM1 in the journal";
  // At least what went beyond the ring and the bound (less what the kernel held), at most a
  // sixteenth of the bound more: each stretch makes room for that much.
  EXPECT_GE(leftOut, total - 8388608u - 16383u - 65536u);
  EXPECT_LE(leftOut, total - 8388608u + 8388608u / 16);
  for (const std::string& c : comments) {
    EXPECT_EQ(c.find("line settings"), std::string::npos) << c;
    EXPECT_EQ(c.find(" lost"), std::string::npos) << c;
  }
}

}  // namespace
