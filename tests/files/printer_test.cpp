// Printing a listing through the printer seam. A recording printer stands in for the
// printer command, so the tests see the job as the printer gets it and can make any step
// of it fail.
#include "platform/printer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#include "dialogs/error_box.h"
#include "files/files_fixture.h"
#include "files/listing.h"
#include "platform/kit/prf.h"

namespace {

class RecordingPrinter : public Printer {
 public:
  // What the printer answers to each step.
  int startError = 0, writeError = 0, finishError = 0;

  std::vector<std::string> commands;  // one per job started
  std::string bytes;                  // what the last job was given
  int writes = 0, finishes = 0;
  bool running = false;

  int Start(const char* commandLine) override {
    EXPECT_FALSE(running) << "one job at a time";
    commands.push_back(commandLine);
    if (startError) return startError;
    running = true;
    bytes.clear();
    return 0;
  }
  int Write(const void* data, size_t n) override {
    EXPECT_TRUE(running) << "a write outside a job";
    ++writes;
    if (writeError) return writeError;
    bytes.append(static_cast<const char*>(data), n);
    return 0;
  }
  int Finish() override {
    EXPECT_TRUE(running) << "a job finished that never started";
    running = false;
    ++finishes;
    return finishError;
  }
};

class PrinterTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    PrfDatei(Path("KE-MIR.INI").c_str());
    PrnInstall(&printer);
  }
  void TearDown() override {
    PrnInstall(nullptr);
    FilesTest::TearDown();
  }
  void UsePrinter(const std::string& command) { PrfSchreibeText("System", "PRN", command.c_str()); }
  static std::string WithoutDates(const std::string& s) {
    return std::regex_replace(s, std::regex("\\d\\d\\.\\d\\d\\.\\d{4}   \\d\\d:\\d\\d:\\d\\d"),
                              "DATE");
  }
  static std::string PrinterListing() {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    LstWriteListing(f, true, std::tm{});
    std::fclose(f);
    std::string s(buf, size);
    std::free(buf);
    return s;
  }

  RecordingPrinter printer;
};

TEST_F(PrinterTest, ListingGoesToAJobOfTheConfiguredCommand) {
  LstSaveTo("PRN");
  EXPECT_TRUE(printer.commands.empty()) << "an empty store prints nothing";

  Fill(23 * 16);
  EXPECT_EQ(LstSaveTo("PRN").listingError, 0);
  UsePrinter("lpr -P office");
  LstSaveResult r = LstSaveTo("PRN");
  EXPECT_EQ(r.captureError, 0);
  EXPECT_EQ(r.listingError, 0);
  EXPECT_EQ(printer.commands, (std::vector<std::string>{"lp", "lpr -P office"}));
  EXPECT_EQ(printer.finishes, 2);
  EXPECT_EQ(WithoutDates(printer.bytes), WithoutDates(PrinterListing()));
  EXPECT_EQ(DirNames(), (std::vector<std::string>{"KE-MIR.INI"}))
      << "no capture file for the printer";
}

TEST_F(PrinterTest, AJobThatFailsAnywhereIsReportedAndEnded) {
  Fill(CAP_STORE_MAX);
  Snapshot before = Store();
  struct Case {
    const char* what;
    int startError, writeError, finishError;
    int finishes;
  } cases[] = {
      {"cannot start", ENOENT, 0, 0, 0},
      {"a write fails", 0, EPIPE, 0, 1},
      {"the command fails", 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    printer = RecordingPrinter();
    printer.startError = c.startError;
    printer.writeError = c.writeError;
    printer.finishError = c.finishError;
    LstSaveResult r = LstSaveTo("PRN");
    EXPECT_EQ(r.listingError, ErrPrint) << c.what;
    EXPECT_EQ(r.captureError, 0) << c.what;
    EXPECT_EQ(printer.finishes, c.finishes) << c.what;
    if (c.writeError) {
      EXPECT_EQ(printer.writes, 1) << "nothing written after a failed write";
    }
  }
  PrnInstall(nullptr);
  EXPECT_EQ(LstSaveTo("PRN").listingError, ErrPrint) << "no printer installed";
  EXPECT_EQ(Store(), before);
}

}  // namespace
