// The live pipe (--record - --no-screen, what Wireshark's extcap and sshdump read) on a quiet
// line: each message comes as one whole packet soon after its frame gap, ended by the machine's
// look at its ports, not by the cut of a long message (50 ms) or the clock rule (100 ms). The
// figures are the bench's (ke-bench-journal --only pipe).
#include <fcntl.h>
#include <poll.h>
#include <time.h>

#include "pcapng/journal_fixture.h"
#include "run_fixture.h"

namespace {

constexpr uint64_t kMs = 1000000;

uint64_t MonoNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Reads the stream until it holds `count` data packets or the time is up.
std::vector<TestPacket> ReadUntil(int fd, std::vector<uint8_t>* got, size_t count, int timeoutMs) {
  std::vector<TestPacket> data;
  uint64_t end = MonoNs() + static_cast<uint64_t>(timeoutMs) * kMs;
  while (MonoNs() < end) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, 5) != 1) continue;
    uint8_t buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got->insert(got->end(), buf, buf + n);
    data.clear();
    for (const TestPacket& p : TestPackets(*got))
      if (p.code == JNL_RTAC_RX_START) data.push_back(p);
    if (data.size() >= count) break;
  }
  return data;
}

TEST_F(HeadlessTest, OnAQuietLineEachMessageIsInThePipeSoonAfterItsGap) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_TRUE(StartOnPorts({"--record", "-"}, fds[1]));
  close(fds[1]);
  std::vector<uint8_t> got;
  uint64_t fastestNs = UINT64_MAX;
  const int kMessages = 5;
  for (int m = 0; m < kMessages; ++m) {
    std::string message = "REQUEST " + std::to_string(m);
    uint64_t written = MonoNs();
    ASSERT_TRUE(com1.Write(message));
    std::vector<TestPacket> data = ReadUntil(fds[0], &got, static_cast<size_t>(m) + 1, 5000);
    ASSERT_EQ(data.size(), static_cast<size_t>(m) + 1) << "message " << m;
    fastestNs = std::min(fastestNs, MonoNs() - written);
    EXPECT_EQ(std::string(data.back().payload.begin(), data.back().payload.end()), message)
        << "one packet, whole";
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // quiet again
  }
  EXPECT_LT(fastestNs, 40 * kMs) << "ended no sooner than by the cut or the clock rule";
  monitor.Signal(SIGTERM);
  EXPECT_NE(monitor.Wait(), -1);
  close(fds[0]);
}

}  // namespace
