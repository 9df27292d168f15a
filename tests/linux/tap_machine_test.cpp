// The Linux machine in tap mode: a pseudo-terminal stands in for the device, the test is the
// application on the link, and the real capture code records what passes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/linux/sources/tap/tap_line.h"
#include "platform/linux/sources/tap/tap_termios.h"
#include "pty_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads n bytes from fd (non-blocking or not), or what came until the time was up.
Bytes ReadN(int fd, size_t n, int timeoutMs = 5000) {
  Bytes got;
  uint8_t buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) != 1) continue;
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r > 0) got.insert(got.end(), buf, buf + r);
  }
  return got;
}

// Writes all of bytes into a non-blocking fd, waiting for room.
bool WriteAll(int fd, const Bytes& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + off, bytes.size() - off);
    if (w > 0) {
      off += static_cast<size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

// Writes n bytes into fd in 4 KB pieces within timeoutMs: false when the writer was held back
// (a device side nobody reads). The time is generous: a writer held back waits for good, and
// a slow one (ThreadSanitizer on a busy machine) is no fault.
bool WriteWithin(int fd, size_t n, int timeoutMs) {
  Bytes chunk(4096);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t sent = 0;
  while (sent < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ssize_t w = write(fd, chunk.data(), std::min(chunk.size(), n - sent));
    if (w > 0) {
      sent += static_cast<size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 20);
    } else {
      return false;
    }
  }
  return true;
}

Bytes AllValues() {
  Bytes all;
  for (int b = 0; b <= 0xFF; ++b) all.push_back(static_cast<uint8_t>(b));
  return all;
}

// The device's line as the machine set it: its pseudo-terminal's master reads it.
TapAppLine DeviceLine(int master) {
  TapAppTermios t;
  EXPECT_EQ(TapReadAppTermios(master, &t), 0);
  return TapAppLineOf(t);
}

class TapMachineTest : public LinuxMachineTest {
 protected:
  std::string dir, link;
  int app = -1;

  void SetUp() override {
    LinuxMachineTest::SetUp();
    char tmpl[] = "/tmp/ke-tap-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    link = dir + "/port";
    // The dialog's 115200 Bd 8N1; its rate holds until the application sets a line.
    cfgSettings.baudIndex = 8;
    cfgSettings.dataBitsIndex = 1;
    cfgSettings.parityIndex = 2;
    cfgSettings.stopBitsIndex = 0;
  }
  void TearDown() override {
    if (app >= 0) close(app);
    LinuxMachineTest::TearDown();
    std::filesystem::remove_all(dir);
  }

  // The program's start-up order, in tap mode on device.
  void StartTap(const std::string& device) {
    std::string error;
    ASSERT_TRUE(m->OpenTap(device, link, &error)) << error;
    HwInstall(m.get());
    m->SetRing(&capRing.head, &capRing.tail, CAP_RING_SIZE);
    SerSaveUarts();
    SerInstallHandlers();
    SerProgramUarts();
    ASSERT_TRUE(m->Start(&error)) << error;
  }
  // The application opens its port as a serial program does.
  int OpenApp() const { return open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }
  static void SetSpeed(int fd, speed_t speed, bool twoStop = false) {
    termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfsetspeed(&t, speed);
    if (twoStop)
      t.c_cflag |= CSTOPB;
    else
      t.c_cflag &= ~CSTOPB;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  }
  Bytes Recorded(int port) const {
    Bytes b;
    for (const RingEvent& e : events)
      if (e.Port() == port) b.push_back(e.data);
    return b;
  }
};

