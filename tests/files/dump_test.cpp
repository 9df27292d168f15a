#include "files/dump.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <regex>

#include "capture/event.h"
#include "files/capfile.h"
#include "files/files_fixture.h"

namespace {

class DumpTest : public FilesTest {
 protected:
  struct Run {
    int code;
    std::string out, err;
  };
  static Run Dump(const std::string& path, int timeBase) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = LstDumpMain(path.c_str(), timeBase);
    std::string out = testing::internal::GetCapturedStdout();
    return {code, out, testing::internal::GetCapturedStderr()};
  }
  static Run Listing(const std::string& path) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = LstListingMain(path.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    return {code, out, testing::internal::GetCapturedStderr()};
  }
  // 0x41 on COM1; 1036 clocks later <CR> on COM2; five ticks later a break on COM1.
  std::string ThreeEvents() {
    Add(0x41, 0, 500);
    Add(0x0D, CAP_COM2 | 1, 65000);
    Add(0x00, CAP_BREAK | 5, 65000);
    EXPECT_EQ(CapFileWrite(Path("three").c_str()), 0);
    CapStoreReset();
    return Path("three.KMR");
  }
};

TEST_F(DumpTest, OneTabSeparatedLinePerEvent) {
  std::string file = ThreeEvents();
  struct Case {
    int timeBase;
    const char* lines;
  } cases[] = {
      {0,
       "0\t0.00\t0\t1\t41\t10 us\n1\t0.05\t87\t2\t<CR >\t10 us\n2\t0.33\toverflow\t1\tBR\t10 us\n"},
      {2, "0\t0.00\t0\t1\t41\t200 ms\n1\t0.05\t0\t2\t<CR >\t200 ms\n2\t0.33\t1\t1\tBR\t200 ms\n"},
      {4, "0\t0.00\t0\t1\t41\t1 min\n1\t0.05\t0\t2\t<CR >\t1 min\n2\t0.33\t0\t1\tBR\t1 min\n"},
  };
  for (const Case& c : cases) {
    Run r = Dump(file, c.timeBase);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.lines) << c.timeBase;
    EXPECT_EQ(r.err, "");
  }
}

// After a silence longer than a tick delta holds, every later absolute time is a lower bound
// and says so; the relative time of the event after the silence is an overflow.
TEST_F(DumpTest, TimesAfterALongSilenceAreMarkedAsLowerBounds) {
  Add(0x41, 0, 500);
  Add(0x42, CAP_DELTA_SATURATED, 500);
  Add(0x43, 18, 500);
  ASSERT_EQ(CapFileWrite(Path("silence").c_str()), 0);
  CapStoreReset();
  Run r = Dump(Path("silence.KMR"), 3);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "0\t0.00\t0\t1\t41\t1 s\n1\t>=900.16\toverflow\t1\t42\t1 s\n"
            "2\t>=901.15\t0\t1\t43\t1 s\n");
}

TEST_F(DumpTest, WithoutATimeBaseTheSettingApplies) {
  std::string file = ThreeEvents();
  cfgSettings.timeBase = 3;
  Run r = Dump(file, -1);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "0\t0.00\t0\t1\t41\t1 s");
  EXPECT_EQ(cfgSettings.timeBase, 3);
  EXPECT_EQ(Dump(file, 5).code, 2);
}

TEST_F(DumpTest, BadFilesEndWithOneLineOnStandardError) {
  Write(Path("short.KMR"), Bytes({9, 0, 0, 0, 0x41, 0x05, 0xC0}));  // not one whole record
  Write(Path("tiny.KMR"), Bytes({9, 0}));
  Write(Path("huge.KMR"), Bytes({0xFF, 0xFF, 0xFF, 0x7F}) + std::string(5 * CAP_STORE_MAX, 'x'));
  std::filesystem::create_directory(Path("dir.KMR"));
  for (const char* name : {"missing.KMR", "short.KMR", "tiny.KMR", "huge.KMR", "dir.KMR"}) {
    for (bool listing : {false, true}) {
      Run r = listing ? Listing(Path(name)) : Dump(Path(name), 1);
      EXPECT_EQ(r.code, 1) << name;
      EXPECT_EQ(r.out, "") << name;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(Path(name)), std::string::npos) << r.err;
    }
  }
}

// A capture file cut short (head -c 3000) dumps the whole records it holds, tells what it
// announced and held, and ends with 1, as a cut-short journal does; its listing is refused.
TEST_F(DumpTest, ACutShortCaptureFileDumpsTheEventsItHolds) {
  Fill(2084, 5);
  ASSERT_EQ(CapFileWrite(Path("whole").c_str()), 0);
  CapStoreReset();
  Run whole = Dump(Path("whole.KMR"), 1);
  ASSERT_EQ(whole.code, 0);
  Write(Path("cut.KMR"), Read(Path("whole.KMR")).substr(0, 3000));
  Run cut = Dump(Path("cut.KMR"), 1);
  EXPECT_EQ(cut.code, 1);
  size_t at = 0;
  for (int line = 0; line < 599; ++line) at = whole.out.find('\n', at) + 1;
  EXPECT_EQ(cut.out, whole.out.substr(0, at));
  EXPECT_EQ(cut.err, "ke-mir: " + Path("cut.KMR") +
                         ": truncated capture file (announces 2084 events, "
                         "holds 599)\n");
  Run listing = Listing(Path("cut.KMR"));
  EXPECT_EQ(listing.code, 1);
  EXPECT_EQ(listing.out, "");
}

TEST_F(DumpTest, CaptureWithoutEventsGivesNoLines) {
  Write(Path("none.KMR"), Bytes({0, 0, 0, 0}));
  Run r = Dump(Path("none.KMR"), 1);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Listing(Path("none.KMR")).out, "");
}

TEST_F(DumpTest, ListingIsTheFileForm) {
  std::string file = ThreeEvents();
  Run r = Listing(file);
  EXPECT_EQ(r.code, 0);
  std::string expected = "DATE" + std::string(37, ' ') + "Seite 1\r\n\r\n" + "->COM1   41    BR " +
                         std::string(41, ' ') + "A.." + std::string(13, '.') + "\r\n" +
                         "->COM2      0D " + std::string(44, ' ') + std::string(16, '.') + "\r\n\n";
  EXPECT_EQ(std::regex_replace(
                r.out, std::regex("^\\d\\d\\.\\d\\d\\.\\d{4}   \\d\\d:\\d\\d:\\d\\d"), "DATE"),
            expected);
}

TEST_F(DumpTest, OutputThatCannotBeWrittenFails) {
  std::string file = ThreeEvents();
  std::fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int full = open("/dev/full", O_WRONLY);
    dup2(full, 1);
    int err = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    _exit(LstDumpMain(file.c_str(), 1) == 1 && LstListingMain(file.c_str()) == 1 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
