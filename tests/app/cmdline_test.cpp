#include "app/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/recording.h"

namespace {

struct Result {
  int code;
  AppOptions options;
  std::string out, err;
};

Result Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "ke-mir");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  char* outBuf = nullptr;
  char* errBuf = nullptr;
  size_t outLen = 0, errLen = 0;
  FILE* out = open_memstream(&outBuf, &outLen);
  FILE* err = open_memstream(&errBuf, &errLen);
  Result r;
  r.code = AppParseCommandLine(static_cast<int>(argv.size()), argv.data(), &r.options, out, err);
  std::fclose(out);
  std::fclose(err);
  r.out = outBuf;
  r.err = errBuf;
  free(outBuf);
  free(errBuf);
  return r;
}

TEST(CommandLine, DevicesAndDemo) {
  Result r = Parse({"--com1", "/dev/pts/3", "--com2", "/dev/ttyUSB0", "--demo"});
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.options.com1, "/dev/pts/3");
  EXPECT_EQ(r.options.com2, "/dev/ttyUSB0");
  EXPECT_TRUE(r.options.demo);
}

TEST(CommandLine, HelpAndVersionEndWithZero) {
  Result help = Parse({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--com1 DEVICE"), std::string::npos);
  EXPECT_NE(help.out.find("--tap DEVICE"), std::string::npos);
  EXPECT_NE(help.out.find("--link PATH"), std::string::npos);
  EXPECT_NE(help.out.find("Alt-F4"), std::string::npos);
  EXPECT_NE(help.out.find("Shift-F4"), std::string::npos);
  Result version = Parse({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("ke-mir ", 0), 0u);
}

TEST(CommandLine, UsageErrorsEndWithTwo) {
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--com1"},
      {"--dump"},
      {"--time-base", "5"},
      {"--time-base", "1"},
      {"--dump", "a", "--listing", "b"},
      {"extra"},
      {"--tap"},
      {"--tap", "/dev/ttyUSB0", "--link"},
      {"--link", "/tmp/port"},
      {"--tap", "/dev/ttyUSB0", "--com1", "/dev/ttyS0"},
      {"--com2", "/dev/ttyS1", "--tap", "/dev/ttyUSB0"},
      {"--tap", "/dev/ttyUSB0", "--demo"},
  };
  for (const auto& args : bad) {
    Result r = Parse(args);
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_NE(r.err.find("Usage: ke-mir"), std::string::npos) << args[0];
  }
}

TEST(CommandLine, TapWithAndWithoutLink) {
  Result r = Parse({"--link", "/tmp/port", "--tap", "/dev/ttyUSB0"});
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.options.tapDevice, "/dev/ttyUSB0");
  EXPECT_EQ(r.options.linkPath, "/tmp/port");
  Result bare = Parse({"--tap", "/dev/ttyUSB0"});
  EXPECT_EQ(bare.code, -1);
  EXPECT_EQ(bare.options.linkPath, "");
}

TEST(CommandLine, DumpWithTimeBase) {
  Result r = Parse({"--dump", "MESS.KMR", "--time-base", "0"});
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.options.dumpFiles, std::vector<std::string>{"MESS.KMR"});
  EXPECT_EQ(r.options.timeBase, 0);
}

TEST(CommandLine, DumpTakesTheFilesUpToTheNextOption) {
  Result r = Parse({"--dump", "a.KMR", "rec/", "b.pcapng", "--time-base", "2"});
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.options.dumpFiles, (std::vector<std::string>{"a.KMR", "rec/", "b.pcapng"}));
  EXPECT_EQ(r.options.timeBase, 2);
}

TEST(CommandLine, ExportTakesTwoFiles) {
  Result r = Parse({"--export", "MESS.KMR", "mess.pcapng"});
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.options.exportFrom, "MESS.KMR");
  EXPECT_EQ(r.options.exportTo, "mess.pcapng");
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--export", "MESS.KMR"},
                                             {"--export", "a", "b", "--dump", "c"},
                                             {"--export", "a", "b", "--listing", "c"},
                                             {"--export", "a", "b", "--time-base", "1"}}) {
    Result e = Parse(bad);
    EXPECT_EQ(e.code, 2) << bad.back();
    EXPECT_NE(e.err.find("Usage: ke-mir"), std::string::npos);
  }
}

TEST(CommandLine, MessagesAndStatsTakeTheirOptionsAndFilesInAnyOrder) {
  Result r = Parse({"--messages", "--protocol", "modbus-rtu", "--frame-gap", "1750us", "--master",
                    "2", "rec/", "MESS.KMR"});
  EXPECT_EQ(r.code, -1) << r.err;
  EXPECT_TRUE(r.options.messages);
  EXPECT_EQ(r.options.files, (std::vector<std::string>{"rec/", "MESS.KMR"}));
  EXPECT_EQ(r.options.protocol, "modbus-rtu");
  EXPECT_EQ(r.options.master, 2);
  EXPECT_EQ(r.options.frameGapNs, 1750000);
  Result stats = Parse({"rec/", "--stats"});
  EXPECT_EQ(stats.code, -1) << stats.err;
  EXPECT_TRUE(stats.options.stats);
  EXPECT_EQ(stats.options.files, std::vector<std::string>{"rec/"});
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--messages"},
           {"--stats"},
           {"--messages", "a", "--stats", "b"},
           {"--messages", "a", "--dump", "b"},
           {"--messages", "--protocol", "modbus", "a"},
           {"--messages", "--protocol"},
           {"--messages", "--master", "3", "a"},
           {"--messages", "--master", "auto", "a"},
           {"--protocol", "lines"},
           {"--master", "1", "--dump", "a"},
           {"--dump", "a", "--time-base", "1", "b"},
       }) {
    Result e = Parse(bad);
    EXPECT_EQ(e.code, 2) << bad.back();
    EXPECT_NE(e.err.find("Usage: ke-mir"), std::string::npos);
  }
}