TEST_F(TapMachineTest, EveryByteValuePassesBothWaysAndIsRecordedOnItsPort) {
  StartTap(pty2.path);
  app = OpenApp();
  ASSERT_GE(app, 0);
  const Bytes all = AllValues();
  ASSERT_TRUE(WriteAll(app, all));
  EXPECT_EQ(ReadN(pty2.master, 256), all);
  pty2.Write(all);
  EXPECT_EQ(ReadN(app, 256), all);
  // Nothing else on either side.
  EXPECT_TRUE(ReadN(pty2.master, 1, 50).empty());
  EXPECT_TRUE(ReadN(app, 1, 50).empty());

  TakeUntil(512);
  ASSERT_EQ(events.size(), 512u);
  EXPECT_EQ(Recorded(1), all);
  EXPECT_EQ(Recorded(2), all);
  // The answer follows the request it came after.
  for (size_t i = 0; i < 512; ++i) EXPECT_EQ(events[i].Port(), i < 256 ? 1 : 2) << i;
  for (size_t i = 1; i < 512; ++i) EXPECT_GE(ElapsedClocks(i), 0) << i;
  LinuxStats st = m->Stats();
  EXPECT_EQ(st.toDevice, 256u);
  EXPECT_EQ(st.toApplication, 256u);
  EXPECT_EQ(m->Device(1), link);
  EXPECT_EQ(m->PortStatus(1).state, LinuxPortState::Open);
}

// The application's rate and stop bits reach the device before the bytes written after them,
// and the stamps of those bytes are spaced by the new character time.
TEST_F(TapMachineTest, TheDeviceFollowsTheApplicationsLine) {
  StartTap(pty2.path);
  app = OpenApp();
  ASSERT_GE(app, 0);
  EXPECT_EQ(DeviceLine(pty2.master).baud, 115200u);  // the dialog's until the application's
  struct Case {
    uint32_t baud;
    speed_t speed;  // B0: a rate set through BOTHER
    bool twoStop;
    uint16_t divisor;
  } cases[] = {{9600, B9600, false, 12},
               {19200, B19200, true, 6},
               {115200, B115200, false, 1},
               {31250, B0, false, 4}};
  const Bytes burst = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b'};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    if (c.speed != B0)
      SetSpeed(app, c.speed, c.twoStop);
    else
      ASSERT_EQ(TtySetOtherBaud(app, c.baud), 0);
    size_t before = events.size();
    ASSERT_TRUE(WriteAll(app, burst));  // at once after the change: the status overtakes it
    EXPECT_EQ(ReadN(pty2.master, burst.size()), burst);
    TapAppLine dev = DeviceLine(pty2.master);
    EXPECT_EQ(dev.baud, c.baud);
    EXPECT_EQ(dev.twoStopBits, c.twoStop);
    uint64_t charNs = TapCharTimeNs(c.baud, c.twoStop ? 0x07 : 0x03);
    EXPECT_EQ(m->CharTimeNs(1), charNs);
    EXPECT_EQ(m->CharTimeNs(2), charNs);
    EXPECT_TRUE(WaitFor([&] {
      m->Disable();
      bool programmed = m->Uart(1).Divisor() == c.divisor && m->Uart(2).Divisor() == c.divisor &&
                        m->Uart(2).Lcr() == (c.twoStop ? 0x07 : 0x03);
      m->Enable();
      return programmed;
    }));
    TakeUntil(before + burst.size());
    ASSERT_EQ(events.size(), before + burst.size());
    double clocks = charNs * 1193182.0 / 1e9;
    for (size_t i = before + 1; i < events.size(); ++i)
      EXPECT_NEAR(static_cast<double>(ElapsedClocks(i)), clocks, 1.0) << i - before;
  }
}

// Every rate the application sets reaches the device exactly (its pseudo-terminal reads it
// back with TCGETS2), with the dialog's parity on or off: the emulated UART's divisor cannot
// express most of them, and a pseudo-terminal, which forces 8 bits without parity, makes
// tcsetattr report a failure.
class TapRateTest : public TapMachineTest, public ::testing::WithParamInterface<int> {};

