#include <gtest/gtest.h>

#include <regex>

#include "dialogs/error_box.h"
#include "files/files_fixture.h"
#include "files/listing.h"
#include "platform/kit/prf.h"
#include "platform/linux/printer_pipe.h"

namespace {

TEST(PrinterCommandTest, SplitsAtBlanksWithoutQuoting) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"lp", {"lp"}},
      {"  lp  -d office ", {"lp", "-d", "office"}},
      {"lpr\t-P\tx", {"lpr", "-P", "x"}},
      {"sh -c 'a b'", {"sh", "-c", "'a", "b'"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(PrnSplitCommand(c.line), c.words) << c.line;
}

class PrinterTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    PrfDatei(Path("KE-MIR.INI").c_str());
  }
  void UsePrinter(const std::string& command) { PrfSchreibeText("System", "PRN", command.c_str()); }
  static std::string WithoutDates(const std::string& s) {
    return std::regex_replace(s, std::regex("\\d\\d\\.\\d\\d\\.\\d{4}   \\d\\d:\\d\\d:\\d\\d"),
                              "DATE");
  }
};

TEST_F(PrinterTest, ListingGoesToTheCommandsInput) {
  Fill(23 * 16);
  UsePrinter("tee " + Path("printed"));
  LstSaveResult r = LstSaveTo("PRN");
  EXPECT_EQ(r.captureError, 0);
  EXPECT_EQ(r.listingError, 0);
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  LstWriteListing(f, true, std::tm{});
  std::fclose(f);
  std::string expected(buf, size);
  std::free(buf);
  EXPECT_EQ(WithoutDates(Read(Path("printed"))), WithoutDates(expected));
  EXPECT_EQ(DirNames(), (std::vector<std::string>{"KE-MIR.INI", "printed"}))
      << "no capture file for the printer";
}

TEST_F(PrinterTest, ArgumentsReachTheProgramUnchanged) {
  Write(Path("prn.sh"), "#!/bin/sh\nprintf '%s|' \"$@\" > \"$1\"\ncat >> \"$1\"\n");
  chmod(Path("prn.sh").c_str(), 0755);
  Fill(1);
  UsePrinter(Path("prn.sh") + " " + Path("out") + " $HOME *");
  EXPECT_EQ(LstSaveTo("PRN").listingError, 0);
  EXPECT_EQ(Read(Path("out")).rfind(Path("out") + "|$HOME|*|  ", 0), 0u)
      << "no shell expands anything";
}

TEST_F(PrinterTest, CommandsThatCannotRunOrFailAreReported) {
  Fill(CAP_STORE_MAX);  // far more than a pipe holds
  Snapshot before = Store();
  for (const std::string& command :
       {std::string("false"), std::string("/nonexistent/lp"), std::string(""), std::string("true"),
        std::string("sh -c exit")}) {
    UsePrinter(command.empty() ? " " : command);
    EXPECT_EQ(LstSaveTo("PRN").listingError, ErrPrint) << command;
  }
  EXPECT_EQ(Store(), before);
}

TEST_F(PrinterTest, ExitStatusIsKept) {
  PrinterPipe p;
  ASSERT_EQ(p.Start("cat"), 0);
  std::fputs("x", p.Stream());
  EXPECT_EQ(p.Finish(), 0);
  EXPECT_EQ(p.ExitStatus(), 0);
  ASSERT_EQ(p.Start("sh"), 0);
  std::fputs("exit 3\n", p.Stream());
  EXPECT_EQ(p.Finish(), 3);
  EXPECT_EQ(p.ExitStatus(), 3);
}

}  // namespace
