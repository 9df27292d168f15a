// --messages and --stats on a crafted capture file and on journals: the fields of each line,
// marks in their place, the line of each journal's interfaces, recordings across files.
#include "files/messages.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "capture/uart.h"
#include "core/analysis_settings.h"
#include "core/modbus_check.h"
#include "files/capfile.h"
#include "files/files_fixture.h"
#include "files/journal_store.h"
#include "pcapng/journal_fixture.h"

namespace {

constexpr uint64_t kMs = 1000000;

std::vector<uint8_t> Rtu(std::vector<uint8_t> f) {
  uint16_t crc = ModbusCrc(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> parts;
  std::string p;
  std::istringstream in(line);
  while (std::getline(in, p, '\t')) parts.push_back(p);
  return parts;
}

class MessagesTest : public FilesTest {
 protected:
  struct Run {
    int code;
    std::vector<std::string> lines;
    std::string err;
  };
  static Run Messages(const std::vector<std::string>& paths, const CfgAnalysis& a,
                      bool stats = false) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = stats ? LstStatsMain(paths, a, 0) : LstMessagesMain(paths, a, 0);
    std::string out = testing::internal::GetCapturedStdout();
    Run r{code, {}, testing::internal::GetCapturedStderr()};
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) r.lines.push_back(l);
    return r;
  }
  static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    Write(path, std::string(bytes.begin(), bytes.end()));
  }
  static CfgAnalysis Rtu() {
    CfgAnalysis a;
    a.protocol = CfgProtocol::ModbusRtu;
    return a;
  }

  // Events into the store as the receive handler makes them, bytes a character apart.
  void Send(int com, const std::vector<uint8_t>& bytes, uint64_t after) {
    ns_ += after;
    for (uint8_t b : bytes) {
      ns_ += kChar;
      Store(com, ns_, LineEvent::Data, b);
    }
  }
  void Store(int com, uint64_t ns, LineEvent kind, uint8_t byte) {
    CapEvent e;
    if (conv_.Take(com, ns, kind, byte, &e)) Add(e.data, e.flags, e.timer);
  }

  static constexpr uint64_t kChar = 1041667;  // 9600 8N1
  JnlToStore conv_;
  uint64_t ns_ = 1000 * kMs;
};

TEST_F(MessagesTest, ACraftedCaptureFileListsEveryMessageWithItsFields) {
  cfgSettings.baudIndex = 5;  // 9600
  cfgSettings.parityIndex = 2;
  capStore.count = 0;
  Send(1, ::Rtu({0x11, 0x03, 0x00, 0x00, 0x00, 0x02}), 0);
  Send(2, ::Rtu({0x11, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}), 4 * kMs);
  std::vector<uint8_t> bad = ::Rtu({0x11, 0x03, 0x00, 0x00, 0x00, 0x02});
  bad.back() ^= 0xFF;
  Send(1, bad, 100 * kMs);  // no slave answers a bad CRC
  Send(1, ::Rtu({0x11, 0x04, 0x04, 0x00, 0x00, 0x02}), 100 * kMs);
  Send(2, ::Rtu({0x11, 0x84, 0x02}), 2 * kMs);
  ns_ += 50 * kMs;
  Store(2, ns_, LineEvent::Break, 0);
  Send(1, ::Rtu({0x11, 0x06, 0x00, 0x02, 0x00, 0xD7}), 20 * kMs);
  ASSERT_EQ(CapFileWrite(Path("MESS").c_str()), 0);
  Run r = Messages({Path("MESS.KMR")}, Rtu());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::vector<std::string>> want = {
      {"0", "1", "-", "8", "11 03 00 00 00 02 C6 9B", "ok",
       "slave 17 fn 3 read holding registers 0-1 (2)"},
      {"1", "2", "4000", "9", "11 03 04 00 01 00 02 3B F3", "ok",
       "slave 17 fn 3 read holding registers, 4 bytes: 1 2"},
      {"2", "1", "100000", "8", "11 03 00 00 00 02 C6 64", "bad",
       "slave 17 fn 3 read holding registers 0-1 (2); no answer"},
      {"3", "1", "100000", "8", "11 04 04 00 00 02 72 6B", "ok",
       "slave 17 fn 4 read input registers 1024-1025 (2)"},
      {"4", "2", "2000", "5", "11 84 02 C3 04", "ok",
       "slave 17 fn 132 read input registers exception 2 (illegal data address)"},
      {"5", "2", "48958", "0", "", "-", "break"},
      {"6", "1", "20000", "8", "11 06 00 02 00 D7 6A C4", "ok",
       "slave 17 fn 6 write single register 2 = 215; no answer"},
  };
  ASSERT_EQ(r.lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(r.lines[i]);
    std::vector<std::string> f = Fields(r.lines[i]);
    ASSERT_EQ(f.size(), 8u);
    // The time as --dump gives a capture file's: seconds since its first event.
    EXPECT_EQ(f[1].find('.'), f[1].size() - 3);
    f.erase(f.begin() + 1);
    // A silence of the store's words is exact to a clock of the 8254 (0.84 us).
    if (f[2] != "-") {
      EXPECT_NEAR(std::stod(f[2]), std::stod(want[i][2]), 1.0);
    }
    f[2] = want[i][2];
    EXPECT_EQ(f, want[i]);
  }
  EXPECT_EQ(Fields(r.lines[0])[1], "0.00");
}