TEST_P(TapRateTest, TheDeviceTakesEveryRateTheApplicationSets) {
  cfgSettings.baudIndex = 4;  // the dialog's 4800 Bd until the application sets its own
  cfgSettings.parityIndex = static_cast<int16_t>(GetParam());
  StartTap(pty2.path);
  app = OpenApp();
  ASSERT_GE(app, 0);
  EXPECT_EQ(DeviceLine(pty2.master).baud, 4800u);
  const uint8_t lcr = GetParam() == 2 ? 0x03 : GetParam() == 1 ? 0x1B : 0x0B;
  struct Case {
    uint32_t baud;
    speed_t speed;  // B0: set through BOTHER
  } cases[] = {{230400, B230400},   {460800, B460800}, {500000, B500000}, {921600, B921600},
               {1000000, B1000000}, {9600, B9600},     {31250, B0},       {250000, B0},
               {7200, B0},          {1234567, B0},     {115200, B115200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    if (c.speed != B0)
      SetSpeed(app, c.speed);
    else
      ASSERT_EQ(TtySetOtherBaud(app, c.baud), 0);
    ASSERT_TRUE(WriteAll(app, {'r'}));
    EXPECT_EQ(ReadN(pty2.master, 1), (Bytes{'r'}));  // goes after the change
    TapAppTermios dev;
    ASSERT_EQ(TapReadAppTermios(pty2.master, &dev), 0);
    EXPECT_EQ(TapAppLineOf(dev).baud, c.baud);
    EXPECT_EQ(dev.ispeed, c.baud);
    EXPECT_EQ(m->CharTimeNs(1), TapCharTimeNs(c.baud, lcr));
    LinuxPortStatus s = m->PortStatus(2);
    EXPECT_EQ(s.lineError, 0);
    EXPECT_TRUE(s.lineHeld);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parity, TapRateTest, ::testing::Values(0, 1, 2), [](const ::testing::TestParamInfo<int>& p) {
      return std::string(p.param == 0 ? "Odd" : p.param == 1 ? "Even" : "None");
    });

TEST_F(TapMachineTest, TheLinkOutlivesTheApplicationAndADeviceThatComesBack) {
  std::string device = dir + "/device";
  auto first = std::make_unique<TestPty>();
  ASSERT_EQ(symlink(first->path.c_str(), device.c_str()), 0);
  StartTap(device);
  app = OpenApp();
  ASSERT_GE(app, 0);
  SetSpeed(app, B19200);
  for (int round = 0; round < 3; ++round) {  // the application closes and comes back
    SCOPED_TRACE(round);
    ASSERT_TRUE(WriteAll(app, {'q', uint8_t('0' + round)}));
    EXPECT_EQ(ReadN(first->master, 2), (Bytes{'q', uint8_t('0' + round)}));
    first->Write({'a', uint8_t('0' + round)});
    EXPECT_EQ(ReadN(app, 2), (Bytes{'a', uint8_t('0' + round)}));
    close(app);
    app = OpenApp();
    ASSERT_GE(app, 0);
  }

  first.reset();  // the device goes away
  ASSERT_TRUE(WaitFor([&] { return m->PortStatus(2).state == LinuxPortState::Failed; }));
  EXPECT_EQ(m->PortStatus(2).message.rfind(device + ": ", 0), 0u) << m->PortStatus(2).message;
  // The application's port stays up, and what it writes meanwhile waits for the device.
  ASSERT_TRUE(WriteAll(app, {'h', 'e', 'l', 'd'}));
  pollfd p{app, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 100), 0);
  EXPECT_EQ(m->PortStatus(1).state, LinuxPortState::Open);
  SetSpeed(app, B38400, true);  // a change while it is away

  TestPty second;
  ASSERT_EQ(unlink(device.c_str()), 0);
  ASSERT_EQ(symlink(second.path.c_str(), device.c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return m->PortStatus(2).state == LinuxPortState::Open; }));
  EXPECT_EQ(ReadN(second.master, 4), (Bytes{'h', 'e', 'l', 'd'}));
  TapAppLine dev = DeviceLine(second.master);
  EXPECT_EQ(dev.baud, 38400u);  // reopened with the application's line
  EXPECT_TRUE(dev.twoStopBits);
  second.Write({'b', 'a', 'c', 'k'});
  EXPECT_EQ(ReadN(app, 4), (Bytes{'b', 'a', 'c', 'k'}));
  m->Shutdown();
  struct stat st;
  EXPECT_NE(lstat(link.c_str(), &st), 0);  // the link is gone with the machine
}

