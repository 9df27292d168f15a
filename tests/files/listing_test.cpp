#include "files/listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "capture/event.h"
#include "dialogs/error_box.h"
#include "files/capfile.h"
#include "files/files_fixture.h"
#include "platform/kit/prf.h"

namespace {

class ListingTest : public FilesTest {
 protected:
  // 05.03.2024 09:07:02
  static std::tm When() {
    std::tm t{};
    t.tm_mday = 5;
    t.tm_mon = 2;
    t.tm_year = 124;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 2;
    return t;
  }
  static std::string Listing(bool printer) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    EXPECT_TRUE(LstWriteListing(f, printer, When()));
    std::fclose(f);
    std::string s(buf, size);
    std::free(buf);
    return s;
  }
  static size_t Occurrences(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  }
  static void FillCom1(int n) {
    capStore.count = 0;
    for (int i = 0; i < n; ++i) Add(static_cast<uint8_t>('A' + i % 26), 1, 0);
  }
};

const std::string kHeader = "05.03.2024   09:07:02" + std::string(37, ' ') + "Seite 1\r\n\r\n";
const std::string kEmptyCom2 = "->COM2   " + std::string(50, ' ') + std::string(16, '.') + "\r\n\n";

TEST_F(ListingTest, ThreeCom1Events) {
  Add(0x48, 0, 0);
  Add(0x69, 0, 0);
  Add(0x0D, 0, 0);
  EXPECT_EQ(Listing(false), kHeader + "->COM1   48 69 0D " + std::string(41, ' ') + "Hi" +
                                std::string(14, '.') + "\r\n" + kEmptyCom2);
}

TEST_F(ListingTest, Com2BreakInColumnZero) {
  Add(0x41, CAP_BREAK | CAP_COM2 | 5, 0x1234);
  Add(0x20, 0, 0);
  Add(0xE1, CAP_COM2, 0);
  std::string l = Listing(false);
  size_t com1 = l.find("->COM1");
  size_t com2 = l.find("->COM2");
  ASSERT_NE(com2, std::string::npos);
  EXPECT_EQ(l.substr(com1, 75),
            "->COM1      20 " + std::string(44, ' ') + ". " + std::string(14, '.'));
  EXPECT_EQ(l.substr(com2, 75),
            "->COM2   BR    E1 " + std::string(41, ' ') + "A.\xE1" + std::string(13, '.'));
}

TEST_F(ListingTest, SixteenEventsFillOneBlockAndTheSeventeenthStartsAnother) {
  FillCom1(16);
  std::string one = Listing(false);
  EXPECT_EQ(Occurrences(one, "->COM1"), 1u);
  EXPECT_EQ(one.size(), kHeader.size() + 77 + 78);
  FillCom1(17);
  std::string two = Listing(false);
  EXPECT_EQ(Occurrences(two, "->COM1"), 2u);
  EXPECT_NE(two.find("\n\n->COM1   51 " + std::string(47, ' ') + "Q" + std::string(15, '.')),
            std::string::npos);
}

TEST_F(ListingTest, FileListingHasOneHeaderAndNoFormFeed) {
  FillCom1(23 * 16 * 3 + 5);
  std::string l = Listing(false);
  EXPECT_EQ(Occurrences(l, "Seite"), 1u);
  EXPECT_EQ(l.find('\f'), std::string::npos);
  EXPECT_EQ(Occurrences(l, " ->COM"), 0u) << "no margin";
}

TEST_F(ListingTest, TwentyTwoBlocksFillOnePrinterPage) {
  FillCom1(22 * 16);
  std::string l = Listing(true);
  EXPECT_EQ(l.rfind("  05.03.2024   09:07:02", 0), 0u);
  EXPECT_EQ(Occurrences(l, "Seite"), 1u);
  EXPECT_EQ(Occurrences(l, "\f"), 1u);
  EXPECT_EQ(l.back(), '\f');
  EXPECT_EQ(Occurrences(l, "  ->COM1   "), 22u);
  EXPECT_EQ(Occurrences(l, "  ->COM2   "), 22u);
  EXPECT_EQ(Occurrences(l, "\n->COM"), 0u) << "every block line has the margin";
  EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 68) << "68 lines a page";
}

TEST_F(ListingTest, TwentyThreeBlocksStartASecondPage) {
  FillCom1(23 * 16);
  std::string l = Listing(true);
  size_t ff = l.find('\f');
  ASSERT_NE(ff, std::string::npos);
  EXPECT_EQ(Occurrences(l.substr(0, ff), "->COM1"), 22u);
  std::string page2 = l.substr(ff + 1);
  EXPECT_EQ(page2.rfind("  05.03.2024   09:07:02" + std::string(37, ' ') + "Seite 2\r\n\r\n", 0),
            0u);
  EXPECT_EQ(Occurrences(page2, "->COM1"), 1u);
  EXPECT_EQ(Occurrences(l, "\f"), 2u);
  EXPECT_EQ(l.back(), '\f');
}

TEST_F(ListingTest, EmptyStoreWritesNothing) {
  EXPECT_EQ(Listing(true), "");
  LstSaveResult r = LstSaveTo(Path("e.txt").c_str());
  EXPECT_EQ(r.captureError, 0);
  EXPECT_EQ(r.listingError, 0);
  LstSaveTo("PRN");
  EXPECT_TRUE(DirNames().empty());
}

TEST_F(ListingTest, SavingTwiceAppendsTheListingAndReplacesTheCapture) {
  FillCom1(3);
  LstSaveTo(Path("MESS.TXT").c_str());
  std::string first = Read(Path("MESS.TXT"));
  Fill(20, 4);
  Snapshot second = Store();
  LstSaveTo(Path("MESS.TXT").c_str());
  std::string both = Read(Path("MESS.TXT"));
  ASSERT_EQ(both.rfind(first, 0), 0u);
  std::string rest = both.substr(first.size());
  EXPECT_TRUE(std::regex_search(
      rest,
      std::regex("^\\d\\d\\.\\d\\d\\.\\d{4}   \\d\\d:\\d\\d:\\d\\d {37}Seite 1\r\n\r\n->COM1")));
  EXPECT_EQ(Occurrences(rest, "->COM1"), 2u);
  EXPECT_EQ(std::filesystem::file_size(Path("MESS.KMR")), 4u + 5 * 20);
  CapStoreReset();
  CapFileLoadFrom(Path("MESS.KMR").c_str());
  EXPECT_EQ(Store(), second);
  EXPECT_EQ(DirNames(), (std::vector<std::string>{"MESS.KMR", "MESS.TXT"}));
}

}  // namespace
