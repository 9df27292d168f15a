// The program without a screen, as systemd or a script runs it: every byte of both ports in
// the journal across rotations, read by tshark; SIGTERM, SIGUSR1 and SIGKILL; the demo's
// Modbus RTU decoded by Wireshark; tap mode's directions; a stream into dumpcap, a full pipe
// waited for.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include <atomic>
#include <mutex>
#include <random>

#include "platform/linux/sources/demo/demo_script.h"  // DEMO_SLAVE
#include "run_fixture.h"

namespace {

// Random bytes for a port, written in pieces at about four times the line rate of
// 115200 Bd, both ports at once.
void Feed(const e2e::PtyPair& a, const std::string& bytesA, const e2e::PtyPair& b,
          const std::string& bytesB) {
  const size_t piece = 256;
  for (size_t at = 0; at < std::max(bytesA.size(), bytesB.size()); at += piece) {
    if (at < bytesA.size()) {
      ASSERT_TRUE(a.Write(bytesA.substr(at, piece)));
    }
    if (at < bytesB.size()) {
      ASSERT_TRUE(b.Write(bytesB.substr(at, piece)));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(5500));
  }
}

std::string RandomBytes(uint32_t seed, size_t n) {
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(rng()));
  return s;
}

TEST_F(HeadlessTest, EveryByteOfBothPortsInOrderAcrossRotations) {
  if (!HaveTshark()) GTEST_SKIP() << "no tshark";
  ASSERT_TRUE(StartOnPorts({"--record", rec, "--record-size", "0.1", "--record-time", "1"}));
  const std::string a = RandomBytes(1, 150000), b = RandomBytes(2, 120000);
  Feed(com1, a, com2, b);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  monitor.Signal(SIGTERM);
  int status = monitor.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << monitor.Stderr();
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  std::vector<std::string> files = Files();
  ASSERT_GE(files.size(), 4u);
  for (const std::string& f : files) {
    EXPECT_EQ(f.find(".part"), std::string::npos) << f;
    Shell s = Command({"tshark", "-r", f});
    EXPECT_EQ(s.code, 0) << f;
    EXPECT_EQ(s.err, "") << f;
  }
  EXPECT_TRUE(PortBytes(files, 1) == a) << "COM1";
  EXPECT_TRUE(PortBytes(files, 2) == b) << "COM2";
  // A line at the start, one per new file, and one at the end.
  std::vector<std::string> told = Lines(monitor.Stderr());
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front().rfind("ke-mir: recording COM1 (" + com1.slaveName + ") and COM2 (" +
                                   com2.slaveName + ") into " + rec + "/ke-mir_00001_",
                               0),
            0u)
      << told.front();
  size_t rotations = 0;
  for (const std::string& l : told) {
    size_t done = l.find(" done (");
    if (done == std::string::npos) continue;
    ++rotations;
    // "ke-mir: journal: NAME done (N bytes), now ...": N is the file's size.
    std::string name = l.substr(l.find("journal: ") + 9, done - l.find("journal: ") - 9);
    EXPECT_EQ(l.substr(done + 7, l.find(" bytes") - done - 7),
              std::to_string(std::filesystem::file_size(rec + "/" + name)))
        << l;
  }
  EXPECT_EQ(rotations, files.size() - 1);
  EXPECT_EQ(told.back(), "ke-mir: journal closed: " + std::to_string(files.size()) +
                             " files complete, " + std::to_string([&] {
                               uintmax_t n = 0;
                               for (const std::string& f : files)
                                 n += std::filesystem::file_size(f);
                               return n;
                             }()) +
                             " bytes");
}