// The application throws away what it had not read: so does the relay.
TEST_F(TapMachineTest, WhatTheApplicationFlushesIsGone) {
  StartTap(pty2.path);
  app = OpenApp();
  ASSERT_GE(app, 0);
  pty2.Write({'o', 'l', 'd'});
  ASSERT_TRUE(WaitFor([&] { return m->Stats().toApplication == 3; }));
  ASSERT_EQ(tcflush(app, TCIFLUSH), 0);
  pty2.Write({'n', 'e', 'w'});
  EXPECT_EQ(ReadN(app, 3), (Bytes{'n', 'e', 'w'}));
}

// Marks in the device's stream (a pseudo-terminal passes them only with EXTPROC, set here
// behind the machine's back): recorded as the events they are, and given to the application
// as it would have read them from the device with its own termios.
TEST_F(TapMachineTest, ABreakAndAFramingErrorReachTheApplicationAsItsTermiosWant) {
  StartTap(pty2.path);
  termios dt;
  ASSERT_EQ(tcgetattr(pty2.slave, &dt), 0);
  dt.c_lflag |= EXTPROC;
  ASSERT_EQ(tcsetattr(pty2.slave, TCSANOW, &dt), 0);
  app = OpenApp();
  ASSERT_GE(app, 0);
  struct Case {
    tcflag_t iflag;
    Bytes reads;
  } cases[] = {
      {0, {'x', 0x00, 'A', 'y'}},
      {INPCK | PARMRK, {'x', 0xFF, 0x00, 0x00, 0xFF, 0x00, 'A', 'y'}},
      {IGNBRK | INPCK | IGNPAR, {'x', 'y'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iflag);
    termios t;
    ASSERT_EQ(tcgetattr(app, &t), 0);
    t.c_iflag = c.iflag;
    ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);
    size_t before = events.size();
    pty2.Write({'x', 0xFF, 0x00, 0x00, 0xFF, 0x00, 'A', 'y'});
    EXPECT_EQ(ReadN(app, c.reads.size()), c.reads);
    EXPECT_TRUE(ReadN(app, 1, 50).empty());
    TakeUntil(before + 4);
    ASSERT_EQ(events.size(), before + 4);
    // The capture records a break and a framing error alike.
    for (size_t i = before; i < before + 4; ++i)
      EXPECT_EQ(events[i].flags & CAP_BREAK, (i == before + 1 || i == before + 2) ? CAP_BREAK : 0);
  }
  EXPECT_EQ(m->PortStatus(2).lineErrors, 6u);
}

// The recording cannot keep up (nobody takes events, the queue is small): it drops and counts,
// the link carries every byte.
TEST_F(TapMachineTest, AFullQueueDropsFromTheRecordingNeverFromTheLink) {
  m->SetQueueBound(4096);  // raised to the least a lane takes
  StartTap(pty2.path);
  app = OpenApp();
  ASSERT_GE(app, 0);
  SetSpeed(app, B4000000);
  Bytes sent(8 * LNX_RESUME_ROOM);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 31 + i / 253);
  Bytes got;
  std::thread device([&] { got = ReadN(pty2.master, sent.size(), 20000); });
  ASSERT_TRUE(WriteAll(app, sent));
  device.join();
  EXPECT_TRUE(got == sent) << got.size();
  // Recorded just after it went.
  EXPECT_TRUE(WaitFor([&] {
    LinuxPortStatus s = m->PortStatus(1);
    return s.queueDropped + s.charsQueued == sent.size();
  }));
  EXPECT_GT(m->PortStatus(1).queueDropped, 0u);
}

