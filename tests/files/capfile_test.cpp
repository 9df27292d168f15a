#include "files/capfile.h"

#include <gtest/gtest.h>

#include "dialogs/error_box.h"
#include "files/files_fixture.h"
#include "files/listing.h"

namespace {

using CapFileTest = FilesTest;

TEST(CapFileNameTest, CutsTheLastComponentAtItsFirstDot) {
  struct Case {
    const char* target;
    const char* name;
  } cases[] = {
      {"MESS.TXT", "MESS.KMR"},
      {"MESS", "MESS.KMR"},
      {"/daten/MESS.KMR", "/daten/MESS.KMR"},
      {"a.b.c", "a.KMR"},
      {"/v1.0/MESS", "/v1.0/MESS.KMR"},  // a dot in a directory never cuts
      {"~/.cache/x.y/m.lst", "~/.cache/x.y/m.KMR"},
      {"dir/", "dir/.KMR"},
      {"", ".KMR"},
  };
  for (const Case& c : cases) EXPECT_EQ(CapFileName(c.target), c.name) << c.target;
}

TEST_F(CapFileTest, ThreeEventsMakeANineteenByteFile) {
  Add(0x48, 0x0001, 0xFFFE);
  Add(0x69, 0x0000, 0x8001);
  Add(0x41, CAP_BREAK | CAP_COM2 | 5, 0x1234);
  ASSERT_EQ(CapFileWrite(Path("mess.txt").c_str()), 0);
  EXPECT_EQ(Read(Path("mess.KMR")), Bytes({3, 0, 0, 0, 0x48, 0x01, 0x00, 0xFE, 0xFF, 0x69, 0x00,
                                           0x00, 0x01, 0x80, 0x41, 0x05, 0xC0, 0x34, 0x12}));
  EXPECT_FALSE(Exists(Path("mess.txt"))) << "the capture file alone, no listing";
}

TEST_F(CapFileTest, RoundTripIsBitForBit) {
  for (int32_t n : {1, 3, 4097, CAP_STORE_MAX}) {
    Fill(n, n);
    Snapshot saved = Store();
    ASSERT_EQ(CapFileWrite(Path("rt").c_str()), 0);
    Fill(7, 99);  // something else in the store
    CapLoadResult r = CapFileLoadFrom(Path("rt.KMR").c_str());
    EXPECT_EQ(r.status, CapLoadStatus::Ok);
    EXPECT_EQ(r.loaded, n);
    Snapshot loaded = Store();
    ASSERT_EQ(loaded.count, n);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(loaded.data[i], saved.data[i]) << i;
      ASSERT_EQ(loaded.flags[i], saved.flags[i]) << i;
      ASSERT_EQ(loaded.timer[i], saved.timer[i]) << i;
    }
  }
  EXPECT_EQ(std::filesystem::file_size(Path("rt.KMR")), 655354u);
}

TEST_F(CapFileTest, ListingBehindTheRecordsIsIgnored) {
  Fill(40);
  Snapshot saved = Store();
  LstSaveResult r = LstSaveTo(Path("both.KMR").c_str());
  ASSERT_EQ(r.captureError, 0);
  ASSERT_EQ(r.listingError, 0);
  EXPECT_GT(std::filesystem::file_size(Path("both.KMR")), 4u + 5 * 40);
  Fill(3, 5);
  CapLoadResult l = CapFileLoadFrom(Path("both.KMR").c_str());
  EXPECT_EQ(l.status, CapLoadStatus::Ok);
  EXPECT_EQ(Store(), saved);
}