TEST_F(HeadlessTest, Sigusr1PrintsTheCountsAndSigtermClosesTheFiles) {
  ASSERT_TRUE(StartOnPorts({"--record", rec}));
  ASSERT_TRUE(com1.Write(std::string(1000, 'a')));
  ASSERT_TRUE(com2.Write(std::string(500, 'b')));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  monitor.Signal(SIGUSR1);
  ASSERT_TRUE(monitor.WaitStderr("ke-mir: journal: 1 files"));
  std::string told = monitor.Stderr();
  EXPECT_NE(told.find("ke-mir: COM1: 1000 events recorded; lost: 0 overrun in the device, 0 left "
                      "out of the recording, 0 dropped by the journal\n"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("ke-mir: COM2: 500 events recorded;"), std::string::npos) << told;
  std::vector<std::string> part = Files();
  ASSERT_EQ(part.size(), 1u);
  EXPECT_NE(part[0].find(".pcapng.part"), std::string::npos);  // still being written
  monitor.Signal(SIGTERM);
  int status = monitor.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM);
  std::vector<std::string> done = Files();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], part[0].substr(0, part[0].size() - 5));
  EXPECT_EQ(PortBytes(done, 1).size(), HaveTshark() ? 1000u : 0u);
}

// SIGKILL while a port is busy: every file reads, the journal holds a beginning of what was
// sent that takes in everything sent more than two seconds before the kill (a second to the
// next write, the quiet line's and the message's own ends), the next run cuts the `.part`
// back to its whole blocks, renames it and numbers on.
TEST_F(HeadlessTest, AfterSigkillNothingBeforeTheLastFlushIsMissing) {
  if (!HaveTshark()) GTEST_SKIP() << "no tshark";
  ASSERT_TRUE(StartOnPorts({"--record", rec, "--record-size", "0.05"}));
  const std::string a = RandomBytes(3, 200000);
  std::atomic<bool> stop{false};
  std::atomic<size_t> sent{0};
  std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> progress;
  std::mutex mu;
  std::thread feeder([&] {
    for (size_t at = 0; at < a.size() && !stop; at += 256) {
      if (!com1.Write(a.substr(at, 256))) break;
      sent = at + 256;
      {
        std::lock_guard<std::mutex> g(mu);
        progress.push_back({std::chrono::steady_clock::now(), sent.load()});
      }
      std::this_thread::sleep_for(std::chrono::microseconds(5500));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  auto killedAt = std::chrono::steady_clock::now();
  monitor.Signal(SIGKILL);
  monitor.Wait();
  stop = true;
  feeder.join();
  size_t flushed = 0;
  for (const auto& [when, n] : progress)
    if (when < killedAt - std::chrono::milliseconds(2000)) flushed = n;
  ASSERT_GT(flushed, 50000u);
  std::vector<std::string> files = Files();
  ASSERT_GE(files.size(), 2u);
  EXPECT_NE(files.back().find(".part"), std::string::npos);
  for (const std::string& f : files) EXPECT_EQ(Command({"tshark", "-r", f}).code, 0) << f;
  std::string got = PortBytes(files, 1);
  EXPECT_GE(got.size(), flushed);
  EXPECT_TRUE(a.compare(0, got.size(), got) == 0) << "a beginning of what was sent";

  Headless again;
  ASSERT_TRUE(again.Start(
      {"--com1", com1.slaveName, "--com2", com2.slaveName, "--no-screen", "--record", rec}, dir));
  ASSERT_TRUE(again.WaitStderr("recording ")) << again.Stderr();
  again.Signal(SIGTERM);
  again.Wait();
  std::string told = again.Stderr();
  EXPECT_NE(told.find(".pcapng.part from an earlier run "), std::string::npos) << told;
  std::vector<std::string> after = Files();
  ASSERT_EQ(after.size(), files.size() + 1);
  for (const std::string& f : after) {
    EXPECT_EQ(f.find(".part"), std::string::npos) << f;
    Shell s = Command({"tshark", "-r", f});
    EXPECT_TRUE(s.code == 0 && s.err.empty()) << f << s.err;
  }
  // The repaired files keep what tshark read of them before (the new run's file may hold
  // what the killed one left unread in the port).
  std::string kept = PortBytes(std::vector<std::string>(after.begin(), after.end() - 1), 1);
  EXPECT_TRUE(kept == got) << kept.size() << " of " << got.size();
  JnlName last;
  ASSERT_TRUE(JnlParseName(std::filesystem::path(after.back()).filename().string(), &last));
  EXPECT_EQ(last.number, files.size() + 1);  // the numbers go on
}

uint16_t Crc(const std::string& frame) {
  uint16_t crc = 0xFFFF;
  for (char c : frame) {
    crc ^= static_cast<uint8_t>(c);
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// tshark decodes the demo lines' Modbus RTU from the journal with the README's command line:
// every request and every answer is one packet with a good CRC (a frame cut in two would
// fail it), each request is followed by its answer, and the ASCII exchanges between them
// are whole lines; so across files of the smallest size too, where a new file waits for the
// end of the message in progress.
TEST_F(HeadlessTest, WiresharkDecodesTheDemosModbus) {
  if (!HaveTshark()) GTEST_SKIP() << "no tshark";
  ASSERT_TRUE(
      monitor.Start({"--demo", "--no-screen", "--record", rec, "--record-size", "0.01"}, dir));
  ASSERT_TRUE(monitor.WaitStderr("recording "));
  ASSERT_TRUE(monitor.WaitStderr(" done (", 20000)) << "a new file";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  monitor.Signal(SIGTERM);
  monitor.Wait();
  std::vector<std::string> files = Files();
  ASSERT_GE(files.size(), 2u);
  std::vector<std::string> packets, modbus;
  for (const std::string& f : files) {
    Shell raw =
        Command({"tshark", "-r", f, "-T", "fields", "-e", "frame.interface_id", "-e", "data.data"});
    Shell decoded =
        Command({"tshark", "-r", f, "-d", "rtacser.data,mbrtu", "-o", "mbrtu.crc_verification:TRUE",
                 "-T", "fields", "-e", "mbrtu.crc16.status", "-e", "modbus.func_code"});
    ASSERT_EQ(decoded.code, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
    for (const std::string& l : Lines(raw.out)) packets.push_back(l);
    for (const std::string& l : Lines(decoded.out)) modbus.push_back(l);
    ASSERT_EQ(packets.size(), modbus.size()) << f;
  }
  ASSERT_EQ(packets.size(), modbus.size());
  ASSERT_GT(packets.size(), 20u);
  size_t requests = 0, answers = 0;
  int expect = 1;  // a request, then its answer
  for (size_t i = 0; i < packets.size(); ++i) {
    std::vector<std::string> p = Split(packets[i]), m = Split(modbus[i]);
    ASSERT_EQ(p.size(), 2u) << packets[i];
    int com = std::stoi(p[0]) + 1;
    std::string bytes = FromHex(p[1]);
    if (static_cast<uint8_t>(bytes[0]) != DEMO_SLAVE) {
      EXPECT_TRUE(i + 1 == packets.size() || bytes.ends_with("\r\n")) << "a whole line " << i;
      continue;
    }
    bool last = i + 1 == packets.size();
    if (last && Crc(bytes) != 0) break;  // cut by the end of the run
    EXPECT_EQ(Crc(bytes), 0) << "one frame per packet, packet " << i;
    ASSERT_EQ(m.size(), 2u) << modbus[i];
    EXPECT_EQ(m[0], "1") << "tshark's good CRC, packet " << i;
    EXPECT_FALSE(m[1].empty()) << "a Modbus function, packet " << i;
    EXPECT_EQ(com, expect) << "packet " << i;
    expect = 3 - com;
    (com == 1 ? requests : answers) += 1;
  }
  EXPECT_GT(answers, 10u);
  EXPECT_TRUE(requests == answers || requests == answers + 1) << requests << " " << answers;

  // The README's own command line shows them as Modbus RTU frames of the demo's slave, none
  // with a bad CRC (query or response Wireshark guesses from the frame, and an echoed write
  // it cannot tell).
  std::ifstream readme(std::string(std::getenv("KE_SOURCE_DIR")) + "/README.md");
  std::vector<std::string> words;
  for (std::string line; std::getline(readme, line);)
    if (line.rfind("tshark -r rec/ke-mir_00001_*.pcapng ", 0) == 0) {
      std::istringstream in(line);
      for (std::string w; in >> w;) words.push_back(w);
    }
  ASSERT_GT(words.size(), 3u) << "the README's tshark line";
  size_t frames = 0;
  for (const std::string& f : files) {
    std::vector<std::string> run = words;
    for (std::string& w : run)
      if (w == "rec/ke-mir_00001_*.pcapng") w = f;
    Shell shown = Command(run);
    EXPECT_EQ(shown.code, 0) << shown.err;
    for (const std::string& line : Lines(shown.out)) {
      if (line.find("Modbus RTU") == std::string::npos) continue;
      frames += line.find(": Unit:  17, Func:") != std::string::npos;
      EXPECT_EQ(line.find("Bad"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(frames, requests + answers);
}

// Tap mode: what the application sends is COM1 and outbound, what the device answers COM2
// and inbound, each in its own packets.
TEST_F(HeadlessTest, TapModeRecordsBothDirectionsWithTheirFlags) {
  if (!HaveTshark()) GTEST_SKIP() << "no tshark";
  std::string link = dir + "/port";
  ASSERT_TRUE(monitor.Start(
      {"--tap", com2.slaveName, "--link", link, "--no-screen", "--record", rec}, dir));
  ASSERT_TRUE(monitor.WaitStderr("recording "));
  EXPECT_NE(monitor.Stderr().find("tap mode: the application's port is " + link + ", for " +
                                  com2.slaveName),
            std::string::npos);
  int app = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(app, 0);
  termios t;
  tcgetattr(app, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, B115200);
  tcsetattr(app, TCSANOW, &t);
  for (int i = 0; i < 5; ++i) {
    std::string request = "REQ" + std::to_string(i) + "\r";
    ASSERT_EQ(write(app, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(com2.Write("ACK" + std::to_string(i) + "\r"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  cfsetspeed(&t, B19200);  // the application changes the line
  tcsetattr(app, TCSANOW, &t);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  close(app);
  monitor.Signal(SIGTERM);
  monitor.Wait();
  std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  Shell s = Command({"tshark", "-r", files[0], "-Y", "rtacser.eventtype != 0", "-T", "fields", "-e",
                     "frame.interface_id", "-e", "frame.packet_flags_direction", "-e",
                     "rtacser.eventtype", "-e", "data.data"});
  std::vector<std::string> got;
  for (const std::string& line : Lines(s.out)) {
    std::vector<std::string> p = Split(line);
    ASSERT_EQ(p.size(), 4u) << line;
    got.push_back(p[0] + " " + p[1] + " " + p[2] + " " + FromHex(p[3]));
  }
  std::vector<std::string> want;
  for (int i = 0; i < 5; ++i) {
    want.push_back("0 0x00000002 0x01 REQ" + std::to_string(i) + "\r");  // TX start, outbound
    want.push_back("1 0x00000001 0x02 ACK" + std::to_string(i) + "\r");  // RX start, inbound
  }
  EXPECT_EQ(got, want);
  Shell names = Command({"tshark", "-r", files[0], "-Y", "frame.number == 1", "-T", "fields", "-e",
                         "frame.interface_name", "-e", "frame.interface_description"});
  Shell marks = Command({"tshark", "-r", files[0], "-Y", "rtacser.eventtype == 0", "-T", "fields",
                         "-e", "frame.interface_id", "-e", "frame.comment"});
  EXPECT_EQ(marks.out,
            "0\tline settings 19200 8O1, set by the application\n"
            "1\tline settings 19200 8O1, set by the application\n");
  // The settings' line (odd parity by default), which the journal names as the UARTs have it.
  EXPECT_NE(names.out.find(link + "\tCOM1, application, 115200 8O1"), std::string::npos)
      << names.out;
}

// Tap mode lays what the application writes out at the line's pace, so a burst has stamps
// far ahead of the clock: SIGTERM a second into 20,000 bytes at 38400 Bd (5.2 s of line
// time) ends the run with every byte the device got in the journal, none counted lost.
TEST_F(HeadlessTest, TapModesBurstAheadOfTheClockIsRecordedWholeAtSigterm) {
  if (!HaveTshark()) GTEST_SKIP() << "no tshark";
  std::string link = dir + "/port";
  ASSERT_TRUE(monitor.Start(
      {"--tap", com2.slaveName, "--link", link, "--no-screen", "--record", rec}, dir));
  ASSERT_TRUE(monitor.WaitStderr("recording "));
  int app = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(app, 0);
  termios t;
  tcgetattr(app, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, B38400);
  tcsetattr(app, TCSANOW, &t);
  std::atomic<size_t> atDevice{0};
  std::atomic<bool> reading{true};
  std::thread device([&] {
    char buf[4096];
    while (reading.load()) {
      pollfd p{com2.master, POLLIN, 0};
      if (poll(&p, 1, 20) == 1) {
        ssize_t n = read(com2.master, buf, sizeof buf);
        if (n > 0) atDevice += static_cast<size_t>(n);
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the line is in
  const std::string burst = RandomBytes(4, 20000);
  auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(write(app, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  std::this_thread::sleep_until(began + std::chrono::seconds(1));
  monitor.Signal(SIGUSR1);
  ASSERT_TRUE(monitor.WaitStderr("ke-mir: journal: "));
  monitor.Signal(SIGTERM);
  int status = monitor.Wait();
  reading.store(false);
  device.join();
  close(app);
  ASSERT_TRUE(WIFEXITED(status)) << monitor.Stderr();
  EXPECT_EQ(atDevice.load(), burst.size());
  std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  std::string recorded = PortBytes(files, 1);
  EXPECT_EQ(recorded.size(), burst.size());
  EXPECT_TRUE(recorded == burst);
  // At the SIGUSR1 a second in, most of the burst was still ahead of the clock.
  std::string counts = monitor.Stderr();
  size_t at = counts.find("ke-mir: COM1: ");
  ASSERT_NE(at, std::string::npos) << counts;
  EXPECT_LT(std::stoul(counts.substr(at + 14)), burst.size() / 2) << counts.substr(at, 80);
  Shell marks = Command({"tshark", "-r", files[0], "-Y", "rtacser.eventtype == 5", "-T", "fields",
                         "-e", "frame.comment"});
  EXPECT_EQ(marks.out, "") << "nothing lost";
}

// A stream on standard output for dumpcap's own ring options; its packets come while the
// run goes on (each soon after its message has ended: what the bench measures), not only at
// its end.
TEST_F(HeadlessTest, AStreamIntoDumpcap) {
  if (Command({"sh", "-c", "command -v dumpcap"}).code != 0) GTEST_SKIP() << "no dumpcap";
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::filesystem::create_directories(rec);
  // dumpcap reads the pipe and writes a new file every 10 packets.
  pid_t dumpcap = fork();
  if (dumpcap == 0) {
    dup2(fds[0], STDIN_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execlp("dumpcap", "dumpcap", "-q", "-i", "-", "-b", "packets:10", "-w",
           (rec + "/out.pcapng").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(StartOnPorts({"--record", "-"}, fds[1]));
  close(fds[1]);
  close(fds[0]);
  for (int i = 0; i < 35; ++i) {
    ASSERT_TRUE(com1.Write("M" + std::to_string(i)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Three files of ten packets are complete before the monitor ends.
  EXPECT_TRUE(TestUntil([&] { return std::filesystem::exists(rec) && Files().size() >= 4; }, 5000));
  monitor.Signal(SIGTERM);
  int status = monitor.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM);
  int dumped = 0;
  waitpid(dumpcap, &dumped, 0);
  EXPECT_TRUE(WIFEXITED(dumped) && WEXITSTATUS(dumped) == 0);
  std::vector<std::string> files = Files();
  ASSERT_GE(files.size(), 4u);
  EXPECT_NE(files[0].find("out_00001_"), std::string::npos) << files[0];
  EXPECT_EQ(PortBytes(files, 1).size(), std::string("M0M1M2M3M4M5M6M7M8M9").size() + 25 * 3);
  EXPECT_NE(monitor.Stderr().find("ke-mir: journal ended: "), std::string::npos);
}

// Over the file-size limit writing stops with a line that says so and goes on in a new file a
// second later; the new file marks what was not written.
TEST_F(HeadlessTest, TheFileSizeLimitIsToldAndWritingGoesOn) {
  ASSERT_TRUE(StartOnPorts({"--record", rec}, -1, 60000));
  const std::string a = RandomBytes(5, 120000);
  Feed(com1, a, com2, "");
  ASSERT_TRUE(monitor.WaitStderr("writing again in ke-mir_00002_", 5000)) << monitor.Stderr();
  monitor.Signal(SIGUSR1);
  ASSERT_TRUE(monitor.WaitStderr("events dropped"));
  monitor.Signal(SIGTERM);
  monitor.Wait();
  std::string told = monitor.Stderr();
  EXPECT_NE(told.find("ke-mir: journal: cannot write ke-mir_00001_"), std::string::npos) << told;
  EXPECT_NE(told.find("File too large; events are counted until it can write again"),
            std::string::npos)
      << told;
  Shell dump = Command({KE_MIR_BIN, "--dump", rec});
  EXPECT_NE(dump.out.find("events lost: dropped by the journal"), std::string::npos);
}

// A port that cannot be opened is told with the system's reason, and told again when its
// device is there and open.
TEST_F(HeadlessTest, APortsFailureAndItsReturnAreTold) {
  std::string missing = dir + "/dev2";
  ASSERT_TRUE(monitor.Start(
      {"--com1", com1.slaveName, "--com2", missing, "--no-screen", "--record", rec}, dir));
  ASSERT_TRUE(monitor.WaitStderr("ke-mir: COM2: " + missing + ": No such file or directory"))
      << monitor.Stderr();
  std::filesystem::create_symlink(com2.slaveName, missing);
  EXPECT_TRUE(monitor.WaitStderr("ke-mir: COM2: " + missing + " open again", 15000))
      << monitor.Stderr();
  monitor.Signal(SIGTERM);
  monitor.Wait();
}

// A non-blocking standard output (as some supervisors hand over) whose reader is a moment
// behind: the journal waits for it, the queue taking what comes meanwhile; every byte gets
// through, and only the signal ends the run.
TEST_F(HeadlessTest, AFullPipeIsWaitedFor) {
  if (!HaveTshark()) GTEST_SKIP() << "no tshark";
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  ASSERT_TRUE(StartOnPorts({"--record", "-"}, fds[1]));
  close(fds[1]);
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the pipe fills meanwhile
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<size_t>(n));
  });
  struct Joined {  // on every way out: the pipe ends with the monitor
    Headless& m;
    std::thread& t;
    ~Joined() {
      if (!t.joinable()) return;
      m.Signal(SIGKILL);
      t.join();
    }
  } joined{monitor, reader};
  const std::string a = RandomBytes(11, 120000);
  // As Feed does, but a monitor that ended (and so reads the port no more) fails the test
  // instead of leaving the writes waiting for good.
  ASSERT_EQ(fcntl(com1.master, F_SETFL, O_NONBLOCK), 0);
  for (size_t at = 0; at < a.size();) {
    pollfd out = {com1.master, POLLOUT, 0};
    ASSERT_EQ(poll(&out, 1, 5000), 1) << "the port takes nothing: " << monitor.Stderr();
    ssize_t n = write(com1.master, a.data() + at, std::min<size_t>(256, a.size() - at));
    if (n > 0) at += static_cast<size_t>(n);
    std::this_thread::sleep_for(std::chrono::microseconds(5500));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(monitor.Wait(10), -1) << "still running: " << monitor.Stderr();
  monitor.Signal(SIGTERM);
  int status = monitor.Wait();
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << monitor.Stderr();
  EXPECT_EQ(monitor.Stderr().find("cannot write"), std::string::npos) << monitor.Stderr();
  ASSERT_GT(got.size(), 65536u) << "more than the pipe holds";
  std::string stream = dir + "/stream.pcapng";
  std::ofstream(stream, std::ios::binary) << got;
  EXPECT_TRUE(PortBytes({stream}, 1) == a);
}

// A stream whose reader goes away ends the run as SIGPIPE would, the ports put back.
TEST_F(HeadlessTest, AStreamWhoseReaderGoesEndsTheRun) {
  signal(SIGPIPE, SIG_IGN);  // the test's own writes to the pipe's closed end must not kill it
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_TRUE(StartOnPorts({"--record", "-"}, fds[1]));
  close(fds[1]);
  close(fds[0]);
  int status = -1;
  for (int i = 0; i < 100 && (status = monitor.Wait(50)) == -1; ++i) ASSERT_TRUE(com1.Write("x"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE) << monitor.Stderr();
  EXPECT_NE(monitor.Stderr().find("ke-mir: journal: cannot write to standard output: Broken "
                                  "pipe; the journal ends"),
            std::string::npos)
      << monitor.Stderr();
}

}  // namespace