// A device that answers at once (a pseudo-terminal): each answer is recorded after its
// request, whole, the two in turn.
TEST_F(TapMachineTest, RequestsAndAnswersAreRecordedInTurn) {
  StartTap(pty2.path);
  app = OpenApp();
  ASSERT_GE(app, 0);
  const Bytes request = {0x11, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC6, 0x9B};
  const Bytes answer = {0x11, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(WriteAll(app, request));
    ASSERT_EQ(ReadN(pty2.master, request.size()), request);
    pty2.Write(answer);
    ASSERT_EQ(ReadN(app, answer.size()), answer);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // the line's turnaround
  }
  TakeUntil(170);
  ASSERT_EQ(events.size(), 170u);
  for (size_t i = 0; i < 170; ++i) EXPECT_EQ(events[i].Port(), i % 17 < 8 ? 1 : 2) << i;
}

// A change of rate does not overtake what the application wrote before it: with the link full
// (the device takes nothing for a while), ABC written just before the change goes out at the
// old rate, spaced as such in the recording; DEF, written once the device has the new line,
// at the new one.
TEST_F(TapMachineTest, ARateChangeGoesAfterWhatWasWrittenBeforeIt) {
  StartTap(pty2.path);
  app = OpenApp();
  ASSERT_GE(app, 0);
  SetSpeed(app, B921600);  // fast, so that the recording's stamps do not run far ahead
  ASSERT_TRUE(WaitFor([&] { return DeviceLine(pty2.master).baud == 921600u; }));
  // Nobody reads the device: the relay's buffer and then the link fill up.
  Bytes fill(4096, 'f');
  size_t filled = 0;
  for (int quiet = 0; quiet < 20;) {
    ssize_t w = write(app, fill.data(), fill.size());
    if (w > 0) {
      filled += static_cast<size_t>(w);
      quiet = 0;
    } else {
      ++quiet;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Some room, for ABC; then the change, with the link still full of what came before.
  size_t taken = ReadN(pty2.master, 16384).size();
  ASSERT_EQ(taken, 16384u);
  ASSERT_TRUE(WaitFor([&] { return write(app, "ABC", 3) == 3; }, 2000));
  SetSpeed(app, B9600);
  Bytes got = ReadN(pty2.master, filled + 3 - taken, 10000);
  ASSERT_EQ(got.size(), filled + 3 - taken);
  EXPECT_EQ(Bytes(got.end() - 3, got.end()), (Bytes{'A', 'B', 'C'}));
  ASSERT_TRUE(WaitFor([&] { return DeviceLine(pty2.master).baud == 9600u; }));
  ASSERT_TRUE(WriteAll(app, {'D', 'E', 'F'}));
  EXPECT_EQ(ReadN(pty2.master, 3), (Bytes{'D', 'E', 'F'}));

  TakeUntil(filled + 6, 20000);
  ASSERT_EQ(events.size(), filled + 6);
  double oldClocks = TapCharTimeNs(921600, 0x03) * 1193182.0 / 1e9;
  double newClocks = TapCharTimeNs(9600, 0x03) * 1193182.0 / 1e9;
  size_t c = filled + 2;  // events: ... A B C D E F
  EXPECT_NEAR(static_cast<double>(ElapsedClocks(c - 1)), oldClocks, 1.0);  // A to B
  EXPECT_NEAR(static_cast<double>(ElapsedClocks(c)), oldClocks, 1.0);      // B to C
  EXPECT_NEAR(static_cast<double>(ElapsedClocks(c + 2)), newClocks, 1.0);  // D to E
  EXPECT_NEAR(static_cast<double>(ElapsedClocks(c + 3)), newClocks, 1.0);  // E to F
}

// An application that clears EXTPROC (c_lflag = 0, as many set a raw port) in the same
// tcsetattr as a change of rate, while the link is backed up: what waits in the link still
// goes, the device gets the new line, and a later change is still heard (the relay then looks
// at the termios before each read).
TEST_F(TapMachineTest, AChangeThatClearsExtprocWhileTheLinkIsBackedUpStillGoes) {
  StartTap(pty2.path);
  app = OpenApp();
  ASSERT_GE(app, 0);
  SetSpeed(app, B921600);
  ASSERT_TRUE(WaitFor([&] { return DeviceLine(pty2.master).baud == 921600u; }));
  Bytes fill(4096, 'f');
  size_t filled = 0;
  for (int quiet = 0; quiet < 20;) {
    ssize_t w = write(app, fill.data(), fill.size());
    if (w > 0) {
      filled += static_cast<size_t>(w);
      quiet = 0;
    } else {
      ++quiet;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  termios t;
  ASSERT_EQ(tcgetattr(app, &t), 0);
  t.c_lflag = 0;
  cfsetspeed(&t, B9600);
  ASSERT_EQ(tcsetattr(app, TCSANOW, &t), 0);
  EXPECT_EQ(ReadN(pty2.master, filled, 10000).size(), filled);
  EXPECT_TRUE(WaitFor([&] { return DeviceLine(pty2.master).baud == 9600u; }));
  SetSpeed(app, B19200);
  ASSERT_TRUE(WaitFor([&] { return write(app, "x", 1) == 1; }, 2000));
  EXPECT_EQ(ReadN(pty2.master, 1), (Bytes{'x'}));
  EXPECT_EQ(DeviceLine(pty2.master).baud, 19200u);
}

// With no application on the link the device is read all the same, as a real port keeps
// receiving: its writer is never held back, all it says is recorded, and COM1's recording
// goes on. An application that opens the link afterwards finds nothing old waiting.
TEST_F(TapMachineTest, WithNoApplicationTheDeviceIsStillReadAndNothingOldWaits) {
  StartTap(pty2.path);
  const size_t sent = 1 << 20;
  fcntl(pty2.master, F_SETFL, fcntl(pty2.master, F_GETFL) | O_NONBLOCK);
  ASSERT_TRUE(WriteWithin(pty2.master, sent, 20000)) << "the device's writer was held back";
  ASSERT_TRUE(WaitFor([&] {
    LinuxPortStatus s = m->PortStatus(2);
    return s.charsQueued + s.queueDropped == sent;
  }));
  EXPECT_EQ(m->PortStatus(2).linkDropped, 0u);  // a closed port's bytes are no loss

  app = OpenApp();
  ASSERT_GE(app, 0);
  EXPECT_TRUE(ReadN(app, 1, 100).empty());
  pty2.Write({'n', 'e', 'w'});
  EXPECT_EQ(ReadN(app, 3), (Bytes{'n', 'e', 'w'}));
  // And the other direction is recorded meanwhile.
  ASSERT_TRUE(WriteAll(app, {'q'}));
  EXPECT_EQ(ReadN(pty2.master, 1), (Bytes{'q'}));
  ASSERT_TRUE(WaitFor([&] { return m->PortStatus(1).charsQueued == 1; }));
}

// An application that has its port open and does not read loses what its side has no room
// for, as its own port would overrun; the device's writer is not held back, the recording
// keeps every byte, and the drops are counted apart from recording losses.
TEST_F(TapMachineTest, AnApplicationThatDoesNotReadLosesWhatHasNoRoomCounted) {
  StartTap(pty2.path);
  app = OpenApp();
  ASSERT_GE(app, 0);
  const size_t sent = 4 << 20;  // more than the application's side holds
  fcntl(pty2.master, F_SETFL, fcntl(pty2.master, F_GETFL) | O_NONBLOCK);
  ASSERT_TRUE(WriteWithin(pty2.master, sent, 20000)) << "the device's writer was held back";
  ASSERT_TRUE(WaitFor([&] {
    LinuxPortStatus s = m->PortStatus(2);
    return s.charsQueued + s.queueDropped == sent;
  }));
  ASSERT_TRUE(WaitFor([&] { return m->PortStatus(2).linkDropped > 0; }));
  // What was not dropped is still queued toward the application: read it all (a loaded
  // machine relays megabytes slowly), and then nothing more comes.
  size_t readable = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        readable += ReadN(app, sent - readable, 100).size();
        return readable + m->PortStatus(2).linkDropped == sent;
      },
      20000))
      << readable << " read, " << m->PortStatus(2).linkDropped << " dropped";
  EXPECT_TRUE(ReadN(app, 1, 100).empty());
  EXPECT_EQ(m->PortStatus(2).queueDropped, 0u);
}

}  // namespace
