// A real protocol stack through the tap: Debian's pymodbus as Modbus RTU master on the link
// and as slave behind the device, the device being one end of a socat-linked pair of
// pseudo-terminals whose other end the slave opens.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tap_e2e.h"

namespace {

using e2e::CapRecord;
using e2e::RunCapture;
using e2e::TmuxSession;

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, with python3-pymodbus

// Starts a program (no shell) with its output in a file; its pid.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Stops the helper processes however the test ends, also when an assertion returns early.
struct Stopped {
  pid_t pid;
  ~Stopped() {
    if (pid > 0) Stop(pid);
  }
};

bool Installed(const std::vector<std::string>& args) {
  int st = 0;
  RunCapture(args, &st);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

uint16_t Crc(const std::string& frame) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i + 2 < frame.size(); ++i) {
    crc ^= static_cast<uint8_t>(frame[i]);
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

bool CrcHolds(const std::string& frame) {
  size_t n = frame.size();
  return n >= 4 && Crc(frame) == (static_cast<uint8_t>(frame[n - 2]) |
                                  static_cast<uint8_t>(frame[n - 1]) << 8);
}

// Every read succeeds; the capture holds each request and each answer as one whole frame
// (a run of one port, its CRC right), the two in turn.
TEST(ModbusThroughTheTap, EveryReadSucceedsAndEachFrameIsWholeInTurn) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  if (!Installed({kPython, "-c", "import pymodbus.client, pymodbus.server"}) ||
      !Installed({"socat", "-V"}))
    GTEST_SKIP() << "needs Debian's python3-pymodbus and socat (scripts/install-deps test)";
  e2e::TapMonitor m;
  std::string work = e2e::MakeTempDir("ke-mir-modbus");
  std::string device = work + "/device", slavePort = work + "/slave";
  pid_t socat =
      Spawn({"socat", "pty,raw,echo=0,link=" + device, "pty,raw,echo=0,link=" + slavePort},
            work + "/socat.log");
  Stopped socatGone{socat};
  ASSERT_TRUE(
      TmuxSession::Until([&] { return e2e::Exists(device) && e2e::Exists(slavePort); }, 5000));
  pid_t slave =
      Spawn({kPython, std::string(KE_TAP_SCRIPTS) + "/modbus_slave.py", slavePort, "115200"},
            work + "/slave.log");
  Stopped slaveGone{slave};
  ASSERT_TRUE(m.Start("Baudrate=4\r\n", device)) << m.tmux->Capture();
  ASSERT_TRUE(m.Dismiss());

  constexpr int kReads = 50;
  int status = 0;
  std::string out = RunCapture({kPython, std::string(KE_TAP_SCRIPTS) + "/modbus_master.py", m.link,
                                "115200", std::to_string(kReads)},
                               &status);
  EXPECT_EQ(out, "READS 50 OF 50\n") << e2e::ReadWholeFile(work + "/slave.log");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_TRUE(m.Save(m.dir + "/MODBUS.TXT"));
  std::vector<CapRecord> cap;
  ASSERT_TRUE(e2e::ReadCaptureFile(m.dir + "/MODBUS.KMR", &cap));
  // Runs of one port: the frames as the capture holds them.
  std::vector<std::pair<int, std::string>> frames;
  for (const CapRecord& r : cap) {
    if (frames.empty() || frames.back().first != r.Port()) frames.push_back({r.Port(), ""});
    frames.back().second.push_back(static_cast<char>(r.data));
  }
  std::string runs;  // what went wrong, should it: each run's port and length
  for (const auto& f : frames)
    runs += " " + std::to_string(f.first) + ":" + std::to_string(f.second.size());
  ASSERT_EQ(frames.size(), 2u * kReads) << cap.size() << " events;" << runs;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].first, i % 2 == 0 ? 1 : 2);
    EXPECT_EQ(frames[i].second.size(), i % 2 == 0 ? 8u : 11u);
    EXPECT_TRUE(CrcHolds(frames[i].second));
  }
  ASSERT_TRUE(m.End());
  RunCapture({"rm", "-rf", work});
}

// The same exchanges recorded as a journal: --messages lists every request and answer once,
// in order, each with its CRC ok, its slave and function, the exceptions named, and the
// answers' reply times within a character time of the times Wireshark reads from the file.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
    parts.push_back(line.substr(at, tab - at));
  parts.push_back(line.substr(at));
  return parts;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  return lines;
}

// "1700000000.123456789" in ns.
uint64_t EpochNs(const std::string& t) {
  size_t dot = t.find('.');
  std::string fraction = (t.substr(dot + 1) + "000000000").substr(0, 9);
  return std::stoull(t.substr(0, dot)) * 1000000000ull + std::stoull(fraction);
}