// A file that promises more than it holds, or more than the store holds, fills the store
// with the whole records there are, up to the capacity, and nothing else.
TEST_F(CapFileTest, TruncatedAndOversizedFilesLoadTheirWholeRecords) {
  auto header = [](uint32_t n) {
    return Bytes({int(n & 0xFF), int(n >> 8 & 0xFF), int(n >> 16 & 0xFF), int(n >> 24)});
  };
  auto records = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += Bytes({i & 0xFF, 0x01, 0x40, 0x34, 0x12});
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    CapLoadStatus status;
    int32_t loaded;
  } cases[] = {
      {"ten announced, seven and a half there", header(10) + records(7) + "\x41\x02",
       CapLoadStatus::Short, 7},
      {"count of 2^32-1, five records", header(0xFFFFFFFFu) + records(5), CapLoadStatus::Short, 5},
      {"one more than the store holds", header(CAP_STORE_MAX + 1) + records(CAP_STORE_MAX + 1),
       CapLoadStatus::TooLarge, CAP_STORE_MAX},
      {"far more announced, capacity there", header(1u << 31) + records(CAP_STORE_MAX),
       CapLoadStatus::TooLarge, CAP_STORE_MAX},
  };
  for (const Case& c : cases) {
    Fill(CAP_STORE_SLOTS - 2, 3);  // every slot the store fills holds something else
    Snapshot before = Store();
    Write(Path("t.KMR"), c.bytes);
    CapLoadResult r = CapFileLoadFrom(Path("t.KMR").c_str());
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.loaded, c.loaded) << c.what;
    Snapshot after = Store();
    ASSERT_EQ(after.count, c.loaded) << c.what;
    for (int32_t i = 0; i < c.loaded; ++i) {
      ASSERT_EQ(after.data[i], i & 0xFF) << c.what;
      ASSERT_EQ(after.flags[i], 0x4001) << c.what;
      ASSERT_EQ(after.timer[i], 0x1234) << c.what;
    }
    for (int32_t i = c.loaded; i < CAP_STORE_SLOTS; ++i) {
      ASSERT_EQ(after.data[i], before.data[i]) << c.what << " slot " << i;
      ASSERT_EQ(after.flags[i], before.flags[i]) << c.what << " slot " << i;
    }
  }
}

TEST_F(CapFileTest, FilesWithoutAnEventLeaveTheStoreAsItWas) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"part of the count", Bytes({1, 0, 0})},
      {"count 0", Bytes({0, 0, 0, 0})},
      {"count 0 and bytes behind", Bytes({0, 0, 0, 0, 0x41, 0x05, 0xC0, 0x34, 0x12})},
      {"a count but no whole record", Bytes({2, 0, 0, 0, 0x41, 0x05, 0xC0, 0x34})},
  };
  Fill(100);
  Snapshot before = Store();
  for (const Case& c : cases) {
    Write(Path("e.KMR"), c.bytes);
    CapLoadResult r = CapFileLoadFrom(Path("e.KMR").c_str());
    EXPECT_EQ(r.status, CapLoadStatus::NoData) << c.what;
    EXPECT_EQ(r.loaded, 0) << c.what;
    EXPECT_EQ(Store(), before) << c.what;
  }
}

TEST_F(CapFileTest, UnopenableFilesLeaveTheStoreAsItWas) {
  Fill(100);
  Snapshot before = Store();
  std::filesystem::create_directory(Path("d.KMR"));
  for (const std::string& path : {Path("missing.KMR"), Path("d.KMR")}) {
    CapLoadResult r = CapFileLoadFrom(path.c_str());
    EXPECT_EQ(r.status, CapLoadStatus::OpenFailed) << path;
    EXPECT_NE(r.sysError, 0) << path;
    EXPECT_EQ(Store(), before) << path;
  }
}

// The load only reads, so a write-protected file loads.
TEST_F(CapFileTest, ReadOnlyFileLoads) {
  Fill(10);
  ASSERT_EQ(CapFileWrite(Path("ro").c_str()), 0);
  chmod(Path("ro.KMR").c_str(), 0444);
  AsUnprivileged([&] {
    CapStoreReset();
    CapLoadResult r = CapFileLoadFrom(Path("ro.KMR").c_str());
    return r.status == CapLoadStatus::Ok && capStore.count == 10;
  });
}

TEST_F(CapFileTest, SavingOverAnOldCaptureReplacesIt) {
  Fill(1000);
  ASSERT_EQ(CapFileWrite(Path("m.txt").c_str()), 0);
  chmod(Path("m.KMR").c_str(), 0640);
  Fill(2, 7);
  ASSERT_EQ(CapFileWrite(Path("m.txt").c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(Path("m.KMR")), 14u);
  struct stat st;
  ASSERT_EQ(stat(Path("m.KMR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the old file's mode is kept";
  EXPECT_EQ(DirNames(), std::vector<std::string>{"m.KMR"}) << "no temporary file is left";
}

// A link is followed: the file it names is replaced and the link stays.
TEST_F(CapFileTest, SavingThroughALinkReplacesItsFile) {
  std::filesystem::create_directory(Path("real"));
  Write(Path("real/x.KMR"), "old");
  std::filesystem::create_symlink("real/x.KMR", Path("x.KMR"));
  Fill(3);
  ASSERT_EQ(CapFileWrite(Path("x").c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(Path("x.KMR")));
  EXPECT_EQ(std::filesystem::file_size(Path("real/x.KMR")), 19u);
}

}  // namespace
