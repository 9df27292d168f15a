// Pseudo-terminals standing in for serial devices, and a Linux machine running the real
// capture code (settings, ring, UART programming and handlers) on them.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/event.h"
#include "capture/ring.h"
#include "capture/uart.h"
#include "core/settings.h"
#include "platform/hw.h"
#include "platform/linux/linux_machine.h"

// One pseudo-terminal; the harness keeps its own slave fd, so that the line stays up while
// the machine closes and reopens its side.
struct TestPty {
  int master = -1, slave = -1;
  std::string path;
  TestPty() {
    char name[256];
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0 &&
        ttyname_r(slave, name, sizeof name) == 0)
      path = name;
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~TestPty() { CloseAll(); }
  void CloseAll() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    master = slave = -1;
  }
  void Write(const std::vector<uint8_t>& bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
};

struct RingEvent {
  uint8_t data;
  uint16_t flags;
  uint16_t timer;
  int Port() const { return (flags & CAP_COM2) ? 2 : 1; }
};

class LinuxMachineTest : public ::testing::Test {
 protected:
  TestPty pty1, pty2;
  std::unique_ptr<LinuxMachine> m = std::make_unique<LinuxMachine>();
  std::vector<RingEvent> events;

  void SetUp() override {
    ASSERT_FALSE(pty1.path.empty());
    ASSERT_FALSE(pty2.path.empty());
    CfgReset();
    CapRingInit();
  }
  void TearDown() override {
    if (HwMachine() == m.get()) SerRemoveHandlers();
    m->Shutdown();
    HwInstall(nullptr);
  }

  // The program's start-up order, on the given devices.
  bool StartCapture(const LinuxPorts& ports) {
    bool ok = m->Open(ports);
    HwInstall(m.get());
    m->SetRing(&capRing.head, &capRing.tail, CAP_RING_SIZE);
    SerSaveUarts();
    SerInstallHandlers();
    SerProgramUarts();
    m->Start();
    return ok;
  }
  bool StartCapture() { return StartCapture({pty1.path, pty2.path}); }

  // Takes events from the ring as the main loop does, until n are there or time is up.
  void TakeUntil(size_t n, int timeoutMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (events.size() < n && std::chrono::steady_clock::now() < deadline) {
      m->ClearWakeup();
      while (!CapRingIsEmpty()) {
        RingEvent e;
        CapRingPeek(&e.data, &e.flags, &e.timer);
        CapRingAdvance();
        events.push_back(e);
      }
      m->RoomInRing();
      if (events.size() >= n) break;
      pollfd pf{m->WakeupFd(), POLLIN, 0};
      poll(&pf, 1, 20);
    }
  }

  // Timer clocks from event i-1 to event i, as the time base computes them.
  int64_t ElapsedClocks(size_t i) const {
    uint32_t e = static_cast<uint32_t>(events[i].flags & CAP_DELTA_MASK) * 65536u +
                 events[i - 1].timer - events[i].timer;
    return static_cast<int32_t>(e);
  }

  template <class Pred>
  static bool WaitFor(Pred pred, int timeoutMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};