TEST(CommandLine, TheJournalsNumbersAndTheirUnits) {
  Result r =
      Parse({"--record", "rec", "--record-size", "0.25", "--record-time", "60", "--record-interval",
             "3600", "--record-files", "24", "--record-min-free", "1.5", "--frame-gap", "1.5",
             "--frame-max", "256", "--record-done", "gzip -9", "--no-screen"});
  ASSERT_EQ(r.code, -1) << r.err;
  EXPECT_EQ(r.options.record, "rec");
  EXPECT_EQ(r.options.recordSizeBytes, 250000u);  // 10^6 bytes a megabyte
  EXPECT_EQ(r.options.recordTimeS, 60u);
  EXPECT_EQ(r.options.recordIntervalS, 3600u);
  EXPECT_EQ(r.options.recordFiles, 24u);
  EXPECT_EQ(r.options.recordMinFreeBytes, 1500000);
  EXPECT_EQ(r.options.frameGapMilliChars, 1500);
  EXPECT_EQ(r.options.frameGapNs, -1);
  EXPECT_EQ(r.options.frameMax, 256u);
  EXPECT_EQ(r.options.recordDone, "gzip -9");
  EXPECT_TRUE(r.options.noScreen);
  Result us = Parse({"--frame-gap", "1.5", "--frame-gap", "1750us"});  // the last one holds
  EXPECT_EQ(us.options.frameGapNs, 1750000);
  EXPECT_EQ(us.options.frameGapMilliChars, -1);
  EXPECT_EQ(Parse({"--frame-gap", "0"}).options.frameGapMilliChars, 0);
}

TEST(CommandLine, TheJournalsBadValuesAreUsageErrors) {
  const std::vector<std::vector<std::string>> bad = {
      {"--record"},
      {"--record", ""},
      {"--record-size", "0"},
      {"--record-size", "x"},
      {"--record-size", "1."},
      {"--record-time", "1.5"},
      {"--record-time", "0"},
      {"--record-interval", "-5"},
      {"--record-files", "0"},
      {"--record-done"},
      {"--record-done", "  "},
      {"--record-min-free", "a"},
      {"--frame-gap", "us"},
      {"--frame-gap", "3ms"},
      {"--frame-max", "0"},
      {"--frame-max", "65536"},
      {"--frame-max", "2.5"},
  };
  for (const auto& args : bad) {
    Result r = Parse(args);
    EXPECT_EQ(r.code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_NE(r.err.find("Usage: ke-mir"), std::string::npos) << args[0];
  }
}

// Which journal options go together, once the settings file's RECORD is known.
TEST(Recording, OptionsThatGoTogether) {
  struct {
    std::vector<std::string> args;
    std::string record;  // RECORD= of the settings file
    int code;
    std::string dir;
  } cases[] = {
      {{}, "", -1, ""},  // no journal, as before
      {{"--record", "rec"}, "", -1, "rec"},
      {{}, "/var/log/ke-mir", -1, "/var/log/ke-mir"},
      {{"--record", "rec"}, "/var/log/ke-mir", -1, "rec"},  // the command line first
      {{"--no-screen"}, "", 2, ""},
      {{"--no-screen"}, "rec", -1, "rec"},
      {{"--record-size", "1"}, "", 2, ""},
      {{"--frame-gap", "2"}, "", 2, ""},
      {{"--record", "-"}, "", 2, ""},  // a stream needs --no-screen
      {{"--record", "-", "--no-screen"}, "", -1, "-"},
      {{"--record", "-", "--no-screen", "--record-files", "3"}, "", 2, ""},
      {{"--record", "-", "--no-screen", "--frame-max", "64"}, "", -1, "-"},
  };
  for (const auto& c : cases) {
    Result r = Parse(c.args);
    ASSERT_EQ(r.code, -1);
    CfgStartup st;
    st.record = c.record;
    JnlConfig config;
    FILE* err = std::fopen("/dev/null", "w");
    int code = AppRecordingConfig(r.options, st, &config, err);
    std::fclose(err);
    std::string what = c.args.empty() ? c.record : c.args[0];
    EXPECT_EQ(code, c.code) << what;
    if (code == -1) {
      EXPECT_EQ(config.dir, c.dir) << what;
    }
  }
  Result r = Parse({"--record", "rec", "--frame-gap", "500us", "--no-screen"});
  JnlConfig config;
  ASSERT_EQ(AppRecordingConfig(r.options, CfgStartup{}, &config, stderr), -1);
  EXPECT_EQ(config.gap.kind, JnlGap::Fixed);
  EXPECT_EQ(config.gap.value, 500000u);
  EXPECT_EQ(config.frameMax, JNL_MAX_PACKET_DEFAULT);
  EXPECT_TRUE(config.tellOnStderr);
  EXPECT_FALSE(config.session.version.empty());
}

}  // namespace