TEST_F(MessagesTest, StatisticsOfACaptureFile) {
  cfgSettings.baudIndex = 5;
  cfgSettings.parityIndex = 2;
  capStore.count = 0;
  for (int i = 0; i < 10; ++i) {
    Send(1, ::Rtu({0x11, 0x03, 0x00, 0x00, 0x00, 0x02}), 100 * kMs);
    Send(2, ::Rtu({0x11, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}), static_cast<uint64_t>(i + 1) * kMs);
  }
  Send(1, ::Rtu({0x11, 0x03, 0x00, 0x00, 0x00, 0x02}), 100 * kMs);
  ASSERT_EQ(CapFileWrite(Path("STAT").c_str()), 0);
  Run r = Messages({Path("STAT.KMR")}, Rtu(), true);
  ASSERT_EQ(r.code, 0) << r.err;
  std::map<std::string, std::vector<std::string>> figures;
  for (const std::string& line : r.lines) {
    std::vector<std::string> f = Fields(line);
    figures[f[0]] = std::vector<std::string>(f.begin() + 1, f.end());
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(figures["bytes"], (V{"88", "90"}));
  EXPECT_EQ(figures["messages"], (V{"11", "10"}));
  EXPECT_EQ(figures["unanswered requests"], (V{"1", "0"}));
  EXPECT_EQ(figures["answers timed"], (V{"0", "10"}));
  // Times of the store's words: exact to a clock of the 8254 (0.84 us).
  for (auto [name, us] : {std::pair{"reply min us", 1000},
                          {"reply median us", 5000},
                          {"reply p99 us", 10000},
                          {"reply max us", 10000}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(figures[name].size(), 2u);
    EXPECT_EQ(figures[name][0], "-");
    EXPECT_NEAR(std::stod(figures[name][1]), us, 1.0);
  }
  EXPECT_EQ(figures["protocol"], (V{"modbus-rtu"}));
}

// A journal of two files: the line of its interfaces (19200 8E1, a gap of 2005 us) and of a
// line change (to 9600 8N1, 3646 us), marks in their place, one recording across the files.
TEST_F(MessagesTest, AJournalsMessagesAtTheirUtcTimesWithTheLineOfItsInterfaces) {
  JnlSession session = TestSession();
  session.ports[0].line = session.ports[1].line = {19200, 8, 'E', 1};
  std::vector<uint8_t> files[2];
  {
    JnlFramer f(session);
    f.SetFraming(1, 100 * kMs, 1024);  // the journal's own packets do not matter
    f.Add(1, 10 * kMs, LineEvent::Data, 0x41);
    f.Add(1, 13 * kMs, LineEvent::Data, 0x42);  // 3 ms: beyond 19200 Bd's gap
    JnlMark lost;
    lost.kind = JnlMarkKind::EventsLost;
    lost.com = 2;
    lost.ns = 20 * kMs;
    lost.count = 3;
    lost.loss = JnlLoss::DeviceOverrun;
    f.AddMark(lost);
    f.Add(2, 30 * kMs, LineEvent::Parity, 0x43);
    f.EndSection(40 * kMs);
    files[0].assign(f.Output().begin(), f.Output().end());
  }
  {
    JnlFramer f(session);
    JnlMark change;
    change.kind = JnlMarkKind::LineChanged;
    change.ns = 50 * kMs;
    change.line = {9600, 8, 'N', 1};
    f.AddMark(change);
    f.Add(1, 60 * kMs, LineEvent::Data, 0x44);
    JnlMark note;  // between two bytes of a message: it cuts nothing
    note.kind = JnlMarkKind::Note;
    note.ns = 61 * kMs;
    note.text =
        "Pumpe \xE2\x80\x9E"
        "an\xE2\x80\x9C\t!";
    f.AddMark(note);
    f.Add(1, 63 * kMs, LineEvent::Data, 0x45);  // 3 ms: within 9600 Bd's gap
    f.EndSection(70 * kMs);
    files[1].assign(f.Output().begin(), f.Output().end());
  }
  std::filesystem::create_directory(Path("rec"));
  for (int i = 0; i < 2; ++i)
    WriteFile(Path("rec/ke-mir_0000" + std::to_string(i + 1) + ".pcapng"), files[i]);
  CfgAnalysis none;
  none.protocol = CfgProtocol::None;
  Run r = Messages({Path("rec")}, none);
  ASSERT_EQ(r.code, 0) << r.err;
  // kTestEpoch is 2023-11-14T22:13:20.123456789Z.
  std::vector<std::string> want = {
      "0\t2023-11-14T22:13:20.133456Z\t1\t-\t1\t41\t-\t",
      "1\t2023-11-14T22:13:20.136456Z\t1\t2427\t1\t42\t-\t",
      "#\t2023-11-14T22:13:20.143456Z\t2\t3 events lost: overrun in the device",
      "2\t2023-11-14T22:13:20.153456Z\t2\t-\t1\t43\t-\tparity error on 0x43",
      "#\t2023-11-14T22:13:20.173456Z\t-\tline settings 9600 8N1",
      "3\t2023-11-14T22:13:20.183456Z\t1\t28958\t2\t44 45\t-\t",
      "#\t2023-11-14T22:13:20.184456Z\t-\tnote: Pumpe \xE2\x80\x9E"
      "an\xE2\x80\x9C<HT >!",
  };
  EXPECT_EQ(r.lines, want);
}

TEST_F(MessagesTest, AFileThatCannotBeReadIsToldAndTheOthersAreStillRead) {
  Fill(20);
  ASSERT_EQ(CapFileWrite(Path("GOOD").c_str()), 0);
  WriteFile(Path("bad.pcapng"), {0x0A, 0x0D, 0x0D, 0x0A, 0x08, 0x00});
  Run r = Messages({Path("missing.KMR"), Path("bad.pcapng"), Path("GOOD.KMR")}, Rtu());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot read " + Path("missing.KMR")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(Path("bad.pcapng") + ": "), std::string::npos) << r.err;
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines[0].substr(0, 2), "0\t");
}

}  // namespace