TEST(ModbusThroughTheTap, MessagesOfItsJournalAreEveryRequestAndAnswerDecoded) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  if (!Installed({kPython, "-c", "import pymodbus.client, pymodbus.server"}) ||
      !Installed({"socat", "-V"}) || !Installed({"tshark", "-v"}))
    GTEST_SKIP() << "needs Debian's python3-pymodbus, socat and tshark";
  e2e::TapMonitor m;
  std::string work = e2e::MakeTempDir("ke-mir-modbus");
  std::string device = work + "/device", slavePort = work + "/slave", rec = work + "/rec";
  pid_t socat =
      Spawn({"socat", "pty,raw,echo=0,link=" + device, "pty,raw,echo=0,link=" + slavePort},
            work + "/socat.log");
  Stopped socatGone{socat};
  ASSERT_TRUE(
      TmuxSession::Until([&] { return e2e::Exists(device) && e2e::Exists(slavePort); }, 5000));
  pid_t slave =
      Spawn({kPython, std::string(KE_TAP_SCRIPTS) + "/modbus_slave.py", slavePort, "115200"},
            work + "/slave.log");
  Stopped slaveGone{slave};
  // The pseudo-terminal device answers at once, so the answer's stamps are laid after the
  // request's last character, later than the master read it; the master then waits its 3.5
  // character times (not the 1.75 ms of the default gap above 19200 Bd) before the next
  // request. On a real line the answer takes its own time and the default gap holds; here
  // the frames are 3.5 character times apart, and the journal and --messages are told so.
  // The monitor starts at 4800 Bd; the application's 115200 Bd comes as a line change.
  ASSERT_TRUE(m.Start("Baudrate=4\r\n", device, true, {"--record", rec, "--frame-gap", "3.5"}))
      << m.tmux->Capture();
  ASSERT_TRUE(m.Dismiss());

  constexpr int kRequests = 40;
  int status = 0;
  std::string out = RunCapture({kPython, std::string(KE_TAP_SCRIPTS) + "/modbus_master.py", m.link,
                                "115200", std::to_string(kRequests), "mixed"},
                               &status);
  EXPECT_EQ(out, "READS 40 OF 40\n") << e2e::ReadWholeFile(work + "/slave.log");
  ASSERT_TRUE(m.End());

  std::string listed =
      RunCapture({KE_MIR_BIN, "--messages", "--protocol", "modbus-rtu", "--frame-gap", "3.5", rec});
  std::vector<std::vector<std::string>> messages;
  for (const std::string& line : LinesOf(listed))
    if (!line.empty() && line[0] != '#') messages.push_back(Split(line));
  std::string files = RunCapture({"sh", "-c", "ls " + rec + "/*.pcapng"});
  std::vector<std::vector<std::string>> packets;
  for (const std::string& file : LinesOf(files))
    for (const std::string& line : LinesOf(RunCapture(
             {"tshark", "-r", file, "-Y", "rtacser.eventtype == 1 || rtacser.eventtype == 2", "-T",
              "fields", "-e", "frame.interface_id", "-e", "frame.time_epoch", "-e", "data.data"})))
      packets.push_back(Split(line));
  ASSERT_EQ(messages.size(), 2u * kRequests) << listed;
  ASSERT_EQ(packets.size(), messages.size());
  constexpr uint64_t kCharNs = 86806;  // 115200 8N1
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string>& q = messages[2 * i];
    const std::vector<std::string>& a = messages[2 * i + 1];
    ASSERT_EQ(q.size(), 8u);
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(q[0], std::to_string(2 * i));
    EXPECT_EQ(q[2], "1");
    EXPECT_EQ(a[2], "2");
    EXPECT_EQ(q[6], "ok");
    EXPECT_EQ(a[6], "ok");
    std::string address = std::to_string(i % 100);
    std::string range = address + "-" + std::to_string(i % 100 + 2) + " (3)";
    if (i % 5 == 3) {
      EXPECT_EQ(q[7], "slave 17 fn 3 read holding registers 500-502 (3)");
      EXPECT_EQ(a[7], "slave 17 fn 131 read holding registers exception 2 (illegal data address)");
    } else if (i % 5 == 4) {
      EXPECT_EQ(q[7], "slave 17 fn 6 write single register " + address + " = " + address);
      EXPECT_EQ(a[7], q[7]);
    } else {
      EXPECT_EQ(q[7], "slave 17 fn 3 read holding registers " + range);
      EXPECT_EQ(a[7], "slave 17 fn 3 read holding registers, 6 bytes: " + address + " " +
                          std::to_string(i % 100 + 1) + " " + std::to_string(i % 100 + 2));
    }
    // The reply time: the answer's first character starts one character before its stamp,
    // the request's last ends (length - 1) characters after its first one's.
    const std::vector<std::string>& pq = packets[2 * i];
    const std::vector<std::string>& pa = packets[2 * i + 1];
    ASSERT_EQ(pq.size(), 3u);
    ASSERT_EQ(pa.size(), 3u);
    // A silence is never less than 0: an answer laid right after its request has none.
    auto requestEnd = static_cast<double>(EpochNs(pq[1]) + (pq[2].size() / 2 - 1) * kCharNs);
    double expected = std::max(0.0, static_cast<double>(EpochNs(pa[1]) - kCharNs) - requestEnd);
    EXPECT_NEAR(std::stod(a[3]) * 1000, expected, static_cast<double>(kCharNs));
  }
  RunCapture({"rm", "-rf", work});
}

}  // namespace
