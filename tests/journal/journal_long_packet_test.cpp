// The longest messages the journal frames (--frame-max 65535, a frame gap of 100 ms) from a
// fast feed in ragged pieces: packets of 65535 bytes, and the files still read whole in tshark,
// capinfos and --dump, every byte there.
#include <random>

#include "pcapng/journal_fixture.h"
#include "run_fixture.h"

namespace {

// Pieces of 1 to 6 bytes with pauses of up to 30 us: reads of ragged sizes at ragged times,
// faster than the line.
void RaggedFeed(const e2e::PtyPair& port, const std::string& bytes) {
  std::mt19937 rng(17);
  for (size_t at = 0; at < bytes.size();) {
    size_t n = std::min<size_t>(1 + rng() % 6, bytes.size() - at);
    ASSERT_TRUE(port.Write(bytes.substr(at, n)));
    at += n;
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 30);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(HeadlessTest, TheLongestMessagesReadWholeInTsharkCapinfosAndDump) {
  if (!HaveTshark()) GTEST_SKIP() << "no tshark";
  ASSERT_TRUE(StartOnPorts({"--record", rec, "--frame-max", "65535", "--frame-gap", "100000us"}));
  std::mt19937 rng(5);
  std::string sent;
  for (int i = 0; i < 300000; ++i) sent.push_back(static_cast<char>(rng()));
  RaggedFeed(com1, sent);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  monitor.Signal(SIGTERM);
  int status = monitor.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << monitor.Stderr();

  std::vector<std::string> files = Files();
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files) {
    Shell t = Command({"tshark", "-r", f});
    EXPECT_EQ(t.code, 0) << f;
    EXPECT_EQ(t.err, "") << f;
    Shell c = Command({"capinfos", f});
    EXPECT_EQ(c.code, 0) << f;
    EXPECT_EQ(c.err, "") << f;
  }
  EXPECT_TRUE(PortBytes(files, 1) == sent);

  // Every packet's options end where its block does. (Whether a packet's times took several
  // options here depends on how the reads fell, which a loaded machine evens out; the
  // blocks' tests split them for certain and read them back with tshark.)
  size_t longest = 0;
  for (const std::string& f : files) {
    std::vector<uint8_t> file = FileBytes(f);
    for (size_t at = 0; at + 8 <= file.size(); at += TestLe32(&file[at + 4])) {
      const uint8_t* block = &file[at];
      if (TestLe32(block) != JNL_BLOCK_EPB) continue;
      std::vector<TestOption> options;
      ASSERT_EQ(TestOptions(block, TestPacketOptionsAt(block), &options), "") << f << " " << at;
      longest += TestLe32(block + 20) == JNL_RTAC_HEADER_BYTES + 65535;
    }
  }
  EXPECT_GT(longest, 0u);

  // --dump: a line per byte, in order, and nothing to complain of.
  Shell dump = Command({KE_MIR_BIN, "--dump", rec});
  EXPECT_EQ(dump.code, 0);
  EXPECT_EQ(dump.err, "");
  size_t n = 0;
  for (const std::string& line : Lines(dump.out)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = Split(line);
    ASSERT_EQ(fields.size(), 6u) << line;
    ASSERT_LT(n, sent.size());
    uint8_t byte = static_cast<uint8_t>(sent[n]);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    if (byte >= 0x20) {
      ASSERT_EQ(fields[4], hex) << "event " << n;
    } else {
      ASSERT_EQ(fields[4][0], '<') << "event " << n;
    }
    ++n;
  }
  EXPECT_EQ(n, sent.size());
}

}  // namespace
