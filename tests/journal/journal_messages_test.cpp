// ke-mir --messages and --stats on a journal of the demo, recorded by the real binary: the
// messages are the journal's packets as tshark reads them, Modbus RTU with good CRCs and
// the text exchanges as text lines under auto.
#include <map>
#include <numeric>

#include "platform/linux/sources/demo/demo_script.h"  // DEMO_SLAVE
#include "run_fixture.h"

namespace {

TEST_F(HeadlessTest, MessagesOfTheDemosJournalAreItsPacketsDecoded) {
  if (!HaveTshark()) GTEST_SKIP() << "no tshark";
  ASSERT_TRUE(monitor.Start({"--demo", "--no-screen", "--record", rec}, dir));
  ASSERT_TRUE(monitor.WaitStderr("recording "));
  std::this_thread::sleep_for(std::chrono::seconds(7));  // a text exchange comes every 25 polls
  monitor.Signal(SIGTERM);
  monitor.Wait();
  std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 1u);
  Shell packets = Command(
      {"tshark", "-r", files[0], "-T", "fields", "-e", "frame.interface_id", "-e", "data.data"});
  Shell messages = Command({KE_MIR_BIN, "--messages", rec});
  ASSERT_EQ(messages.code, 0) << messages.err;
  EXPECT_EQ(messages.err, "");
  std::vector<std::string> lines = Lines(messages.out), wire = Lines(packets.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Split(lines[0]).back(), "auto picked modbus-rtu");
  lines.erase(lines.begin());
  ASSERT_EQ(lines.size(), wire.size());
  size_t frames = 0, texts = 0, answers = 0;
  std::map<int, uint64_t> bytes;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::vector<std::string> f = Split(lines[i]), w = Split(wire[i]);
    ASSERT_EQ(f.size(), 8u);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(f[0], std::to_string(i));
    EXPECT_EQ(f[2], std::to_string(std::stoi(w[0]) + 1));
    std::string hex = f[5];
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    EXPECT_EQ(hex, [&] {
      std::string up = w[1];
      for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return up;
    }());
    EXPECT_EQ(std::stoul(f[4]), w[1].size() / 2);
    bytes[std::stoi(f[2])] += w[1].size() / 2;
    bool last = i + 1 == lines.size();
    if (FromHex(w[1])[0] == static_cast<char>(DEMO_SLAVE)) {
      if (last && f[6] != "ok") continue;  // cut by the end of the run
      EXPECT_EQ(f[6], "ok");
      EXPECT_EQ(f[7].rfind("slave 17 fn ", 0), 0u);
      ++frames;
    } else {
      if (last && !f[7].ends_with("<CR ><LF >")) continue;
      EXPECT_EQ(f[6], "-");
      EXPECT_TRUE(f[7].ends_with("<CR ><LF >"));
      ++texts;
    }
    // The slave answers every request within a few milliseconds.
    if (f[2] == "2") {
      ++answers;
      EXPECT_LT(std::stoul(f[3]), 100000u);
      EXPECT_EQ(f[7].find("; no request"), std::string::npos);
    } else if (!last) {
      EXPECT_EQ(f[7].find("; no answer"), std::string::npos);
    }
  }
  EXPECT_GT(frames, 40u);
  EXPECT_GT(texts, 0u);
  EXPECT_GT(answers, 20u);

  // The statistics count the same bytes.
  Shell stats = Command({KE_MIR_BIN, "--stats", rec});
  ASSERT_EQ(stats.code, 0) << stats.err;
  std::map<std::string, std::vector<std::string>> figures;
  for (const std::string& line : Lines(stats.out)) {
    std::vector<std::string> f = Split(line);
    figures[f[0]] = std::vector<std::string>(f.begin() + 1, f.end());
  }
  EXPECT_EQ(figures["bytes"],
            (std::vector<std::string>{std::to_string(bytes[1]), std::to_string(bytes[2])}));
  EXPECT_EQ(figures["bad checks"], (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(figures["protocol"], std::vector<std::string>{"auto: modbus-rtu"});
}

}  // namespace
